// vemtool: inspects, exports, decompiles and compares the flash images of
// appdbvem, and checks its data files. Exit status: 0 success, 1 a damaged
// or unsuitable image or a failed write, 2 a usage error; diff: 0 equal, 1
// different, 2 trouble.
#include "vemtool.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#ifndef VEMTOOL_VERSION
#define VEMTOOL_VERSION "unknown"
#endif

namespace {

enum { StatusFailed = 1, StatusUsage = 2 };

// The result appears under Path whole or not at all (output.cpp).
bool WriteOutput(const std::string &Data, const std::string &Path) {
  return WriteResult(Data, Path);
}

// The commands, with the usage line that help and usage errors show.
struct CommandText {
  const char *Name, *Usage, *Summary;
  const char *Operand, *OperandHelp; // the file it reads
  bool OperandRequired;
  const char *Second, *SecondHelp; // a second file it reads (required); null: none
  bool Writes;                     // takes -o
  bool Quiet;                      // takes -q
  const char *Formats;             // the values of --format, the first the default; null: none
  const char *FormatHelp;
  const char *Status; // its exit status, where it is not the common one
};
const CommandText Commands[] = {
    {"info", "vemtool info IMAGE", "check the image, describe its records and flash map", "IMAGE",
     "the flash image to read", true, nullptr, nullptr, false, false, nullptr, nullptr, nullptr},
    {"dump", "vemtool dump IMAGE [--format text|json|csv]",
     "decode the settings, IWU sets and users", "IMAGE", "the flash image to read", true, nullptr,
     nullptr, false, false, "text|json|csv",
     "text: tables; json: one document of the whole\n"
     "database; csv: one row a used user slot",
     nullptr},
    {"export", "vemtool export --format ihex|srec|bin IMAGE [-o OUT]",
     "write the flash contents as Intel HEX, S-records or binary", "IMAGE",
     "the flash image to read", true, nullptr, nullptr, true, false, "ihex|srec|bin",
     "ihex: Intel HEX; srec: Motorola S-records; bin: the\n"
     "raw bytes of the covered range, 0xFF in the gaps",
     nullptr},
    {"decompile", "vemtool decompile IMAGE [-o OUT.dat]",
     "write a data file that appdbvem turns into the image", "IMAGE", "the flash image to read",
     true, nullptr, nullptr, true, false, nullptr, nullptr, nullptr},
    {"check",
     "vemtool check [DATAFILE...] [--format text|json] [--max-errors N] [--werror]\n"
     "                     [--column-unit byte|char] [--no-source]",
     "find every mistake in a data file, with its line and column", "DATAFILE",
     "the data files, each named as appdbvem names it\n(default @DATA@; \"-\": standard input)",
     false, nullptr, nullptr, false, false, "text|json",
     "text: one line a diagnostic, as compilers print them;\njson: one document",
     "Writes and deletes nothing. Exit status: 0 appdbvem would write the image\n"
     "(warnings allowed), 1 it would not, 2 the file cannot be read or a usage error.\n"},
    {"diff", "vemtool diff A B [--format text|json] [--max-errors N] [-q]",
     "compare two images or data files in the database's terms", "A",
     "an image, or a data file (converted in memory with\n"
     "the @TABLE@ of the current directory)",
     true, "B", "the image or data file to compare A with", false, true, "text|json",
     "text: one line a change; json: one document",
     "Exit status: 0 equal, 1 different, 2 trouble (a file that cannot be read, a\n"
     "damaged image, a data file with errors, a usage error).\n"},
    {"lsp", "vemtool lsp",
     "serve editors: a language server for data files on standard input and output", nullptr,
     nullptr, false, nullptr, nullptr, false, false, nullptr, nullptr,
     "Speaks the Language Server Protocol (JSON-RPC with Content-Length headers) on\n"
     "standard input and output, for data files and @TABLE@; log lines go to\n"
     "standard error. Exit status: 0 after shutdown (then exit or the end of the\n"
     "input), 1 when exit or the end of the input comes without shutdown, 2 a usage\n"
     "error.\n"},
};
const char WrittenText[] =
    "The result goes to standard output, or with -o to OUT, which is written under\n"
    "a temporary name, synced and renamed: it appears whole or not at all. \"-o -\"\n"
    "is standard output.\n";
const char StatusText[] = "Diagnostics go to standard error. Exit status: 0 success, 1 damaged or\n"
                          "unsuitable image or failed write, 2 usage error.\n";
const char TopUsage[] = "vemtool --help | --version";

// A help text with the converter's own names in place of @DATA@ (the
// default data file) and @TABLE@ (the conversion table).
std::string WithNames(const char *Text) {
  std::string Out = Text;
  for (const auto &Name :
       {std::make_pair(std::string("@DATA@"), std::string(DefaultDataName) + DataExtension),
        std::make_pair(std::string("@TABLE@"), std::string(ConvTableName))})
    for (std::size_t At; (At = Out.find(Name.first)) != std::string::npos;)
      Out.replace(At, Name.first.size(), Name.second);
  return Out;
}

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

std::string MaxErrorsHelp(const std::string &Command) {
  return Command == "check" ? Format("print at most N diagnostics of one kind, the rest\n"
                                     "counted in one line (default %lld; 0: all)",
                                     static_cast<long long>(DefaultMaxErrors))
                            : Format("list at most N changed records and N differing\n"
                                     "ranges, the rest summed up (default %lld; 0: all)",
                                     static_cast<long long>(DefaultMaxErrors));
}

// The values of a command's --format, as "a, b or c".
std::string FormatNames(const std::string &Command) {
  for (const CommandText &Text : Commands)
    if (Command == Text.Name && Text.Formats) {
      std::string Names = Text.Formats;
      const std::size_t Last = Names.rfind('|');
      if (Last != std::string::npos)
        Names.replace(Last, 1, " or ");
      for (std::size_t At; (At = Names.find('|')) != std::string::npos;)
        Names.replace(At, 1, ", ");
      return Names;
    }
  return "see --help";
}

int UsageError(const std::string &Why, const std::string &Command) {
  std::string Help = Command.empty() ? "vemtool --help" : "vemtool " + Command + " --help";
  std::fprintf(stderr, "vemtool: %s\n%sRun '%s' for more.\n", Why.c_str(),
               UsageText(Command).c_str(), Help.c_str());
  return StatusUsage;
}

// What a command line asks for, once it is known to be well-formed.
struct Request {
  std::string Command, Image, Second, Output, Kind;
  bool Quiet = false;
  long long MaxErrors = DefaultMaxErrors;
  std::vector<std::string> Surplus; // positional arguments after the image
  bool FileGiven = false;           // check: a data file was named, be it ""
  bool Werror = false, NoSource = false;
  std::string ColumnUnit = "byte";
};

int Run(const Request &Job) {
  if (Job.Command == "lsp")
    return LspCommand();
  // check and diff write as they go: what they print can be far larger
  // than what they read.
  if (Job.Command == "check") {
    StreamedOutput Out;
    CheckOptions Options;
    Options.Json = Job.Kind == "json";
    Options.MaxErrors = Job.MaxErrors;
    Options.Werror = Job.Werror;
    Options.Source = !Job.NoSource;
    Options.CharColumns = Job.ColumnUnit == "char";
    std::vector<std::string> Files;
    if (Job.FileGiven || !Job.Surplus.empty())
      Files.push_back(Job.Image);
    Files.insert(Files.end(), Job.Surplus.begin(), Job.Surplus.end());
    const int Status = CheckCommand(Files, Options, Out);
    return Out.Finish() ? Status : StatusFailed;
  }
  if (Job.Command == "diff") {
    StreamedOutput Out(Job.Quiet);
    const int Status = DiffCommand(Job.Image, Job.Second, Job.Kind == "json", Job.MaxErrors, Out);
    // Trouble is status 2 for diff, as for diff(1) and cmp(1).
    return Out.Finish() ? Status : StatusUsage;
  }
  if (!Job.Output.empty() && Job.Output != "-" && SameFile(Job.Image, Job.Output)) {
    Diagnose(Job.Output + ": is the input image; the result would destroy it");
    return StatusUsage;
  }
  VemImage Loaded;
  if (!LoadImage(Job.Image.c_str(), Loaded)) {
    ReportProblems(Loaded);
    return StatusFailed;
  }
  // "-o -" is standard output, as no -o is.
  const std::string Output = Job.Output == "-" ? std::string() : Job.Output;
  // An export, up to three times the size of the image, is written as it
  // is made.
  if (Job.Command == "export")
    return ExportCommand(Loaded, Job.Kind, Output);
  std::string Out;
  int Status;
  if (Job.Command == "info")
    Status = InfoCommand(Loaded, Out);
  else if (Job.Command == "dump")
    Status = DumpCommand(Loaded, Job.Kind, Out);
  else
    Status = DecompileCommand(Loaded, Out);

  // info describes a damaged image too; the others give no result then.
  if (Status != 0 && Job.Command != "info")
    return Status;
  if (!WriteOutput(Out, Output))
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
             "2 usage error; diff: 0 equal, 1 different, 2 trouble. Run\n"
             "'vemtool COMMAND --help' for the options of a command.");
  Misplaced(App, "-o,--output", "-o belongs after the command (export or decompile)", "");
  Misplaced(App, "--format", "--format belongs after the command (dump, export, check or diff)",
            "");
  Misplaced(App, "-q,--quiet", "-q belongs after the command diff", "");
  Misplaced(App, "--max-errors", "--max-errors belongs after the command (check or diff)", "");

  for (const CommandText &Text : Commands) {
    const std::string Name = Text.Name;
    CLI::App *Sub = App.add_subcommand(Name, Text.Summary);
    Sub->group("Commands");
    Sub->set_help_flag("-h,--help", "print this help and exit");
    Sub->allow_extras();
    Sub->footer(std::string(Text.Writes ? WrittenText : "") +
                WithNames(Text.Status ? Text.Status : StatusText) +
                (Text.Operand ? "\"--\" ends the options: vemtool " + Name +
                                    (Name == "check" ? " -- -odd-name.dat" : " -- -odd-name.vem")
                              : std::string()));
    if (Text.Operand) {
      CLI::Option *Operand =
          Sub->add_option(Text.Operand, Job.Image, WithNames(Text.OperandHelp))->type_name("");
      if (!Text.OperandRequired)
        Operand->description(WithNames(Text.OperandHelp) + " (optional)");
    } else {
      // Clients that start a server over standard streams may say so.
      Sub->add_flag("--stdio", "talk over standard input and output (the only way)");
    }
    if (Text.Second)
      Sub->add_option(Text.Second, Job.Second, WithNames(Text.SecondHelp))->type_name("");
    // Takes what follows the operand, so that "--" after it stays with the
    // command and a second one is reported as such.
    Sub->add_option("SURPLUS", Job.Surplus)->group("");
    if (Text.Writes) {
      Sub->add_option("-o,--output", Job.Output, "write the result to OUT (\"-\": standard output)")
          ->type_name("OUT")
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    } else {
      Misplaced(*Sub, "-o,--output", "-o is only for export and decompile", Name);
    }
    if (Text.Quiet)
      Sub->add_flag("-q,--quiet", Job.Quiet, "print nothing; the exit status tells");
    else
      Misplaced(*Sub, "-q,--quiet", "-q is only for diff", Name);
    if (Text.Formats) {
      const std::string Valid = Text.Formats;
      Sub->add_option("--format", Job.Kind, Text.FormatHelp)
          ->type_name(Valid)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->check(CLI::Validator(
              [Valid](const std::string &Value) {
                std::string Names = Valid;
                for (std::size_t At; (At = Names.find('|')) != std::string::npos;)
                  Names.replace(At, 1, ", ");
                if (("|" + Valid + "|").find("|" + Value + "|") != std::string::npos)
                  return std::string();
                std::string Why = "\"" + Value;
                Why += "\" is not one of ";
                Why += Names;
                return Why;
              },
              "", "format"));
    } else {
      Misplaced(*Sub, "--format", "--format is not for " + Name, Name);
    }
    if (Name == "check" || Name == "diff")
      Sub->add_option("--max-errors", Job.MaxErrors, MaxErrorsHelp(Name))
          ->type_name("N")
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->check(CLI::Validator(
              [](const std::string &Value) {
                char *End = nullptr;
                errno = 0;
                const long long Count = std::strtoll(Value.c_str(), &End, 10);
                return Value.empty() || *End != '\0' || Count < 0 || errno == ERANGE
                           ? "\"" + Value + "\" is not a count (0 or more)"
                           : std::string();
              },
              "", "count"));
    else
      Misplaced(*Sub, "--max-errors", "--max-errors is only for check and diff", Name);
    if (Name == "check") {
      Sub->add_flag("--werror", Job.Werror, "warnings make the exit status 1, as errors do");
      Sub->add_flag("--no-source", Job.NoSource, "no source line and caret under each diagnostic");
      Sub->add_option("--column-unit", Job.ColumnUnit,
                      "byte: columns count bytes (vim); char: UTF-8\ncharacters (Emacs, VS Code)")
          ->type_name("byte|char")
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
          ->check(CLI::IsMember({"byte", "char"}));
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
        Why = "--format needs a value: " + FormatNames(Command);
      else if (Why.rfind("--max-errors:", 0) == 0)
        Why = "--max-errors needs a count (0 for no limit)";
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
  const CLI::Option *DataFile = Sub.get_option_no_throw("DATAFILE");
  Job.FileGiven = DataFile && DataFile->count() > 0;
  for (const std::string &Arg : Sub.remaining())
    if (Arg != "--") // CLI11 keeps a "--" that came before the image
      return UsageError("unknown option " + Arg, Job.Command);
  if (Job.Command == "lsp") {
    if (!Job.Surplus.empty())
      return UsageError("lsp reads no file: the editor sends the documents", Job.Command);
    return -1;
  }
  if (Job.Command == "diff") {
    if (Job.Second.empty())
      return UsageError("diff compares two files: vemtool diff A B", Job.Command);
    if (!Job.Surplus.empty())
      return UsageError("more than two files given", Job.Command);
    return -1;
  }
  const bool ReadsImage = Job.Command != "check";
  if (Job.Image.empty() && ReadsImage)
    return UsageError("no image given", Job.Command);
  if (!Job.Surplus.empty() && ReadsImage)
    return UsageError("more than one image given", Job.Command);
  const CLI::Option *Output = Sub.get_option_no_throw("--output");
  if (Output && Output->count() > 0 && Job.Output.empty())
    return UsageError("-o needs a file name (\"-\" for standard output)", Job.Command);
  if (Job.Command == "export" && Job.Kind.empty())
    return UsageError("export needs --format ihex, srec or bin", Job.Command);
  return -1;
}

// Memory set aside at the start and given back when an allocation fails,
// just before the failure is thrown: what the unwinding to the report does
// (nlohmann-json takes a document apart with a list of its own) then finds
// memory, and the run ends with its one line instead of an abort.
char *Reserve;

void OutOfMemory() {
  delete[] Reserve;
  Reserve = nullptr;
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

} // namespace

int main(int argc, char **argv) {
  SetUpProcess(&argc, &argv);
  try {
    Reserve = new char[256 * 1024];
    std::set_new_handler(OutOfMemory);
    Request Job;
    int Status = ParseCommandLine(argc, argv, Job);
    return Status >= 0 ? Status : Run(Job);
  } catch (const std::bad_alloc &) {
    // Nothing is allocated to say so.
    std::fputs("vemtool: out of memory\n", stderr);
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "vemtool: internal error: %s\n", Error.what());
  }
  return StatusFailed;
}
