// Application Database Converter: the entry point.
#include "appdbvem.h"

int main(int argc, char **argv) { return RunConverter(argc, argv); }
