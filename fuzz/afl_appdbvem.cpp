// AFL++ driver for the converter. The fuzz input arrives on standard input
// and carries both files the converter reads: the bytes before the first NUL
// are the data file, the bytes after it (when there is a NUL at all) are the
// conversion table. The driver writes them as "fuzz.dat" and "appdbvem.ini"
// into the current directory (a scratch directory of the fuzz run), removes
// the table and the image that the run before may have left, so that every
// run starts from the same directory, and then runs the
// converter's own run driver, RunConverter, as "appdbvem fuzz". Everything after that, including
// every end of the process through EndRun, is the unchanged program.
#include "appdbvem.h"

#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

// AFL++ hands over at most 1 MB; the rest of a longer input is ignored.
enum { InputMax = 1 << 20 };
unsigned char Input[InputMax];

bool WriteWhole(const char *Name, const unsigned char *Data, std::size_t Size) {
  std::FILE *File = std::fopen(Name, "wb");
  if (!File)
    return false;
  bool Written = std::fwrite(Data, 1, Size, File) == Size;
  return std::fclose(File) == 0 && Written;
}

} // namespace

int main(int argc, char **argv) {
  std::size_t Size = std::fread(Input, 1, sizeof Input, stdin);
  const void *Nul = std::memchr(Input, 0, Size);
  std::size_t DataSize =
      Nul ? static_cast<std::size_t>(static_cast<const unsigned char *>(Nul) - Input) : Size;

  (void)unlink("fuzz.vem");
  if (!WriteWhole("fuzz.dat", Input, DataSize))
    return 99;
  if (Nul) {
    if (!WriteWhole("appdbvem.ini", Input + DataSize + 1, Size - DataSize - 1))
      return 99;
  } else {
    (void)unlink("appdbvem.ini");
  }

  char Arg[] = "fuzz";
  char *Args[] = {argc > 0 ? argv[0] : Arg, Arg, nullptr};
  return RunConverter(2, Args);
}
