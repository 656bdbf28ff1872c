// Application Database Converter: the entry point.
#include "appdbvem.h"

int main(int argc, char **argv) {
  SetUpProcess(&argc, &argv);
  return RunConverter(argc, argv);
}
