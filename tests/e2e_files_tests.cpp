// End-to-end checks of the file names, of what happens to an older image,
// and of every way in which opening, reading or writing a file can fail.
#include "e2e_support.h"

using namespace e2e;

namespace {

const std::string Good = DataFile({"0,0,01234 0123456 5,,A,201,,,"});

struct NameCase {
  std::vector<std::string> args;
  std::string input;  // the data file the converter opens, relative to work/
  std::string output; // the image it writes, relative to work/
};

// Runs in a subdirectory "work" so that names reaching upwards stay inside
// the case's own directory.
TEST(FileNames, DerivedFromTheArgument) {
  const std::string Long(200, 'n');
  const std::string Deep = "d1234567890/d1234567890/d1234567890/d1234567890/plan";
  const NameCase Cases[] = {
      {{}, "f_app_db.dat", "f_app_db.vem"},
      {{"plan"}, "plan.dat", "plan.vem"},
      {{"plan.txt"}, "plan.txt", "plan.vem"},
      {{"a.b.c"}, "a.b.c", "a.vem"},
      {{"plan."}, "plan.", "plan.vem"},
      {{"sub.d/plan"}, "sub.d/plan", "sub.vem"},
      {{"../plan.dat"}, "../plan.dat", ".vem"},
      {{""}, ".dat", ".vem"},
      {{"plan", "other.dat", "third"}, "plan.dat", "plan.vem"},
      {{Long}, Long + ".dat", Long + ".vem"},
      {{Deep}, Deep + ".dat", Deep + ".vem"},
  };
  for (const NameCase &C : Cases) {
    SCOPED_TRACE("input " + C.input);
    TempDir Dir;
    Dir.Write("work/" + C.input, Good);
    Result R = RunConverter(Dir, C.args, {-1, "work"});
    EXPECT_EQ(R.lines.at(BannerLines + 1), " *** Input data file name: " + C.input);
    EXPECT_EQ(Report(R),
              Lines(" *** Output VEM file name: " + C.output + "\n *** Conversion completed"));
    EXPECT_EQ(R.status, 0);
    EXPECT_EQ(fs::file_size(Dir / ("work/" + C.output)), 6441u);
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
    Result R = RunConverter(Dir, {}, {C.limit, ""});
    EXPECT_EQ(Report(R), Lines(std::string(" *** Output VEM file name: f_app_db.vem\n") +
                               C.message + "\n *** Conversion failed"));
    EXPECT_EQ(R.status, 1);
    EXPECT_FALSE(Dir.Has("f_app_db.vem"));
  }
}

} // namespace
