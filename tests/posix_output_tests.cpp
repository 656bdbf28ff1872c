// Results written where other users and other processes act at the same
// time: who may read a file while it is written, links planted or swapped
// in by someone else, a removal that another run got to first, and the
// standard output named as a file. POSIX only: they need other users,
// FIFOs, symbolic links and strace.
#include "e2e_support.h"

#include <atomic>
#include <cstring>
#include <thread>

#include <sys/wait.h>

using namespace e2e;

namespace {

const std::string Good = DataFile({"0,0,01234 0123456 4,1234,Reception,201,,,"});

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Runs Command through the shell in Dir; its status.
int Shell(const TempDir &Dir, const std::string &Command) {
  return RunCommand(Dir.path, Command, Dir / "out", Dir / "err").status;
}

// The modes that the temporary file of Target was created with and later
// given, in the order of the calls, from an strace log of openat, fchmod,
// write and renameat; Written tells whether a write came after the last
// mode given, Renamed whether the file took the target's name.
struct TempModes {
  std::vector<unsigned> Modes;
  bool WrittenAfterMode = false;
  bool Renamed = false;
};
TempModes ModesOfTemp(const std::string &Log, const std::string &Target) {
  TempModes Out;
  std::istringstream Lines(Log);
  std::string Fd;
  for (std::string Line; std::getline(Lines, Line);) {
    if (Fd.empty()) {
      // openat(3, ".NAME.XXXXXX", O_WRONLY|O_CREAT|..., 0600) = 4
      const std::size_t Name = Line.find(", \"." + Target + ".");
      const std::size_t Close = Line.rfind(") = ");
      const std::size_t Mode = Line.rfind(", 0", Close);
      if (Line.rfind("openat(", 0) != 0 || Name == std::string::npos ||
          Line.find("O_CREAT") == std::string::npos || Close == std::string::npos ||
          Mode == std::string::npos)
        continue;
      Out.Modes.push_back(static_cast<unsigned>(std::stoul(Line.substr(Mode + 2), nullptr, 8)));
      Fd = Line.substr(Close + 4);
      continue;
    }
    if (Line.rfind("fchmod(" + Fd + ", ", 0) == 0) {
      Out.Modes.push_back(static_cast<unsigned>(
          std::stoul(Line.substr(std::strlen("fchmod(, ") + Fd.size()), nullptr, 8)));
      Out.WrittenAfterMode = false;
    } else if (Line.rfind("write(" + Fd + ",", 0) == 0) {
      Out.WrittenAfterMode = true;
    } else if (Line.rfind("renameat(", 0) == 0 &&
               Line.find("\"" + Target + "\") = 0") != std::string::npos) {
      Out.Renamed = true;
      break;
    }
  }
  return Out;
}

// A file readable by its owner alone is never readable by anyone else while
// it is replaced: the temporary file is made owner-only and given the
// target's mode once complete, just before the rename. The converter's new
// image is owner-only while written too, and gets the umask's mode.
TEST(TemporaryFiles, NeverReadableBeyondTheTarget) {
  if (!HaveStrace())
    GTEST_SKIP() << "strace is not installed";
  TempDir Dir;
  Dir.Write("f_app_db.dat", Good);
  ASSERT_EQ(RunConverter(Dir, {}).status, 0);
  Dir.Write("out.dat", "secret");
  fs::permissions(Dir / "out.dat", fs::perms::owner_read | fs::perms::owner_write);

  // LeakSanitizer cannot work under ptrace; the sanitized build runs without it.
  const std::string Trace =
      "ASAN_OPTIONS=detect_leaks=0 strace -o trace -e trace=openat,fchmod,write,renameat ";
  ASSERT_EQ(Shell(Dir, Trace + VEMTOOL_BIN " decompile f_app_db.vem -o out.dat"), 0)
      << Dir.Read("err");
  TempModes Tool = ModesOfTemp(Dir.Read("trace"), "out.dat");
  EXPECT_TRUE(Tool.Renamed);
  EXPECT_FALSE(Tool.WrittenAfterMode);
  ASSERT_FALSE(Tool.Modes.empty()) << Dir.Read("trace");
  for (unsigned Mode : Tool.Modes)
    EXPECT_EQ(Mode & 077, 0u) << std::oct << Mode;
  EXPECT_EQ(fs::status(Dir / "out.dat").permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Dir.Read("out.dat").rfind("CCFP application database", 0), 0u);

  ASSERT_EQ(Shell(Dir, "umask 022; " + Trace + APPDBVEM_BIN), 0) << Dir.Read("out");
  TempModes Image = ModesOfTemp(Dir.Read("trace"), "f_app_db.vem");
  EXPECT_TRUE(Image.Renamed);
  EXPECT_FALSE(Image.WrittenAfterMode);
  EXPECT_EQ(Image.Modes, (std::vector<unsigned>{0600, 0644})) << Dir.Read("trace");
}

// The older image that another run removed first (the removal finds
// nothing) is no failure: the run completes and its image takes the name.
TEST(OlderImage, RemovalThatFindsNothingSucceeds) {
  if (!HaveStrace())
    GTEST_SKIP() << "strace is not installed";
  TempDir Dir;
  Dir.Write("f_app_db.dat", Good);
  Dir.Write("f_app_db.vem", "older image");
  ASSERT_EQ(Shell(Dir, std::string("ASAN_OPTIONS=detect_leaks=0 strace -o trace -e trace=unlink "
                                   "-e inject=unlink:error=ENOENT ") +
                           APPDBVEM_BIN),
            0)
      << Dir.Read("out");
  const std::string Trace = Dir.Read("trace");
  const std::size_t Unlink = Trace.find("unlink(\"f_app_db.vem\")");
  ASSERT_NE(Unlink, std::string::npos) << Trace;
  const std::string Line = Trace.substr(Unlink, Trace.find('\n', Unlink) - Unlink);
  EXPECT_TRUE(Line.find("= -1 ENOENT") != std::string::npos &&
              Line.find("INJECTED") != std::string::npos)
      << Dir.Read("trace");
  EXPECT_NE(Dir.Read("out").find(" *** Conversion completed\r\n"), std::string::npos);
  EXPECT_EQ(fs::file_size(Dir / "f_app_db.vem"), 6441u);
}

// "-o /dev/stdout" writes into whatever standard output is, a pipe here,
// exactly what "-o -" writes.
TEST(OutputTargets, StandardOutputByName) {
  TempDir Dir;
  Dir.Write("f_app_db.dat", Good);
  ASSERT_EQ(RunConverter(Dir, {}).status, 0);
  Result Dash = RunVemtool(Dir, {"export", "--format", "srec", "f_app_db.vem", "-o", "-"});
  ASSERT_EQ(Dash.status, 0);
  for (const char *Name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(Name);
    Result R = RunVemtool(Dir, {"export", "--format", "srec", "f_app_db.vem", "-o", Name});
    EXPECT_EQ(R.status, 0) << Dir.Read("stderr");
    EXPECT_EQ(R.out, Dash.out);
    EXPECT_EQ(Dir.Read("stderr"), "");
  }
}

// A link that another user planted in a shared sticky directory such as
// /tmp is not followed, even by root and whatever the kernel's own setting:
// the file it points at stays as it was. A link of this user's own there
// is followed as usual.
TEST(OutputTargets, LinkPlantedInStickyDirectoryIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to give a link to another user";
  TempDir Dir;
  Dir.Write("f_app_db.dat", Good);
  ASSERT_EQ(RunConverter(Dir, {}).status, 0);
  Dir.Write("secret.hex", "root only");
  fs::permissions(Dir / "secret.hex", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(Dir / "shared");
  fs::permissions(Dir / "shared", fs::perms::all | fs::perms::sticky_bit);
  fs::create_symlink("../secret.hex", Dir / "shared/planted.hex");
  ASSERT_EQ(lchown((Dir / "shared/planted.hex").c_str(), 65534, 65534), 0);
  fs::create_symlink("../secret.hex", Dir / "shared/own.hex");

  Result R =
      RunVemtool(Dir, {"export", "--format", "ihex", "f_app_db.vem", "-o", "shared/planted.hex"});
  EXPECT_EQ(R.status, 1);
  EXPECT_EQ(Dir.Read("stderr"), "vemtool: shared/planted.hex: not followed: a link in a shared "
                                "sticky directory that belongs to another user\n");
  EXPECT_EQ(Dir.Read("secret.hex"), "root only");
  EXPECT_TRUE(fs::is_symlink(Dir / "shared/planted.hex"));
  EXPECT_EQ(Dir.Names(), (std::vector<std::string>{"f_app_db.dat", "f_app_db.vem", "secret.hex",
                                                   "shared", "stderr"}));

  R = RunVemtool(Dir, {"export", "--format", "ihex", "f_app_db.vem", "-o", "shared/own.hex"});
  EXPECT_EQ(R.status, 0) << Dir.Read("stderr");
  EXPECT_EQ(Dir.Read("secret.hex").rfind(":10008000", 0), 0u);
}

// A name that another process turns from a FIFO into a link and back while
// "-o" writes to it: the FIFO gets the result, or the link is followed and
// the file it names replaced (here refused, its directory being read-only),
// but the file behind the link is never written into, so its other hard
// link keeps the old content.
TEST(OutputTargets, FifoSwappedForALinkIsNeverWrittenThrough) {
  TempDir Dir;
  Dir.Write("f_app_db.dat", Good);
  ASSERT_EQ(RunConverter(Dir, {}).status, 0);
  fs::create_directory(Dir / "ro");
  Dir.Write("ro/victim", "precious");
  fs::create_hard_link(Dir / "ro/victim", Dir / "ro/other");
  fs::permissions(Dir / "ro/victim", fs::perms::all & ~fs::perms::owner_exec &
                                         ~fs::perms::group_exec & ~fs::perms::others_exec);
  fs::permissions(Dir / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(Dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  ASSERT_EQ(mkfifo((Dir / "fifo").c_str(), 0666), 0);
  fs::permissions(Dir / "fifo", fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                    ~fs::perms::others_exec);
  // Root ignores the read-only directory: the run is as "nobody" then.
  RunOptions Options;
  Options.unprivileged = true;
  Dir.Write("stderr", "");
  fs::permissions(Dir / "stderr", fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                      ~fs::perms::others_exec);

  std::atomic<bool> Stop{false};
  std::thread Swapper([&] {
    const std::string Tmp = (Dir / "tmp").string(), Out = (Dir / "out").string();
    while (!Stop) {
      (void)link((Dir / "fifo").c_str(), Tmp.c_str());
      (void)rename(Tmp.c_str(), Out.c_str());
      (void)symlink("ro/victim", Tmp.c_str());
      (void)rename(Tmp.c_str(), Out.c_str());
    }
  });
  std::atomic<bool> ReaderDone{false};
  std::thread Reader([&] {
    char Buffer[4096];
    while (!Stop) {
      const int Fd = open((Dir / "fifo").c_str(), O_RDONLY);
      while (Fd >= 0 && read(Fd, Buffer, sizeof Buffer) > 0) {
      }
      if (Fd >= 0)
        close(Fd);
    }
    ReaderDone = true;
  });
  int Written = 0, Refused = 0;
  for (int Run = 0; Run < 300; ++Run) {
    Result R =
        RunVemtool(Dir, {"export", "--format", "ihex", "f_app_db.vem", "-o", "out"}, Options);
    if (R.status == 0)
      ++Written;
    else if (R.status == 1 && Dir.Read("stderr").find("out: cannot create") != std::string::npos)
      ++Refused;
    else
      ADD_FAILURE() << R.status << " " << Dir.Read("stderr");
  }
  Stop = true;
  Swapper.join();
  // Release the reader from its wait for a writer.
  while (!ReaderDone) {
    const int Wake = open((Dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
    if (Wake >= 0)
      close(Wake);
    usleep(1000);
  }
  Reader.join();
  EXPECT_EQ(Dir.Read("ro/victim"), "precious");
  EXPECT_EQ(Dir.Read("ro/other"), "precious");
  EXPECT_EQ(Written + Refused, 300);
}

} // namespace
