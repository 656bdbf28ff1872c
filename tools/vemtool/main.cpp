// vemtool: inspects, exports and decompiles the flash images of appdbvem.
// Exit status: 0 success, 1 a damaged or unsuitable image or a failed
// write, 2 a usage error.
#include "vemtool.h"

#include <cstdio>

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

// The result appears under Path whole or not at all (output.cpp).
bool WriteOutput(const std::string &Data, const std::string &Path) {
  return WriteResult(Data, Path);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2)
    return UsageError("no command given");
  std::string Command = argv[1];
  if (Command == "check") {
    std::string Out;
    bool Json = argc > 3 && std::string(argv[3]) == "json";
    int Status = CheckCommand(argc > 2 ? argv[2] : "", Json, Out);
    return WriteOutput(Out, "") ? Status : 1;
  }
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

  if (HasOutput && Output != "-" && SameFile(Image, Output)) {
    Diagnose(Output + ": is the input image; the result would destroy it");
    return 2;
  }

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
