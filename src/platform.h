// The operating-system services beyond ISO C and C++ that the converter and
// vemtool use: the standard streams and the command line, opening a file by
// name, file identity, removing a file, reading a stream as its bytes
// arrive, path names, and replacing a file atomically. Everything else in
// both programs is plain ISO C++; no other file tests the platform.
// platform_posix.cpp and platform_windows.cpp implement them; the build
// compiles the one for its system, and platform_common.cpp, which holds
// what is the same on both, with it.
//
// File names are UTF-8 strings on every system (on Windows they go to the
// wide-character API). Plain functions over caller-owned records and fixed
// buffers: no heap of their own, no exceptions, so the converter's core can
// use them as it is.
#ifndef PLATFORM_H
#define PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

typedef std::uint8_t Boolean; // 0 false, 1 true

// Marks a function that takes a printf format (argument F) and its values
// (from argument A on), for the compiler to check. MinGW's C++ programs use
// its own C99 printf family (with %zu and %lld), not the Windows C
// library's, whose format checks the plain "printf" would name there;
// MinGW's headers name the family in use.
#ifdef __MINGW32__
#define PRINTF_LIKE(F, A) __attribute__((format(__MINGW_PRINTF_FORMAT, F, A)))
#else
#define PRINTF_LIKE(F, A) __attribute__((format(printf, F, A)))
#endif

// ---------------------------------------------------------------- the process

// Called first thing in main. The standard streams carry bytes as the
// programs write them: the converter writes its own "\r\n" line ends and
// vemtool binary data, which a text-mode stream would change. The arguments
// become UTF-8 where the system hands them over in another encoding
// (Windows: its ANSI code page), read again from the system's own copy.
void SetUpProcess(int *Argc, char ***Argv);
// Standard output and standard error, where they are a console (Windows),
// get a buffer of StreamLineMax bytes from SetUpProcess: a console shows
// UTF-8 right only when a character comes whole in one write, and writing
// as the C runtime does there, byte by byte, cost a system call per byte.
// What a program writes there then goes out at FlushLines, and at the
// process's end.
enum { StreamLineMax = 80 * 1024 };
// Lines written to File (stdout or stderr) are complete: on a console that
// SetUpProcess buffered they go out now, in one write up to StreamLineMax
// bytes. Elsewhere nothing changes: a POSIX terminal's stream writes by
// line already, and a file or pipe keeps its full buffer.
void FlushLines(std::FILE *File);
// For a program that serves another over its standard streams: a write to
// a pipe whose reader has gone fails as any failed write does, rather than
// ending the process with a signal (Windows has no such signal).
void KeepRunningOnClosedPipe();

// ---------------------------------------------------------------- byte order

// Count bytes at p (up to eight) as a number, p[0] in the low byte
// (LowFirst) or, of eight bytes, in the top byte (HighFirst), whatever the
// host's byte order; and the low Count bytes of Bits back in the same order.
inline std::uint64_t LoadLowFirst(const std::uint8_t *p, std::size_t Count = 8) {
  std::uint64_t Bits = 0;
  std::memcpy(&Bits, p, Count);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  Bits = __builtin_bswap64(Bits);
#endif
  return Bits;
}
inline std::uint64_t LoadHighFirst(const std::uint8_t *p) {
  std::uint64_t Bits;
  std::memcpy(&Bits, p, sizeof Bits);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  Bits = __builtin_bswap64(Bits);
#endif
  return Bits;
}
inline void StoreLowFirst(std::uint8_t *p, std::uint64_t Bits, std::size_t Count) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  Bits = __builtin_bswap64(Bits);
#endif
  std::memcpy(p, &Bits, Count);
}
inline void StoreHighFirst(std::uint8_t *p, std::uint64_t Bits, std::size_t Count) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  Bits = __builtin_bswap64(Bits);
#endif
  std::memcpy(p, &Bits, Count);
}

// ---------------------------------------------------------------- files and names

// std::fopen with a UTF-8 file name; Mode is "rb" or "wb". A directory opens
// for reading on every system, and then fails to read.
std::FILE *OpenPath(const char *Path, const char *Mode);
// The size of the open file, when it is a regular file (false otherwise).
Boolean StreamFileSize(std::FILE *File, std::uint64_t *Size);

// What identifies a file, whatever name or link leads to it.
struct FileIdType {
  std::uint64_t Device;
  std::uint64_t Index;
};
Boolean StreamFileId(std::FILE *File, FileIdType *Id);
Boolean PathFileId(const char *Path, FileIdType *Id); // follows links
inline Boolean SameFileId(const FileIdType &A, const FileIdType &B) {
  return A.Device == B.Device && A.Index == B.Index;
}

enum FileKindType { KindMissing, KindRegular, KindDirectory, KindLink, KindOther };
// The kind of what the name itself stands for; a link is not followed.
FileKindType PathKind(const char *Path);

enum RemoveResultType { FileRemoved, FileAbsent, FileIsDirectory, FileNotRemoved };
// Removes the file or link named Path; never a directory. As unlink does,
// it removes a read-only file too (Windows refuses that by itself).
RemoveResultType RemoveFile(const char *Path);

// What the errno value Error says, as std::strerror says it, except that a
// file held locked by another program is said to be so. Windows refuses to
// open or replace a file that another program holds open without sharing
// it or has locked a range of (a sharing or lock violation): the platform
// layer sets errno to EBUSY then. POSIX has no such lock.
const char *ErrorText(int Error);

// The last component of Path: what follows its last directory separator
// ("/"; on Windows also "\\" and the ":" of a drive such as "C:").
const char *BaseName(const char *Path);

// ---------------------------------------------------------------- result files

// What a name given for a result stands for, decided from what was opened
// under it rather than from a look at the name beforehand.
enum OutputKindType {
  OutputNew,     // nothing there yet: Name is created by a replacement
  OutputRegular, // a regular file: Name is replaced, never written through
  OutputStream   // a device, FIFO or pipe: Stream is open on it for writing
};
enum { OutputNameMax = 4096 };
struct OutputTargetType {
  OutputKindType Kind;
  std::FILE *Stream;        // OutputStream only
  char Name[OutputNameMax]; // OutputNew, OutputRegular: links followed
};
enum OpenOutputResultType {
  OutputOpened,
  OutputFailed,     // errno tells why
  OutputUnsafeLink, // a link another user planted in a shared directory
  OutputTooLong     // the links lead to a name longer than OutputNameMax
};
// Opens what Path stands for as a result's destination. Symbolic links are
// followed as the kernel follows them for this process, except that a link
// in a sticky world-writable directory is not followed unless it belongs to
// this process's user or to the directory's owner (what Linux enforces with
// fs.protected_symlinks, enforced here whatever that setting).
OpenOutputResultType OpenOutput(const char *Path, OutputTargetType *Out);

// ---------------------------------------------------------------- reading

// Reads up to Size bytes into Buffer: a regular file in whole blocks, a pipe
// or a terminal only what has arrived, so a reader that has all it needs
// does not wait for more. Returns 0 at the end of the input or on an error.
std::size_t ReadSome(std::FILE *File, void *Buffer, std::size_t Size);

// ---------------------------------------------------------------- atomic replacement

// A file is replaced by writing a new one under a hidden temporary name in
// the same directory (".NAME.XXXXXX", created exclusively, so no link is
// ever followed), syncing it, and renaming it onto the name (POSIX:
// renameat; Windows: MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH). Whatever ends the process, the name holds the old
// content or the new one, never a part. On Windows the temporary file is
// hidden, as its leading "." hides it on POSIX, until it takes the name.
#ifdef _WIN32
// Windows names files by path only: the temporary file's name carries the
// target's directory part.
enum { TempNameMax = 4096 + 256 };
struct ReplacementType {
  unsigned long Attributes;   // what the new file takes on from the old one
  int Fd;                     // the temporary file
  std::FILE *Stream;          // writes go here
  const char *Target;         // the name to replace
  char TempName[TempNameMax]; // the temporary file's name
};
#else
enum { TempNameMax = 256 };
struct ReplacementType {
  unsigned Mode;              // the new file's permission bits, given at the end
  long long Owner, Group;     // the old file's, to pass on; -1: none
  int DirFd;                  // the target's directory
  int Fd;                     // the temporary file
  std::FILE *Stream;          // writes go here
  const char *Target;         // the name to replace, relative to DirFd
  char TempName[TempNameMax]; // the temporary file's name, relative to DirFd
};
#endif

enum ReplaceResultType {
  ReplaceDone,
  ReplaceCreateFailed, // the temporary file could not be made
  ReplaceCloseFailed,  // flushing, syncing or closing it failed
  ReplaceRenameFailed  // it could not take the target's name
};

// Creates the temporary file for Path, readable and writable by its owner
// alone until it is complete. With KeepAttributes, an existing regular file
// at Path passes its permission bits (and its owner and group, where the
// process may set them) on to the new one; otherwise the new file gets the
// mode any new file gets under the umask. Either way the mode is given just
// before the rename, so the content is never readable by anyone the target
// is not readable by. On Windows the new file
// takes on the old one's read-only, hidden and system attributes, and its
// access rights are those of any new file in the directory. As a rename
// does on POSIX, the replacement ignores the old file's read-only state.
// Errno tells why it failed.
ReplaceResultType BeginReplacement(ReplacementType *R, const char *Path, Boolean KeepAttributes);
// Flushes, syncs and closes the temporary file and renames it onto the
// target. On failure the temporary file is gone; errno tells why.
ReplaceResultType CommitReplacement(ReplacementType *R);
// Closes and removes the temporary file, keeping errno as it was.
void AbandonReplacement(ReplacementType *R);

#endif
