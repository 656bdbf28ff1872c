// vemtool: inspects, exports and decompiles the flash images of appdbvem.
// Exit status: 0 success, 1 a damaged or unsuitable image or a failed
// write, 2 a usage error.
#include "vemtool.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VEMTOOL_VERSION
#define VEMTOOL_VERSION "unknown"
#endif

namespace {

enum { StatusFailed = 1, StatusUsage = 2 };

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

// The commands, with the usage line that help and usage errors show.
struct CommandText {
  const char *Name, *Usage, *Summary;
  bool Writes; // takes -o
};
const CommandText Commands[] = {
    {"info", "vemtool info IMAGE", "check the image, describe its records and flash map", false},
    {"dump", "vemtool dump IMAGE", "decode the settings, IWU sets and users", false},
    {"export", "vemtool export --format ihex|srec|bin IMAGE [-o OUT]",
     "write the flash contents as Intel HEX, S-records or binary", true},
    {"decompile", "vemtool decompile IMAGE [-o OUT.dat]",
     "write a data file that appdbvem turns into the image", true},
};
const char WrittenText[] =
    "The result goes to standard output, or with -o to OUT, which is written under\n"
    "a temporary name and renamed: it appears whole or not at all. \"-o -\" is\n"
    "standard output.\n";
const char StatusText[] = "Diagnostics go to standard error. Exit status: 0 success, 1 damaged or\n"
                          "unsuitable image or failed write, 2 usage error.\n";
const char TopUsage[] = "vemtool --help | --version";
const char *const Formats[] = {"ihex", "srec", "bin"};

// The usage of one command, or of all of them for an empty name.
std::string UsageText(const std::string &Command) {
  std::string Out;
  const char *Lead = "usage: ";
  for (const CommandText &Text : Commands)
    if (Command.empty() || Command == Text.Name) {
      Out += Lead + std::string(Text.Usage) + "\n";
      Lead = "       ";
    }
  if (Command.empty())
    Out += Lead + std::string(TopUsage) + "\n";
  return Out;
}

// CLI11's help, led by the usage lines above in place of its generated one.
class HelpFormatter : public CLI::Formatter {
public:
  HelpFormatter() {
    column_width(26);
    label("Positionals", "Arguments");
  }
  std::string make_usage(const CLI::App *App, std::string /*Name*/) const override {
    return UsageText(App->get_parent() ? App->get_name() : std::string());
  }
  std::string make_help(const CLI::App *App, std::string Name,
                        CLI::AppFormatMode Mode) const override {
    std::string Help = make_usage(App, std::move(Name)) + "\n" + make_description(App) +
                       make_positionals(App) + make_groups(App, Mode) +
                       make_subcommands(App, Mode) + "\n" + make_footer(App);
    // CLI11 ends some parts with a blank line of their own.
    for (std::size_t At; (At = Help.find("\n\n\n")) != std::string::npos;)
      Help.erase(At, 1);
    return Help;
  }
};

// A usage error found while the command line is read; Command is the
// command whose usage goes with it (empty: all of them).
struct UsageFault {
  std::string Why, Command;
};

// An option that is valid only elsewhere on the command line: it is
// accepted (with or without a value) and reported as soon as it is met, so
// the message names the real problem, not a consequence of it.
void Misplaced(CLI::App &App, const std::string &Names, const std::string &Why,
               const std::string &Command) {
  App.add_option_function<std::string>(Names,
                                       [Why, Command](const std::string &) {
                                         throw UsageFault{Why, Command};
                                       })
      ->expected(0, 1)
      ->trigger_on_parse()
      ->group("");
}

int UsageError(const std::string &Why, const std::string &Command) {
  std::string Help = Command.empty() ? "vemtool --help" : "vemtool " + Command + " --help";
  std::fprintf(stderr, "vemtool: %s\n%sRun '%s' for more.\n", Why.c_str(),
               UsageText(Command).c_str(), Help.c_str());
  return StatusUsage;
}

// What a command line asks for, once it is known to be well-formed.
struct Request {
  std::string Command, Image, Output, Kind;
  std::vector<std::string> Surplus; // positional arguments after the image
};

int Run(const Request &Job) {
  VemImage Loaded;
  if (!LoadImage(Job.Image.c_str(), Loaded)) {
    ReportProblems(Loaded);
    return StatusFailed;
  }
  std::string Out;
  int Status;
  if (Job.Command == "info")
    Status = InfoCommand(Loaded, Out);
  else if (Job.Command == "dump")
    Status = DumpCommand(Loaded, Out);
  else if (Job.Command == "export")
    Status = ExportCommand(Loaded, Job.Kind, Out);
  else
    Status = DecompileCommand(Loaded, Out);

  // info describes a damaged image too; the others give no result then.
  if (Status != 0 && Job.Command != "info")
    return Status;
  // "-o -" is standard output, as no -o is.
  if (!WriteOutput(Out, Job.Output == "-" ? std::string() : Job.Output))
    return StatusFailed;
  return Status;
}

// The command line as a Request; the result is the exit status when there
// is nothing more to do (help, version, a usage error), otherwise -1.
int ParseCommandLine(int argc, char **argv, Request &Job) {
  CLI::App App("Reads a flash image (.vem) written by appdbvem.", "vemtool");
  App.formatter(std::make_shared<HelpFormatter>());
  App.set_help_flag("-h,--help", "print this help and exit");
  App.set_version_flag("--version", "vemtool " VEMTOOL_VERSION, "print the version and exit");
  App.require_subcommand(0, 1);
  App.allow_extras();
  App.footer("Results go to standard output, or to OUT with -o; diagnostics to standard\n"
             "error. Exit status: 0 success, 1 damaged or unsuitable image or failed write,\n"
             "2 usage error. Run 'vemtool COMMAND --help' for the options of a command.");
  Misplaced(App, "-o,--output", "-o belongs after the command (export or decompile)", "");
  Misplaced(App, "--format", "--format belongs after the command (export)", "export");

  for (const CommandText &Text : Commands) {
    const std::string Name = Text.Name;
    CLI::App *Sub = App.add_subcommand(Name, Text.Summary);
    Sub->group("Commands");
    Sub->set_help_flag("-h,--help", "print this help and exit");
    Sub->allow_extras();
    Sub->footer(std::string(Text.Writes ? WrittenText : "") + StatusText +
                "\"--\" ends the options: vemtool " + Name + " -- -odd-name.vem");
    Sub->add_option("IMAGE", Job.Image, "the flash image to read")->type_name("");
    // Takes what follows the image, so that "--" after it stays with the
    // command and a second image is reported as such.
    Sub->add_option("SURPLUS", Job.Surplus)->group("");
    if (Text.Writes) {
      Sub->add_option("-o,--output", Job.Output, "write the result to OUT (\"-\": standard output)")
          ->type_name("OUT")
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    } else {
      Misplaced(*Sub, "-o,--output", "-o is only for export and decompile", Name);
    }
    if (Name == "export") {
      Sub->add_option("--format", Job.Kind,
                      "ihex: Intel HEX; srec: Motorola S-records; bin: the\n"
                      "raw bytes of the covered range, 0xFF in the gaps")
          ->type_name("ihex|srec|bin")
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->check(CLI::Validator(
              [](const std::string &Value) {
                for (const char *Format : Formats)
                  if (Value == Format)
                    return std::string();
                return "\"" + Value + "\" is not one of ihex, srec, bin";
              },
              "", "format"));
    } else {
      Misplaced(*Sub, "--format", "--format is only for export", Name);
    }
    Misplaced(*Sub, "--version", "--version stands alone: vemtool --version", Name);
  }

  try {
    App.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    return WriteOutput(App.help(), "") ? 0 : StatusFailed;
  } catch (const CLI::CallForVersion &) {
    return WriteOutput("vemtool " VEMTOOL_VERSION "\n", "") ? 0 : StatusFailed;
  } catch (const UsageFault &Fault) {
    return UsageError(Fault.Why, Fault.Command);
  } catch (const CLI::ParseError &Error) {
    std::vector<CLI::App *> Subs = App.get_subcommands();
    std::string Command = Subs.empty() ? std::string() : Subs[0]->get_name();
    // CLI11 names an option that lacks its value as "--name: ... missing".
    std::string Why = Error.what();
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&Error) && Why.size() > 7 &&
        Why.compare(Why.size() - 7, 7, "missing") == 0) {
      if (Why.rfind("--output:", 0) == 0)
        Why = "-o needs a file name (\"-\" for standard output)";
      else if (Why.rfind("--format:", 0) == 0)
        Why = "--format needs a value: ihex, srec or bin";
    }
    return UsageError(Why, Command);
  }

  std::vector<CLI::App *> Subs = App.get_subcommands();
  std::vector<std::string> Extra = App.remaining();
  if (Subs.empty()) {
    if (Extra.empty())
      return UsageError("no command given", "");
    const std::string &First = Extra.front();
    if (First == "--")
      return UsageError("\"--\" belongs after the command: vemtool info -- IMAGE", "");
    return UsageError((First[0] == '-' ? "unknown option " : "unknown command ") + First, "");
  }
  // Left over before the command: CLI11 passes everything after it on to
  // the command.
  if (!Extra.empty())
    return UsageError(
        (Extra.front()[0] == '-' ? "unknown option " : "unknown command ") + Extra.front(), "");
  CLI::App &Sub = *Subs[0];
  Job.Command = Sub.get_name();
  for (const std::string &Arg : Sub.remaining())
    if (Arg != "--") // CLI11 keeps a "--" that came before the image
      return UsageError("unknown option " + Arg, Job.Command);
  if (Job.Image.empty())
    return UsageError("no image given", Job.Command);
  if (!Job.Surplus.empty())
    return UsageError("more than one image given", Job.Command);
  const CLI::Option *Output = Sub.get_option_no_throw("--output");
  if (Output && Output->count() > 0 && Job.Output.empty())
    return UsageError("-o needs a file name (\"-\" for standard output)", Job.Command);
  if (Job.Command == "export" && Job.Kind.empty())
    return UsageError("export needs --format ihex, srec or bin", Job.Command);
  return -1;
}

} // namespace

int main(int argc, char **argv) {
  try {
    Request Job;
    int Status = ParseCommandLine(argc, argv, Job);
    return Status >= 0 ? Status : Run(Job);
  } catch (const std::bad_alloc &) {
    std::fputs("vemtool: out of memory\n", stderr);
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "vemtool: internal error: %s\n", Error.what());
  }
  return StatusFailed;
}
