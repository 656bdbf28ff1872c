// The platform layer's part that is the same on every system: the
// temporary file's name and the order of the steps that replace a file
// whole. platform_posix.cpp and platform_windows.cpp take the steps
// themselves (platform_common.h).
#include "platform_common.h"

#include <cerrno>
#include <cstring>

Boolean PutPath(char *Resolved, std::size_t Size, std::size_t At, const char *Text,
                std::size_t Length) {
  if (At + Length >= Size)
    return 0;
  std::memcpy(Resolved + At, Text, Length);
  Resolved[At + Length] = '\0';
  return 1;
}

void MakeTempName(char *Name, const char *Base, std::uint64_t Seed) {
  static const char Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::size_t Length = std::strlen(Base);
  if (Length > TempBaseMax) {
    Length = TempBaseMax;
    // A cut must not split a character: it goes back to the first byte of
    // the one it would split.
    while (Length > 0 && (static_cast<unsigned char>(Base[Length]) & 0xC0) == 0x80)
      --Length;
  }
  char *p = Name;
  *p++ = '.';
  std::memcpy(p, Base, Length);
  p += Length;
  *p++ = '.';
  for (int i = 0; i < 6; ++i) {
    Seed ^= Seed << 13;
    Seed ^= Seed >> 7;
    Seed ^= Seed << 17;
    *p++ = Digits[Seed % (sizeof Digits - 1)];
  }
  *p = '\0';
}

ReplaceResultType BeginReplacement(ReplacementType *R, const char *Path, Boolean KeepAttributes) {
  R->Fd = -1;
  R->Stream = nullptr;
  R->TempName[0] = '\0';
  std::size_t NameAt = 0;
  if (!PrepareReplacement(R, Path, &NameAt))
    return ReplaceCreateFailed;

  // Another run may be replacing the same file: a name taken is tried
  // again with another suffix.
  for (unsigned Attempt = 0; R->Fd < 0; ++Attempt) {
    MakeTempName(R->TempName + NameAt, BaseName(Path),
                 TempSeed() ^ Attempt * 0x9E3779B97F4A7C15ULL);
    R->Fd = CreateTempFile(R);
    if (R->Fd < 0 && (errno != EEXIST || Attempt == 100)) {
      const int Error = errno;
      R->TempName[0] = '\0';
      EndReplacement(R);
      errno = Error;
      return ReplaceCreateFailed;
    }
  }

  ChooseAttributes(R, KeepAttributes);
  R->Stream = TempStream(R->Fd);
  if (!R->Stream) {
    AbandonReplacement(R);
    return ReplaceCreateFailed;
  }
  return ReplaceDone;
}

ReplaceResultType CommitReplacement(ReplacementType *R) {
  // Every step is checked: buffered bytes reach the file at the flush, the
  // disk at the sync, and a failing close may still report a lost write.
  Boolean Ok = std::fflush(R->Stream) == 0;
  Ok = Ok && SyncTempFile(R);
  int Error = errno;
  if (std::fclose(R->Stream) != 0 && Ok) {
    Ok = 0;
    Error = errno;
  }
  R->Stream = nullptr;
  R->Fd = -1;
  if (!Ok) {
    AbandonReplacement(R);
    errno = Error;
    return ReplaceCloseFailed;
  }
  if (!RenameTempFile(R)) {
    AbandonReplacement(R);
    return ReplaceRenameFailed;
  }
  R->TempName[0] = '\0';
  EndReplacement(R);
  return ReplaceDone;
}

void AbandonReplacement(ReplacementType *R) {
  const int Error = errno;
  if (R->Stream)
    (void)std::fclose(R->Stream);
  else if (R->Fd >= 0)
    CloseTempFile(R->Fd);
  R->Stream = nullptr;
  R->Fd = -1;
  if (R->TempName[0])
    RemoveTempFile(R);
  R->TempName[0] = '\0';
  EndReplacement(R);
  errno = Error;
}
