// The platform layer on Windows. File names are UTF-8 in both programs and
// become UTF-16 here for the wide-character API, so that any name the file
// system holds can be given, whatever the ANSI code page; the command line
// is read again in its wide form for the same reason.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
// winbase.h has an enumerator FileIdType, the name of the platform layer's
// file identity: the system's one is renamed while windows.h is read.
#define FileIdType WindowsFileIdType
#include <windows.h>
#undef FileIdType

#include "platform_common.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include <fcntl.h>
#include <io.h>
#include <process.h>

// ---------------------------------------------------------------- names and errors

// The longest name taken, in UTF-16 units. Without the "\\?\" prefix the
// system itself takes no full path beyond MAX_PATH (260 with its ending
// zero) unless long paths are enabled for the program.
enum { WideMax = 4096 };

// Path in UTF-16; false, with errno set, when it is no UTF-8 or too long.
static Boolean Widen(const char *Path, wchar_t *Wide) {
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Path, -1, Wide, WideMax) > 0)
    return 1;
  errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : ENOENT;
  return 0;
}

// The errno value that tells what a system error code tells, for the
// messages that strerror makes.
static int ErrnoOf(DWORD Error) {
  switch (Error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_DRIVE:
  case ERROR_BAD_NETPATH:
  case ERROR_BAD_PATHNAME:
  case ERROR_INVALID_NAME:
  case ERROR_DIRECTORY:
    return ENOENT;
  // Another program holds the file open without sharing it, or has
  // locked a range of it (ErrorText says so).
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
    return EBUSY;
  case ERROR_ACCESS_DENIED:
  case ERROR_WRITE_PROTECT:
  case ERROR_CANT_RESOLVE_FILENAME:
    return EACCES;
  case ERROR_FILE_EXISTS:
  case ERROR_ALREADY_EXISTS:
    return EEXIST;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return ENOSPC;
  case ERROR_FILENAME_EXCED_RANGE:
    return ENAMETOOLONG;
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY:
    return ENOMEM;
  case ERROR_NOT_SAME_DEVICE:
    return EXDEV;
  default:
    return EIO;
  }
}

static void SetErrno() { errno = ErrnoOf(GetLastError()); }

// Opens Wide for no access at all, only to ask about it: works on files
// that others hold open, on directories and on devices.
static HANDLE OpenToAsk(const wchar_t *Wide, DWORD Flags) {
  return CreateFileW(Wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | Flags, nullptr);
}

static HANDLE StreamHandle(std::FILE *File) {
  // The C runtime hands its handles out as integers.
  return reinterpret_cast<HANDLE>( // NOLINT(performance-no-int-to-ptr)
      _get_osfhandle(_fileno(File)));
}

// ---------------------------------------------------------------- the process

extern "C" {
// The C runtime's own reading of the command line, in the wide form that it
// hands to wmain; the narrow argv went through the ANSI code page, which
// turns every character outside it into "?". No public header declares it.
// Its last argument is the runtime's start-up information, a single int
// (the new-handler mode).
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the runtime's name
int __wgetmainargs(int *Argc, wchar_t ***Argv, wchar_t ***Env, int Wildcards, int *StartInfo);
}

// Room for the longest command line Windows takes (32767 UTF-16 units, up
// to three bytes each in UTF-8) and for as many arguments as it can hold.
enum { ArgTextMax = 3 * 32768, ArgMax = 16384 };
static char ArgText[ArgTextMax];
static char *ArgPointers[ArgMax + 1];

// The C runtime leaves a console's stream unbuffered, and MinGW's printf
// family puts out one byte at a time: one system call per byte, and the
// bytes of a UTF-8 character cut apart, which a console in code page 65001
// shows as garbage. A buffered console stream goes out whole at FlushLines.
static char ConsoleBuffer[2][StreamLineMax];
static Boolean Buffered[2]; // stdout, stderr

static int StandardIndex(const std::FILE *File) {
  return File == stdout ? 0 : File == stderr ? 1 : -1;
}

static void BufferConsole(std::FILE *File) {
  const int Index = StandardIndex(File);
  HANDLE Handle = StreamHandle(File);
  if (Handle == INVALID_HANDLE_VALUE || GetFileType(Handle) != FILE_TYPE_CHAR)
    return;
  Buffered[Index] = std::setvbuf(File, ConsoleBuffer[Index], _IOFBF, StreamLineMax) == 0;
}

void FlushLines(std::FILE *File) {
  const int Index = StandardIndex(File);
  if (Index >= 0 && Buffered[Index])
    (void)std::fflush(File);
}

void SetUpProcess(int *Argc, char ***Argv) {
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  BufferConsole(stdout);
  BufferConsole(stderr);

  int Count = 0;
  wchar_t **Wide = nullptr, **Env = nullptr;
  int StartInfo = 0;
  if (__wgetmainargs(&Count, &Wide, &Env, 0, &StartInfo) < 0 || !Wide || Count < 0 ||
      Count > ArgMax)
    return;
  std::size_t Used = 0;
  for (int i = 0; i < Count; ++i) {
    const int Length = WideCharToMultiByte(CP_UTF8, 0, Wide[i], -1, ArgText + Used,
                                           static_cast<int>(ArgTextMax - Used), nullptr, nullptr);
    if (Length <= 0)
      return; // the arguments stay as the C runtime made them
    ArgPointers[i] = ArgText + Used;
    Used += static_cast<std::size_t>(Length);
  }
  ArgPointers[Count] = nullptr;
  *Argc = Count;
  *Argv = ArgPointers;
}

// A write to a pipe whose reader has gone fails with an error: nothing to
// change.
void KeepRunningOnClosedPipe() {}

// ---------------------------------------------------------------- files and names

std::FILE *OpenPath(const char *Path, const char *Mode) {
  wchar_t Wide[WideMax];
  if (!Widen(Path, Wide))
    return nullptr;
  if (Mode[0] != 'r')
    return _wfopen(Wide, L"wb");
  // As on POSIX, a file being read may still be written, renamed or removed
  // by others, and a directory opens (its first read fails).
  HANDLE Handle =
      CreateFileW(Wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) {
    SetErrno();
    return nullptr;
  }
  const int Fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(Handle), _O_RDONLY | _O_BINARY);
  if (Fd < 0) {
    CloseHandle(Handle);
    return nullptr;
  }
  std::FILE *File = _fdopen(Fd, "rb");
  if (!File)
    (void)_close(Fd);
  return File;
}

Boolean StreamFileSize(std::FILE *File, std::uint64_t *Size) {
  HANDLE Handle = StreamHandle(File);
  BY_HANDLE_FILE_INFORMATION Info;
  if (Handle == INVALID_HANDLE_VALUE || GetFileType(Handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(Handle, &Info) ||
      (Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return 0;
  *Size = std::uint64_t{Info.nFileSizeHigh} << 32 | Info.nFileSizeLow;
  return 1;
}

// A file is its volume and its index there, as hard links share them.
static Boolean HandleFileId(HANDLE Handle, FileIdType *Id) {
  BY_HANDLE_FILE_INFORMATION Info;
  if (!GetFileInformationByHandle(Handle, &Info))
    return 0;
  Id->Device = Info.dwVolumeSerialNumber;
  Id->Index = std::uint64_t{Info.nFileIndexHigh} << 32 | Info.nFileIndexLow;
  return 1;
}

Boolean StreamFileId(std::FILE *File, FileIdType *Id) {
  HANDLE Handle = StreamHandle(File);
  return Handle != INVALID_HANDLE_VALUE && HandleFileId(Handle, Id);
}

Boolean PathFileId(const char *Path, FileIdType *Id) {
  wchar_t Wide[WideMax];
  if (!Widen(Path, Wide))
    return 0;
  HANDLE Handle = OpenToAsk(Wide, 0);
  if (Handle == INVALID_HANDLE_VALUE)
    return 0;
  const Boolean Known = HandleFileId(Handle, Id);
  CloseHandle(Handle);
  return Known;
}

// True when the reparse point at Wide is a symbolic link.
static Boolean SymbolicLink(const wchar_t *Wide) {
  WIN32_FIND_DATAW Found;
  HANDLE Search = FindFirstFileW(Wide, &Found);
  if (Search == INVALID_HANDLE_VALUE)
    return 0;
  FindClose(Search);
  return Found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

static FileKindType WideKind(const wchar_t *Wide) {
  const DWORD Attributes = GetFileAttributesW(Wide);
  if (Attributes != INVALID_FILE_ATTRIBUTES) {
    if ((Attributes & FILE_ATTRIBUTE_REPARSE_POINT) && SymbolicLink(Wide))
      return KindLink;
    if (Attributes & FILE_ATTRIBUTE_DIRECTORY)
      return KindDirectory;
  }
  // A device (NUL, CON, COM1) or a pipe is no disk file, whatever
  // attributes the system gives it.
  HANDLE Handle = OpenToAsk(Wide, FILE_FLAG_OPEN_REPARSE_POINT);
  if (Handle == INVALID_HANDLE_VALUE)
    return Attributes == INVALID_FILE_ATTRIBUTES ? KindMissing : KindRegular;
  const DWORD Type = GetFileType(Handle);
  CloseHandle(Handle);
  return Type == FILE_TYPE_DISK ? KindRegular : KindOther;
}

FileKindType PathKind(const char *Path) {
  wchar_t Wide[WideMax];
  return Widen(Path, Wide) ? WideKind(Wide) : KindMissing;
}

RemoveResultType RemoveFile(const char *Path) {
  wchar_t Wide[WideMax];
  if (!Widen(Path, Wide))
    return FileNotRemoved;
  if (DeleteFileW(Wide))
    return FileRemoved;
  DWORD Error = GetLastError();
  // Gone already, perhaps removed by another run a moment ago.
  if (Error == ERROR_FILE_NOT_FOUND)
    return FileAbsent;
  const FileKindType Kind = WideKind(Wide);
  if (Kind == KindMissing)
    return FileAbsent;
  if (Kind == KindDirectory)
    return FileIsDirectory;
  const DWORD Attributes = GetFileAttributesW(Wide);
  if (Kind == KindLink && (Attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // A link to a directory is removed as a directory is.
    if (RemoveDirectoryW(Wide))
      return FileRemoved;
    Error = GetLastError();
  } else if (Error == ERROR_ACCESS_DENIED && Attributes != INVALID_FILE_ATTRIBUTES &&
             (Attributes & FILE_ATTRIBUTE_READONLY)) {
    // Whether a file may go is the directory's matter, as on POSIX.
    const DWORD Writable = Attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (SetFileAttributesW(Wide, Writable ? Writable : FILE_ATTRIBUTE_NORMAL)) {
      if (DeleteFileW(Wide))
        return FileRemoved;
      Error = GetLastError();
      (void)SetFileAttributesW(Wide, Attributes);
    }
  }
  errno = ErrnoOf(Error);
  return FileNotRemoved;
}

const char *ErrorText(int Error) {
  return Error == EBUSY ? "locked by another program" : std::strerror(Error);
}

const char *BaseName(const char *Path) {
  const char *Base = Path;
  const char Drive = static_cast<char>(Path[0] | 0x20);
  if (Drive >= 'a' && Drive <= 'z' && Path[1] == ':')
    Base = Path + 2;
  // "/" and "\" are never part of another character in UTF-8.
  for (const char *p = Base; *p; ++p)
    if (*p == '/' || *p == '\\')
      Base = p + 1;
  return Base;
}

// Follows the symbolic links that Path names to the name of what they
// finally point at. The system follows the whole chain of links itself; the
// final path names what they lead to. A link that leads nowhere cannot be
// followed here.
static Boolean ResolveLinks(const char *Path, char *Resolved, std::size_t Size) {
  if (!PutPath(Resolved, Size, 0, Path, std::strlen(Path)))
    return 0;
  wchar_t Wide[WideMax];
  if (!Widen(Path, Wide))
    return 0;
  if (WideKind(Wide) != KindLink)
    return 1;
  HANDLE Handle = OpenToAsk(Wide, 0);
  if (Handle == INVALID_HANDLE_VALUE) {
    SetErrno();
    return 0;
  }
  wchar_t Final[WideMax];
  const DWORD Length =
      GetFinalPathNameByHandleW(Handle, Final, WideMax, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(Handle);
  if (Length == 0 || Length >= WideMax)
    return 0;
  // "\\?\C:\dir\name" is "C:\dir\name", "\\?\UNC\server\share" "\\server\share".
  wchar_t *Name = Final;
  if (std::wcsncmp(Final, L"\\\\?\\UNC\\", 8) == 0) {
    Name = Final + 6;
    Name[0] = L'\\';
  } else if (std::wcsncmp(Final, L"\\\\?\\", 4) == 0) {
    Name = Final + 4;
  }
  return WideCharToMultiByte(CP_UTF8, 0, Name, -1, Resolved, static_cast<int>(Size), nullptr,
                             nullptr) > 0;
}

// ---------------------------------------------------------------- result files

// Windows has no sticky shared directories whose links another user could
// plant: the system's own resolution is followed. A device (NUL, CON) or a
// pipe is opened for writing; whatever a link leads to must exist.
OpenOutputResultType OpenOutput(const char *Path, OutputTargetType *Out) {
  Out->Stream = nullptr;
  errno = 0;
  if (!ResolveLinks(Path, Out->Name, sizeof Out->Name)) {
    if (std::strlen(Path) >= sizeof Out->Name)
      return OutputTooLong;
    if (errno == 0)
      errno = ENOENT;
    return OutputFailed;
  }
  switch (PathKind(Out->Name)) {
  case KindMissing:
    Out->Kind = OutputNew;
    return OutputOpened;
  case KindDirectory:
    errno = EISDIR;
    return OutputFailed;
  case KindOther:
    Out->Stream = OpenPath(Out->Name, "wb");
    if (!Out->Stream)
      return OutputFailed;
    Out->Kind = OutputStream;
    return OutputOpened;
  default:
    Out->Kind = OutputRegular;
    return OutputOpened;
  }
}

// ---------------------------------------------------------------- reading

std::size_t ReadSome(std::FILE *File, void *Buffer, std::size_t Size) {
  // One read call: a disk file fills the whole block, a pipe or a console
  // hands over what it has. A pipe whose writer has gone reports an error,
  // which is its end here.
  HANDLE Handle = StreamHandle(File);
  const DWORD Want = Size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(Size);
  DWORD Got = 0;
  if (Handle == INVALID_HANDLE_VALUE || !ReadFile(Handle, Buffer, Want, &Got, nullptr))
    return 0;
  return Got;
}

// ---------------------------------------------------------------- atomic replacement

// The steps of a replacement (platform_common.h; the order they are taken
// in is platform_common.cpp's).

Boolean PrepareReplacement(ReplacementType *R, const char *Path, std::size_t *NameAt) {
  R->Attributes = 0;
  R->Target = Path;
  // Windows names files by path only: the temporary name starts with the
  // target's directory part.
  const auto DirLength = static_cast<std::size_t>(BaseName(Path) - Path);
  if (DirLength + TempOwnNameMax > TempNameMax) {
    errno = ENAMETOOLONG;
    return 0;
  }
  std::memcpy(R->TempName, Path, DirLength);
  *NameAt = DirLength;
  return 1;
}

std::uint64_t TempSeed() {
  LARGE_INTEGER Now;
  (void)QueryPerformanceCounter(&Now);
  return static_cast<std::uint64_t>(Now.QuadPart) ^
         static_cast<std::uint64_t>(GetCurrentProcessId()) << 32;
}

// CREATE_NEW: never an existing file, never through a link. Hidden while
// it is written, as its name's leading "." hides it on POSIX; no other
// process may open it meanwhile.
int CreateTempFile(ReplacementType *R) {
  wchar_t Wide[WideMax];
  if (!Widen(R->TempName, Wide))
    return -1;
  HANDLE Handle =
      CreateFileW(Wide, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) {
    SetErrno();
    return -1;
  }
  const int Fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(Handle), _O_WRONLY | _O_BINARY);
  if (Fd < 0) {
    CloseHandle(Handle);
    (void)SetFileAttributesW(Wide, FILE_ATTRIBUTE_NORMAL);
    (void)DeleteFileW(Wide);
    errno = EMFILE;
  }
  return Fd;
}

std::FILE *TempStream(int Fd) { return _fdopen(Fd, "wb"); }

void ChooseAttributes(ReplacementType *R, Boolean KeepAttributes) {
  wchar_t Wide[WideMax];
  if (KeepAttributes && Widen(R->Target, Wide) && WideKind(Wide) == KindRegular) {
    const DWORD Old = GetFileAttributesW(Wide);
    if (Old != INVALID_FILE_ATTRIBUTES)
      R->Attributes =
          Old & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  }
}

Boolean SyncTempFile(ReplacementType *R) { return _commit(R->Fd) == 0; }

// Moves the temporary file onto the target. A read-only target is replaced
// all the same, as a rename replaces it on POSIX.
static Boolean MoveOnto(const wchar_t *Temp, const wchar_t *Target) {
  const DWORD Flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExW(Temp, Target, Flags))
    return 1;
  DWORD Error = GetLastError();
  const DWORD Old = GetFileAttributesW(Target);
  if (Error == ERROR_ACCESS_DENIED && Old != INVALID_FILE_ATTRIBUTES &&
      (Old & FILE_ATTRIBUTE_READONLY) && !(Old & FILE_ATTRIBUTE_DIRECTORY)) {
    const DWORD Writable = Old & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (SetFileAttributesW(Target, Writable ? Writable : FILE_ATTRIBUTE_NORMAL)) {
      if (MoveFileExW(Temp, Target, Flags))
        return 1;
      Error = GetLastError();
      (void)SetFileAttributesW(Target, Old);
    }
  }
  if (Error == ERROR_ACCESS_DENIED) {
    // A target that another program holds open without letting it be
    // deleted is refused as "access denied" too; asked for the right to
    // delete it, the system tells that lock apart.
    HANDLE Probe = CreateFileW(
        Target, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (Probe != INVALID_HANDLE_VALUE)
      CloseHandle(Probe);
    else if (GetLastError() == ERROR_SHARING_VIOLATION)
      Error = ERROR_SHARING_VIOLATION;
  }
  SetLastError(Error);
  return 0;
}

Boolean RenameTempFile(ReplacementType *R) {
  wchar_t Temp[WideMax], Target[WideMax];
  if (!Widen(R->TempName, Temp) || !Widen(R->Target, Target))
    return 0;
  // The file takes its attributes before its name, so that it is whole
  // when it appears; the hidden attribute of its writing goes with them,
  // unless the old file had it.
  if (!SetFileAttributesW(Temp, R->Attributes ? R->Attributes : FILE_ATTRIBUTE_NORMAL) ||
      !MoveOnto(Temp, Target)) {
    SetErrno();
    return 0;
  }
  return 1;
}

void CloseTempFile(int Fd) { (void)_close(Fd); }

void RemoveTempFile(ReplacementType *R) {
  wchar_t Temp[WideMax];
  if (Widen(R->TempName, Temp)) {
    (void)SetFileAttributesW(Temp, FILE_ATTRIBUTE_NORMAL);
    (void)DeleteFileW(Temp);
  }
}

void EndReplacement(ReplacementType * /*R*/) {}
