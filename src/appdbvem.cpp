// Application Database Converter: the run driver.
//
// One run converts one data file: banner, conversion table, file names,
// the sections of the data file in their fixed order, the error gate, and
// the image. Every way the run can end goes through EndRun.
#include "appdbvem.h"

#include <cstdlib>
#include <cstring>

static const char Version[] = "ZOQ 4";
const char DataExtension[] = ".dat";
const char ImageExtension[] = ".vem";
const char DefaultDataName[] = "f_app_db";

// Room for any path the system accepts, plus an extension. A longer argument
// names no file that could be opened.
enum { NameMax = FILENAME_MAX + sizeof DataExtension };
static char InputBuf[NameMax];
static char OutputBuf[NameMax];

const char *InputFile = DefaultDataName;

static void PrintBanner() {
  Message(" *** Application Database Converter");
  Message(" *** Converts datafile for CCFP Application Database");
  Message(" *** Version %s - %s", Version, __DATE__);
  Message(" *** The image is written only when the data file holds no error");
  Message("%s", "");
}

// Derives the data file's and the image's names from the argument, or from
// the default name when there is none. A name without "." gets the data
// file extension. The image lies beside the data file: its directory, then
// its base name up to the base name's first ".", then the image extension.
// Returns false when the argument is longer than any path the system
// accepts.
Boolean DeriveFileNames(const char *Name) {
  const std::size_t Length = std::strlen(Name);
  if (Length >= FILENAME_MAX)
    return 0;
  std::memcpy(InputBuf, Name, Length);
  if (std::strchr(Name, '.'))
    InputBuf[Length] = '\0';
  else
    std::memcpy(InputBuf + Length, DataExtension, sizeof DataExtension);

  const char *Base = BaseName(InputBuf);
  const char *Dot = std::strchr(Base, '.');
  const std::size_t Stem =
      static_cast<std::size_t>((Dot ? Dot : Base + std::strlen(Base)) - InputBuf);
  std::memcpy(OutputBuf, InputBuf, Stem);
  std::memcpy(OutputBuf + Stem, ImageExtension, sizeof ImageExtension);
  InputFile = InputBuf;
  OutputFile = OutputBuf;
  return 1;
}

// The inverse of DeriveFileNames for a data file's own name: a name with a
// "." is taken as it is, and "./" before the last component gives one.
Boolean DataFileArgument(const char *Path, char *Argument, std::size_t Size) {
  const std::size_t Length = std::strlen(Path);
  const Boolean Dotted = std::strchr(Path, '.') != nullptr;
  if (Length + (Dotted ? 1 : 3) > Size)
    return 0;
  if (Dotted) {
    std::memcpy(Argument, Path, Length + 1);
    return 1;
  }
  const auto Directory = static_cast<std::size_t>(BaseName(Path) - Path);
  std::memcpy(Argument, Path, Directory);
  Argument[Directory] = '.';
  Argument[Directory + 1] = '/';
  std::memcpy(Argument + Directory + 2, Path + Directory, Length - Directory + 1);
  return 1;
}

// True when Path names the very file that is open as Opened (the same file
// under another name or through a link counts too).
static Boolean SameFile(std::FILE *Opened, const char *Path) {
  FileIdType In, Out;
  return StreamFileId(Opened, &In) && PathFileId(Path, &Out) && SameFileId(In, Out);
}

// "--help" and "--version" as the whole first argument answer and end the
// run before any file is touched.
static Boolean AnswerOption(const char *Arg) {
  if (std::strcmp(Arg, "--version") == 0) {
    Message("appdbvem %s - %s", Version, __DATE__);
  } else if (std::strcmp(Arg, "--help") == 0) {
    Message("Usage: appdbvem [DATAFILE]");
    Message("%s", "");
    Message("Checks the application database in DATAFILE (default %s; \"%s\" is", DefaultDataName,
            DataExtension);
    Message("added to a name without \".\") and reports every mistake in it. Only when it");
    Message("holds none is the flash image written beside it: the data file's name up");
    Message("to the first \".\" of its last component, then \".vem\". The conversion table");
    Message("%s is read from the current directory when it is there.", ConvTableName);
    Message("%s", "");
    Message("Exit status: 0 image written, 1 conversion failed, 2 the data file ended");
    Message("before its records did.");
  } else {
    return 0;
  }
  EndRun(std::fflush(stdout) == 0 ? 0 : 1);
}

int RunConverter(int argc, char **argv) {
  if (argc > 1)
    (void)AnswerOption(argv[1]);
  PrintBanner();
  LoadConvTable();

  const char *Arg = argc > 1 ? argv[1] : DefaultDataName;
  if (!DeriveFileNames(Arg)) {
    Report(MsgLongInputName, Arg, std::strchr(Arg, '.') ? "" : DataExtension);
    Report(MsgInputNotFound);
    FailRun(0, 1);
  }
  Report(MsgInputName, InputFile, "");

  AFile = OpenPath(InputFile, "rb");
  if (!AFile) {
    Report(MsgInputNotFound);
    FailRun(0, 1);
  }
  // The reader takes the file in 64 KB blocks into a buffer of its own; the
  // stream needs none, so none is allocated.
  (void)std::setvbuf(AFile, nullptr, _IONBF, 0);
  StartInput(AFile);
  if (SameFile(AFile, OutputFile)) {
    Report(MsgSameFile);
    FailRun(0, 1);
  }
  // From here on a failing run leaves no image behind. An older image that
  // cannot be removed would outlive a failed run: the run ends here instead.
  if (RemoveFile(OutputFile) == FileNotRemoved) {
    Report(MsgCreateFailed);
    FailRun(0, 1);
  }

  ParseDataFile();

  if (Errors != 0)
    FailRun(1, 1);

  WriteFlashImage();
  Report(MsgCompleted);
  EndRun(0);
}

void ResetRun(Boolean KeepConvTable) {
  ClearDatabase();
  ClearReader();
  if (!KeepConvTable)
    for (int i = 0; i < 256; ++i)
      ConvList[i] = static_cast<std::uint8_t>(i);
  InputFile = DefaultDataName;
  OutputFile = "";
}
