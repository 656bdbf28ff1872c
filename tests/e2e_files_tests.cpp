// End-to-end checks of the file names, of what happens to an older image,
// and of every way in which opening, reading or writing a file can fail.
#include "e2e_support.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace e2e;

namespace {

const std::string Good = DataFile({"0,0,01234 0123456 4,,A,201,,,"});

struct NameCase {
  std::vector<std::string> args;
  std::string input;  // the data file the converter opens, relative to work/
  std::string output; // the image it writes, relative to work/
};

// Runs in a subdirectory "work" so that names reaching upwards stay inside
// the case's own directory. The image lies beside the data file; an image of
// another name in the working directory is never touched.
TEST(FileNames, DerivedFromTheArgument) {
  const std::string Long(200, 'n');
  const std::string Deep = "d1234567890/d1234567890/d1234567890/d1234567890/plan";
  const NameCase Cases[] = {
      {{}, "f_app_db.dat", "f_app_db.vem"},
      {{"plan"}, "plan.dat", "plan.vem"},
      {{"plan.txt"}, "plan.txt", "plan.vem"},
      {{"a.b.c"}, "a.b.c", "a.vem"},
      {{"plan."}, "plan.", "plan.vem"},
      {{"../plan.dat"}, "../plan.dat", "../plan.vem"},
      {{"./plan.dat"}, "./plan.dat", "./plan.vem"},
      {{"sub/plan"}, "sub/plan.dat", "sub/plan.vem"},
      {{"sub.d/plan"}, "sub.d/plan", "sub.d/plan.vem"},
      {{"base.south/f_app_db.dat"}, "base.south/f_app_db.dat", "base.south/f_app_db.vem"},
      {{"base.south/a.b.c"}, "base.south/a.b.c", "base.south/a.vem"},
      {{""}, ".dat", ".vem"},
      {{"plan", "other.dat", "third"}, "plan.dat", "plan.vem"},
      {{Long}, Long + ".dat", Long + ".vem"},
      {{Deep}, Deep + ".dat", Deep + ".vem"},
  };
  for (const NameCase &C : Cases) {
    SCOPED_TRACE("input " + C.input);
    TempDir Dir;
    Dir.Write("work/" + C.input, Good);
    Dir.Write("work/base.vem", "another base's image");
    RunOptions Options;
    Options.subdir = "work";
    Result R = RunConverter(Dir, C.args, Options);
    EXPECT_EQ(R.lines.at(BannerLines + 1), " *** Input data file name: " + C.input);
    EXPECT_EQ(Report(R),
              Lines(" *** Output VEM file name: " + C.output + "\n *** Conversion completed"));
    EXPECT_EQ(R.status, 0);
    EXPECT_EQ(fs::file_size(Dir / ("work/" + C.output)), 6441u);
    EXPECT_EQ(Dir.Read("work/base.vem"), "another base's image");
  }
}

// The whole first argument "--help" or "--version" is answered, and no
// file of that name is read or removed.
TEST(FileNames, HelpAndVersionTouchNothing) {
  const struct {
    const char *arg;
    const char *first;
  } Cases[] = {{"--help", "Usage: appdbvem [DATAFILE]"}, {"--version", "appdbvem ZOQ 4 - "}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.arg);
    TempDir Dir;
    Dir.Write(std::string(C.arg) + ".dat", Good);
    Dir.Write(std::string(C.arg) + ".vem", "older image");
    Result R = RunConverter(Dir, {C.arg});
    EXPECT_EQ(R.status, 0);
    EXPECT_TRUE(R.crlf);
    EXPECT_EQ(R.lines.at(0).rfind(C.first, 0), 0u) << R.out;
    EXPECT_EQ(R.out.find(" *** Input data file name"), std::string::npos);
    EXPECT_EQ(Dir.Read(std::string(C.arg) + ".vem"), "older image");
  }
}

TEST(FileNames, LongerThanAnyPathIsNotFound) {
  TempDir Dir;
  const std::string Name(5000, 'n');
  Result R = RunConverter(Dir, {Name});
  EXPECT_EQ(R.lines.at(BannerLines + 1), " *** Input data file name: " + Name + ".dat");
  EXPECT_EQ(Report(R), Lines(" *** Error : input file not found\n *** Conversion failed"));
  EXPECT_EQ(R.status, 1);
}

// ---------------------------------------------------------------- the older image

TEST(OlderImage, StaysWhenTheDataFileIsMissing) {
  TempDir Dir;
  Dir.Write("f_app_db.vem", "older image");
  Result R = RunConverter(Dir, {});
  EXPECT_EQ(Report(R), Lines(" *** Error : input file not found\n *** Conversion failed"));
  EXPECT_EQ(R.status, 1);
  EXPECT_EQ(Dir.Read("f_app_db.vem"), "older image");
}

TEST(OlderImage, IsDeletedWhenTheDataFileFails) {
  const std::string Failing[] = {"Title, with a comma\n", Head() + ":8,0,x", Head()};
  for (const std::string &Data : Failing) {
    TempDir Dir;
    Dir.Write("f_app_db.dat", Data);
    Dir.Write("f_app_db.vem", "older image");
    EXPECT_NE(RunConverter(Dir, {}).status, 0);
    EXPECT_FALSE(Dir.Has("f_app_db.vem"));
  }
}

TEST(OlderImage, ADirectoryOfThatNameIsNeverRemoved) {
  TempDir Dir;
  fs::create_directory(Dir / "f_app_db.vem");
  Dir.Write("f_app_db.dat", "Title, with a comma\n");
  EXPECT_EQ(RunConverter(Dir, {}).status, 1);
  EXPECT_TRUE(fs::is_directory(Dir / "f_app_db.vem"));

  // A good data file then cannot be written over it.
  Dir.Write("f_app_db.dat", Good);
  Result R = RunConverter(Dir, {});
  EXPECT_EQ(Report(R), Lines(" *** Output VEM file name: f_app_db.vem\n"
                             " *** Error creating output file\n *** Conversion failed"));
  EXPECT_EQ(R.status, 1);
  EXPECT_TRUE(fs::is_directory(Dir / "f_app_db.vem"));
  EXPECT_EQ(Dir.Names(), (std::vector<std::string>{"f_app_db.dat", "f_app_db.vem"}));
}

// ---------------------------------------------------------------- data file and image are one file

TEST(SameFile, IsRefusedBeforeAnythingIsDeleted) {
  struct {
    const char *how;
    std::vector<std::string> args;
    void (*make)(const TempDir &);
  } const Cases[] = {
      {"argument with the image extension", {"plan.vem"}, [](const TempDir &) {}},
      {"hard link",
       {"plan.dat"},
       [](const TempDir &D) { fs::create_hard_link(D / "plan.dat", D / "plan.vem"); }},
      {"symbolic link",
       {"plan.dat"},
       [](const TempDir &D) { fs::create_symlink("plan.dat", D / "plan.vem"); }},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.how);
    if (portable::Windows && std::string(C.how) == "symbolic link")
      GTEST_SKIP() << "wine makes no symbolic links";
    TempDir Dir;
    const std::string Data = C.args[0] == "plan.vem" ? "plan.vem" : "plan.dat";
    Dir.Write(Data, Good);
    C.make(Dir);
    Result R = RunConverter(Dir, C.args);
    EXPECT_EQ(Report(R), Lines(" *** Error : input and output file are the same\n"
                               " *** Conversion failed"));
    EXPECT_EQ(R.status, 1);
    EXPECT_EQ(Dir.Read(Data), Good);
    EXPECT_TRUE(Dir.Has("plan.vem"));
  }
}

// ---------------------------------------------------------------- reading and writing fail

TEST(Failures, DataFileThatCannotBeRead) {
  TempDir Dir;
  fs::create_directory(Dir / "plan.dat");
  Result R = RunConverter(Dir, {"plan.dat"});
  EXPECT_EQ(Report(R), Lines(" *** Error reading input file\n *** Conversion failed"));
  EXPECT_EQ(R.status, 2);
}

// The file size limit makes the write fail while the bytes are written, or
// only when the last buffered bytes reach the file at close.
TEST(Failures, ImageWriteFailsPartWay) {
  if (portable::Windows)
    GTEST_SKIP() << "Windows has no file size limit";
  struct {
    long long limit;
    const char *message;
  } const Cases[] = {
      {0, " *** Error writing output file"},
      {100, " *** Error writing output file"},
      {6000, " *** Error closing output file"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.limit);
    TempDir Dir;
    Dir.Write("f_app_db.dat", Good);
    RunOptions Options;
    Options.fileSizeLimit = C.limit;
    Result R = RunConverter(Dir, {}, Options);
    EXPECT_EQ(Report(R), Lines(std::string(" *** Output VEM file name: f_app_db.vem\n") +
                               C.message + "\n *** Conversion failed"));
    EXPECT_EQ(R.status, 1);
    EXPECT_EQ(Dir.Names(), std::vector<std::string>{"f_app_db.dat"});
  }
}

// A run killed while it writes (here by the file size limit, with SIGXFSZ
// at its default action) leaves no file under the image's name: at most the
// hidden temporary file it was writing.
TEST(Failures, KilledWhileWritingLeavesNoImage) {
  if (portable::Windows)
    GTEST_SKIP() << "Windows has no file size limit";
  for (long long Limit : {0LL, 100LL, 4096LL, 5000LL, 6440LL}) {
    SCOPED_TRACE(Limit);
    TempDir Dir;
    Dir.Write("f_app_db.dat", Good);
    Dir.Write("f_app_db.vem", "older image");
    RunOptions Options;
    Options.fileSizeLimit = Limit;
    Options.sigxfszDefault = true;
    Result R = RunConverter(Dir, {}, Options);
    EXPECT_EQ(R.status, 128 + SIGXFSZ);
    EXPECT_FALSE(Dir.Has("f_app_db.vem"));
    for (const std::string &Name : Dir.Names())
      EXPECT_TRUE(Name == "f_app_db.dat" || Name.rfind(".f_app_db.vem.", 0) == 0) << Name;
  }
  // With room for the whole image the same run completes.
  TempDir Dir;
  Dir.Write("f_app_db.dat", Good);
  RunOptions Options;
  Options.fileSizeLimit = 6441;
  Options.sigxfszDefault = true;
  EXPECT_EQ(RunConverter(Dir, {}, Options).status, 0);
  EXPECT_EQ(Dir.Names(), (std::vector<std::string>{"f_app_db.dat", "f_app_db.vem"}));
}

// Where the user may not change the directory, an older image cannot be
// removed: the run ends before reading the data file and leaves both files
// as they were (before, a good run wrote into the older image in place).
// Without an older image the new one cannot be created.
TEST(Failures, DirectoryThatTheUserMayNotChange) {
  if (portable::Windows)
    GTEST_SKIP() << "needs POSIX permission bits and running as another user";
  if (geteuid() != 0 && access("/", W_OK) == 0)
    GTEST_SKIP() << "this user may change any directory";
  struct {
    bool older;
    const char *lines;
  } const Cases[] = {
      {true, " *** Error creating output file\n *** Conversion failed"},
      {false, " *** Output VEM file name: f_app_db.vem\n"
              " *** Error creating output file\n *** Conversion failed"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.older);
    TempDir Dir;
    Dir.Write("f_app_db.dat", Good);
    if (C.older) {
      Dir.Write("f_app_db.vem", "older image");
      fs::permissions(Dir / "f_app_db.vem", fs::perms::all & ~fs::perms::others_exec &
                                                ~fs::perms::group_exec & ~fs::perms::owner_exec);
    }
    // Root runs the converter as "nobody"; anyone else loses the write bit.
    RunOptions Options;
    Options.unprivileged = true;
    fs::permissions(Dir.path, geteuid() == 0 ? fs::perms::owner_all | fs::perms::group_read |
                                                   fs::perms::group_exec | fs::perms::others_read |
                                                   fs::perms::others_exec
                                             : fs::perms::owner_read | fs::perms::owner_exec);
    Result R = RunConverter(Dir, {}, Options);
    fs::permissions(Dir.path, fs::perms::owner_all);
    EXPECT_EQ(Report(R), Lines(C.lines)) << R.out;
    EXPECT_EQ(R.status, 1);
    EXPECT_EQ(Dir.Read("f_app_db.dat"), Good);
    if (C.older) {
      EXPECT_EQ(Dir.Read("f_app_db.vem"), "older image");
    }
    EXPECT_EQ(Dir.Names().size(), C.older ? 2u : 1u);
  }
}

// Two runs that write the same image at the same time leave one complete
// image, the one or the other, never a mix.
TEST(Failures, ConcurrentRunsLeaveOneWholeImage) {
  TempDir Dir;
  Dir.Write("plan.dat", DataFile({"0,0,01234 0123456 4,,A,201,,,"}, "8"));
  Dir.Write("plan.txt", DataFile({"1,1,01234 0123457 5,,B,202,,,"}, "9"));
  ASSERT_EQ(RunConverter(Dir, {"plan.dat"}).status, 0);
  const Bytes First = Dir.ReadBytes("plan.vem");
  ASSERT_EQ(RunConverter(Dir, {"plan.txt"}).status, 0);
  const Bytes Second = Dir.ReadBytes("plan.vem");
  ASSERT_NE(First, Second);
  for (int Round = 0; Round < 20; ++Round) {
    Running A = StartConverter(Dir, {"plan.dat"});
    Running B = StartConverter(Dir, {"plan.txt"});
    Result RA = FinishConverter(A), RB = FinishConverter(B);
    // An older image that the other run removed or replaced first is no
    // reason to fail: both runs complete. Windows refuses for a moment to
    // delete or replace a file that another process is renaming, which a
    // run reports; one of the two completes all the same.
    if (portable::Windows) {
      EXPECT_TRUE(RA.status == 0 || RB.status == 0);
    } else {
      EXPECT_EQ(RA.status, 0) << RA.out;
      EXPECT_EQ(RB.status, 0) << RB.out;
    }
    const Bytes Left = Dir.ReadBytes("plan.vem");
    EXPECT_TRUE(Left == First || Left == Second) << Round;
  }
}

// ---------------------------------------------------------------- a data file that is a pipe

// A FIFO whose writer is the test: data arrives in pieces, the writer may
// keep it open, and the test acts in between.
struct Fifo {
  int fd = -1;
  explicit Fifo(const TempDir &Dir, const std::string &Name) {
    if (mkfifo((Dir / Name).c_str(), 0600) != 0)
      throw std::runtime_error("mkfifo failed");
  }
  // Blocks until the converter has opened the FIFO for reading.
  void Open(const TempDir &Dir, const std::string &Name) {
    fd = open((Dir / Name).c_str(), O_WRONLY);
  }
  void Send(const std::string &Text) const {
    ASSERT_EQ(write(fd, Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
  }
  ~Fifo() {
    if (fd >= 0)
      close(fd);
  }
};

// The run ends as soon as it has read the ";", though the writer has not
// closed the pipe.
TEST(Pipes, RunEndsWithoutWaitingForTheWriter) {
  if (portable::Windows)
    GTEST_SKIP() << "Windows has no FIFOs in the file system";
  TempDir Dir;
  Fifo Pipe(Dir, "f_app_db.dat");
  Running Run = StartConverter(Dir, {});
  Pipe.Open(Dir, "f_app_db.dat");
  Pipe.Send(Good);
  Result R = FinishConverter(Run, 10);
  EXPECT_EQ(R.status, 0) << R.out;
  EXPECT_EQ(Report(R), Lines(" *** Output VEM file name: f_app_db.vem\n *** Conversion completed"));
  EXPECT_EQ(fs::file_size(Dir / "f_app_db.vem"), 6441u);
}

// A link planted at the image's name while the data file is still being
// read (the older image is gone by then) is replaced, never written through.
TEST(Pipes, LinkPlantedAtTheImageNameIsReplaced) {
  if (portable::Windows)
    GTEST_SKIP() << "Windows has no FIFOs in the file system, and wine makes no symbolic links";
  TempDir Dir;
  Dir.Write("victim", "precious");
  Dir.Write("f_app_db.vem", "older image");
  Fifo Pipe(Dir, "f_app_db.dat");
  Running Run = StartConverter(Dir, {});
  Pipe.Open(Dir, "f_app_db.dat");
  const std::size_t Half = Good.size() / 2;
  Pipe.Send(Good.substr(0, Half));
  for (int Wait = 0; Dir.Has("f_app_db.vem") && Wait < 1000; ++Wait)
    usleep(10000);
  ASSERT_FALSE(Dir.Has("f_app_db.vem")) << "the older image was not removed";
  fs::create_symlink("victim", Dir / "f_app_db.vem");
  Pipe.Send(Good.substr(Half));
  Result R = FinishConverter(Run, 10);
  EXPECT_EQ(R.status, 0) << R.out;
  EXPECT_EQ(Dir.Read("victim"), "precious");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Dir / "f_app_db.vem")));
  EXPECT_EQ(fs::file_size(Dir / "f_app_db.vem"), 6441u);
}

} // namespace
