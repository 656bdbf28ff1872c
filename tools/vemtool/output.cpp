// Where a command's result goes: standard output, or a file that appears
// whole or not at all.
#include "vemtool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool Fail(const std::string &What, int Error) {
  Diagnose(What + ": " + std::strerror(Error));
  return false;
}

bool WriteStream(std::FILE *Stream, const std::string &Data) {
  return std::fwrite(Data.data(), 1, Data.size(), Stream) == Data.size() &&
         std::fflush(Stream) == 0;
}

// A device, a FIFO, a pipe or a socket is written through the stream that
// was opened on it: replacing it with a regular file would destroy what the
// name stood for.
bool WriteInPlace(const std::string &Data, const std::string &Path, std::FILE *Stream) {
  bool Ok = WriteStream(Stream, Data);
  int Error = errno;
  if (std::fclose(Stream) != 0 && Ok) {
    Ok = false;
    Error = errno;
  }
  return Ok || Fail(Path + ": cannot write", Error);
}

} // namespace

bool SameFile(const std::string &A, const std::string &B) {
  FileIdType IdA, IdB;
  return PathFileId(A.c_str(), &IdA) && PathFileId(B.c_str(), &IdB) && SameFileId(IdA, IdB);
}

bool WriteResult(const std::string &Data, const std::string &Path) {
  if (Path.empty() || Path == "-") {
    if (!WriteStream(stdout, Data))
      return Fail("cannot write to standard output", errno);
    return true;
  }
  // The name is opened once and the decision taken from what was opened:
  // a regular file is only ever replaced by a rename, never written into,
  // and anything else is written through the descriptor that was looked
  // at. A link swapped in after that look is never written through.
  OutputTargetType Target;
  switch (OpenOutput(Path.c_str(), &Target)) {
  case OutputOpened:
    break;
  case OutputUnsafeLink:
    Diagnose(Path + ": not followed: a link in a shared sticky directory that belongs to "
                    "another user");
    return false;
  case OutputTooLong:
    return Fail(Path + ": cannot follow the link", ENAMETOOLONG);
  case OutputFailed:
    return Fail(Path + ": cannot write", errno);
  }
  if (Target.Kind == OutputStream)
    return WriteInPlace(Data, Path, Target.Stream);

  // A link is followed: the file it names is replaced, and the link stays.
  ReplacementType Replacement;
  if (BeginReplacement(&Replacement, Target.Name, 1) != ReplaceDone)
    return Fail(Path + ": cannot create", errno);
  if (std::fwrite(Data.data(), 1, Data.size(), Replacement.Stream) != Data.size()) {
    const int Error = errno;
    AbandonReplacement(&Replacement);
    return Fail(Path + ": cannot write", Error);
  }
  if (CommitReplacement(&Replacement) != ReplaceDone)
    return Fail(Path + ": cannot write", errno);
  return true;
}
