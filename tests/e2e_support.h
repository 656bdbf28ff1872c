// The tests' one way of running the built programs: in a fresh temporary
// directory, directly or through the shell, capturing what they print, their
// exit status and the files they leave.
#ifndef E2E_SUPPORT_H
#define E2E_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <cstdlib>

#include "portable.h"

namespace e2e {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A directory of its own for each case, removed afterwards.
struct TempDir {
  fs::path path;
  TempDir() : path(fs::u8path(portable::MakeTempDir("appdbvem-"))) {}
  ~TempDir() {
    std::error_code Ignored;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, Ignored);
    fs::remove_all(path, Ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  // Names are UTF-8 on every system.
  fs::path operator/(const std::string &Name) const { return path / fs::u8path(Name); }

  void Write(const std::string &Name, const std::string &Content) const {
    fs::create_directories((*this / Name).parent_path());
    std::ofstream Out(*this / Name, std::ios::binary);
    Out << Content;
  }
  bool Has(const std::string &Name) const { return fs::exists(fs::symlink_status(*this / Name)); }
  // The names in the directory itself, hidden ones included.
  std::vector<std::string> Names() const {
    std::vector<std::string> Out;
    for (const auto &Entry : fs::directory_iterator(path))
      Out.push_back(Entry.path().filename().u8string());
    std::sort(Out.begin(), Out.end());
    return Out;
  }
  std::string Read(const std::string &Name) const {
    std::ifstream In(*this / Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }
  Bytes ReadBytes(const std::string &Name) const {
    std::string Text = Read(Name);
    return Bytes(Text.begin(), Text.end());
  }
};

// What a run left: its status and output, and its standard error where the
// run captured it.
struct Result {
  int status = -1;                // exit status, or 128 + signal
  std::string out;                // everything written to stdout
  std::string err;                // everything written to stderr, where captured
  std::vector<std::string> lines; // stdout split at its line ends (CR LF or LF)
  bool crlf = true;               // every line feed is preceded by a carriage return
  long peakKiB = 0; // the largest resident set; 0 where the system does not tell (wine)
};

// Fills in what a run printed, split into lines, and its standard error; a
// sanitizer's report would otherwise pass for an ordinary exit 1.
inline Result Finished(const portable::Ended &Ended, std::string Err) {
  Result R;
  R.status = Ended.Status;
  R.out = Ended.Out;
  R.err = std::move(Err);
  R.peakKiB = Ended.PeakKiB;
  EXPECT_EQ(R.err.find("Sanitizer"), std::string::npos) << R.err;
  EXPECT_EQ(R.err.find("runtime error"), std::string::npos) << R.err;
  std::size_t Start = 0, End;
  while ((End = R.out.find('\n', Start)) != std::string::npos) {
    if (End == Start || R.out[End - 1] != '\r')
      R.crlf = false;
    std::size_t Length = End - Start;
    if (Length > 0 && R.out[End - 1] == '\r')
      --Length;
    R.lines.push_back(R.out.substr(Start, Length));
    Start = End + 1;
  }
  if (Start < R.out.size()) { // text after the last line end
    R.crlf = false;
    R.lines.push_back(R.out.substr(Start));
  }
  return R;
}

// Options for a run: extra limits and conditions set in the child before exec.
struct RunOptions {
  long long fileSizeLimit = -1;       // RLIMIT_FSIZE in bytes
  std::string subdir;                 // run there instead of the directory itself
  bool sigxfszDefault = false;        // with the limit: SIGXFSZ kills, as it does by default
  bool unprivileged = false;          // when root, run as the user "nobody" (65534)
  std::string program = APPDBVEM_BIN; // the executable to run
  std::string stdinFile;              // standard input comes from there, in the directory
  std::string stderrFile;             // standard error goes there, in the directory
};

// A program started in the background.
struct Running {
  portable::Program program;
  fs::path stderrFile; // empty: standard error is the test's own
};

inline Running StartConverter(const TempDir &Dir, const std::vector<std::string> &Args,
                              RunOptions Options = {}) {
  portable::StartOptions Start;
  Start.Dir = (Dir.path / Options.subdir).u8string();
  Start.StdinFile = Options.stdinFile.empty() ? "" : (Dir / Options.stdinFile).u8string();
  Start.StderrFile = Options.stderrFile.empty() ? "" : (Dir / Options.stderrFile).u8string();
  Start.FileSizeLimit = Options.fileSizeLimit;
  Start.SigxfszDefault = Options.sigxfszDefault;
  Start.Unprivileged = Options.unprivileged;
  Running Run;
  Run.program = portable::StartProgram(Options.program, Args, Start);
  if (!Options.stderrFile.empty())
    Run.stderrFile = Dir / Options.stderrFile;
  return Run;
}

// Collects the output and the status of a program started in the
// background. One that has not ended after TimeoutSeconds is killed, and
// its status is then 128 + SIGKILL.
inline Result FinishConverter(Running Run, int TimeoutSeconds = 60) {
  const portable::Ended Ended = portable::FinishProgram(Run.program, TimeoutSeconds);
  std::string Err;
  if (!Run.stderrFile.empty()) {
    std::ifstream In(Run.stderrFile, std::ios::binary);
    Err.assign(std::istreambuf_iterator<char>(In), {});
  }
  return Finished(Ended, std::move(Err));
}

inline Result RunConverter(const TempDir &Dir, const std::vector<std::string> &Args,
                           RunOptions Options = {}) {
  return FinishConverter(StartConverter(Dir, Args, std::move(Options)));
}

// vemtool with the arguments Args in Dir, its standard error in the file
// "stderr" there.
inline Result RunVemtool(const TempDir &Dir, const std::vector<std::string> &Args,
                         RunOptions Options = {}) {
  Options.program = VEMTOOL_BIN;
  if (Options.stderrFile.empty())
    Options.stderrFile = "stderr";
  return RunConverter(Dir, Args, std::move(Options));
}

// Runs Command, a program and its arguments separated by blanks, in WorkDir
// (through the shell on POSIX, so that it may set variables or start with a
// program such as prlimit); its standard output and error go to the files
// OutFile and ErrFile, which are read back where they are regular files (not
// /dev/full or /dev/null).
inline Result RunCommand(const fs::path &WorkDir, const std::string &Command,
                         const fs::path &OutFile, const fs::path &ErrFile) {
  portable::Ended Ended =
      portable::RunCommandLine(WorkDir.u8string(), Command, OutFile.u8string(), ErrFile.u8string());
  auto Slurp = [](const fs::path &Path) {
    std::error_code Failed;
    if (!fs::is_regular_file(Path, Failed))
      return std::string();
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  };
  Ended.Out = Slurp(OutFile);
  return Finished(Ended, Slurp(ErrFile));
}

// A case's description as a test name: letters and digits kept, every run of
// other characters one "_", cut after a whole word at about 48 characters,
// so that a ctest line stays readable. Cases of one table must differ there.
inline std::string ShortName(const std::string &Description) {
  std::string Name;
  for (char c : Description) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      Name += c;
    else if (!Name.empty() && Name.back() != '_')
      Name += '_';
  }
  while (!Name.empty() && Name.back() == '_')
    Name.pop_back();
  const std::size_t Room = 48;
  if (Name.size() > Room) {
    std::size_t Cut = Name.rfind('_', Room);
    Name.resize(Cut == std::string::npos || Cut == 0 ? Room : Cut);
  }
  return Name;
}

constexpr std::size_t BannerLines = 5;

// The lines after " *** Input data file name: ...": what the data file made
// the converter say. Empty when that line is missing.
inline std::vector<std::string> Report(const Result &R) {
  for (std::size_t i = 0; i < R.lines.size(); ++i)
    if (R.lines[i].rfind(" *** Input data file name: ", 0) == 0)
      return std::vector<std::string>(R.lines.begin() + static_cast<long>(i) + 1, R.lines.end());
  return {};
}

// Splits expected output written one line per "\n".
inline std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Out;
  std::istringstream In(Text);
  std::string Line;
  while (std::getline(In, Line))
    Out.push_back(Line);
  return Out;
}

// ---------------------------------------------------------------- data file pieces

inline std::string
IwuRecord(int Card, const std::string &Values = "0A, 00, 1F, 28, 01, 3C, 50, 64, 00, 01,") {
  return "IWU " + std::to_string(Card) + " :" + std::to_string(Card) + ", " + Values + "\n";
}

inline std::string IwuRecords() {
  std::string Out;
  for (int Card = 0; Card < 8; ++Card)
    Out += IwuRecord(Card);
  return Out;
}

// Exchange code, ringing mode and the eight IWU records.
inline std::string Head(const std::string &Exch = "9", const std::string &Ring = "1") {
  return "Test database\nExchange code :" + Exch + ",\nRinging mode :" + Ring + ",\n" +
         IwuRecords();
}

// A complete data file with the given user lines (each "User n :" + text).
inline std::string DataFile(const std::vector<std::string> &Users, const std::string &Exch = "9") {
  std::string Out = Head(Exch);
  for (std::size_t i = 0; i < Users.size(); ++i)
    Out += "User " + std::to_string(i) + " :" + Users[i] + "\n";
  return Out + ";\n";
}

// The check character printed after an IPEI on a handset label: the twelve
// digits of EMC and PSN weighted 1 to 12 from the left, summed modulo 11,
// with 10 written "*".
inline char LabelCheck(unsigned Emc, unsigned Psn) {
  char Digits[16];
  std::snprintf(Digits, sizeof Digits, "%05u%07u", Emc, Psn);
  unsigned Sum = 0;
  for (unsigned i = 0; i < 12; ++i)
    Sum += (i + 1) * static_cast<unsigned>(Digits[i] - '0');
  return Sum % 11 == 10 ? '*' : static_cast<char>('0' + Sum % 11);
}

// A valid user record with a distinct IPEI and local number per index.
inline std::string UserLine(int Index) {
  char Buffer[128];
  const unsigned Psn = 100000U + static_cast<unsigned>(Index);
  std::snprintf(Buffer, sizeof Buffer, "%d,%d,01234 %07u %c,,User %d,%d,,,", Index / 8, Index % 8,
                Psn, LabelCheck(1234, Psn), Index, 300 + Index);
  return Buffer;
}

// ---------------------------------------------------------------- image layout

// File offset of each record's header, and its data size, in file order.
struct ImageRecord {
  std::size_t offset;
  std::size_t size;
};
constexpr ImageRecord ImageRecords[12] = {
    {2, 64},      {73, 320}, {400, 256}, {663, 640}, {1310, 384},  {1701, 640},
    {2348, 2048}, {4403, 2}, {4412, 80}, {4499, 1},  {4507, 1408}, {5922, 512},
};
enum {
  RecLID,
  RecIPEI,
  RecAC,
  RecName,
  RecLocalNo,
  RecStbTxt,
  RecPresTxt,
  RecExchCode,
  RecIWU,
  RecRingMode,
  RecFill1,
  RecFill2
};

// Header and data of record k, exactly as in the file.
inline Bytes RecordBytes(const Bytes &Image, int k) {
  const ImageRecord &R = ImageRecords[k];
  if (Image.size() < R.offset + 7 + R.size)
    return {};
  return Bytes(Image.begin() + static_cast<long>(R.offset),
               Image.begin() + static_cast<long>(R.offset + 7 + R.size));
}

// Data bytes of slot Slot of a user table record, SlotSize bytes each.
inline Bytes SlotBytes(const Bytes &Image, int k, int Slot, std::size_t SlotSize) {
  Bytes Record = RecordBytes(Image, k);
  std::size_t Begin = 7 + static_cast<std::size_t>(Slot) * SlotSize;
  if (Record.size() < Begin + SlotSize)
    return {};
  return Bytes(Record.begin() + static_cast<long>(Begin),
               Record.begin() + static_cast<long>(Begin + SlotSize));
}

inline Bytes Hex(const std::string &Text) {
  Bytes Out;
  std::istringstream In(Text);
  std::string Byte;
  while (In >> Byte)
    Out.push_back(static_cast<std::uint8_t>(std::stoul(Byte, nullptr, 16)));
  return Out;
}

inline Bytes Repeat(std::uint8_t Byte, std::size_t Count) { return Bytes(Count, Byte); }

inline Bytes Concat(Bytes A, const Bytes &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

} // namespace e2e

#endif
