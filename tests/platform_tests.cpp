// End-to-end checks of what depends on the operating system: file names in
// any language, the separators of the image naming rule, file identity,
// devices, read-only files and binary standard output. They run on Linux
// and, against the .exe files, under wine.
#include "e2e_support.h"

#include <chrono>
#include <thread>

using namespace e2e;

namespace {

const std::string Good = DataFile({"0,0,01234 0123456 5,,A,201,,,"});

// Names in UTF-8 reach the file system as they are: the converter, check,
// info, export and decompile all read and write them, Latin and not.
TEST(PlatformNames, InAnyLanguage) {
  for (const std::string Name : {"Zentrale-Übersee", "Ωmega-名前"}) {
    SCOPED_TRACE(Name);
    TempDir Dir;
    Dir.Write(Name + ".dat", Good);
    Result R = RunConverter(Dir, {Name});
    EXPECT_EQ(R.status, 0) << R.out;
    EXPECT_EQ(R.out.find("\r\r"), std::string::npos);
    EXPECT_EQ(R.lines.at(BannerLines + 1), " *** Input data file name: " + Name + ".dat");
    EXPECT_EQ(Report(R),
              Lines(" *** Output VEM file name: " + Name + ".vem\n *** Conversion completed"));
    EXPECT_EQ(fs::file_size(Dir / (Name + ".vem")), 6441u);

    EXPECT_EQ(RunVemtool(Dir, {"check", Name}).status, 0);
    R = RunVemtool(Dir, {"info", Name + ".vem"});
    EXPECT_EQ(R.status, 0) << Dir.Read("stderr");
    EXPECT_EQ(R.out.rfind("Image: " + Name + ".vem, 6441 bytes\n", 0), 0u) << R.out;
    EXPECT_EQ(
        RunVemtool(Dir, {"export", "--format", "ihex", Name + ".vem", "-o", Name + ".hex"}).status,
        0);
    EXPECT_EQ(Dir.Read(Name + ".hex").rfind(":10008000", 0), 0u);
    EXPECT_EQ(RunVemtool(Dir, {"decompile", Name + ".vem", "-o", "zurück-" + Name + ".dat"}).status,
              0);
    EXPECT_EQ(RunConverter(Dir, {"zurück-" + Name + ".dat"}).status, 0);
    EXPECT_EQ(Dir.ReadBytes("zurück-" + Name + ".vem"), Dir.ReadBytes(Name + ".vem"));
  }
}

struct NameCase {
  std::string arg;
  std::string input;  // the data file the converter opens
  std::string output; // the image it writes
};

// The image lies beside the data file, named by the data file's last
// component. Windows separates components with "\" as well as "/", and a
// drive's ":" ends a drive-relative name's directory part; elsewhere "\" and
// ":" are characters of a name.
TEST(PlatformNames, SeparatorsOfTheNamingRule) {
  TempDir Dir;
  const std::string Drive = Dir.path.u8string().substr(0, 2); // "C:" on Windows
  const std::vector<NameCase> Cases =
      portable::Windows
          ? std::vector<NameCase>{{"sub\\plan", "sub\\plan.dat", "sub\\plan.vem"},
                                  {"sub.d\\plan", "sub.d\\plan", "sub.d\\plan.vem"},
                                  {"a.b/c.d\\x.y.z", "a.b/c.d\\x.y.z", "a.b/c.d\\x.vem"},
                                  {Drive + "plan", Drive + "plan.dat", Drive + "plan.vem"},
                                  {Drive + "p.q", Drive + "p.q", Drive + "p.vem"}}
          : std::vector<NameCase>{{"sub\\plan", "sub\\plan.dat", "sub\\plan.vem"},
                                  {"sub.d\\plan", "sub.d\\plan", "sub.vem"},
                                  {"a.b/c.d\\x.y.z", "a.b/c.d\\x.y.z", "a.b/c.vem"},
                                  {"C:plan", "C:plan.dat", "C:plan.vem"}};
  // A drive-relative name on Windows is relative to the current directory
  // of its drive: the case's directory.
  auto Local = [&](const std::string &Name) {
    return portable::Windows && Name.rfind(Drive, 0) == 0 ? Name.substr(2) : Name;
  };
  for (const NameCase &C : Cases) {
    SCOPED_TRACE(C.arg);
    Dir.Write(Local(C.input), Good);
    Result R = RunConverter(Dir, {C.arg});
    EXPECT_EQ(R.lines.at(BannerLines + 1), " *** Input data file name: " + C.input);
    EXPECT_EQ(Report(R),
              Lines(" *** Output VEM file name: " + C.output + "\n *** Conversion completed"));
    EXPECT_EQ(R.status, 0);
    EXPECT_EQ(fs::file_size(Dir / Local(C.output)), 6441u);
  }
}

// ---------------------------------------------------------------- files

// The argument PLAN.VEM names the data file PLAN.VEM and the image
// PLAN.vem. Windows finds a name whatever the case of its letters, so there
// both are the one file plan.vem, and refused; elsewhere they are two files.
TEST(PlatformFiles, LetterCaseOfNames) {
  TempDir Dir;
  Dir.Write(portable::Windows ? "plan.vem" : "PLAN.VEM", Good);
  Result R = RunConverter(Dir, {"PLAN.VEM"});
  if (portable::Windows) {
    EXPECT_EQ(Report(R),
              Lines(" *** Error : input and output file are the same\n *** Conversion failed"));
    EXPECT_EQ(R.status, 1);
    EXPECT_EQ(Dir.Names(), std::vector<std::string>{"plan.vem"});
    EXPECT_EQ(Dir.Read("plan.vem"), Good);
  } else {
    EXPECT_EQ(R.status, 0) << R.out;
    EXPECT_EQ(Dir.Names(), (std::vector<std::string>{"PLAN.VEM", "PLAN.vem"}));
    EXPECT_EQ(Dir.Read("PLAN.VEM"), Good);
    EXPECT_EQ(fs::file_size(Dir / "PLAN.vem"), 6441u);
  }
}

bool Writable(const fs::path &Path) {
  return (fs::status(Path).permissions() & fs::perms::owner_write) != fs::perms::none;
}

// A read-only file is replaced as a rename replaces it on POSIX: the older
// image by the converter, a result file by vemtool -o, which keeps the file
// read-only.
TEST(PlatformFiles, ReadOnlyFilesAreReplaced) {
  TempDir Dir;
  Dir.Write("f_app_db.dat", Good);
  Dir.Write("f_app_db.vem", "older image");
  const fs::perms ReadOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(Dir / "f_app_db.vem", ReadOnly);
  ASSERT_FALSE(Writable(Dir / "f_app_db.vem"));
  Result R = RunConverter(Dir, {});
  EXPECT_EQ(R.status, 0) << R.out;
  EXPECT_EQ(fs::file_size(Dir / "f_app_db.vem"), 6441u);

  Dir.Write("out.hex", "old");
  fs::permissions(Dir / "out.hex", ReadOnly);
  R = RunVemtool(Dir, {"export", "--format", "ihex", "f_app_db.vem", "-o", "out.hex"});
  EXPECT_EQ(R.status, 0) << Dir.Read("stderr");
  EXPECT_EQ(Dir.Read("out.hex").rfind(":10008000", 0), 0u);
  EXPECT_FALSE(Writable(Dir / "out.hex"));
  EXPECT_EQ(Dir.Names(),
            (std::vector<std::string>{"f_app_db.dat", "f_app_db.vem", "out.hex", "stderr"}));
  for (const char *Name : {"f_app_db.vem", "out.hex"}) // Windows removes no read-only file
    fs::permissions(Dir / Name, fs::perms::owner_write, fs::perm_options::add);
}

// -o replaces the file it names whole, and refuses the input image under
// any name that leads to it: its own, with "./", or a hard link.
TEST(PlatformFiles, OutputReplacesTheFileNamed) {
  TempDir Dir;
  Dir.Write("f_app_db.dat", Good);
  ASSERT_EQ(RunConverter(Dir, {}).status, 0);
  const Bytes Image = Dir.ReadBytes("f_app_db.vem");
  Dir.Write("out.dat", std::string(10000, 'x'));
  Result R = RunVemtool(Dir, {"decompile", "f_app_db.vem", "-o", "out.dat"});
  EXPECT_EQ(R.status, 0) << Dir.Read("stderr");
  EXPECT_EQ(Dir.Read("out.dat").rfind("CCFP application database", 0), 0u) << Dir.Read("out.dat");
  EXPECT_LT(Dir.Read("out.dat").size(), 10000u);

  fs::create_hard_link(Dir / "f_app_db.vem", Dir / "link.vem");
  for (const std::string Out : {"f_app_db.vem", "./f_app_db.vem", "link.vem"}) {
    SCOPED_TRACE(Out);
    R = RunVemtool(Dir, {"decompile", "f_app_db.vem", "-o", Out});
    EXPECT_EQ(R.status, 2);
    EXPECT_NE(Dir.Read("stderr").find("is the input image"), std::string::npos);
    EXPECT_EQ(Dir.ReadBytes("f_app_db.vem"), Image);
  }
  EXPECT_EQ(Dir.Names(), (std::vector<std::string>{"f_app_db.dat", "f_app_db.vem", "link.vem",
                                                   "out.dat", "stderr"}));
}

// The image and the file of -o take their names from a hidden temporary
// file and are not hidden themselves; nothing else is left.
TEST(PlatformFiles, ResultsAreNotHidden) {
  TempDir Dir;
  Dir.Write("f_app_db.dat", Good);
  ASSERT_EQ(RunConverter(Dir, {}).status, 0);
  Result R = RunVemtool(Dir, {"export", "--format", "ihex", "f_app_db.vem", "-o", "out.hex"});
  EXPECT_EQ(R.status, 0) << Dir.Read("stderr");
  for (const char *Name : {"f_app_db.vem", "out.hex"})
    EXPECT_FALSE(portable::Hidden((Dir / Name).u8string())) << Name;
  EXPECT_EQ(Dir.Names(),
            (std::vector<std::string>{"f_app_db.dat", "f_app_db.vem", "out.hex", "stderr"}));
}

// The null device is written into, never replaced by a file.
TEST(PlatformFiles, OutputOntoTheNullDevice) {
  TempDir Dir;
  Dir.Write("f_app_db.dat", Good);
  ASSERT_EQ(RunConverter(Dir, {}).status, 0);
  const std::string Null = portable::Windows ? "NUL" : "/dev/null";
  for (const char *Kind : {"bin", "ihex"}) {
    SCOPED_TRACE(Kind);
    Result R = RunVemtool(Dir, {"export", "--format", Kind, "f_app_db.vem", "-o", Null});
    EXPECT_EQ(R.status, 0) << Dir.Read("stderr");
    EXPECT_EQ(R.out, "");
  }
  EXPECT_EQ(Dir.Names(), (std::vector<std::string>{"f_app_db.dat", "f_app_db.vem", "stderr"}));
}

// A file that another program holds open without sharing it: vemtool says
// it is locked, whether it reads the file or would replace it, and the
// converter gives its own messages; no file changes.
TEST(PlatformFiles, LockedByAnotherProgram) {
#ifndef HOLDFILE_BIN
  GTEST_SKIP() << "Windows only: POSIX has no lock that refuses to open a file";
#else
  TempDir Dir;
  Dir.Write("plan.dat", Good);
  ASSERT_EQ(RunConverter(Dir, {"plan"}).status, 0);
  Dir.Write("out.hex", "old");
  const Bytes Image = Dir.ReadBytes("plan.vem");
  struct {
    std::string locked;
    std::vector<std::string> args; // vemtool's; none: the converter's
    std::string said;              // the converter's error line, vemtool's first line
    int status;
  } const Cases[] = {
      {"plan.dat",
       {"check", "plan"},
       "vemtool: plan.dat: cannot open: locked by another program",
       2},
      {"plan.vem",
       {"info", "plan.vem"},
       "vemtool: plan.vem: cannot open: locked by another program",
       1},
      {"out.hex",
       {"export", "--format", "ihex", "plan.vem", "-o", "out.hex"},
       "vemtool: out.hex: cannot write: locked by another program",
       1},
      {"plan.dat", {}, " *** Error : input file not found", 1},
      {"plan.vem", {}, " *** Error creating output file", 1},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.locked + (C.args.empty() ? " appdbvem" : " vemtool " + C.args[0]));
    RunOptions Hold;
    Hold.program = HOLDFILE_BIN;
    Running Holder =
        StartConverter(Dir, {(Dir / C.locked).u8string(), (Dir / "held").u8string()}, Hold);
    for (int Waited = 0; !Dir.Has("held") && Waited < 600; ++Waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(Dir.Has("held")) << "the file could not be locked";
    Result R = C.args.empty() ? RunConverter(Dir, {"plan"}) : RunVemtool(Dir, C.args);
    fs::remove(Dir / "held");
    EXPECT_EQ(FinishConverter(Holder).status, 0);
    if (C.args.empty()) {
      EXPECT_EQ(Report(R), Lines(C.said + "\n *** Conversion failed")) << R.out;
    } else {
      const std::string Said = Dir.Read("stderr");
      EXPECT_EQ(Said.substr(0, Said.find('\n')), C.said);
    }
    EXPECT_EQ(R.status, C.status);
    EXPECT_EQ(Dir.Read("plan.dat"), Good);
    EXPECT_EQ(Dir.ReadBytes("plan.vem"), Image);
    EXPECT_EQ(Dir.Read("out.hex"), "old");
    EXPECT_EQ(Dir.Names(), (std::vector<std::string>{"out.hex", "plan.dat", "plan.vem", "stderr"}));
  }
#endif
}

// ---------------------------------------------------------------- standard output

// Standard output carries bytes unchanged: an image whose data holds line
// feeds, carriage returns and 0x1A (here in IWU parameters) exports to
// standard output exactly as to a file.
TEST(PlatformStreams, BinaryExportToStandardOutput) {
  TempDir Dir;
  std::string Data = "Plan\nExchange code :9,\nRinging mode :1,\n" +
                     IwuRecord(0, "0D, 0A, 1A, 0D, 0D, 0A, 0A, 1A, 0D, 0A,");
  for (int Card = 1; Card < 8; ++Card)
    Data += IwuRecord(Card);
  Dir.Write("f_app_db.dat", Data + "User 0 :-\n;\n");
  ASSERT_EQ(RunConverter(Dir, {}).status, 0);
  for (const char *Kind : {"bin", "ihex", "srec"}) {
    SCOPED_TRACE(Kind);
    Result ToFile = RunVemtool(Dir, {"export", "--format", Kind, "f_app_db.vem", "-o", "out"});
    ASSERT_EQ(ToFile.status, 0) << Dir.Read("stderr");
    Result ToStdout = RunVemtool(Dir, {"export", "--format", Kind, "f_app_db.vem"});
    EXPECT_EQ(ToStdout.status, 0);
    EXPECT_EQ(ToStdout.out, Dir.Read("out"));
  }
}

} // namespace
