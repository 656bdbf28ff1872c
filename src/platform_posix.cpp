// The platform layer on POSIX systems.
#include "platform_common.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

// ---------------------------------------------------------------- the process

// Streams are bytes and arguments are the bytes of the file names already.
void SetUpProcess(int * /*Argc*/, char *** /*Argv*/) {}

void KeepRunningOnClosedPipe() { (void)signal(SIGPIPE, SIG_IGN); }

// stdio writes a terminal by line by itself.
void FlushLines(std::FILE * /*File*/) {}

// ---------------------------------------------------------------- files and names

std::FILE *OpenPath(const char *Path, const char *Mode) { return std::fopen(Path, Mode); }

Boolean StreamFileSize(std::FILE *File, std::uint64_t *Size) {
  struct stat Status;
  if (fstat(fileno(File), &Status) != 0 || !S_ISREG(Status.st_mode))
    return 0;
  *Size = static_cast<std::uint64_t>(Status.st_size);
  return 1;
}

static void FillFileId(const struct stat &Status, FileIdType *Id) {
  Id->Device = static_cast<std::uint64_t>(Status.st_dev);
  Id->Index = static_cast<std::uint64_t>(Status.st_ino);
}

Boolean StreamFileId(std::FILE *File, FileIdType *Id) {
  struct stat Status;
  if (fstat(fileno(File), &Status) != 0)
    return 0;
  FillFileId(Status, Id);
  return 1;
}

Boolean PathFileId(const char *Path, FileIdType *Id) {
  struct stat Status;
  if (stat(Path, &Status) != 0)
    return 0;
  FillFileId(Status, Id);
  return 1;
}

FileKindType PathKind(const char *Path) {
  struct stat Status;
  if (lstat(Path, &Status) != 0)
    return KindMissing;
  if (S_ISREG(Status.st_mode))
    return KindRegular;
  if (S_ISDIR(Status.st_mode))
    return KindDirectory;
  if (S_ISLNK(Status.st_mode))
    return KindLink;
  return KindOther;
}

RemoveResultType RemoveFile(const char *Path) {
  // unlink, unlike remove, refuses a directory.
  if (unlink(Path) == 0)
    return FileRemoved;
  const int Error = errno;
  // Gone already, perhaps removed by another run a moment ago: what the
  // name holds now is not this call's to judge.
  if (Error == ENOENT)
    return FileAbsent;
  if ((Error == EISDIR || Error == EPERM) && PathKind(Path) == KindDirectory)
    return FileIsDirectory;
  errno = Error;
  return FileNotRemoved;
}

const char *ErrorText(int Error) { return std::strerror(Error); }

const char *BaseName(const char *Path) {
  const char *Slash = std::strrchr(Path, '/');
  return Slash ? Slash + 1 : Path;
}

// Copies the directory part of Path, its separator included, into Dir;
// "" when Path has none.
static Boolean DirectoryPart(const char *Path, char *Dir, std::size_t Size) {
  const auto Length = static_cast<std::size_t>(BaseName(Path) - Path);
  if (Length >= Size)
    return 0;
  std::memcpy(Dir, Path, Length);
  Dir[Length] = '\0';
  return 1;
}

// ---------------------------------------------------------------- result files

#ifndef PROC_SUPER_MAGIC
#define PROC_SUPER_MAGIC 0x9fa0
#endif

// The kernel's rule for links in shared directories such as /tmp: a link in
// a sticky world-writable directory is followed only for its own user or
// the directory's owner, so that another user cannot plant one there.
static Boolean MayFollow(const struct stat &Link, const struct stat &Dir) {
  const bool Shared = (Dir.st_mode & S_ISVTX) && (Dir.st_mode & S_IWOTH);
  return !Shared || Link.st_uid == geteuid() || Link.st_uid == Dir.st_uid;
}

// Opens the object under the O_PATH descriptor Fd for writing. Going through
// the descriptor rather than the name opens exactly what was looked at.
static std::FILE *WriteThrough(int Fd, int Flags) {
  char Self[64];
  (void)std::snprintf(Self, sizeof Self, "/proc/self/fd/%d", Fd);
  const int Writer = open(Self, O_WRONLY | O_NOCTTY | O_CLOEXEC | Flags);
  if (Writer < 0)
    return nullptr;
  std::FILE *Stream = fdopen(Writer, "wb");
  if (!Stream) {
    const int Error = errno;
    (void)close(Writer);
    errno = Error;
  }
  return Stream;
}

// Each name is opened without following a link (O_PATH | O_NOFOLLOW gives
// the link itself), and a link is read through that same descriptor, so
// what is judged is what is used: no link put in place after a look can be
// written through. Only links in /proc, which stand for open descriptors
// rather than names, are left to the kernel.
OpenOutputResultType OpenOutput(const char *Path, OutputTargetType *Out) {
  enum { MaxLinks = 40 }; // as the kernel allows in one lookup
  Out->Stream = nullptr;
  if (!PutPath(Out->Name, sizeof Out->Name, 0, Path, std::strlen(Path)))
    return OutputTooLong;
  for (int Links = 0;; ++Links) {
    int Fd = open(Out->Name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0) {
      if (errno != ENOENT)
        return OutputFailed;
      // A missing directory on the way is found when the file is made.
      Out->Kind = OutputNew;
      return OutputOpened;
    }
    struct stat Status;
    Boolean FromProc = 0;
    if (fstat(Fd, &Status) == 0 && S_ISLNK(Status.st_mode)) {
      char Dir[OutputNameMax];
      struct stat DirStatus;
      struct statfs DirFs;
      const int DirFd = DirectoryPart(Out->Name, Dir, sizeof Dir)
                            ? open(Dir[0] ? Dir : ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                            : -1;
      if (DirFd < 0 || fstat(DirFd, &DirStatus) != 0 || fstatfs(DirFd, &DirFs) != 0) {
        const int Error = DirFd < 0 ? ENAMETOOLONG : errno;
        if (DirFd >= 0)
          (void)close(DirFd);
        (void)close(Fd);
        errno = Error;
        return OutputFailed;
      }
      (void)close(DirFd);
      if (!MayFollow(Status, DirStatus)) {
        (void)close(Fd);
        return OutputUnsafeLink;
      }
      if (DirFs.f_type == PROC_SUPER_MAGIC) {
        (void)close(Fd);
        Fd = open(Out->Name, O_PATH | O_CLOEXEC);
        if (Fd < 0)
          return OutputFailed;
        FromProc = 1;
      } else {
        char Target[OutputNameMax];
        const ssize_t Length = readlinkat(Fd, "", Target, sizeof Target);
        (void)close(Fd);
        if (Length < 0)
          return OutputFailed;
        if (Links == MaxLinks) {
          errno = ELOOP;
          return OutputFailed;
        }
        // A relative target is relative to the link's own directory.
        const std::size_t At =
            Target[0] == '/' ? 0 : static_cast<std::size_t>(BaseName(Out->Name) - Out->Name);
        if (static_cast<std::size_t>(Length) == sizeof Target ||
            !PutPath(Out->Name, sizeof Out->Name, At, Target, static_cast<std::size_t>(Length)))
          return OutputTooLong;
        continue;
      }
    }
    if (fstat(Fd, &Status) != 0) {
      const int Error = errno;
      (void)close(Fd);
      errno = Error;
      return OutputFailed;
    }
    if (S_ISDIR(Status.st_mode)) {
      (void)close(Fd);
      errno = EISDIR;
      return OutputFailed;
    }
    if (S_ISREG(Status.st_mode) && !FromProc) {
      (void)close(Fd);
      Out->Kind = OutputRegular;
      return OutputOpened;
    }
    // A device, FIFO, socket or pipe, or a file this process holds open
    // (/dev/stdout): written into, appended to where it is a file.
    Out->Stream = WriteThrough(Fd, S_ISREG(Status.st_mode) ? O_APPEND : 0);
    const int Error = errno;
    (void)close(Fd);
    errno = Error;
    if (!Out->Stream)
      return OutputFailed;
    Out->Kind = OutputStream;
    return OutputOpened;
  }
}

// ---------------------------------------------------------------- reading

std::size_t ReadSome(std::FILE *File, void *Buffer, std::size_t Size) {
  // One read call: a regular file fills the whole block, a pipe or a
  // terminal hands over what it has, and only an empty one waits.
  for (;;) {
    const ssize_t Got = read(fileno(File), Buffer, Size);
    if (Got >= 0)
      return static_cast<std::size_t>(Got);
    if (errno != EINTR)
      return 0;
  }
}

// ---------------------------------------------------------------- atomic replacement

// The steps of a replacement (platform_common.h; the order they are taken
// in is platform_common.cpp's).

Boolean PrepareReplacement(ReplacementType *R, const char *Path, std::size_t *NameAt) {
  R->DirFd = -1;
  R->Target = BaseName(Path);
  *NameAt = 0;
  // The directory is opened once, so the temporary file and the rename stay
  // in it however long its path is.
  char Dir[4096];
  if (!DirectoryPart(Path, Dir, sizeof Dir)) {
    errno = ENAMETOOLONG;
    return 0;
  }
  R->DirFd = open(Dir[0] ? Dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return R->DirFd >= 0;
}

std::uint64_t TempSeed() {
  struct timespec Now {};
  (void)clock_gettime(CLOCK_REALTIME, &Now);
  return static_cast<std::uint64_t>(Now.tv_nsec) ^ static_cast<std::uint64_t>(Now.tv_sec) << 20 ^
         static_cast<std::uint64_t>(getpid()) << 32;
}

// Owner-only until complete: the content may be a secret that only the
// final mode, given just before the rename, decides who may read.
int CreateTempFile(ReplacementType *R) {
  return openat(R->DirFd, R->TempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

std::FILE *TempStream(int Fd) { return fdopen(Fd, "wb"); }

void ChooseAttributes(ReplacementType *R, Boolean KeepAttributes) {
  // Reading the umask means setting it; both programs are single-threaded.
  const mode_t Mask = umask(077);
  (void)umask(Mask);
  R->Mode = 0666 & ~Mask;
  R->Owner = R->Group = -1;
  struct stat Old;
  if (KeepAttributes && fstatat(R->DirFd, R->Target, &Old, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(Old.st_mode)) {
    R->Mode = Old.st_mode & 07777;
    R->Owner = Old.st_uid;
    R->Group = Old.st_gid;
  }
}

// Gives the complete file the target's owner, group and mode. The owner
// may not be ours to give; then the group is tried alone. Where the file
// cannot have the old group, the group's rights are not passed on, as they
// would go to another group.
static Boolean GiveAttributes(ReplacementType *R) {
  mode_t Mode = static_cast<mode_t>(R->Mode);
  if (R->Owner >= 0) {
    const auto Uid = static_cast<uid_t>(R->Owner);
    const auto Gid = static_cast<gid_t>(R->Group);
    if (fchown(R->Fd, Uid, Gid) != 0)
      (void)fchown(R->Fd, static_cast<uid_t>(-1), Gid);
    struct stat Now;
    if (fstat(R->Fd, &Now) != 0)
      return 0;
    if (Now.st_gid != Gid)
      Mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
  }
  return fchmod(R->Fd, Mode) == 0;
}

Boolean SyncTempFile(ReplacementType *R) { return GiveAttributes(R) && fsync(R->Fd) == 0; }

Boolean RenameTempFile(ReplacementType *R) {
  if (renameat(R->DirFd, R->TempName, R->DirFd, R->Target) != 0)
    return 0;
  // The new name must survive a power cut as well; not every file system
  // can sync a directory, and the file itself is complete either way.
  (void)fsync(R->DirFd);
  return 1;
}

void CloseTempFile(int Fd) { (void)close(Fd); }

void RemoveTempFile(ReplacementType *R) {
  if (R->DirFd >= 0)
    (void)unlinkat(R->DirFd, R->TempName, 0);
}

void EndReplacement(ReplacementType *R) {
  if (R->DirFd >= 0)
    (void)close(R->DirFd);
  R->DirFd = -1;
}
