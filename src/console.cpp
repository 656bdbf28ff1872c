// Console reporting and the end of a run, shared by the driver, the readers,
// the tables and the image writer.
#include "appdbvem.h"

#include <cstdarg>
#include <cstdlib>

std::FILE *AFile;
long long Errors;
std::uint8_t ch;

// Every line ends in CR LF, whatever the host's own line end.
static void PrintLine(const char *Format, va_list Args) {
  std::vprintf(Format, Args);
  std::fputs("\r\n", stdout);
}

void Message(const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  PrintLine(Format, Args);
  va_end(Args);
}

void CountedError(const char *Format, ...) {
  ++Errors;
  va_list Args;
  va_start(Args, Format);
  PrintLine(Format, Args);
  va_end(Args);
}

void EndRun(int Status) { std::exit(Status); }

void FailRun(Boolean Count, int Status) {
  Message(" *** Conversion failed");
  if (Count)
    Message(" *** Errors : %lld", Errors);
  EndRun(Status);
}
