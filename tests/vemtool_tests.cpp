// End-to-end tests of vemtool: the built binaries run in a fresh temporary
// directory per test. Images come from appdbvem (the bundled example and
// generated data files) or are built by hand; damaged ones are made by
// patching bytes. The exports are read back with objcopy and srec_cat, the
// JSON output with nlohmann-json and the CSV output with a reader of its own.
#include "e2e_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What check adds to the converter's "Invalid file format" before a record:
// the hint, then the code.
const std::string CommaKind =
    " (a \",\" or \";\" in the text before the record: a label may hold neither)";
const std::string Hint = CommaKind + " [comma-before-user-record]";

typedef std::vector<std::uint8_t> Bytes;
using e2e::Result;

std::string ReadText(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream s;
  s << In.rdbuf();
  return s.str();
}

Bytes ReadBytes(const std::string &Path) {
  std::string s = ReadText(Path);
  return Bytes(s.begin(), s.end());
}

void WriteBytes(const std::string &Path, const Bytes &Data) {
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char *>(Data.data()),
             static_cast<std::streamsize>(Data.size()));
}

void WriteText(const std::string &Path, const std::string &Text) {
  std::ofstream(Path, std::ios::binary) << Text;
}

std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);)
    Out.push_back(Line);
  return Out;
}

// The example data file with Old replaced by New (Old must be in it).
std::string ExampleWith(const std::string &Old, const std::string &New) {
  std::string Text = ReadText(EXAMPLES_DIR "/f_app_db.dat");
  const std::size_t At = Text.find(Old);
  EXPECT_NE(At, std::string::npos) << Old;
  return At == std::string::npos ? Text : Text.replace(At, Old.size(), New);
}

// The image format as documented: u16 count, then records of u8 checksum,
// u16 size, u32 address and the data. Read independently of vemtool.
struct Rec {
  std::size_t Header; // file offset of the record's header
  std::uint32_t Start;
  std::uint16_t Size;
};

std::vector<Rec> Records(const Bytes &Image) {
  std::vector<Rec> Out;
  std::size_t Off = 2;
  while (Off + 7 <= Image.size()) {
    Rec r{Off,
          static_cast<std::uint32_t>(Image[Off + 3] | Image[Off + 4] << 8 | Image[Off + 5] << 16 |
                                     Image[Off + 6] << 24),
          static_cast<std::uint16_t>(Image[Off + 1] | Image[Off + 2] << 8)};
    Out.push_back(r);
    Off += 7u + r.Size;
  }
  return Out;
}

// Checksum: address bytes 0-2, both size bytes and the data, mod 256.
void FixChecksum(Bytes &Image, const Rec &r) {
  unsigned Sum = 0;
  for (std::size_t i = r.Header + 1; i < r.Header + 6; ++i)
    Sum += Image[i];
  for (std::size_t i = 0; i < r.Size; ++i)
    Sum += Image[r.Header + 7 + i];
  Image[r.Header] = static_cast<std::uint8_t>(Sum);
}

Bytes MakeImage(const std::vector<std::pair<std::uint32_t, Bytes>> &Parts) {
  std::size_t n = Parts.size();
  Bytes Image = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
  for (const auto &Part : Parts) {
    Rec r{Image.size(), Part.first, static_cast<std::uint16_t>(Part.second.size())};
    Image.push_back(0);
    for (int i = 0; i < 2; ++i)
      Image.push_back(static_cast<std::uint8_t>(r.Size >> (8 * i)));
    for (int i = 0; i < 4; ++i)
      Image.push_back(static_cast<std::uint8_t>(r.Start >> (8 * i)));
    Image.insert(Image.end(), Part.second.begin(), Part.second.end());
    FixChecksum(Image, r);
  }
  return Image;
}

// Record numbers (1-based, file order) and slot sizes of the application
// database image.
enum {
  LidRec = 1,
  IpeiRec,
  AcRec,
  NameRec,
  LocalRec,
  StbRec,
  PresRec,
  CodeRec,
  IwuRec,
  RingRec,
  FillRec
};
const std::size_t SlotSize[] = {0, 1, 5, 4, 10, 6, 10, 32, 2, 10, 1, 1};

// Overwrites bytes of slot Slot of record Record and fixes its checksum.
void Patch(Bytes &Image, int Record, int Slot, const Bytes &Value, std::size_t At = 0) {
  Rec r = Records(Image).at(static_cast<std::size_t>(Record - 1));
  std::size_t Off = r.Header + 7 + static_cast<std::size_t>(Slot) * SlotSize[Record] + At;
  std::copy(Value.begin(), Value.end(), Image.begin() + static_cast<long>(Off));
  FixChecksum(Image, r);
}

class Vemtool : public ::testing::Test {
protected:
  // The work directory lies in a directory of its own, beside the files
  // that hold what the runs print, so that a test sees only its own files.
  e2e::TempDir Root;
  std::string Dir;

  void SetUp() override {
    Dir = (Root / "work").u8string();
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(Dir)));
  }

  std::string At(const std::string &Name) const { return Dir + "/" + Name; }

  // Runs Command (through the shell on POSIX) in the work directory;
  // standard output goes to Stdout (a file read back afterwards unless given).
  Result Run(const std::string &Command, const std::string &Stdout = "") const {
    Result r = e2e::RunCommand(std::filesystem::u8path(Dir), Command,
                               Stdout.empty() ? Root / "out" : std::filesystem::u8path(Stdout),
                               Root / "err");
    if (!Stdout.empty())
      r.out.clear();
    return r;
  }

  Result Tool(const std::string &Args, const std::string &Stdout = "") const {
    return Run(std::string(VEMTOOL_BIN) + " " + Args, Stdout);
  }

  // Runs the command lines side by side through the shell, for runs that
  // take a second or more each; their results in the same order.
  std::vector<Result> RunAll(const std::vector<std::string> &Commands) const {
    std::string Line;
    for (std::size_t i = 0; i < Commands.size(); ++i) {
      const std::string Name = (Root / ("run" + std::to_string(i))).u8string();
      Line += "(" + Commands[i] + " >" + Name + ".out 2>" + Name + ".err; echo $? >" + Name +
              ".status) & ";
    }
    Run(Line + "wait");
    std::vector<Result> Out;
    for (std::size_t i = 0; i < Commands.size(); ++i) {
      const std::string Name = "run" + std::to_string(i);
      portable::Ended Ended;
      Ended.Status = std::atoi(Root.Read(Name + ".status").c_str());
      Ended.Out = Root.Read(Name + ".out");
      Out.push_back(e2e::Finished(Ended, Root.Read(Name + ".err")));
    }
    return Out;
  }

  // Converts Name.dat in the work directory; the image is Name.vem.
  Result Convert(const std::string &Name) const {
    return Run(std::string(APPDBVEM_BIN) + " " + Name + ".dat");
  }

  Bytes ExampleImage() {
    WriteText(At("example.dat"), ReadText(EXAMPLES_DIR "/f_app_db.dat"));
    Result r = Convert("example");
    EXPECT_EQ(r.status, 0) << r.out;
    Bytes Image = ReadBytes(At("example.vem"));
    unlink(At("example.vem").c_str());
    unlink(At("example.dat").c_str());
    return Image;
  }

  std::set<std::string> Files() const {
    std::set<std::string> Out;
    if (DIR *d = opendir(Dir.c_str())) {
      while (dirent *e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
          Out.insert(e->d_name);
      closedir(d);
    }
    return Out;
  }
};

// ---------------------------------------------------------------- command line

TEST_F(Vemtool, VersionAndUsageErrors) {
  Result r = Tool("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("vemtool ", 0), 0u);

  // Status 2, nothing on stdout, the library's message and where to read
  // more: the help of the command in hand, or the general one.
  WriteBytes(At("a.vem"), ExampleImage());
  const struct {
    const char *Args, *Line, *Command;
  } Cases[] = {
      // unknown command or option, also one that belongs elsewhere
      {"", "A subcommand is required", ""},
      {"frobnicate", "The following argument was not expected: frobnicate", ""},
      {"info --verbose a.vem", "The following argument was not expected: --verbose", "info"},
      {"-q diff a.vem a.vem", "The following argument was not expected: -q", "diff"},
      {"dump -q a.vem", "The following argument was not expected: -q", "dump"},
      {"info --version a.vem", "The following argument was not expected: --version", "info"},
      // bad values
      {"export --format elf a.vem", "--format: elf not in {ihex,srec,bin}", "export"},
      {"export --format=hex a.vem", "--format: hex not in {ihex,srec,bin}", "export"},
      {"dump --format bin a.vem", "--format: bin not in {text,json,csv}", "dump"},
      {"diff --format csv a.vem a.vem", "--format: csv not in {text,json}", "diff"},
      {"check --column-unit line", "--column-unit: line not in {byte,char}", "check"},
      {"diff a.vem a.vem --max-errors -1", "--max-errors: \"-1\" is not a count (0 or more)",
       "diff"},
      {"decompile a.vem -o ''", "--output: an empty file name (\"-\": standard output)",
       "decompile"},
      // missing arguments and values
      {"info", "IMAGE is required", "info"},
      {"diff a.vem", "B is required", "diff"},
      {"export a.vem", "--format is required", "export"},
      {"export a.vem --format", "--format: 1 required FORMAT:{ihex,srec,bin} missing", "export"},
      {"decompile a.vem -o", "--output: 1 required OUT missing", "decompile"},
      {"check --max-errors", "--max-errors: 1 required N missing", "check"},
      // extra arguments; after "--" even what looks like an option is one
      {"info a.vem a.vem", "The following argument was not expected: a.vem", "info"},
      {"diff a.vem a.vem a.vem", "The following argument was not expected: a.vem", "diff"},
      {"lsp a.vem", "The following argument was not expected: a.vem", "lsp"},
      {"export --format ihex a.vem -- -o", "The following argument was not expected: -o", "export"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Args);
    // Without a shell (Windows) a command line has no quotes to make an
    // empty argument with.
    if (portable::Windows && std::strstr(Case.Args, "''"))
      continue;
    r = Tool(Case.Args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::string Help =
        *Case.Command ? "vemtool " + std::string(Case.Command) + " --help" : "vemtool --help";
    EXPECT_EQ(r.err, "vemtool: " + std::string(Case.Line) + "\nRun '" + Help +
                         "' for the usage and options.\n");
  }
  EXPECT_EQ(Files(), std::set<std::string>{"a.vem"});
  r = Tool("info missing.vem");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.vem: cannot open"), std::string::npos);
}

// The help generated from each command's declaration: on stdout with status
// 0, naming every option of the command.
TEST_F(Vemtool, EveryCommandHasHelp) {
  const std::string ImageArgument = "Arguments:\n"
                                    "  IMAGE REQUIRED          the flash image to read\n"
                                    "\n"
                                    "Options:\n"
                                    "  -h,--help               print this help and exit\n";
  const std::string Output =
      "  -o,--output OUT         write the result to OUT (\"-\": standard output)\n"
      "\n"
      "The result goes to standard output, or with -o to OUT, which is written under\n"
      "a temporary name, synced and renamed: it appears whole or not at all.\n";
  const std::string Status = "Diagnostics go to standard error. Exit status: 0 success, 1 "
                             "damaged or\nunsuitable image or failed write, 2 usage error.\n";
  const struct {
    const char *Args;
    std::string Help;
  } Cases[] = {
      {"--help",
       "Reads the flash images (.vem) that appdbvem writes and the data files it\n"
       "reads: checks, describes, decodes, exports, decompiles and compares images;\n"
       "checks data files and compares them with images; serves editors.\n"
       "Usage: vemtool [OPTIONS] [COMMAND]\n"
       "\n"
       "Options:\n"
       "  -h,--help               print this help and exit\n"
       "  --version               print the version and exit\n"
       "\n"
       "Commands:\n"
       "  info                    check the image, describe its records and flash map\n"
       "  dump                    decode the settings, IWU sets and users\n"
       "  export                  write the flash contents as Intel HEX, S-records or binary\n"
       "  decompile               write a data file that appdbvem turns into the image\n"
       "  check                   find every mistake in a data file, with its line and column\n"
       "  diff                    compare two images or data files in the database's terms\n"
       "  lsp                     serve editors: a language server on standard input and "
       "output\n"
       "\n"
       "Results go to standard output, or to OUT with -o; diagnostics to standard\n"
       "error. Exit status: 0 success, 1 damaged or unsuitable image or failed write,\n"
       "2 usage error; diff: 0 equal, 1 different, 2 trouble. Options go after the\n"
       "command; \"--\" ends them. Run 'vemtool COMMAND --help' for a command's options.\n"},
      {"info --help", "check the image, describe its records and flash map\n"
                      "Usage: vemtool info [OPTIONS] IMAGE\n"
                      "\n" +
                          ImageArgument + "\n" + Status},
      {"dump --help", "decode the settings, IWU sets and users\n"
                      "Usage: vemtool dump [OPTIONS] IMAGE\n"
                      "\n" +
                          ImageArgument +
                          "  --format FORMAT:{text,json,csv}\n"
                          "                          text: tables (default); json: one "
                          "document of the\n"
                          "                          whole database; csv: one row a used user "
                          "slot\n"
                          "\n" +
                          Status},
      {"export --help", "write the flash contents as Intel HEX, S-records or binary\n"
                        "Usage: vemtool export [OPTIONS] IMAGE\n"
                        "\n" +
                            ImageArgument +
                            "  --format FORMAT:{ihex,srec,bin} REQUIRED\n"
                            "                          ihex: Intel HEX; srec: Motorola "
                            "S-records; bin: the\n"
                            "                          raw bytes of the covered range, 0xFF in "
                            "the gaps\n" +
                            Output + Status},
      {"decompile --help", "write a data file that appdbvem turns into the image\n"
                           "Usage: vemtool decompile [OPTIONS] IMAGE\n"
                           "\n" +
                               ImageArgument + Output + Status},
      {"check --help",
       "find every mistake in a data file, with its line and column\n"
       "Usage: vemtool check [OPTIONS] [DATAFILE...]\n"
       "\n"
       "Arguments:\n"
       "  DATAFILE ...            the data files, each named as appdbvem names it\n"
       "                          (default f_app_db.dat; \"-\": standard input)\n"
       "\n"
       "Options:\n"
       "  -h,--help               print this help and exit\n"
       "  --format FORMAT:{text,json}\n"
       "                          text: one line a diagnostic, as compilers print\n"
       "                          them (default); json: one document\n"
       "  --max-errors N          print at most N diagnostics of one kind, the rest\n"
       "                          counted in one line (default 20; 0: all)\n"
       "  --werror                warnings make the exit status 1, as errors do\n"
       "  --no-source             no source line and caret under each diagnostic\n"
       "  --column-unit UNIT:{byte,char}\n"
       "                          byte: columns count bytes (vim, default); char:\n"
       "                          UTF-8 characters (Emacs, VS Code)\n"
       "\n"
       "Writes and deletes nothing. Exit status: 0 appdbvem would write the image\n"
       "(warnings allowed), 1 it would not, 2 the file cannot be read or a usage error.\n"},
      {"diff --help",
       "compare two images or data files in the database's terms\n"
       "Usage: vemtool diff [OPTIONS] A B\n"
       "\n"
       "Arguments:\n"
       "  A REQUIRED              an image, or a data file (converted in memory with\n"
       "                          the appdbvem.ini of the current directory)\n"
       "  B REQUIRED              the image or data file to compare A with\n"
       "\n"
       "Options:\n"
       "  -h,--help               print this help and exit\n"
       "  --format FORMAT:{text,json}\n"
       "                          text: a line a change, then a summary line\n"
       "                          (default); json: one document\n"
       "  --max-errors N          list at most N changed records and N differing\n"
       "                          ranges, the rest summed up (default 20; 0: all)\n"
       "  -q,--quiet              print nothing; the exit status tells\n"
       "\n"
       "Exit status: 0 equal, 1 different, 2 trouble (a file that cannot be read, a\n"
       "damaged image, a data file with errors, a usage error).\n"},
      {"lsp --help",
       "serve editors: a language server on standard input and output\n"
       "Usage: vemtool lsp [OPTIONS]\n"
       "\n"
       "Options:\n"
       "  -h,--help               print this help and exit\n"
       "  --stdio                 talk over standard input and output (the only way)\n"
       "\n"
       "Speaks the Language Server Protocol (JSON-RPC with Content-Length headers) on\n"
       "standard input and output, for data files and appdbvem.ini; log lines go to\n"
       "standard error. Exit status: 0 after shutdown (then exit or the end of the\n"
       "input), 1 when exit or the end of the input comes without shutdown, 2 a usage\n"
       "error.\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Args);
    Result r = Tool(Case.Args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Case.Help);
  }
  // -h is --help, and help wins over whatever else the line holds.
  EXPECT_EQ(Tool("-h").out, Cases[0].Help);
  Result r = Tool("decompile a.vem -o x -h");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Cases[4].Help);
  EXPECT_EQ(Files(), std::set<std::string>{});
}

// "--" ends the options, and "-o -" is standard output.
TEST_F(Vemtool, DashDashAndDashOutput) {
  const Bytes Image = ExampleImage();
  WriteBytes(At("-odd-name.vem"), Image);
  Result r = Tool("info -- -odd-name.vem");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Image: -odd-name.vem, 6441 bytes\n", 0), 0u) << r.out;

  Result Plain = Tool("export --format srec -- -odd-name.vem");
  ASSERT_EQ(Plain.status, 0) << Plain.err;
  r = Tool("export --format srec -o - -- -odd-name.vem");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Plain.out);
  EXPECT_EQ(Files(), std::set<std::string>{"-odd-name.vem"});
}

// A result, help or version that cannot be written to stdout is a failure
// with a message, not a silent success.
TEST_F(Vemtool, FullStandardOutputIsAFailure) {
  if (access("/dev/full", W_OK) != 0)
    GTEST_SKIP() << "/dev/full is not writable here";
  WriteBytes(At("a.vem"), ExampleImage());
  WriteText(At("b.dat"), ExampleWith(":9,", ":8,"));
  // check and diff write as they go, and diff's trouble is status 2.
  const struct {
    const char *Args;
    int Status;
  } Cases[] = {{"--help", 1},
               {"export --help", 1},
               {"--version", 1},
               {"info a.vem", 1},
               {"dump a.vem", 1},
               {"export --format bin a.vem", 1},
               {"decompile a.vem -o -", 1},
               {"check b.dat", 1},
               {"diff a.vem b.dat", 2}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Args);
    Result r = Tool(Case.Args, "/dev/full");
    EXPECT_EQ(r.status, Case.Status);
    EXPECT_EQ(r.err.rfind("vemtool: cannot write to standard output", 0), 0u) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  }
  EXPECT_EQ(Files(), (std::set<std::string>{"a.vem", "b.dat"}));
}

// ---------------------------------------------------------------- info

TEST_F(Vemtool, InfoDescribesTheExampleImage) {
  WriteBytes(At("a.vem"), ExampleImage());
  Result r = Tool("info a.vem");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const std::string &Expected : std::vector<std::string>{
           "Record count: 12", "Layout: application database", "  1   0x0600  64    0x063F",
           "  7   0x3000  2048  0x37FF", "  10  0x0F52  1     0x0F52",
           "Total: 6441 bytes = 2 (record count) + 84 (12 headers of 7 bytes) + 6355 (data)",
           "Flash map 0x0000-0x3FFF:", "  0x0000-0x007F  not covered\n  0x0080-0x05FF  record 11",
           "  0x0F52-0x0F52  record 10 (RingMode)\n  0x0F53-0x2FFF  not covered\n"
           "  0x3000-0x37FF  record 7 (PresTxtList)\n  0x3800-0x3DFF  not covered\n"
           "  0x3E00-0x3FFF  record 12 (Fill)\n",
           "  0x3000 " + std::string(32, '7') + std::string(24, '.') + std::string(8, 'C'),
           "Image intact."}) {
    EXPECT_NE(r.out.find(Expected), std::string::npos) << Expected << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("MISMATCH"), std::string::npos);
}

// Every damage is one clear line, info exits 1, and the other commands
// refuse the image and write nothing.
TEST_F(Vemtool, DamagedImagesAreReportedAndRefused) {
  const Bytes Good = ExampleImage();
  auto Cut = [&](std::size_t n) {
    return Bytes(Good.begin(), Good.begin() + static_cast<long>(n));
  };
  Bytes Flipped = Good, Count13 = Good, Count11 = Good, Trailing = Good, Overlap = Good;
  Flipped[Records(Good)[2].Header] ^= 0x01;
  Count13[0] = 13;
  Count11[0] = 11;
  Trailing.insert(Trailing.end(), {1, 2, 3});
  // Record 2 (IPEIList, 0x0640) moved down onto the end of record 1.
  Rec Ipei = Records(Good)[1];
  Overlap[Ipei.Header + 3] = 0x20;
  Overlap[Ipei.Header + 4] = 0x06;
  FixChecksum(Overlap, Ipei);

  const struct {
    const char *Name;
    Bytes Image;
    std::string Line;
  } Cases[] = {
      {"one byte", Cut(1), "truncated header: 1 byte, the record count needs 2"},
      {"mid header", Cut(5), "record 1: truncated header at offset 2 (3 of 7 bytes)"},
      {"mid data", Cut(Good.size() - 100),
       "record 12: truncated data: 512 bytes at offset 5929 run past the end of the file (6341 "
       "bytes)"},
      {"checksum", Flipped, "record 3: checksum mismatch: stored 0x6F, computed 0x6E"},
      {"count 13", Count13, "wrong record count: the header says 13, the file holds 12"},
      // Only the counted records are read: the twelfth is trailing data.
      {"count 11", Count11, "519 bytes of trailing data after the last record, at offset 5922"},
      {"trailing", Trailing, "3 bytes of trailing data after the last record, at offset 6441"},
      {"overlap", Overlap, "records 1 and 2 overlap at 0x0620-0x063F"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteBytes(At("bad.vem"), Case.Image);
    Result r = Tool("info bad.vem");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.err), std::vector<std::string>{"vemtool: bad.vem: " + Case.Line});
    EXPECT_NE(r.out.find("Image damaged: 1 problem."), std::string::npos) << r.out;
    for (const char *Command : {"dump bad.vem", "export --format ihex bad.vem -o out",
                                "export --format bin bad.vem -o out", "decompile bad.vem -o out"}) {
      r = Tool(Command);
      EXPECT_EQ(r.status, 1) << Command;
      EXPECT_EQ(r.out, "") << Command;
      EXPECT_NE(r.err.find(Case.Line), std::string::npos) << Command;
    }
    EXPECT_EQ(Files(), std::set<std::string>{"bad.vem"});
  }
}

// Byte counts read "1 byte", "2 bytes" in info's lines and in problems.
TEST_F(Vemtool, ByteCountsAreSingularOrPlural) {
  const Bytes One = MakeImage({{0x10, {7}}});
  Bytes Trailing = One;
  Trailing.push_back(0);
  const struct {
    const char *Name;
    Bytes Image;
    std::string Line; // on stdout, or the problem on stderr
  } Cases[] = {
      {"one record", One,
       "Total: 10 bytes = 2 (record count) + 7 (1 header of 7 bytes) + 1 (data)\n"},
      {"map cell", One, "  one character = 0x01 byte; "},
      {"one byte short", Bytes(One.begin(), One.end() - 1),
       "vemtool: t.vem: record 1: truncated data: 1 byte at offset 9 runs past the end of the file "
       "(9 bytes)\n"},
      {"one byte more", Trailing,
       "vemtool: t.vem: 1 byte of trailing data after the last record, at offset 10\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteBytes(At("t.vem"), Case.Image);
    Result r = Tool("info t.vem");
    EXPECT_NE((r.out + r.err).find(Case.Line), std::string::npos) << r.out << r.err;
  }
}

// Only the records the count announces are read; whatever follows them is
// one trailing-data problem, however many records it would make.
TEST_F(Vemtool, RecordsBeyondTheCountAreTrailingData) {
  Bytes Image = MakeImage({{0x10, {1, 2}}, {0x20, {3}}, {0x30, {4, 5, 6}}});
  Image[0] = 1;
  WriteBytes(At("t.vem"), Image);
  Result r = Tool("info t.vem");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err), std::vector<std::string>{"vemtool: t.vem: 18 bytes of trailing data "
                                                   "after the last record, at offset 11"});
  EXPECT_NE(r.out.find("Record count: 1\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("0x0020"), std::string::npos) << r.out; // record 2 is not read
}

// A problem that can come once per record lists 20 lines of its kind, then
// one line with the number of the rest; info counts them all.
TEST_F(Vemtool, ProblemsOfOneKindStopAfter20Lines) {
  // n records with a wrong checksum, at distinct addresses or all at one.
  auto Image = [](std::size_t n, bool OneAddress) {
    std::vector<std::pair<std::uint32_t, Bytes>> Parts;
    for (std::size_t i = 0; i < n; ++i)
      Parts.push_back({OneAddress ? 0x100 : static_cast<std::uint32_t>(i * 4), {1, 2, 3, 4}});
    Bytes Out = MakeImage(Parts);
    if (!OneAddress)
      for (const Rec &r : Records(Out))
        Out[r.Header] ^= 0xFF;
    return Out;
  };
  const struct {
    const char *Name;
    Bytes Image;
    std::size_t Listed, Problems;
    std::string Last;
  } Cases[] = {
      {"20 mismatches", Image(20, false), 20, 20,
       "record 20: checksum mismatch: stored 0xA5, computed 0x5A"},
      {"21 mismatches", Image(21, false), 21, 21, "... and 1 more checksum mismatch"},
      {"5000 mismatches", Image(5000, false), 21, 5000, "... and 4980 more checksum mismatches"},
      {"25 at one address", Image(25, true), 21, 24, "... and 4 more overlaps"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteBytes(At("t.vem"), Case.Image);
    Result r = Tool("info t.vem");
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> Err = Lines(r.err);
    ASSERT_EQ(Err.size(), Case.Listed) << r.err;
    EXPECT_EQ(Err.back(), "vemtool: t.vem: " + Case.Last);
    EXPECT_NE(r.out.find("Image damaged: " + std::to_string(Case.Problems) + " problems."),
              std::string::npos);
    r = Tool("export --format bin t.vem -o t.bin");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.err).size(), Case.Listed) << r.err;
  }
}

// ---------------------------------------------------------------- bounded work

enum : long { MiB = 1024 * 1024 };

// A file larger than 64 MiB is refused by its size without being read; a
// device that never ends is read no further than 64 MiB and one byte.
TEST_F(Vemtool, OversizedInputsAreRefused) {
  WriteBytes(At("huge.vem"), {});
  ASSERT_EQ(truncate(At("huge.vem").c_str(), 64 * MiB + 1), 0);
  Result r = Tool("info huge.vem");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Lines(r.err), std::vector<std::string>{"vemtool: huge.vem: too large for an image: "
                                                   "67108865 bytes, more than 64 MiB"});
  EXPECT_LT(r.peakKiB * 1024, 32 * MiB); // the file was not read

  if (portable::Windows)
    GTEST_SKIP() << "Windows has no device that reads as endless zero bytes";
  r = Tool("info /dev/zero");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err), std::vector<std::string>{
                              "vemtool: /dev/zero: too large for an image: more than 64 MiB"});
}

// 7 MB of zero bytes: a record count of 0 and trailing data, reported in one
// line, with little output and memory.
TEST_F(Vemtool, SevenMegabytesOfZerosStayCheap) {
  WriteBytes(At("zero.vem"), Bytes(7 * MiB));
  Result r = Tool("info zero.vem");
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.out.size(), 1000000u);
  EXPECT_EQ(Lines(r.err), std::vector<std::string>{"vemtool: zero.vem: 7340030 bytes of trailing "
                                                   "data after the last record, at offset 2"});
  EXPECT_LT(r.peakKiB * 1024, 64 * MiB);
}

// The most records a count allows: 65535 without data, and 65535 of which
// each overlaps the next 63. Output grows with the records, not with their
// overlaps: a range covered by many records names eight of them.
TEST_F(Vemtool, SixtyFiveThousandRecordsStayBounded) {
  std::vector<std::pair<std::uint32_t, Bytes>> Empty, Nested;
  for (std::uint32_t i = 0; i < 65535; ++i) {
    Empty.push_back({i * 16, {}});
    Nested.push_back({i, Bytes(64)});
  }
  const struct {
    const char *Name;
    Bytes Image;
    int Status;
    std::size_t Problems;
    const char *Line;
  } Cases[] = {
      {"without data", MakeImage(Empty), 0, 0, "  65535  0x000FFFE0  0     -"},
      {"nested", MakeImage(Nested), 1, 21,
       "  0x0000003F-0x0000003F  overlap of records 1 2 3 4 5 6 7 8 and 56 more\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteBytes(At("t.vem"), Case.Image);
    Result r = Tool("info t.vem");
    EXPECT_EQ(r.status, Case.Status);
    EXPECT_EQ(Lines(r.err).size(), Case.Problems);
    EXPECT_NE(r.out.find(Case.Line), std::string::npos);
    std::size_t Longest = 0;
    for (const std::string &Line : Lines(r.out))
      Longest = std::max(Longest, Line.size());
    EXPECT_LT(Longest, 120u);
    EXPECT_LT(r.out.size(), 16u * MiB);
#ifndef VEMTOOL_SANITIZED // there the figure is mostly AddressSanitizer's quarantine
    EXPECT_LT(r.peakKiB * 1024, 64 * MiB);
#endif
  }
}

// An allocation that fails ends the run with one line and status 1: an
// image of 40 MiB does not fit in an address-space limit of 32 MiB. An
// export is written as it is made: the binary of two bytes 64 MiB apart
// fits.
TEST_F(Vemtool, OutOfMemoryIsOneLine) {
#ifdef VEMTOOL_SANITIZED
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space; no address-space limit "
                  "can be set under it";
#endif
  if (portable::Windows)
    GTEST_SKIP() << "prlimit, which limits the address space, is a Linux program";
  std::vector<std::pair<std::uint32_t, Bytes>> Parts;
  for (std::uint32_t i = 0; i < 640; ++i)
    Parts.push_back({i << 16, Bytes(65535, 0x5A)});
  WriteBytes(At("big.vem"), MakeImage(Parts));
  WriteBytes(At("s.vem"), MakeImage({{0, {1}}, {64 * MiB - 1, {2}}}));
  const std::string Limit = "prlimit --as=" + std::to_string(32 * MiB) + " ";
  Result r = Run(Limit + VEMTOOL_BIN " --version");
  if (r.status != 0)
    GTEST_SKIP() << "vemtool does not start under " << Limit << "(" << r.err << ")";
  r = Run(Limit + VEMTOOL_BIN " export --format bin big.vem -o big.bin");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vemtool: out of memory\n");
  EXPECT_EQ(Files(), (std::set<std::string>{"big.vem", "s.vem"}));

  r = Run(Limit + VEMTOOL_BIN " export --format bin s.vem -o s.bin");
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat Info {};
  ASSERT_EQ(stat(At("s.bin").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_size, 64 * MiB);

  // Without the limit the large image exports too.
  r = Tool("export --format bin big.vem -o big.bin");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(stat(At("big.bin").c_str(), &Info), 0);
  EXPECT_EQ(Info.st_size, 640 * 65536 - 1);
}

// Any prefix of an image is reported as one problem, never read past.
TEST_F(Vemtool, EveryTruncationIsOneProblem) {
  Bytes Image = MakeImage({{0x10, {1, 2, 3}}, {0x20, {4, 5, 6, 7, 8}}});
  for (std::size_t n = 0; n < Image.size(); ++n) {
    SCOPED_TRACE(n);
    WriteBytes(At("t.vem"), Bytes(Image.begin(), Image.begin() + static_cast<long>(n)));
    Result r = Tool("info t.vem");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  }
}

// Any number of records anywhere in the 32-bit space; Intel HEX needs
// extended address records and S-records the 24-bit form there.
TEST_F(Vemtool, OtherLayoutsBeyond64KiB) {
  Bytes A(20), B(32);
  for (std::size_t i = 0; i < A.size(); ++i)
    A[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < B.size(); ++i)
    B[i] = static_cast<std::uint8_t>(0xA0 + i);
  WriteBytes(At("g.vem"), MakeImage({{0x1FFF0, B}, {0x10000, A}, {0x5000, {}}}));

  Result r = Tool("info g.vem");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char *Expected : {"Record count: 3", "Layout: not the application database layout",
                               "Flash map 0x00000000-0x0003FFFF:",
                               "  0x00000000-0x0000FFFF  not covered\n"
                               "  0x00010000-0x00010013  record 2\n",
                               "  0x0001FFF0-0x0002000F  record 1\n", "Image intact."})
    EXPECT_NE(r.out.find(Expected), std::string::npos) << Expected << "\n" << r.out;

  EXPECT_EQ(Tool("export --format ihex g.vem -o g.hex").status, 0);
  std::string Hex = ReadText(At("g.hex"));
  EXPECT_NE(Hex.find(":020000040001F9\n"), std::string::npos) << Hex;
  EXPECT_NE(Hex.find(":020000040002F8\n:10000000B0B1"), std::string::npos) << Hex;
  EXPECT_EQ(Tool("export --format srec g.vem -o g.srec").status, 0);
  std::string Srec = ReadText(At("g.srec"));
  EXPECT_NE(Srec.find("\nS2"), std::string::npos);
  EXPECT_NE(Srec.find("\nS804000000FB\n"), std::string::npos) << Srec;

  // objcopy starts the binary at the lowest address: 0x10000.
  Bytes Expected(0x20010 - 0x10000, 0xFF);
  std::copy(A.begin(), A.end(), Expected.begin());
  std::copy(B.begin(), B.end(), Expected.begin() + 0xFFF0);
  EXPECT_EQ(Tool("export --format bin g.vem -o g.bin").status, 0);
  EXPECT_EQ(ReadBytes(At("g.bin")), Expected);

  for (const char *Command : {"dump g.vem", "decompile g.vem"}) {
    r = Tool(Command);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not an application database image"), std::string::npos) << r.err;
  }

  if (portable::Windows)
    GTEST_SKIP() << "objcopy is a Linux program; scripts/test-windows.sh reads the exports of "
                    "vemtool.exe back with it";
  for (const char *Kind : {"ihex", "srec"}) {
    SCOPED_TRACE(Kind);
    std::string In = std::string("g.") + (Kind[0] == 'i' ? "hex" : "srec");
    ASSERT_EQ(Run(std::string("objcopy -I ") + Kind + " -O binary --gap-fill 0xFF " + In + " o.bin")
                  .status,
              0);
    EXPECT_EQ(ReadBytes(At("o.bin")), Expected);
  }
}

// ---------------------------------------------------------------- dump

TEST_F(Vemtool, DumpDecodesTheDatabase) {
  Bytes Image = ExampleImage();
  Patch(Image, NameRec, 1, {0x07, '"', '\\', 0xE9});
  WriteBytes(At("a.vem"), Image);
  Result r = Tool("dump a.vem");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char *Expected :
       {"Exchange code: 9\n", "Ringing mode: 1\n",
        "  IWU  RingFreq  RCMode  RCTimgLB  RCTimgEP  DialMode  DTMFTimg  PulsTimg  PauseTime  "
        "DTFilter  Suppressor\n",
        "  4    14        01      1F        32        01        3C        50        64         01  "
        "      00\n",
        "Users: 5 of 64 slots used\n",
        // The IPEI as on the handset's label, its check character computed.
        "  Slot  IWU  Ch  LID  IPEI             Packed      AC        Name",
        "  0     0    0   0    01234 0123456 4  004D21E240  1234      \"Reception\"",
        "  4     2    0   16   65535 0000001 3  0FFFF00001  00421177", "\"\\x07\\\"\\\\\\xE9er\"",
        "  6     4    7   39   00412 0876543 3  0019CD5FFF  -", "\"Workshop (ground floor)\"\n",
        "Empty slots: 2, 5, 7-63\n"})
    EXPECT_NE(r.out.find(Expected), std::string::npos) << Expected << "\n" << r.out;
}

// The whole database as one JSON document; texts are the characters the
// handset shows (ISO-8859-1), so "jq -r" prints a stored 0xE9 as "é" and a
// backslash as one backslash.
TEST_F(Vemtool, DumpJsonHoldsTheWholeDatabase) {
  Bytes Image = ExampleImage();
  Patch(Image, NameRec, 1, {0x07, '"', '\\', 0xE9});
  Patch(Image, LidRec, 3, {0x45}); // a LID beyond the 64 card channels
  WriteBytes(At("a.vem"), Image);
  Result r = Tool("dump --format json a.vem");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::ordered_json Doc =
      nlohmann::ordered_json::parse(r.out); // throws on invalid UTF-8
  EXPECT_EQ(Doc["image"], "a.vem");
  EXPECT_EQ(Doc["exchange_code"], "9");
  EXPECT_EQ(Doc["ringing_mode"], 1);
  ASSERT_EQ(Doc["iwu"].size(), 8u);
  EXPECT_EQ(Doc["iwu"][4], nlohmann::ordered_json::parse(R"({"card": 4, "RingFreq": 20, "RCMode": 1,
      "RCTimgLB": 31, "RCTimgEP": 50, "DialMode": 1, "DTMFTimg": 60, "PulsTimg": 80,
      "PauseTime": 100, "DTFilter": 1, "Suppressor": 0})"));
  ASSERT_EQ(Doc["users"].size(), 5u);
  EXPECT_EQ(Doc["used_slot_count"], 5);
  EXPECT_EQ(Doc["users"][3], nlohmann::ordered_json::parse(R"({"slot": 4, "iwu": 2, "channel": 0,
      "lid": 16, "emc": 65535, "psn": 1, "ipei": "65535 0000001 3", "ipei_packed": "0FFFF00001",
      "ac": "00421177", "name": "J. Smith", "local_number": "301", "standby_text": "Sales",
      "presentation_text": "Sales - J. Smith"})"));
  EXPECT_EQ(Doc["users"][1]["name"], "\x07\"\\\u00E9er");
  EXPECT_NE(r.out.find(R"("name": "\u0007\"\\éer")"), std::string::npos) << r.out;
  EXPECT_EQ(Doc["users"][2]["iwu"], nullptr);
  EXPECT_EQ(Doc["users"][2]["channel"], nullptr);
  EXPECT_EQ(Doc["users"][2]["lid"], 0x45);
  EXPECT_EQ(Doc["users"][4]["ac"], "");
  EXPECT_EQ(Doc["empty_slot_count"], 59);
  ASSERT_EQ(Doc["empty_slots"].size(), 59u);
  EXPECT_EQ(Doc["empty_slots"][0], 2);
  EXPECT_EQ(Doc["empty_slots"][1], 5);
  EXPECT_EQ(Doc["empty_slots"][58], 63);
}

// RFC 4180 as a spreadsheet reads it: fields apart at ",", a quoted field
// may hold "," CR LF and doubled quotes, rows end in CR LF.
std::vector<std::vector<std::string>> ReadCsv(const std::string &Text) {
  std::vector<std::vector<std::string>> Rows(1, std::vector<std::string>(1));
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '"' && Rows.back().back().empty()) {
      for (++i; i < Text.size(); ++i) {
        if (Text[i] == '"' && i + 1 < Text.size() && Text[i + 1] == '"')
          Rows.back().back() += Text[++i];
        else if (Text[i] == '"')
          break;
        else
          Rows.back().back() += Text[i];
      }
    } else if (c == ',') {
      Rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') {
      ++i;
      Rows.emplace_back(1);
    } else {
      Rows.back().back() += c;
    }
  }
  if (Rows.back() == std::vector<std::string>(1))
    Rows.pop_back(); // after the last row's CR LF
  return Rows;
}

// Every JSON document lists its keys in the order the manual gives; the
// objects inside are compared in order by the tests of each command.
TEST_F(Vemtool, JsonDocumentsKeepTheirKeyOrder) {
  WriteBytes(At("a.vem"), ExampleImage());
  WriteText(At("b.dat"), ExampleWith(":9,", ":8,"));
  auto Keys = [](const nlohmann::ordered_json &Object) {
    std::vector<std::string> Out;
    for (const auto &Item : Object.items())
      Out.push_back(Item.key());
    return Out;
  };
  typedef std::vector<std::string> Names;
  Result r = Tool("dump --format json a.vem");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Keys(nlohmann::ordered_json::parse(r.out)),
            (Names{"image", "exchange_code", "ringing_mode", "iwu", "slot_count", "used_slot_count",
                   "users", "empty_slot_count", "empty_slots"}));

  r = Tool("check --format json b.dat");
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::ordered_json Doc = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(Keys(Doc), (Names{"files", "errors", "warnings", "status"}));
  EXPECT_EQ(Keys(Doc["files"][0]), (Names{"file", "diagnostics", "not_shown", "errors", "warnings",
                                          "converts", "restarts", "stops_at", "table", "error"}));
  // A file that cannot be read keeps the order, with the keys it has.
  r = Tool("check --format json missing.dat");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "{\n"
                   "  \"files\": [\n"
                   "    {\n"
                   "      \"file\": \"missing.dat\",\n"
                   "      \"diagnostics\": [],\n"
                   "      \"table\": null,\n"
                   "      \"error\": \"cannot open: " +
                       std::string(std::strerror(ENOENT)) +
                       "\"\n"
                       "    }\n"
                       "  ],\n"
                       "  \"errors\": 0,\n"
                       "  \"warnings\": 0,\n"
                       "  \"status\": 2\n"
                       "}\n");

  r = Tool("diff --format json a.vem b.dat");
  ASSERT_EQ(r.status, 1) << r.err;
  Doc = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(Keys(Doc), (Names{"a", "b", "compared_as", "equal", "change_count", "summary",
                              "changes", "not_shown"}));
  EXPECT_EQ(Keys(Doc["changes"][0]),
            (Names{"item", "change", "old", "new", "old_line", "new_line"}));
}

TEST_F(Vemtool, DumpCsvReadsBackFieldForField) {
  Bytes Image = ExampleImage();
  const std::string Name = "Smith, \"J\""; // ten bytes, only a table can store them
  Patch(Image, NameRec, 0, Bytes(Name.begin(), Name.end()));
  Patch(Image, StbRec, 1, {0xE9, '\r', '\n'});
  WriteBytes(At("a.vem"), Image);
  Result r = Tool("dump --format csv a.vem");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(",\"Smith, \"\"J\"\"\",201,"), std::string::npos) << r.out;
  EXPECT_EQ(Lines(r.out).size(), 7u); // six rows, one with a CR LF inside its quotes
  for (const std::string &Line : Lines(r.out))
    EXPECT_EQ(Line.back(), '\r') << Line;

  const auto Rows = ReadCsv(r.out);
  ASSERT_EQ(Rows.size(), 6u);
  EXPECT_EQ(Rows[0], (std::vector<std::string>{"slot", "iwu", "channel", "lid", "emc", "psn",
                                               "ipei", "ipei_packed", "ac", "name", "local_number",
                                               "standby_text", "presentation_text"}));
  EXPECT_EQ(Rows[1], (std::vector<std::string>{"0", "0", "0", "0", "01234", "0123456",
                                               "01234 0123456 4", "004D21E240", "1234", Name, "201",
                                               "Front desk", "Main reception"}));
  // Texts in UTF-8; a stored CR LF stays inside its quoted field.
  EXPECT_EQ(Rows[2][11], "\u00E9\r\nge");
  EXPECT_EQ(Rows[5][0], "6");
  EXPECT_EQ(Rows[5][6], "00412 0876543 3");
  EXPECT_EQ(Rows[5][8], "");
}

// ---------------------------------------------------------------- export

// The exports read back by third-party tools give exactly the records'
// bytes, 0xFF in between; a bad line checksum is caught by the same tools.
TEST_F(Vemtool, ExportsReadBackByThirdPartyTools) {
  const Bytes Image = ExampleImage();
  WriteBytes(At("a.vem"), Image);
  const std::uint32_t Base = 0x0080, Top = 0x4000;
  Bytes Expected(Top - Base, 0xFF);
  for (const Rec &r : Records(Image))
    std::copy(Image.begin() + static_cast<long>(r.Header + 7),
              Image.begin() + static_cast<long>(r.Header + 7 + r.Size),
              Expected.begin() + static_cast<long>(r.Start - Base));

  ASSERT_EQ(Tool("export --format ihex a.vem -o a.hex").status, 0);
  ASSERT_EQ(Tool("export --format srec a.vem -o a.srec").status, 0);
  Result Bin = Tool("export --format bin a.vem");
  ASSERT_EQ(Bin.status, 0);
  EXPECT_EQ(Bytes(Bin.out.begin(), Bin.out.end()), Expected);

  if (portable::Windows)
    GTEST_SKIP() << "objcopy and srec_cat are Linux programs; scripts/test-windows.sh reads the "
                    "exports of vemtool.exe back with them";
  const std::string Range = " -fill 0xFF 0x0080 0x4000 -offset -0x0080 -o s.bin -binary";
  for (const std::string &Reader :
       {std::string("srec_cat a.hex -intel") + Range,
        std::string("srec_cat a.srec -motorola") + Range,
        std::string("objcopy -I ihex -O binary --gap-fill 0xFF a.hex s.bin"),
        std::string("objcopy -I srec -O binary --gap-fill 0xFF a.srec s.bin")}) {
    SCOPED_TRACE(Reader);
    Result r = Run(Reader);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadBytes(At("s.bin")), Expected);
  }

  std::vector<std::string> HexLines = Lines(ReadText(At("a.hex")));
  EXPECT_EQ(HexLines.front(), ":10008000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF80");
  EXPECT_EQ(HexLines.back(), ":00000001FF");
  std::vector<std::string> SLines = Lines(ReadText(At("a.srec")));
  EXPECT_EQ(SLines.front().substr(0, 2), "S0");
  EXPECT_EQ(SLines[1].substr(0, 8), "S1130080");
  EXPECT_EQ(SLines.back(), "S9030000FC");

  std::string Hex = ReadText(At("a.hex"));
  Hex[Hex.find(":10009000") + 9] = '0'; // one data nibble changed, checksum kept
  WriteText(At("bad.hex"), Hex);
  EXPECT_NE(Run("srec_cat bad.hex -intel -o s.bin -binary").status, 0);
}

// ---------------------------------------------------------------- decompile

// A random data file that appdbvem accepts: every rule between users is
// kept, and the blanks and letter cases that the converter ignores vary.
std::string RandomDataFile(std::mt19937 &Rng) {
  auto R = [&](unsigned n) { return static_cast<unsigned>(Rng() % n); };
  auto Blanks = [&](unsigned Max) { return std::string(R(Max + 1), ' '); };
  auto Digits = [&](unsigned n) {
    std::string s;
    for (unsigned i = 0; i < n; ++i)
      s += static_cast<char>('0' + R(10));
    return s;
  };
  // Digits with blanks between them, as the digit lists allow.
  auto Spread = [&](const std::string &d) {
    std::string s;
    for (char c : d)
      s += c + Blanks(R(4) == 0 ? 1 : 0);
    return s;
  };
  auto Text = [&](unsigned Max) {
    std::string s;
    for (unsigned n = R(Max + 1); s.size() < n;) {
      unsigned c = 0x20 + R(0xE0);
      if (c != ',' && (c < 0x80 || c > 0x9F))
        s += static_cast<char>(c);
    }
    return s;
  };
  // One begins the other, within the shorter one (and four positions for
  // the exchange code).
  auto Clash = [](const std::string &a, const std::string &b, std::size_t Limit) {
    std::size_t n = std::min({a.size(), b.size(), Limit});
    return a.compare(0, n, b, 0, n) == 0;
  };
  const std::string Eol = R(2) ? "\n" : "\r\n";

  std::string Code = Digits(R(5));
  std::string Out = "Generated database" + Eol + "Exchange code :" + Blanks(2) + Code +
                    (Code.size() == 4 ? Blanks(2) : "") + "," + Eol + "Ringing mode :" + Blanks(1) +
                    std::to_string(R(2)) + Blanks(1) + "," + Eol;
  for (int Card = 0; Card < 8; ++Card) {
    Out += "IWU " + std::to_string(Card) + " :" + std::to_string(Card) + ",";
    for (int m = 0; m < 10; ++m) {
      char Hex[3];
      std::snprintf(Hex, sizeof Hex, R(2) ? "%02X" : "%02x", R(256));
      Out += Blanks(1) + Hex + Blanks(1) + ",";
    }
    Out += Eol;
  }
  std::set<unsigned> Lids;
  std::set<std::pair<unsigned, unsigned>> Ipeis;
  std::vector<std::string> Numbers;
  unsigned Slots = R(4) == 0 ? 64 : R(64);
  for (unsigned Slot = 0; Slot < Slots; ++Slot) {
    Out += "User " + std::to_string(Slot) + " :" + Blanks(1);
    if (R(4) == 0) {
      Out += "-" + Eol;
      continue;
    }
    unsigned Lid;
    do
      Lid = R(64);
    while (!Lids.insert(Lid).second);
    unsigned Emc, Psn;
    do {
      Emc = R(65536);
      Psn = R(1048576);
    } while (!Ipeis.insert({Emc, Psn}).second);
    std::string Local = Digits(R(13));
    for (const std::string &Other : Numbers)
      if (Clash(Local, Other, 12) || Clash(Local, Code, 4))
        Local.clear();
    if (!Code.empty() && Clash(Local, Code, 4))
      Local.clear();
    if (!Local.empty())
      Numbers.push_back(Local);
    char Ipei[32];
    std::snprintf(Ipei, sizeof Ipei, "%05u %07u %c", Emc, Psn,
                  R(11) == 10 ? '*' : static_cast<char>('0' + R(10)));
    std::string Stb = Text(10);
    Out += std::to_string(Lid >> 3) + Blanks(1) + "," + Blanks(1) + std::to_string(Lid & 7) + "," +
           Blanks(1) + Ipei + Blanks(1) + "," + Blanks(1) + Spread(Digits(R(9))) + "," + Text(10) +
           "," + Blanks(1) + Spread(Local) + "," + Stb + (Stb.size() == 10 ? Blanks(2) : "") + "," +
           Text(32) + "," + Eol;
  }
  if (Slots < 64 || R(2))
    Out += ";" + Eol + "after the end, ignored" + Eol;
  return Out;
}

// data file -> image -> data file -> image gives the same image, and the
// second data file is the first one again.
TEST_F(Vemtool, DecompileRoundTrips) {
  std::mt19937 Rng(20240611);
  for (int n = 0; n < 24; ++n) {
    SCOPED_TRACE(n);
    std::string Source = n == 0 ? ReadText(EXAMPLES_DIR "/f_app_db.dat") : RandomDataFile(Rng);
    WriteText(At("orig.dat"), Source);
    Result r = Convert("orig");
    ASSERT_EQ(r.status, 0) << r.out << Source;

    r = Tool("decompile orig.vem -o back.dat");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The check characters are not stored; each IPEI gets its label's.
    if (n == 0) {
      EXPECT_NE(ReadText(At("back.dat")).find("User 4 :2,0,65535 0000001 3,00421177,"),
                std::string::npos)
          << ReadText(At("back.dat"));
    }
    // Random high bytes may read as UTF-8 and draw that warning; no other.
    r = Tool("check --max-errors 0 back.dat");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("back.dat: 0 errors, "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("check character"), std::string::npos) << r.out;
    r = Convert("back");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadBytes(At("back.vem")), ReadBytes(At("orig.vem"))) << ReadText(At("back.dat"));

    r = Tool("decompile back.vem");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ReadText(At("back.dat")));
  }
}

// The bundled example, with its conversion table, is free of warnings: its
// IPEIs carry the check characters of their labels.
TEST_F(Vemtool, ExampleDataFileChecksClean) {
  WriteText(At("f_app_db.dat"), ReadText(EXAMPLES_DIR "/f_app_db.dat"));
  WriteText(At("appdbvem.ini"), ReadText(EXAMPLES_DIR "/appdbvem.ini"));
  Result r = Tool("check f_app_db.dat");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "f_app_db.dat: 0 errors, 0 warnings; conversion table appdbvem.ini\n");
}

// Stored values that no data file can produce stop decompile with a line
// naming the slot and field, and nothing is written.
TEST_F(Vemtool, DecompileRefusesWhatNoDataFileProduces) {
  // The example: slot 0 IWU 0 channel 0, local number 201; slot 1 local
  // number 202; slot 2 empty; exchange code 9.
  const Bytes Good = ExampleImage();
  const struct {
    int Record, Slot;
    Bytes Value;
    std::size_t At;
    const char *Line;
  } Cases[] = {
      {NameRec, 0, {','}, 3, "slot 0, name: byte 0x2C (\",\") at position 4 would end the field"},
      {StbRec, 1, {0x85}, 0, "slot 1, stand-by text: byte 0x85 at position 1 is not accepted"},
      {PresRec, 0, {0x1F}, 31, "slot 0, presentation text: byte 0x1F at position 32"},
      {AcRec, 0, {0xF1, 0xF2}, 2, "slot 0, AC: FFFFF1F2 is not fillers (F) followed by digits"},
      {LocalRec, 0, {0x2C, 0x1C}, 0, "slot 0, local number: 2C1CCCCCCCCC is not digits"},
      {LidRec,
       0,
       {0xFF},
       0,
       "slot 0, LID: 0xFF marks an empty slot, but IPEI, AC, name, local number, stand-by "
       "text, presentation text hold data"},
      {LidRec, 0, {0x40}, 0, "slot 0, LID: 0x40 is no IWU card and channel"},
      {IpeiRec, 0, {0x10}, 0, "slot 0, IPEI: 104D21E240 does not begin with four zero bits"},
      {NameRec, 2, {'X'}, 0, "slot 2, LID: 0xFF marks an empty slot, but name holds data"},
      {LidRec, 1, {0x00}, 0, "slot 1, LID: IWU 0 channel 0 is also used by slot 0"},
      {IpeiRec,
       1,
       {0x00, 0x4D, 0x21, 0xE2, 0x40},
       0,
       "slot 1, IPEI: the same IPEI is used by slot 0"},
      {LocalRec, 1, {0x20, 0xCC}, 0, "slot 1, local number: the local number of slot 0 equals it"},
      {LocalRec, 0, {0x92, 0x1C}, 0, "slot 0, local number: equal to or part of the exchange code"},
      {CodeRec, 0, {0xC9}, 0, "exchange code: C9CC is not digits followed by end markers"},
      {RingRec, 0, {0x02}, 0, "ringing mode: 2 is neither 0 nor 1"},
      {FillRec, 5, {0x00}, 0, "fill record 11: byte 0x00 at address 0x0085"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Line);
    Bytes Image = Good;
    Patch(Image, Case.Record, Case.Slot, Case.Value, Case.At);
    WriteBytes(At("p.vem"), Image);
    ASSERT_EQ(Tool("info p.vem").status, 0);
    Result r = Tool("decompile p.vem -o p.dat");
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("vemtool: p.vem: " + std::string(Case.Line)), std::string::npos) << r.err;
    EXPECT_EQ(Files(), std::set<std::string>{"p.vem"});
    r = Tool("decompile p.vem");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
  }
  // A byte that only a conversion table stores is said to be so, with the
  // line of the table here that stores it, if one does.
  Bytes Image = Good;
  Patch(Image, NameRec, 0, {','}, 3);
  WriteBytes(At("p.vem"), Image);
  Result r = Tool("decompile p.vem");
  EXPECT_EQ(r.err, "vemtool: p.vem: slot 0, name: byte 0x2C (\",\") at position 4 would end the "
                   "field; only a conversion table stores it, and there is no appdbvem.ini here; "
                   "a data file alone cannot produce it\n");
  WriteText(At("appdbvem.ini"), "# remark\n83 S 44\n");
  r = Tool("decompile p.vem");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vemtool: p.vem: slot 0, name: byte 0x2C (\",\") at position 4 would end the "
                   "field; only a conversion table stores it: appdbvem.ini line 2 (\"83 S 44\") "
                   "does; a data file alone cannot produce it\n");
}

// A failed write leaves neither the output nor a temporary file.
TEST_F(Vemtool, FailedWriteLeavesNothing) {
  WriteBytes(At("a.vem"), ExampleImage());
  Result r = Tool("export --format bin a.vem -o missing/dir/x.bin");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing/dir/x.bin: cannot create"), std::string::npos) << r.err;
  EXPECT_EQ(Files(), std::set<std::string>{"a.vem"});

  // An export is written as it is made: one that a file size limit of 50 KiB
  // cuts short is removed, not left half written.
  if (portable::Windows)
    GTEST_SKIP() << "ulimit, which limits the file size, is a POSIX shell's";
  WriteBytes(At("b.vem"), MakeImage({{0, Bytes(60000, 0x5A)}}));
  r = Run("trap '' XFSZ; ulimit -f 100; " VEMTOOL_BIN " export --format ihex b.vem -o b.hex");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vemtool: b.hex: cannot write: " + std::string(std::strerror(EFBIG)) + "\n");
  EXPECT_EQ(Files(), (std::set<std::string>{"a.vem", "b.vem"}));
}

// -o never destroys what its name stands for: a device stays a device, a
// link stays a link and its target gets the result, an existing file keeps
// its permissions, the input image is refused, and "-" is standard output.
TEST_F(Vemtool, OutputReplacesOnlyRegularFiles) {
  if (portable::Windows)
    GTEST_SKIP() << "symbolic links and POSIX permission bits; Windows: "
                    "PlatformFiles.OutputReplacesTheFileNamed";
  const Bytes Image = ExampleImage();
  WriteBytes(At("a.vem"), Image);
  ASSERT_EQ(Tool("export --format ihex a.vem").status, 0);
  const std::string Hex = Tool("export --format ihex a.vem").out;

  // "-": standard output, and no file of that name.
  Result r = Tool("export --format ihex a.vem -o -");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, Hex);
  EXPECT_EQ(Files(), std::set<std::string>{"a.vem"});

  // A link: the file it names is replaced, through a relative target in
  // another directory, and the link itself stays.
  ASSERT_EQ(mkdir(At("sub").c_str(), 0755), 0);
  WriteText(At("sub/target.hex"), "old");
  ASSERT_EQ(symlink("sub/target.hex", At("link.hex").c_str()), 0);
  r = Tool("export --format ihex a.vem -o link.hex");
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat Link;
  ASSERT_EQ(lstat(At("link.hex").c_str(), &Link), 0);
  EXPECT_TRUE(S_ISLNK(Link.st_mode));
  EXPECT_EQ(ReadText(At("sub/target.hex")), Hex);

  // An existing file keeps its permission bits.
  WriteText(At("private.hex"), "old");
  ASSERT_EQ(chmod(At("private.hex").c_str(), 0600), 0);
  EXPECT_EQ(Tool("export --format ihex a.vem -o private.hex").status, 0);
  struct stat Private;
  ASSERT_EQ(stat(At("private.hex").c_str(), &Private), 0);
  EXPECT_EQ(Private.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadText(At("private.hex")), Hex);

  // A name of the longest length a directory entry may have.
  const std::string Long(255, 'x');
  EXPECT_EQ(Tool("export --format ihex a.vem -o " + Long).status, 0);
  EXPECT_EQ(ReadText(At(Long)), Hex);

  // The input image, by its own name or through a link: refused before
  // anything is written.
  ASSERT_EQ(symlink("a.vem", At("same.vem").c_str()), 0);
  for (const char *Out : {"a.vem", "same.vem", "./a.vem"}) {
    SCOPED_TRACE(Out);
    r = Tool(std::string("decompile a.vem -o ") + Out);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is the input image"), std::string::npos) << r.err;
    EXPECT_EQ(ReadBytes(At("a.vem")), Image);
  }
  EXPECT_EQ(Files(),
            (std::set<std::string>{"a.vem", "link.hex", "private.hex", "same.vem", "sub", Long}));
}

TEST_F(Vemtool, OutputOntoADeviceWritesIntoIt) {
  WriteBytes(At("a.vem"), ExampleImage());
  if (mknod(At("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  Result r = Tool("export --format bin a.vem -o null");
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat Node;
  ASSERT_EQ(lstat(At("null").c_str(), &Node), 0);
  EXPECT_TRUE(S_ISCHR(Node.st_mode));
  EXPECT_EQ(Files(), (std::set<std::string>{"a.vem", "null"}));
}

// ---------------------------------------------------------------- diff

// The summary line of two application databases.
std::string DatabaseSummary(int Added, int Removed, int Moved, int Changed, int Iwu, bool Exch,
                            bool Ring) {
  return "summary: users " + std::to_string(Added) + " added, " + std::to_string(Removed) +
         " removed, " + std::to_string(Moved) + " moved, " + std::to_string(Changed) +
         " changed; IWU sets " + std::to_string(Iwu) + " changed; exchange code " +
         (Exch ? "changed" : "unchanged") + "; ringing mode " + (Ring ? "changed" : "unchanged") +
         "\n";
}

// One field of each kind changed in a data file: the image of the example
// against it gives exactly one change, as a line and as a JSON object, with
// the line of the data file's record; the other way round the change is
// reversed.
TEST_F(Vemtool, DiffNamesEachChangeInTheDatabasesTerms) {
  WriteBytes(At("a.vem"), ExampleImage());
  const struct {
    const char *Old, *New, *Line, *Json;
    std::string Summary;
  } Cases[] = {
      {":9,", ":8,", "exchange code: 9 -> 8 [b.dat:5]",
       R"({"item": "exchange_code", "change": "changed", "old": "9", "new": "8",
           "old_line": null, "new_line": 5})",
       DatabaseSummary(0, 0, 0, 0, 0, true, false)},
      {"Ringing mode   :1,", "Ringing mode   :0,", "ringing mode: 1 -> 0 [b.dat:6]",
       R"({"item": "ringing_mode", "change": "changed", "old": 1, "new": 0, "old_line": null,
           "new_line": 6})",
       DatabaseSummary(0, 0, 0, 0, 0, false, true)},
      {"3, 0a, 00, 1f, 28, 01,", "3, 0a, 00, 1f, 28, 00,", "IWU 3 DialMode: 01 -> 00 [b.dat:13]",
       R"({"item": "iwu", "iwu": 3, "change": "changed", "field": "DialMode", "old": 1,
           "new": 0, "old_line": null, "new_line": 13})",
       DatabaseSummary(0, 0, 0, 0, 1, false, false)},
      {"User 2 :-", "User 2 :3,3,00001 0000001 6,,New,555,,,",
       "user 2 added: IWU 3 channel 3, IPEI 00001 0000001 6, AC (none), name \"New\", local "
       "number 555, stand-by text \"\", presentation text \"\" [b.dat:22]",
       R"({"item": "user", "slot": 2, "change": "added", "new": {"slot": 2, "iwu": 3,
           "channel": 3, "lid": 27, "emc": 1, "psn": 1, "ipei": "00001 0000001 6",
           "ipei_packed": "0000100001", "ac": "", "name": "New", "local_number": "555",
           "standby_text": "", "presentation_text": ""}, "typed": {"name": "New",
           "standby_text": "", "presentation_text": ""}, "old_line": null, "new_line": 22})",
       DatabaseSummary(1, 0, 0, 0, 0, false, false)},
      {"User 6 :4,7,00412 0876543 3,,Workshop,302,Workshop,Workshop (ground floor),", "User 6 :-",
       "user 6 removed: IWU 4 channel 7, IPEI 00412 0876543 3, AC (none), name \"Workshop\", "
       "local number 302, stand-by text \"Workshop\", presentation text \"Workshop (ground "
       "floor)\" [b.dat:26]",
       R"json({"item": "user", "slot": 6, "change": "removed", "old": {"slot": 6, "iwu": 4,
           "channel": 7, "lid": 39, "emc": 412, "psn": 876543, "ipei": "00412 0876543 3",
           "ipei_packed": "0019CD5FFF", "ac": "", "name": "Workshop", "local_number": "302",
           "standby_text": "Workshop", "presentation_text": "Workshop (ground floor)"},
           "typed": null, "old_line": null, "new_line": 26})json",
       DatabaseSummary(0, 1, 0, 0, 0, false, false)},
      {":2,0,65535", ":3,0,65535", "user 4 IWU: 2 -> 3 [b.dat:24]",
       R"({"item": "user", "slot": 4, "change": "changed", "field": "iwu", "old": 2, "new": 3,
           "old_line": null, "new_line": 24})",
       DatabaseSummary(0, 0, 0, 1, 0, false, false)},
      {":2,0,65535", ":2,5,65535", "user 4 channel: 0 -> 5 [b.dat:24]",
       R"({"item": "user", "slot": 4, "change": "changed", "field": "channel", "old": 0,
           "new": 5, "old_line": null, "new_line": 24})",
       DatabaseSummary(0, 0, 0, 1, 0, false, false)},
      {"65535 0000001 3", "65535 0000002 4",
       "user 4 IPEI: 65535 0000001 3 -> 65535 0000002 4 [b.dat:24]",
       R"({"item": "user", "slot": 4, "change": "changed", "field": "ipei",
           "old": "65535 0000001 3", "new": "65535 0000002 4", "old_line": null,
           "new_line": 24})",
       DatabaseSummary(0, 0, 0, 1, 0, false, false)},
      {",0042 1177,", ",,", "user 4 AC: 00421177 -> (none) [b.dat:24]",
       R"({"item": "user", "slot": 4, "change": "changed", "field": "ac", "old": "00421177",
           "new": "", "old_line": null, "new_line": 24})",
       DatabaseSummary(0, 0, 0, 1, 0, false, false)},
      {"J. Smith,301", "J. Smyth,301", "user 4 name: \"J. Smith\" -> \"J. Smyth\" [b.dat:24]",
       R"({"item": "user", "slot": 4, "change": "changed", "field": "name", "old": "J. Smith",
           "new": "J. Smyth", "old_typed": null, "new_typed": "J. Smyth", "old_line": null,
           "new_line": 24})",
       DatabaseSummary(0, 0, 0, 1, 0, false, false)},
      {",301,", ",303,", "user 4 local number: 301 -> 303 [b.dat:24]",
       R"({"item": "user", "slot": 4, "change": "changed", "field": "local_number",
           "old": "301", "new": "303", "old_line": null, "new_line": 24})",
       DatabaseSummary(0, 0, 0, 1, 0, false, false)},
      {",Sales,", ",Sales desk,", "user 4 stand-by text: \"Sales\" -> \"Sales desk\" [b.dat:24]",
       R"({"item": "user", "slot": 4, "change": "changed", "field": "standby_text",
           "old": "Sales", "new": "Sales desk", "old_typed": null, "new_typed": "Sales desk",
           "old_line": null, "new_line": 24})",
       DatabaseSummary(0, 0, 0, 1, 0, false, false)},
      {"Sales - J. Smith,", "Sales \xE9,",
       "user 4 presentation text: \"Sales - J. Smith\" -> \"Sales \\xE9\" [b.dat:24]",
       R"({"item": "user", "slot": 4, "change": "changed", "field": "presentation_text",
           "old": "Sales - J. Smith", "new": "Sales \u00E9", "old_typed": null,
           "new_typed": "Sales \u00E9", "old_line": null, "new_line": 24})",
       DatabaseSummary(0, 0, 0, 1, 0, false, false)},
  };
  // A data file side says which conversion table made its texts.
  const std::string Converted = "b.dat: converted with conversion table (none)\n";
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Line);
    WriteText(At("b.dat"), ExampleWith(Case.Old, Case.New));
    Result r = Tool("diff a.vem b.dat");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, std::string(Case.Line) + "\n" + Converted + Case.Summary);
    EXPECT_EQ(r.err, "");

    r = Tool("diff --format json a.vem b.dat");
    EXPECT_EQ(r.status, 1) << r.err;
    const nlohmann::ordered_json Doc = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(Doc["a"], nlohmann::ordered_json::parse(
                            R"({"file": "a.vem", "kind": "image", "table": null})"));
    EXPECT_EQ(Doc["b"], nlohmann::ordered_json::parse(
                            R"J({"file": "b.dat", "kind": "data file", "table": "(none)"})J"));
    EXPECT_EQ(Doc["compared_as"], "application database");
    EXPECT_EQ(Doc["equal"], false);
    EXPECT_EQ(Doc["change_count"], 1);
    ASSERT_EQ(Doc["changes"].size(), 1u) << r.out;
    EXPECT_EQ(Doc["changes"][0], nlohmann::ordered_json::parse(Case.Json));

    // B against A: the same change the other way.
    r = Tool("diff b.dat a.vem");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.out).size(), 3u) << r.out;
  }
  WriteText(At("b.dat"), ExampleWith(":9,", ":8,"));
  EXPECT_EQ(Tool("diff b.dat a.vem").out, "exchange code: 8 -> 9 [b.dat:5]\n" + Converted +
                                              DatabaseSummary(0, 0, 0, 0, 0, true, false));

  // Several changes at once, each on its line in the database's order.
  WriteText(At("b.dat"), ExampleWith(":9,", ":,"));
  WriteText(At("c.dat"), ExampleWith("Ringing mode   :1,", "Ringing mode   :0,"));
  ASSERT_EQ(Run(std::string(APPDBVEM_BIN) + " c.dat").status, 0);
  Result r = Tool("diff b.dat c.vem");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "exchange code: (none) -> 9 [b.dat:5]\nringing mode: 1 -> 0 [b.dat:6]\n" +
                       Converted + DatabaseSummary(0, 0, 0, 0, 0, true, true));
}

// An image and its own data file, two converted data files, an image and
// itself: equal, status 0, nothing printed. The data file is converted with
// the conversion table of the current directory, as appdbvem converts it.
TEST_F(Vemtool, DiffOfEqualPairsIsSilent) {
  WriteText(At("plan.dat"), ExampleWith("J. Smith,", "J. Sm\xF6th,"));
  WriteText(At("appdbvem.ini"), ReadText(EXAMPLES_DIR "/appdbvem.ini"));
  ASSERT_EQ(Convert("plan").status, 0);
  WriteText(At("copy.dat"), ReadText(At("plan.dat")));
  for (const char *Args : {"diff plan.vem plan.dat", "diff plan.dat plan.vem",
                           "diff plan.dat copy.dat", "diff plan.vem plan.vem",
                           "diff -q plan.vem plan.dat", "diff --format text plan.vem plan.dat"}) {
    SCOPED_TRACE(Args);
    Result r = Tool(Args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  Result r = Tool("diff --format json plan.vem plan.dat");
  EXPECT_EQ(r.status, 0);
  const nlohmann::ordered_json Doc = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(Doc["equal"], true);
  EXPECT_EQ(Doc["changes"], nlohmann::ordered_json::array());

  // Without the table the name is stored as it stands: "\xF6", not "|".
  unlink(At("appdbvem.ini").c_str());
  r = Tool("diff plan.vem plan.dat");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "user 4 name: \"J. Sm|th\" -> \"J. Sm\\xF6th\" [plan.dat:24]\n"
                   "plan.dat: converted with conversion table (none)\n" +
                       DatabaseSummary(0, 0, 0, 1, 0, false, false));
  EXPECT_EQ(Files(), (std::set<std::string>{"plan.dat", "plan.vem", "copy.dat"}));
}

// -q prints nothing whatever the outcome; trouble is still said on stderr.
TEST_F(Vemtool, DiffQuietTellsByStatusOnly) {
  WriteBytes(At("a.vem"), ExampleImage());
  WriteText(At("b.dat"), ExampleWith(":9,", ":8,"));
  Result r = Tool("diff -q a.vem b.dat");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  r = Tool("diff --quiet --format json a.vem b.dat");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  r = Tool("diff -q a.vem missing.vem");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("vemtool: missing.vem: cannot open"), std::string::npos) << r.err;
}

// A data file the converter would refuse, a damaged image, a missing file:
// status 2, a message, nothing on standard output. The message on a data
// file names the check command that reads that very file and counts alike.
TEST_F(Vemtool, DiffTroubleIsStatusTwo) {
  const Bytes Good = ExampleImage();
  WriteBytes(At("a.vem"), Good);
  const std::string Bad = ExampleWith("J. Smith,301", "J. Smith,20"); // begins user 0's 201
  // A ringing mode that stops the converter, and a channel after it that
  // only check reads.
  std::string Worse = ExampleWith("Ringing mode   :1,", "Ringing mode   :7,");
  Worse.replace(Worse.find(":2,0,65535"), 10, ":2,9,65535");
  WriteText(At("plan.dat"), Bad);
  WriteText(At("plan"), Worse);
  WriteText(At("empty.dat"), "");
  Bytes Damaged = Good;
  Damaged[Records(Good)[2].Header] ^= 0x01;
  WriteBytes(At("bad.vem"), Damaged);

  const struct {
    const char *File, *Message, *Check;
  } Cases[] = {
      {"plan.dat", "plan.dat: 1 error; run 'vemtool check plan.dat'", "plan.dat: 1 error,"},
      {"plan", "plan: 2 errors; run 'vemtool check ./plan'", "./plan: 2 errors,"},
      {"empty.dat", "empty.dat: 1 error; run 'vemtool check empty.dat'", "empty.dat: 1 error,"},
      {"bad.vem", "bad.vem: record 3: checksum mismatch: stored 0x6F, computed 0x6E", nullptr},
      {"missing.vem", "missing.vem: cannot open: No such file or directory", nullptr},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.File);
    for (const std::string &Args : {std::string("diff a.vem ") + Case.File,
                                    std::string("diff --format json ") + Case.File + " a.vem"}) {
      Result r = Tool(Args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "vemtool: " + std::string(Case.Message) + "\n");
    }
    if (Case.Check) {
      const std::string Message = Case.Message;
      const std::size_t From = Message.find("'") + 1;
      Result r =
          Run(std::string(VEMTOOL_BIN) + Message.substr(From + 7, Message.rfind("'") - From - 7));
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.out.find(Case.Check), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(Files(), (std::set<std::string>{"a.vem", "plan.dat", "plan", "empty.dat", "bad.vem"}));
}

// Images of another layout: the record count, each record's place and size,
// and the address ranges whose bytes differ or that only one image covers.
// In an application database image the fill records are compared that way.
TEST_F(Vemtool, DiffOfOtherLayoutsByRecordsAndRanges) {
  WriteBytes(At("g1.vem"),
             MakeImage({{0x100, {1, 2, 3, 4, 5, 6, 7, 8}}, {0x200, Bytes(16, 9)}, {0x10000, {}}}));
  WriteBytes(At("g2.vem"),
             MakeImage({{0x100, {1, 2, 0, 0, 5, 6, 7, 9}}, {0x208, Bytes(16, 9)}, {0x5000, {1}}}));
  WriteBytes(At("g3.vem"), MakeImage({{0x100, {1, 2, 3, 4, 5, 6, 7, 8}}}));
  Result r = Tool("diff g1.vem g2.vem");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "record 2: 0x00000200-0x0000020F (16 bytes) -> 0x00000208-0x00000217 (16 bytes)\n"
            "record 3: 0x00010000 (no data) -> 0x00005000-0x00005000 (1 byte)\n"
            "flash 0x00000102-0x00000103: bytes differ\n"
            "flash 0x00000107-0x00000107: bytes differ\n"
            "flash 0x00000200-0x00000207: only in g1.vem\n"
            "flash 0x00000210-0x00000217: only in g2.vem\n"
            "flash 0x00005000-0x00005000: only in g2.vem\n"
            "summary: records 2 changed, 0 added, 0 removed; 5 differing ranges (20 bytes)\n");
  r = Tool("diff g3.vem g1.vem");
  EXPECT_EQ(r.out,
            "record count: 1 -> 3\n"
            "record 2 added: 0x00000200-0x0000020F (16 bytes)\n"
            "record 3 added: 0x00010000 (no data)\n"
            "flash 0x00000200-0x0000020F: only in g1.vem\n"
            "summary: records 0 changed, 2 added, 0 removed; 1 differing range (16 bytes)\n");
  r = Tool("diff --format json g1.vem g2.vem");
  const nlohmann::ordered_json Doc = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(Doc["compared_as"], "records");
  ASSERT_EQ(Doc["changes"].size(), 7u);
  EXPECT_EQ(Doc["changes"][0], nlohmann::ordered_json::parse(R"({"item": "record", "record": 2,
      "change": "changed", "old": {"start": 512, "size": 16}, "new": {"start": 520,
      "size": 16}})"));
  EXPECT_EQ(Doc["changes"][2],
            nlohmann::ordered_json::parse(R"({"item": "range", "change": "differs",
      "start": 258, "end": 259})"));
  EXPECT_EQ(Doc["changes"][4]["change"], "only_in_a");
  EXPECT_EQ(Tool("diff g1.vem g1.vem").status, 0);

  Bytes Image = ExampleImage();
  WriteBytes(At("a.vem"), Image);
  Patch(Image, FillRec, 5, {0x00, 0x00});
  WriteBytes(At("b.vem"), Image);
  r = Tool("diff a.vem b.vem");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "flash 0x0085-0x0086: bytes differ\n"
                   "summary: users 0 added, 0 removed, 0 moved, 0 changed; IWU sets 0 changed; "
                   "exchange code unchanged; ringing mode unchanged; fill records 1 differing "
                   "range (2 bytes)\n");
}

// Moves the user in slot From to the empty slot To, in every user table.
void MoveUser(Bytes &Image, int From, int To) {
  const std::uint8_t Empty[] = {0, 0xFF, 0xFF, 0xFF, 0x20, 0xCC, 0x20, 0x20};
  for (int Record = LidRec; Record <= PresRec; ++Record) {
    const Rec r = Records(Image).at(static_cast<std::size_t>(Record - 1));
    const std::size_t Size = SlotSize[Record];
    const auto Slot = [&](int Index) {
      return Image.begin() +
             static_cast<long>(r.Header + 7 + static_cast<std::size_t>(Index) * Size);
    };
    std::copy(Slot(From), Slot(From) + static_cast<long>(Size), Slot(To));
    std::fill(Slot(From), Slot(From) + static_cast<long>(Size), Empty[Record]);
    FixChecksum(Image, r);
  }
}

// The example's user 3 moved to the empty slot 5, and renamed.
std::string ExampleMoved() {
  std::string Text = ExampleWith("User 3 :1,3,00077 1048575 8,,Store,210,,,", "User 3 :-");
  return Text.replace(Text.find("User 5 :-"), 9, "User 5 :1,3,00077 1048575 8,,Stores,210,,,");
}

// One change of each kind of user (a new one in the slot the moved one
// left), two IWU sets and the exchange code; two lines more above the
// records than in the example.
std::string ExampleWithEverything() {
  std::string Text = ExampleMoved();
  const auto Replace = [&](const std::string &Old, const std::string &New) {
    Text.replace(Text.find(Old), Old.size(), New);
  };
  Replace("CCFP application database - head office\n",
          "CCFP application database - head office\nCopied for the new base\n\n");
  Replace(":9,", ":8,");
  Replace("0, 0A, 00, 1F, 28, 01, 3C", "0, 0A, 00, 1F, 28, 00, 3C");
  Replace("5, 14, 01, 1F, 32, 01,", "5, 15, 01, 1F, 32, 01,");
  Replace("Reception,201", "Front desk,209");
  Replace("5678,Porter", "5679,Porter");
  Replace("User 3 :-", "User 3 :3,3,00001 0000001 6,,N\xE4w,555,,,"); // where user 3 was
  Replace("User 6 :4,7,00412 0876543 3,,Workshop,302,Workshop,Workshop (ground floor),",
          "User 6 :-");
  return Text;
}

// The example image with user 1's IPEI made user 0's: two handsets with one
// IPEI, as no data file gives but a foreign image may hold.
Bytes DuplicateIpei(Bytes Image) {
  const Rec r = Records(Image).at(IpeiRec - 1);
  const Bytes First(Image.begin() + static_cast<long>(r.Header + 7),
                    Image.begin() + static_cast<long>(r.Header + 7 + SlotSize[IpeiRec]));
  Patch(Image, IpeiRec, 1, First);
  return Image;
}

// A case of the exact output: its files, made in a fresh directory from the
// example's image, and the diff command line.
struct DiffCase {
  const char *Name;
  void (*Make)(const std::string &Dir, const Bytes &Example);
  const char *Args;
  const char *Out;
};

void PrintTo(const DiffCase &Case, std::ostream *Out) { *Out << Case.Name; }

class DiffExact : public Vemtool, public ::testing::WithParamInterface<DiffCase> {};

// The whole standard output of diff, status 1, nothing on stderr.
TEST_P(DiffExact, WholeOutput) {
  const DiffCase &Case = GetParam();
  Case.Make(Dir, ExampleImage());
  const Result r = Tool(Case.Args);
  EXPECT_EQ(r.out, Case.Out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

void MakeMoved(const std::string &Dir, const Bytes &) {
  WriteText(Dir + "/a.dat", ReadText(EXAMPLES_DIR "/f_app_db.dat"));
  WriteText(Dir + "/b.dat", ExampleMoved());
}

// The table makes the new user's "\xE4" a "{".
void MakeEverything(const std::string &Dir, const Bytes &Example) {
  WriteBytes(Dir + "/a.vem", Example);
  WriteText(Dir + "/plan.dat", ExampleWithEverything());
  WriteText(Dir + "/appdbvem.ini", ReadText(EXAMPLES_DIR "/appdbvem.ini"));
}

// The image stores user 4's name as typed; the data file's name goes
// through the table, which makes "\xF6" a "|".
void MakeTyped(const std::string &Dir, const Bytes &Example) {
  Bytes Image = Example;
  Patch(Image, NameRec, 4, {'J', '.', ' ', 'S', 'm', 0xF6, 't', 'h'});
  WriteBytes(Dir + "/a.vem", Image);
  WriteText(Dir + "/plan.dat", ExampleWith("J. Smith,", "J. Sm\xF6th,"));
  WriteText(Dir + "/appdbvem.ini", ReadText(EXAMPLES_DIR "/appdbvem.ini"));
}

// Both handsets of one IPEI move: they pair in slot order.
void MakeDuplicatesMoved(const std::string &Dir, const Bytes &Example) {
  Bytes Image = DuplicateIpei(Example);
  WriteBytes(Dir + "/a.vem", Image);
  MoveUser(Image, 0, 2);
  MoveUser(Image, 1, 5);
  WriteBytes(Dir + "/b.vem", Image);
}

// One of them stays in its slot, the other moves.
void MakeDuplicateStays(const std::string &Dir, const Bytes &Example) {
  Bytes Image = DuplicateIpei(Example);
  WriteBytes(Dir + "/a.vem", Image);
  MoveUser(Image, 0, 2);
  WriteBytes(Dir + "/b.vem", Image);
}

INSTANTIATE_TEST_SUITE_P(
    Diff, DiffExact,
    ::testing::Values(
        DiffCase{"Moved", MakeMoved, "diff a.dat b.dat",
                 "user 3 moved to slot 5: IPEI 00077 1048575 8 [a.dat:23, b.dat:25]\n"
                 "  name: \"Store\" -> \"Stores\"\n"
                 "a.dat: converted with conversion table (none)\n"
                 "b.dat: converted with conversion table (none)\n"
                 "summary: users 0 added, 0 removed, 1 moved, 0 changed; IWU sets 0 changed; "
                 "exchange code unchanged; ringing mode unchanged\n"},
        DiffCase{"MovedJson", MakeMoved, "diff --format json a.dat b.dat",
                 R"J({
  "a": {
    "file": "a.dat",
    "kind": "data file",
    "table": "(none)"
  },
  "b": {
    "file": "b.dat",
    "kind": "data file",
    "table": "(none)"
  },
  "compared_as": "application database",
  "equal": false,
  "change_count": 1,
  "summary": {
    "users_added": 0,
    "users_removed": 0,
    "users_moved": 1,
    "users_changed": 0,
    "iwu_changed": 0,
    "exchange_code_changed": false,
    "ringing_mode_changed": false,
    "records_changed": null,
    "records_added": null,
    "records_removed": null,
    "ranges": 0,
    "range_bytes": 0
  },
  "changes": [
    {
      "item": "user",
      "slot": 3,
      "change": "moved",
      "new_slot": 5,
      "ipei": "00077 1048575 8",
      "fields": [
        {
          "field": "name",
          "old": "Store",
          "new": "Stores",
          "old_typed": "Store",
          "new_typed": "Stores"
        }
      ],
      "old_line": 23,
      "new_line": 25
    }
  ],
  "not_shown": {
    "records": 0,
    "ranges": 0,
    "range_bytes": 0
  }
}
)J"},
        DiffCase{"Everything", MakeEverything, "diff a.vem plan.dat",
                 "exchange code: 9 -> 8 [plan.dat:7]\n"
                 "IWU 0 DialMode: 01 -> 00 [plan.dat:12]\n"
                 "IWU 5 RingFreq: 14 -> 15 [plan.dat:17]\n"
                 "user 0 name: \"Reception\" -> \"Front desk\" [plan.dat:22]\n"
                 "user 0 local number: 201 -> 209 [plan.dat:22]\n"
                 "user 1 AC: 5678 -> 5679 [plan.dat:23]\n"
                 "user 3 moved to slot 5: IPEI 00077 1048575 8 [plan.dat:27]\n"
                 "  name: \"Store\" -> \"Stores\"\n"
                 "user 3 added: IWU 3 channel 3, IPEI 00001 0000001 6, AC (none), name \"N{w\" (ty"
                 "ped \"N\\xE4w\"), local number 555, stand-by text \"\", presentation text \"\" ["
                 "plan.dat:25]\n"
                 "user 6 removed: IWU 4 channel 7, IPEI 00412 0876543 3, AC (none), name \"Worksho"
                 "p\", local number 302, stand-by text \"Workshop\", presentation text \"Workshop "
                 "(ground floor)\" [plan.dat:28]\n"
                 "plan.dat: converted with conversion table appdbvem.ini\n"
                 "summary: users 1 added, 1 removed, 1 moved, 2 changed; IWU sets 2 changed; excha"
                 "nge code changed; ringing mode unchanged\n"},
        DiffCase{"EverythingJson", MakeEverything, "diff --format json plan.dat a.vem",
                 R"J({
  "a": {
    "file": "plan.dat",
    "kind": "data file",
    "table": "appdbvem.ini"
  },
  "b": {
    "file": "a.vem",
    "kind": "image",
    "table": null
  },
  "compared_as": "application database",
  "equal": false,
  "change_count": 9,
  "summary": {
    "users_added": 1,
    "users_removed": 1,
    "users_moved": 1,
    "users_changed": 2,
    "iwu_changed": 2,
    "exchange_code_changed": true,
    "ringing_mode_changed": false,
    "records_changed": null,
    "records_added": null,
    "records_removed": null,
    "ranges": 0,
    "range_bytes": 0
  },
  "changes": [
    {
      "item": "exchange_code",
      "change": "changed",
      "old": "8",
      "new": "9",
      "old_line": 7,
      "new_line": null
    },
    {
      "item": "iwu",
      "iwu": 0,
      "change": "changed",
      "field": "DialMode",
      "old": 0,
      "new": 1,
      "old_line": 12,
      "new_line": null
    },
    {
      "item": "iwu",
      "iwu": 5,
      "change": "changed",
      "field": "RingFreq",
      "old": 21,
      "new": 20,
      "old_line": 17,
      "new_line": null
    },
    {
      "item": "user",
      "slot": 0,
      "change": "changed",
      "field": "name",
      "old": "Front desk",
      "new": "Reception",
      "old_typed": "Front desk",
      "new_typed": null,
      "old_line": 22,
      "new_line": null
    },
    {
      "item": "user",
      "slot": 0,
      "change": "changed",
      "field": "local_number",
      "old": "209",
      "new": "201",
      "old_line": 22,
      "new_line": null
    },
    {
      "item": "user",
      "slot": 1,
      "change": "changed",
      "field": "ac",
      "old": "5679",
      "new": "5678",
      "old_line": 23,
      "new_line": null
    },
    {
      "item": "user",
      "slot": 3,
      "change": "removed",
      "old": {
        "slot": 3,
        "iwu": 3,
        "channel": 3,
        "lid": 27,
        "emc": 1,
        "psn": 1,
        "ipei": "00001 0000001 6",
        "ipei_packed": "0000100001",
        "ac": "",
        "name": "N{w",
        "local_number": "555",
        "standby_text": "",
        "presentation_text": ""
      },
      "typed": {
        "name": "Näw",
        "standby_text": "",
        "presentation_text": ""
      },
      "old_line": 25,
      "new_line": null
    },
    {
      "item": "user",
      "slot": 5,
      "change": "moved",
      "new_slot": 3,
      "ipei": "00077 1048575 8",
      "fields": [
        {
          "field": "name",
          "old": "Stores",
          "new": "Store",
          "old_typed": "Stores",
          "new_typed": null
        }
      ],
      "old_line": 27,
      "new_line": null
    },
    {
      "item": "user",
      "slot": 6,
      "change": "added",
      "new": {
        "slot": 6,
        "iwu": 4,
        "channel": 7,
        "lid": 39,
        "emc": 412,
        "psn": 876543,
        "ipei": "00412 0876543 3",
        "ipei_packed": "0019CD5FFF",
        "ac": "",
        "name": "Workshop",
        "local_number": "302",
        "standby_text": "Workshop",
        "presentation_text": "Workshop (ground floor)"
      },
      "typed": null,
      "old_line": 28,
      "new_line": null
    }
  ],
  "not_shown": {
    "records": 0,
    "ranges": 0,
    "range_bytes": 0
  }
}
)J"},
        DiffCase{"Typed", MakeTyped, "diff a.vem plan.dat",
                 "user 4 name: \"J. Sm\\xF6th\" -> \"J. Sm|th\" (typed \"J. Sm\\xF6th\") [plan.dat"
                 ":24]\n"
                 "plan.dat: converted with conversion table appdbvem.ini\n"
                 "summary: users 0 added, 0 removed, 0 moved, 1 changed; IWU sets 0 changed; excha"
                 "nge code unchanged; ringing mode unchanged\n"},
        DiffCase{"TypedJson", MakeTyped, "diff --format json plan.dat a.vem",
                 R"J({
  "a": {
    "file": "plan.dat",
    "kind": "data file",
    "table": "appdbvem.ini"
  },
  "b": {
    "file": "a.vem",
    "kind": "image",
    "table": null
  },
  "compared_as": "application database",
  "equal": false,
  "change_count": 1,
  "summary": {
    "users_added": 0,
    "users_removed": 0,
    "users_moved": 0,
    "users_changed": 1,
    "iwu_changed": 0,
    "exchange_code_changed": false,
    "ringing_mode_changed": false,
    "records_changed": null,
    "records_added": null,
    "records_removed": null,
    "ranges": 0,
    "range_bytes": 0
  },
  "changes": [
    {
      "item": "user",
      "slot": 4,
      "change": "changed",
      "field": "name",
      "old": "J. Sm|th",
      "new": "J. Smöth",
      "old_typed": "J. Smöth",
      "new_typed": null,
      "old_line": 24,
      "new_line": null
    }
  ],
  "not_shown": {
    "records": 0,
    "ranges": 0,
    "range_bytes": 0
  }
}
)J"},
        DiffCase{"DuplicatesMoved", MakeDuplicatesMoved, "diff a.vem b.vem",
                 "user 0 moved to slot 2: IPEI 01234 0123456 4\n"
                 "user 1 moved to slot 5: IPEI 01234 0123456 4\n"
                 "summary: users 0 added, 0 removed, 2 moved, 0 changed; IWU sets 0 changed; excha"
                 "nge code unchanged; ringing mode unchanged\n"},
        DiffCase{"DuplicateStays", MakeDuplicateStays, "diff a.vem b.vem",
                 "user 0 moved to slot 2: IPEI 01234 0123456 4\n"
                 "summary: users 0 added, 0 removed, 1 moved, 0 changed; IWU sets 0 changed; excha"
                 "nge code unchanged; ringing mode unchanged\n"}),
    [](const ::testing::TestParamInfo<DiffCase> &Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------- bounded output and memory

// The address space a run may take on Input bytes: the input, 64 MiB, and
// 16 MiB for the program itself (vemtool starts in about 6.5 MiB).
std::string MemoryLimit(std::uintmax_t Input) {
  return "prlimit --as=" + std::to_string(Input + 64 * MiB + 16 * MiB) + " " VEMTOOL_BIN " ";
}

std::uintmax_t FileSize(const std::string &Path) {
  return std::filesystem::file_size(std::filesystem::u8path(Path));
}

// Why the address space cannot be limited here; empty where it can.
std::string NoMemoryLimit() {
#ifdef VEMTOOL_SANITIZED
  return "AddressSanitizer reserves terabytes of address space; no address-space limit can be "
         "set under it";
#else
  if (portable::Windows)
    return "prlimit, which limits the address space, is a Linux program";
  return std::system("prlimit --as=33554432 true") == 0 ? "" : "prlimit does not run here";
#endif
}

// 16 MB of commas between two users, each an error of its own: check
// prints 20 of them and counts the rest, in text and in JSON, and diff only
// counts them; the summary and diff's message give the exact count. The
// comma of each line stands in a column of its own.
TEST_F(Vemtool, SixteenMegabytesOfCommas) {
  const std::string Why = NoMemoryLimit();
  if (!Why.empty())
    GTEST_SKIP() << Why;
  const long Commas = 16 * MiB;
  WriteText(At("plan.dat"),
            ExampleWith("User 2 :-\n", "User 2 :-\n" + std::string(Commas, ',') + "\n"));
  WriteBytes(At("a.vem"), ExampleImage());
  const std::string Limit = MemoryLimit(FileSize(At("plan.dat")) + FileSize(At("a.vem")));
  const std::vector<Result> R =
      RunAll({Limit + "check --no-source plan.dat", Limit + "check --format json plan.dat",
              Limit + "diff a.vem plan.dat"});

  EXPECT_EQ(R[0].status, 1);
  EXPECT_EQ(R[0].err, "");
  const std::vector<std::string> Out = Lines(R[0].out);
  ASSERT_EQ(Out.size(), 22u) << R[0].out.substr(0, 2000);
  for (std::size_t i = 0; i < 20; ++i)
    EXPECT_EQ(Out[i], "plan.dat:23:" + std::to_string(i + 1) +
                          ": error: user 3 : Invalid file format" + Hint);
  EXPECT_EQ(Out[20], "plan.dat: ... and 16777196 more errors like \"Invalid file format" +
                         CommaKind + "\" (--max-errors 0 shows all)");
  EXPECT_EQ(Out[21], "plan.dat: 16777216 errors, 0 warnings; conversion table (none)");

  EXPECT_EQ(R[1].status, 1);
  EXPECT_EQ(R[1].err, "");
  const nlohmann::ordered_json Doc = nlohmann::ordered_json::parse(R[1].out)["files"][0];
  EXPECT_EQ(Doc["errors"], Commas);
  ASSERT_EQ(Doc["diagnostics"].size(), 20u);
  EXPECT_EQ(Doc["diagnostics"][19]["column"], 20);
  ASSERT_EQ(Doc["not_shown"].size(), 1u);
  EXPECT_EQ(Doc["not_shown"][0]["kind"], "Invalid file format" + CommaKind);
  EXPECT_EQ(Doc["not_shown"][0]["count"], 16777196);

  EXPECT_EQ(R[2].status, 2);
  EXPECT_EQ(R[2].out, "");
  EXPECT_EQ(R[2].err, "vemtool: plan.dat: 16777216 errors; run 'vemtool check plan.dat'\n");
}

// A mistake after 16 million empty lines: its line is found without a table
// of where every line starts.
TEST_F(Vemtool, SixteenMillionShortLines) {
  const std::string Why = NoMemoryLimit();
  if (!Why.empty())
    GTEST_SKIP() << Why;
  std::string Text = ExampleWith(":2,0,65535", ":2,9,65535");
  Text.insert(Text.find("User 3 :"), std::string(16 * MiB, '\n'));
  WriteText(At("plan.dat"), Text);
  WriteBytes(At("a.vem"), ExampleImage());
  const std::string Limit = MemoryLimit(FileSize(At("plan.dat")) + FileSize(At("a.vem")));
  const std::vector<Result> R =
      RunAll({Limit + "check --no-source plan.dat", Limit + "check --format json plan.dat",
              Limit + "diff a.vem plan.dat"});
  EXPECT_EQ(R[0].status, 1);
  EXPECT_EQ(R[0].out, "plan.dat:16777240:11: error: user 4 : Invalid channel [invalid-channel]\n"
                      "plan.dat: 1 error, 0 warnings; conversion table (none)\n");
  EXPECT_EQ(R[0].err, "");
  EXPECT_EQ(R[1].status, 1);
  const nlohmann::ordered_json Doc = nlohmann::ordered_json::parse(R[1].out)["files"][0];
  ASSERT_EQ(Doc["diagnostics"].size(), 1u);
  EXPECT_EQ(Doc["diagnostics"][0]["line"], 16777240);
  EXPECT_EQ(Doc["diagnostics"][0]["column"], 11);
  EXPECT_EQ(R[2].status, 2);
  EXPECT_EQ(R[2].err, "vemtool: plan.dat: 1 error; run 'vemtool check plan.dat'\n");
}

// --max-errors 0 prints every diagnostic, as it is found: half a million
// of them, one a line, in the memory of a few.
TEST_F(Vemtool, NoLimitPrintsEveryDiagnosticAsItGoes) {
  const std::string Why = NoMemoryLimit();
  if (!Why.empty())
    GTEST_SKIP() << Why;
  const int Count = 512 * 1024;
  std::string Flood;
  for (int i = 0; i < Count; ++i)
    Flood += ",\n";
  WriteText(At("plan.dat"), ExampleWith("User 2 :-\n", "User 2 :-\n" + Flood));
  const Result r =
      Run(MemoryLimit(FileSize(At("plan.dat"))) + "check --no-source --max-errors 0 plan.dat");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), Count + 1);
  const std::string Printed = "\n" + r.out;
  for (const int Line : {23, 24 + Count / 2, 22 + Count})
    EXPECT_NE(Printed.find("\nplan.dat:" + std::to_string(Line) +
                           ":1: error: user 3 : Invalid file format" + Hint + "\n"),
              std::string::npos)
        << Line;
  const std::string Summary = "plan.dat: 524288 errors, 0 warnings; conversion table (none)\n";
  EXPECT_EQ(r.out.rfind(Summary), r.out.size() - Summary.size());
}

// Of each kind at most --max-errors diagnostics are printed (20 unless
// told), the rest counted in one line before the summary; other kinds
// are printed still, and the counts are exact.
TEST_F(Vemtool, MaxErrorsCapsEachKind) {
  std::string Text = ExampleWith(":2,0,65535", ":2,9,65535");
  Text.insert(Text.find("User 3 :"), std::string(25, ',') + "\n");
  WriteText(At("plan.dat"), Text);
  const struct {
    const char *Args;
    std::size_t Commas;
    const char *CountLine;
  } Cases[] = {
      {"", 20,
       "plan.dat: ... and 5 more errors like \"Invalid file format (a \",\" or \";\" in the text "
       "before the record: a label may hold neither)\" (--max-errors 0 shows all)"},
      {"--max-errors 24 ", 24,
       "plan.dat: ... and 1 more error like \"Invalid file format (a \",\" or \";\" in the text "
       "before the record: a label may hold neither)\" (--max-errors 0 shows all)"},
      {"--max-errors 0 ", 25, nullptr},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Args);
    Result r = Tool(std::string("check --no-source ") + Case.Args + "plan.dat");
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> Out = Lines(r.out);
    ASSERT_EQ(Out.size(), Case.Commas + (Case.CountLine ? 3 : 2)) << r.out;
    EXPECT_EQ(Out[Case.Commas - 1], "plan.dat:23:" + std::to_string(Case.Commas) +
                                        ": error: user 3 : Invalid file format" + Hint);
    EXPECT_EQ(Out[Case.Commas],
              "plan.dat:25:11: error: user 4 : Invalid channel [invalid-channel]");
    if (Case.CountLine) {
      EXPECT_EQ(Out[Case.Commas + 1], Case.CountLine);
    }
    EXPECT_EQ(Out.back(), "plan.dat: 26 errors, 0 warnings; conversion table (none)");

    const nlohmann::ordered_json Doc = nlohmann::ordered_json::parse(
        Tool(std::string("check --format json ") + Case.Args + "plan.dat").out)["files"][0];
    EXPECT_EQ(Doc["errors"], 26);
    EXPECT_EQ(Doc["diagnostics"].size(), Case.Commas + 1);
    EXPECT_EQ(Doc["not_shown"].size(), Case.CountLine ? 1u : 0u);
    if (Case.CountLine) {
      EXPECT_EQ(Doc["not_shown"][0]["count"], 25 - static_cast<int>(Case.Commas));
    }
  }
}

// Images of another layout differing in every other byte of 4 MB: diff
// lists 20 ranges and sums up the rest, within the inputs' size and 64
// MiB; --max-errors lists more, 0 all. Changed records are capped alike.
TEST_F(Vemtool, DiffSumsUpRangesBeyondTheLimit) {
  std::vector<std::pair<std::uint32_t, Bytes>> Zeros, Alternating, Moved;
  Bytes Every2nd(65535);
  for (std::size_t i = 1; i < Every2nd.size(); i += 2)
    Every2nd[i] = 1;
  for (std::uint32_t i = 0; i < 64; ++i) {
    Zeros.push_back({i << 16, Bytes(65535)});
    Alternating.push_back({i << 16, Every2nd});
    Moved.push_back({(i << 16) + 1, Bytes(65535)});
  }
  WriteBytes(At("a.vem"), MakeImage(Zeros));
  WriteBytes(At("b.vem"), MakeImage(Alternating));
  WriteBytes(At("c.vem"), MakeImage(Moved));
  const long Ranges = 64 * 32767;
  const std::string Limit = NoMemoryLimit().empty()
                                ? MemoryLimit(FileSize(At("a.vem")) + FileSize(At("b.vem")))
                                : VEMTOOL_BIN " ";

  Result r = Run(Limit + "diff a.vem b.vem");
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<std::string> Out = Lines(r.out);
  ASSERT_EQ(Out.size(), 22u) << r.out.substr(0, 2000);
  EXPECT_EQ(Out[19], "flash 0x00000027-0x00000027: bytes differ");
  EXPECT_EQ(Out[20], "... and 2097068 more differing ranges, 2097068 bytes");
  EXPECT_EQ(Out[21], "summary: records 0 changed, 0 added, 0 removed; 2097088 differing ranges "
                     "(2097088 bytes)");

  r = Run(Limit + "diff --format json --max-errors 3 a.vem b.vem");
  EXPECT_EQ(r.status, 1) << r.err;
  const nlohmann::ordered_json Doc = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(Doc["change_count"], Ranges);
  ASSERT_EQ(Doc["changes"].size(), 3u);
  EXPECT_EQ(Doc["changes"][2],
            nlohmann::ordered_json::parse(R"({"item": "range", "change": "differs",
      "start": 5, "end": 5})"));
  EXPECT_EQ(Doc["not_shown"], nlohmann::ordered_json::parse(R"({"records": 0, "ranges": 2097085,
      "range_bytes": 2097085})"));
  EXPECT_EQ(Doc["summary"],
            nlohmann::ordered_json::parse(R"({"users_added": null, "users_removed": null,
      "users_moved": null, "users_changed": null, "iwu_changed": null,
      "exchange_code_changed": null, "ringing_mode_changed": null, "records_changed": 0,
      "records_added": 0, "records_removed": 0, "ranges": 2097088, "range_bytes": 2097088})"));

  // 64 records each one address on: every one a change, and two ranges
  // that only one image covers for each gap.
  r = Tool("diff a.vem c.vem");
  Out = Lines(r.out);
  ASSERT_EQ(Out.size(), 43u) << r.out;
  EXPECT_EQ(Out[0], "record 1: 0x00000000-0x0000FFFE (65535 bytes) -> 0x00000001-0x0000FFFF "
                    "(65535 bytes)");
  EXPECT_EQ(Out[20], "... and 44 more record changes");
  EXPECT_EQ(Out[41], "... and 108 more differing ranges, 108 bytes");
  EXPECT_EQ(Out[42], "summary: records 64 changed, 0 added, 0 removed; 128 differing ranges "
                     "(128 bytes)");
  r = Tool("diff --max-errors 0 a.vem c.vem");
  EXPECT_EQ(Lines(r.out).size(), 64u + 128u + 1u);
  EXPECT_EQ(r.out.find("... and"), std::string::npos);
}

// However little memory there is, a run either ends as it ends with plenty
// or says "vemtool: out of memory" with status 1, leaving no file behind:
// never an abort, whatever it was building. Each command runs under limits
// rising in 16 KiB steps from the least at which vemtool starts until it
// completes.
TEST_F(Vemtool, RunningOutOfMemoryNeverAborts) {
  const std::string Why = NoMemoryLimit();
  if (!Why.empty())
    GTEST_SKIP() << Why;
  WriteBytes(At("a.vem"), ExampleImage());
  // Errors of several kinds, a note, and a stop that check reads past.
  std::string Text = ExampleWith("J. Smith,301", "J. Smith,20");
  Text.insert(Text.find("User 3 :"), std::string(300, ',') + "\n");
  WriteText(At("plan.dat"), Text);
  WriteText(At("b.dat"), ExampleWith("J. Smith,301", "J. Smyth,301"));
  auto Limited = [&](long Space, const std::string &Args) {
    return Run("prlimit --as=" + std::to_string(Space) + " " VEMTOOL_BIN " " + Args);
  };
  long Low = 0, High = 64 * MiB; // vemtool does not start under Low, does under High
  while (High - Low > 16 * 1024) {
    const long Middle = (Low + High) / 2;
    (Limited(Middle, "--version").status == 0 ? High : Low) = Middle;
  }
  const struct {
    const char *Args;
    int Status;
  } Cases[] = {
      {"check --format json plan.dat", 1},
      {"check plan.dat", 1},
      {"diff --format json a.vem b.dat", 1},
      {"diff a.vem plan.dat", 2},
      {"dump --format json a.vem", 0},
      {"dump --format csv a.vem", 0},
      {"info a.vem", 0},
      {"export --format ihex a.vem -o a.hex", 0},
      {"decompile a.vem -o a.dat", 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Args);
    const std::set<std::string> Before = Files();
    int Failed = 0;
    for (long Limit = High;; Limit += 16 * 1024) {
      const Result r = Limited(Limit, Case.Args);
      if (r.err != "vemtool: out of memory\n") {
        EXPECT_EQ(r.status, Case.Status) << Limit << ": " << r.err;
        break;
      }
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(Files(), Before);
      ASSERT_LT(++Failed, 200) << "does not complete under " << Limit;
    }
  }
}

} // namespace
