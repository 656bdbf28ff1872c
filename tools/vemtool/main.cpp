// vemtool: inspects, exports and decompiles the flash images of appdbvem.
// Exit status: 0 success, 1 a damaged or unsuitable image or a failed
// write, 2 a usage error.
#include "vemtool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VEMTOOL_VERSION
#define VEMTOOL_VERSION "unknown"
#endif

namespace {

const char Usage[] = "usage: vemtool info IMAGE\n"
                     "       vemtool dump IMAGE\n"
                     "       vemtool export --format ihex|srec|bin IMAGE [-o OUT]\n"
                     "       vemtool decompile IMAGE [-o OUT.dat]\n"
                     "       vemtool --help | --version\n";

const char Help[] = "\n"
                    "Reads a flash image (.vem) written by appdbvem.\n"
                    "\n"
                    "  info       check the image and describe its records and flash map\n"
                    "  dump       decode the application database: settings, IWU sets, users\n"
                    "  export     write the flash contents as Intel HEX, Motorola S-records or a\n"
                    "             raw binary of the covered range (0xFF in the gaps)\n"
                    "  decompile  write a data file from which appdbvem makes the same image\n"
                    "\n"
                    "Results go to standard output, or to OUT with -o; diagnostics to standard\n"
                    "error. Exit status: 0 success, 1 damaged or unsuitable image or failed\n"
                    "write, 2 usage error.\n";

int UsageError(const char *Why) {
  std::fprintf(stderr, "vemtool: %s\n%s", Why, Usage);
  return 2;
}

// Writes all of Data to fd; false on any failure.
bool WriteAll(int Fd, const std::string &Data) {
  std::size_t Done = 0;
  while (Done < Data.size()) {
    ssize_t Wrote = write(Fd, Data.data() + Done, Data.size() - Done);
    if (Wrote < 0 && errno == EINTR)
      continue;
    if (Wrote <= 0)
      return false;
    Done += static_cast<std::size_t>(Wrote);
  }
  return true;
}

// The result appears under Path whole or not at all: it is written to a
// temporary file in the same directory and renamed over Path.
bool WriteOutput(const std::string &Data, const std::string &Path) {
  if (Path.empty()) {
    if (std::fwrite(Data.data(), 1, Data.size(), stdout) != Data.size() ||
        std::fflush(stdout) != 0) {
      Diagnose("cannot write to standard output");
      return false;
    }
    return true;
  }
  std::string::size_type Slash = Path.find_last_of('/');
  std::string Dir = Slash == std::string::npos ? "." : Path.substr(0, Slash + 1);
  std::string Base = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  std::string Temp = Dir + (Dir.back() == '/' ? "" : "/") + "." + Base + ".XXXXXX";
  std::vector<char> Name(Temp.begin(), Temp.end());
  Name.push_back('\0');
  int Fd = mkstemp(Name.data());
  if (Fd < 0) {
    Diagnose(Path + ": cannot create: " + std::strerror(errno));
    return false;
  }
  // mkstemp makes the file private; give it the mode any new file gets.
  mode_t Mask = umask(0);
  umask(Mask);
  bool Ok = fchmod(Fd, 0666 & ~Mask) == 0 && WriteAll(Fd, Data);
  int Error = errno;
  if (close(Fd) != 0 && Ok) {
    Ok = false;
    Error = errno;
  }
  if (Ok && rename(Name.data(), Path.c_str()) != 0) {
    Ok = false;
    Error = errno;
  }
  if (!Ok) {
    unlink(Name.data());
    Diagnose(Path + ": cannot write: " + std::strerror(Error));
  }
  return Ok;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2)
    return UsageError("no command given");
  std::string Command = argv[1];
  std::string Image, Output, Kind;
  bool HasOutput = false;
  for (int i = 1; i < argc; ++i) {
    std::string Arg = argv[i];
    if (Arg == "--help" || Arg == "-h") {
      std::printf("%s%s", Usage, Help);
      return 0;
    }
    if (Arg == "--version") {
      std::printf("vemtool %s\n", VEMTOOL_VERSION);
      return 0;
    }
  }
  for (int i = 2; i < argc; ++i) {
    std::string Arg = argv[i];
    auto Value = [&](std::string &Into) {
      if (i + 1 >= argc)
        return false;
      Into = argv[++i];
      return true;
    };
    if (Arg == "-o" || Arg == "--output") {
      if (!Value(Output))
        return UsageError("-o needs a file name");
      HasOutput = true;
    } else if (Arg.compare(0, 9, "--output=") == 0) {
      Output = Arg.substr(9);
      HasOutput = true;
    } else if (Arg == "--format") {
      if (!Value(Kind))
        return UsageError("--format needs ihex, srec or bin");
    } else if (Arg.compare(0, 9, "--format=") == 0) {
      Kind = Arg.substr(9);
    } else if (Arg.size() > 1 && Arg[0] == '-') {
      return UsageError(("unknown option " + Arg).c_str());
    } else if (Image.empty()) {
      Image = Arg;
    } else {
      return UsageError("more than one image given");
    }
  }

  bool Exports = Command == "export", Decompiles = Command == "decompile";
  if (!Exports && !Decompiles && Command != "info" && Command != "dump")
    return UsageError(("unknown command " + Command).c_str());
  if (Image.empty())
    return UsageError("no image given");
  if (HasOutput && (!Exports && !Decompiles))
    return UsageError("-o is only for export and decompile");
  if (HasOutput && Output.empty())
    return UsageError("-o needs a file name");
  if (Exports && Kind != "ihex" && Kind != "srec" && Kind != "bin")
    return UsageError("export needs --format ihex, srec or bin");
  if (!Exports && !Kind.empty())
    return UsageError("--format is only for export");

  VemImage Loaded;
  if (!LoadImage(Image.c_str(), Loaded)) {
    ReportProblems(Loaded);
    return 1;
  }
  std::string Out;
  int Status;
  if (Command == "info")
    Status = InfoCommand(Loaded, Out);
  else if (Command == "dump")
    Status = DumpCommand(Loaded, Out);
  else if (Exports)
    Status = ExportCommand(Loaded, Kind, Out);
  else
    Status = DecompileCommand(Loaded, Out);

  // info describes a damaged image too; the others give no result then.
  if (Status != 0 && Command != "info")
    return Status;
  if (!WriteOutput(Out, Output))
    return 1;
  return Status;
}
