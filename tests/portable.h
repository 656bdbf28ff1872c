// What the end-to-end tests need from the system they run on: a temporary
// directory, a program started with its output captured, and, on Windows,
// stand-ins for the POSIX calls that some tests make, so that those tests
// compile there and skip themselves. portable.cpp does the work; only it
// includes the system's own headers for processes.
#ifndef PORTABLE_H
#define PORTABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#else
#include <sys/sysmacros.h>
#endif

namespace portable {

#ifdef _WIN32
constexpr bool Windows = true;
#else
constexpr bool Windows = false;
#endif

// A new, empty directory under the system's temporary directory, named
// Prefix and a unique suffix. Its path in UTF-8.
std::string MakeTempDir(const std::string &Prefix);

// How a program is started.
struct StartOptions {
  std::string Dir;       // its working directory
  std::string StdinFile; // its standard input; empty: the null device (Windows), the test's (POSIX)
  std::string StdoutFile; // its standard output; empty: a pipe that FinishProgram reads
  std::string StderrFile; // its standard error; empty: the test's own
  // POSIX only; a test that needs them skips itself on Windows.
  long long FileSizeLimit = -1; // RLIMIT_FSIZE in bytes
  bool SigxfszDefault = false;  // with the limit: SIGXFSZ kills, as it does by default
  bool Unprivileged = false;    // when root, run as the user "nobody" (65534)
};

// A program that runs: its process and the pipe of its standard output.
struct Program {
  std::intptr_t Process = -1;
  std::intptr_t Out = -1;
};

// Starts Path with the arguments Args (file names in UTF-8).
Program StartProgram(const std::string &Path, const std::vector<std::string> &Args,
                     const StartOptions &Options);

struct Ended {
  int Status = -1;  // exit status, or 128 + signal (a program killed: 128 + 9)
  std::string Out;  // its standard output, when it went to a pipe
  long PeakKiB = 0; // its largest resident set; 0 where the system does not tell (wine)
};

// Collects the output of a started program and waits for its end. One that
// has not ended after TimeoutSeconds is killed.
Ended FinishProgram(Program Started, int TimeoutSeconds);

// Runs Command, a program and its arguments separated by blanks (no
// quoting), in Dir with its output going to OutFile and ErrFile. On POSIX
// the shell runs it, so that it may start with a program such as prlimit.
Ended RunCommandLine(const std::string &Dir, const std::string &Command, const std::string &OutFile,
                     const std::string &ErrFile);

// Whether the file at Path (UTF-8) is hidden: by its attribute on Windows,
// by the "." that starts its name elsewhere.
bool Hidden(const std::string &Path);

} // namespace portable

#ifdef _WIN32
// POSIX calls without a Windows counterpart fail there as unsupported; the
// tests that need them skip themselves before.
inline int symlink(const char *, const char *) {
  errno = ENOSYS;
  return -1;
}
inline int lstat(const char *Path, struct stat *Status) { return stat(Path, Status); }
inline int mkdir(const char *Path, int) { return _mkdir(Path); }
inline int mknod(const char *, int, int) {
  errno = ENOSYS;
  return -1;
}
inline int makedev(int, int) { return 0; }
inline int mkfifo(const wchar_t *, int) {
  errno = ENOSYS;
  return -1;
}
inline int open(const wchar_t *Path, int Flags) { return _wopen(Path, Flags); }
inline ssize_t write(int Fd, const void *Data, std::size_t Size) {
  return _write(Fd, Data, static_cast<unsigned>(Size));
}
inline unsigned geteuid() { return 0; }
#ifndef S_ISLNK
#define S_ISLNK(Mode) false
#endif
#ifndef SIGXFSZ
#define SIGXFSZ 25
#endif
#endif

#endif
