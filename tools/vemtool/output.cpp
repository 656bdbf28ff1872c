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

// A device, a FIFO or a socket is written as it is: replacing it with a
// regular file would destroy what the name stood for.
bool WriteInPlace(const std::string &Data, const std::string &Path, const char *Target) {
  std::FILE *Stream = OpenPath(Target, "wb");
  if (!Stream)
    return Fail(Path + ": cannot open", errno);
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
  // A link is followed: the file it names is replaced, and the link stays.
  char Target[4096];
  if (!ResolveLinks(Path.c_str(), Target, sizeof Target))
    return Fail(Path + ": cannot follow the link", errno ? errno : ELOOP);
  switch (PathKind(Target)) {
  case KindOther:
    return WriteInPlace(Data, Path, Target);
  case KindDirectory:
    return Fail(Path + ": cannot write", EISDIR);
  default:
    break;
  }

  ReplacementType Replacement;
  if (BeginReplacement(&Replacement, Target, 1) != ReplaceDone)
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
