// Temporary directories and programs started by the tests: fork and exec
// on POSIX, CreateProcessW on Windows.
#include "portable.h"

#include <filesystem>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <thread>
#else
#include <csignal>
#include <cstdlib>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

namespace portable {

// Appends a random number below 1000000000 to Prefix under the system temporary directory.
// create_directory returns false when the name already exists, so a clash just tries another
// number, up to 100 times, before throwing. The path comes back as UTF-8.
std::string MakeTempDir(const std::string &Prefix) {
  // Seeded once per process, so later calls continue the same sequence instead of starting it
  // again.
  static std::mt19937_64 Random(std::random_device{}());
  for (int Attempt = 0; Attempt < 100; ++Attempt) {
    const fs::path Candidate =
        fs::temp_directory_path() / fs::u8path(Prefix + std::to_string(Random() % 1000000000));
    if (fs::create_directory(Candidate)) {              // false: the name was taken
      fs::permissions(Candidate, fs::perms::owner_all); // for no one else, as mkdtemp does
      return Candidate.u8string();
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

#ifdef _WIN32

namespace {

// Converts UTF-8 to UTF-16. A UTF-8 byte never yields more than one UTF-16 unit, so Text.size() +
// 1 units hold the result and its terminator. Passing -1 makes Length count that terminator, which
// the resize drops; for example, "Ω" is 2 bytes, Length is 2 and one unit remains.
std::wstring Wide(const std::string &Text) {
  std::wstring Out(Text.size() + 1, L'\0');
  const int Length =
      MultiByteToWideChar(CP_UTF8, 0, Text.c_str(), -1, Out.data(), static_cast<int>(Out.size()));
  if (Length <= 0)
    throw std::runtime_error("not UTF-8: " + Text);
  Out.resize(static_cast<std::size_t>(Length) - 1);
  return Out;
}

// One argument as the C runtime reads it back: quoted where it holds a
// blank or a quote (or is empty), backslashes doubled before a quote.
std::wstring Quoted(const std::wstring &Arg) {
  if (!Arg.empty() && Arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return Arg;
  std::wstring Out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t Backslashes = 0;
    for (; i < Arg.size() && Arg[i] == L'\\'; ++i)
      ++Backslashes;
    if (i == Arg.size()) {
      Out.append(Backslashes * 2, L'\\');
      break;
    }
    Out.append(Arg[i] == L'"' ? Backslashes * 2 + 1 : Backslashes, L'\\');
    Out.push_back(Arg[i]);
  }
  return Out + L"\"";
}

// Start closes every handle it is given, so the parent's own standard error is passed as an
// inheritable copy and stays open here. Returns nullptr if the copy fails.
HANDLE Inheritable(HANDLE Handle) {
  HANDLE Copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), Handle, GetCurrentProcess(), &Copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return Copy;
}

// The handle is inheritable so CreateProcessW can hand it to the child. Read, write and delete
// sharing let the test open the same file while the child holds it.
HANDLE OpenForChild(const std::string &Path, DWORD Access, DWORD Disposition) {
  SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
  HANDLE Handle = CreateFileW(Wide(Path).c_str(), Access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &Inherit,
                              Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Handle == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot open " + Path);
  return Handle;
}

// Starts the command line; the handles given to the child are closed here.
Program Start(std::wstring CommandLine, const std::string &Dir, HANDLE In, HANDLE Out, HANDLE Err,
              HANDLE OutPipe) {
  // The parent's copies of In, Out and Err are closed whether the start worked or not. After that
  // the pipe's write end lives only in the child, and ReadFile in FinishProgram sees end of file
  // once the child exits.
  STARTUPINFOW Startup{};
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdInput = In;
  Startup.hStdOutput = Out;
  Startup.hStdError = Err;
  PROCESS_INFORMATION Info{};
  const std::wstring WideDir = Wide(Dir);
  const BOOL Started = CreateProcessW(nullptr, CommandLine.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, WideDir.c_str(), &Startup, &Info);
  CloseHandle(In);
  CloseHandle(Out);
  CloseHandle(Err);
  Program Run;
  if (!Started) {
    std::fprintf(stderr, "cannot start %ls: error %lu\n", CommandLine.c_str(), GetLastError());
    if (OutPipe)
      CloseHandle(OutPipe);
    return Run; // FinishProgram reports 127, as a shell does
  }
  // The thread handle is not needed. The process handle and the pipe's read end travel in Program
  // as integers, and FinishProgram closes them.
  CloseHandle(Info.hThread);
  Run.Process = reinterpret_cast<std::intptr_t>(Info.hProcess);
  Run.Out = reinterpret_cast<std::intptr_t>(OutPipe);
  return Run;
}

} // namespace

Program StartProgram(const std::string &Path, const std::vector<std::string> &Args,
                     const StartOptions &Options) {
  if (Options.FileSizeLimit >= 0 || Options.Unprivileged)
    throw std::runtime_error("file size limits and other users are POSIX only");
  std::wstring CommandLine = Quoted(Wide(Path));
  for (const std::string &Arg : Args)
    CommandLine += L" " + Quoted(Wide(Arg));
  HANDLE Out = nullptr, OutPipe = nullptr;
  if (Options.StdoutFile.empty()) {
    SECURITY_ATTRIBUTES Inherit{sizeof Inherit, nullptr, TRUE};
    if (!CreatePipe(&OutPipe, &Out, &Inherit, 0))
      throw std::runtime_error("CreatePipe failed");
    // Clearing the flag on the read end means only the write end passes to the child.
    SetHandleInformation(OutPipe, HANDLE_FLAG_INHERIT, 0);
  } else {
    Out = OpenForChild(Options.StdoutFile, GENERIC_WRITE, CREATE_ALWAYS);
  }
  // The parent opens this file before the child runs in Dir, so the name is joined to Dir here.
  // The stdin and stdout files are used as given.
  HANDLE Err =
      Options.StderrFile.empty()
          ? Inheritable(GetStdHandle(STD_ERROR_HANDLE))
          : OpenForChild((fs::u8path(Options.Dir) / fs::u8path(Options.StderrFile)).u8string(),
                         GENERIC_WRITE, CREATE_ALWAYS);
  // Without a stdin file the child reads NUL and sees end of file at once.
  HANDLE In = OpenForChild(Options.StdinFile.empty() ? "NUL" : Options.StdinFile, GENERIC_READ,
                           OPEN_EXISTING);
  return Start(CommandLine, Options.Dir, In, Out, Err, OutPipe);
}

Ended FinishProgram(Program Started, int TimeoutSeconds) {
  Ended R;
  if (Started.Process == -1) {
    R.Status = 127;
    return R;
  }
  HANDLE Process = reinterpret_cast<HANDLE>(Started.Process);
  std::atomic<bool> Killed{false};
  // The watchdog bounds the whole run. After TimeoutSeconds it ends the process with 137, the
  // status a SIGKILL gives on POSIX, and sets Killed so that status is reported.
  std::thread Watchdog([&] {
    if (WaitForSingleObject(Process, static_cast<DWORD>(TimeoutSeconds) * 1000) == WAIT_TIMEOUT) {
      Killed = true;
      TerminateProcess(Process, 128 + 9);
    }
  });
  // The pipe is drained before waiting, because a child that filled the pipe would block on its
  // write and never exit.
  if (Started.Out != -1) {
    HANDLE Out = reinterpret_cast<HANDLE>(Started.Out);
    char Buffer[65536];
    DWORD Got = 0;
    while (ReadFile(Out, Buffer, sizeof Buffer, &Got, nullptr) && Got > 0)
      R.Out.append(Buffer, Got);
    CloseHandle(Out);
  }
  WaitForSingleObject(Process, INFINITE);
  Watchdog.join();
  DWORD Code = 0;
  GetExitCodeProcess(Process, &Code);
  R.Status = Killed ? 128 + 9 : static_cast<int>(Code);
  PROCESS_MEMORY_COUNTERS Memory{};
  if (GetProcessMemoryInfo(Process, &Memory, sizeof Memory))
    R.PeakKiB = static_cast<long>(Memory.PeakWorkingSetSize / 1024);
  CloseHandle(Process);
  return R;
}

Ended RunCommandLine(const std::string &Dir, const std::string &Command, const std::string &OutFile,
                     const std::string &ErrFile) {
  HANDLE In = OpenForChild("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE Out = OpenForChild(OutFile, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE Err = OpenForChild(ErrFile, GENERIC_WRITE, CREATE_ALWAYS);
  // The whole command goes to CreateProcessW unquoted. OutFile and ErrFile are opened by the
  // parent, so they resolve against the test's directory, not Dir.
  return FinishProgram(Start(Wide(Command), Dir, In, Out, Err, nullptr), 600);
}

#else

// Exit codes tell where the child stopped: 124 redirection, 125 changing user, 126 chdir, 127
// exec. Stdin and stdout are opened before chdir, so they resolve against the test's directory.
// Stderr is opened after chdir and the user change, so it resolves against Dir and is created by
// the lowered user.
Program StartProgram(const std::string &Path, const std::vector<std::string> &Args,
                     const StartOptions &Options) {
  int Pipe[2] = {-1, -1};
  if (Options.StdoutFile.empty() && pipe(Pipe) != 0)
    throw std::runtime_error("pipe failed");
  pid_t Pid = fork();
  if (Pid == 0) {
    if (!Options.StdinFile.empty() && !freopen(Options.StdinFile.c_str(), "rb", stdin))
      _exit(124);
    if (Options.StdoutFile.empty()) {
      // Both pipe descriptors are closed after dup2, so fd 1 is the child's only write end.
      dup2(Pipe[1], 1);
      close(Pipe[0]);
      close(Pipe[1]);
    } else if (!freopen(Options.StdoutFile.c_str(), "wb", stdout)) {
      _exit(124);
    }
    if (chdir(Options.Dir.c_str()) != 0)
      _exit(126);
    if (Options.FileSizeLimit >= 0) {
      struct rlimit Limit;
      Limit.rlim_cur = Limit.rlim_max = static_cast<rlim_t>(Options.FileSizeLimit);
      setrlimit(RLIMIT_FSIZE, &Limit);
      // With SIGXFSZ ignored, a write past the limit fails with EFBIG. With SIG_DFL the process is
      // killed instead.
      signal(SIGXFSZ, Options.SigxfszDefault ? SIG_DFL : SIG_IGN);
    }
    // Groups and gid are dropped before uid, because once the uid is not root they can no longer
    // be changed. A child not running as root keeps its user.
    if (Options.Unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(125);
    if (!Options.StderrFile.empty() && !freopen(Options.StderrFile.c_str(), "wb", stderr))
      _exit(124);
    std::vector<char *> Argv;
    Argv.push_back(const_cast<char *>(Path.c_str()));
    for (const std::string &A : Args)
      Argv.push_back(const_cast<char *>(A.c_str()));
    Argv.push_back(nullptr);
    execv(Path.c_str(), Argv.data());
    _exit(127);
  }
  Program Run;
  Run.Process = Pid;
  if (Options.StdoutFile.empty()) {
    // The parent closes its write end so read returns 0 once the child exits.
    close(Pipe[1]);
    Run.Out = Pipe[0];
  }
  return Run;
}

Ended FinishProgram(Program Started, int TimeoutSeconds) {
  Ended R;
  const auto Pid = static_cast<pid_t>(Started.Process);
  if (Started.Out != -1) {
    const auto Out = static_cast<int>(Started.Out);
    char Buffer[65536];
    bool Killed = false;
    for (;;) {
      struct pollfd Wait = {Out, POLLIN, 0};
      // The timeout counts from the last output, not from the start. On the first silence the
      // child gets SIGKILL and the loop keeps draining. A second silence, a poll error or end of
      // file ends the loop. Output sent to a file gets no timeout.
      int Ready = poll(&Wait, 1, TimeoutSeconds * 1000);
      if (Ready == 0 && !Killed) {
        kill(Pid, SIGKILL);
        Killed = true;
        continue;
      }
      ssize_t Got = Ready > 0 ? read(Out, Buffer, sizeof Buffer) : 0;
      if (Got <= 0)
        break;
      R.Out.append(Buffer, static_cast<std::size_t>(Got));
    }
    close(Out);
  }
  int Status = 0;
  struct rusage Usage {};
  wait4(Pid, &Status, 0, &Usage);
  // A signal is reported as 128 plus its number, so a SIGKILL reads 137.
  R.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  R.PeakKiB = Usage.ru_maxrss;
  return R;
}

Ended RunCommandLine(const std::string &Dir, const std::string &Command, const std::string &OutFile,
                     const std::string &ErrFile) {
  StartOptions Options;
  Options.Dir = Dir;
  // The shell runs in Dir, so OutFile and ErrFile resolve there.
  return FinishProgram(
      StartProgram("/bin/sh", {"-c", Command + " >" + OutFile + " 2>" + ErrFile}, Options), 600);
}

#endif

#ifdef _WIN32

bool Hidden(const std::string &Path) {
  const DWORD Attributes = GetFileAttributesW(Wide(Path).c_str());
  // A missing file counts as not hidden.
  return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_HIDDEN);
}

#else

bool Hidden(const std::string &Path) {
  // On POSIX a name is hidden when its last component starts with a dot.
  return fs::u8path(Path).filename().u8string().rfind('.', 0) == 0;
}

#endif

} // namespace portable
