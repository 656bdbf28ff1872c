// Console reporting and the end of a run, shared by the driver, the readers,
// the tables and the image writer.
#include "appdbvem.h"

#include <cstdarg>
#include <cstdlib>

std::FILE *AFile;
long long Errors;
std::uint8_t ch;

void (*MessageHook)(const char *Line);
void (*EndRunHook)(int Status);

// Every line ends in CR LF, whatever the host's own line end. A hook, where
// one is set, takes the line instead of standard output.
static void PrintLine(const char *Format, va_list Args) {
  if (MessageHook) {
    static char Line[8192];
    (void)std::vsnprintf(Line, sizeof Line, Format, Args);
    MessageHook(Line);
    return;
  }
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

void EndRun(int Status) {
  if (EndRunHook)
    EndRunHook(Status);
  std::exit(Status);
}

void CloseAndEndRun(std::FILE *File, int Status) {
  if (EndRunHook) // the hook's owner may still read the file
    EndRunHook(Status);
  std::clearerr(File);
  std::fclose(File);
  std::exit(Status);
}

void FailRun(Boolean Count, int Status) {
  Message(" *** Conversion failed");
  if (Count)
    Message(" *** Errors : %lld", Errors);
  EndRun(Status);
}
