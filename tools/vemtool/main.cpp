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
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#ifndef VEMTOOL_VERSION
#define VEMTOOL_VERSION "unknown"
#endif

namespace {

enum { StatusFailed = 1, StatusUsage = 2 };

// The names of --format, each command taking its own part of them.
using FormatNames = std::vector<std::pair<std::string, OutputFormat>>;

// Everything the command line can say; each command reads its own part.
struct CommandLine {
  std::string Image, Second, Output;
  std::vector<std::string> Files; // check's data files
  OutputFormat Format = OutputFormat::Text;
  long long MaxErrors = DefaultMaxErrors;
  bool Quiet = false, Werror = false, NoSource = false, Stdio = false;
  std::string ColumnUnit = "byte";
};

// --format, taking one of Names. IsMember runs first (a transform goes in
// front of those added before it) and refuses an unknown name with the
// list of the known ones; the Transformer then turns the name into the
// enum's value.
CLI::Option *AddFormat(CLI::App &Sub, OutputFormat &Target, const FormatNames &Names,
                       const std::string &Help) {
  return Sub.add_option("--format", Target, Help)
      ->type_name("FORMAT")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->transform(CLI::Transformer(Names).description(""))
      ->transform(CLI::IsMember(Names));
}

void AddMaxErrors(CLI::App &Sub, long long &Target, const char *Help) {
  Sub.add_option(
         "--max-errors", Target,
         Format("%s (default %lld; 0: all)", Help, static_cast<long long>(DefaultMaxErrors)))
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
}

void AddOutput(CLI::App &Sub, std::string &Target) {
  Sub.add_option("-o,--output", Target, "write the result to OUT (\"-\": standard output)")
      ->type_name("OUT")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(CLI::Validator(
          [](const std::string &Value) {
            return Value.empty() ? std::string("an empty file name (\"-\": standard output)")
                                 : std::string();
          },
          "", "file name"));
}

const char WrittenText[] =
    "The result goes to standard output, or with -o to OUT, which is written under\n"
    "a temporary name, synced and renamed: it appears whole or not at all.";
const char StatusText[] = "Diagnostics go to standard error. Exit status: 0 success, 1 damaged or\n"
                          "unsuitable image or failed write, 2 usage error.";

// info, dump, export and decompile: the image is read and checked first.
int ImageCommand(const CommandLine &Opt, const std::function<int(const VemImage &)> &Command) {
  if (!Opt.Output.empty() && Opt.Output != "-" && SameFile(Opt.Image, Opt.Output)) {
    Diagnose(Opt.Output + ": is the input image; the result would destroy it");
    return StatusUsage;
  }
  VemImage Loaded;
  if (!LoadImage(Opt.Image.c_str(), Loaded)) {
    ReportProblems(Loaded);
    return StatusFailed;
  }
  return Command(Loaded);
}

// "-o -" is standard output, as no -o is.
std::string OutputPath(const CommandLine &Opt) {
  return Opt.Output == "-" ? std::string() : Opt.Output;
}

// A result made whole in memory, then written; Keep: written even when the
// command failed (info describes a damaged image too).
int WriteMade(int Status, const std::string &Out, const std::string &Path, bool Keep = false) {
  if (Status != 0 && !Keep)
    return Status;
  return WriteResult(Out, Path) ? Status : StatusFailed;
}

// A command and what runs it once its part of the command line is read.
struct Command {
  CLI::App *Sub;
  std::function<int()> Run;
};

// Declares the command line; the commands go into Commands.
void Declare(CLI::App &App, CommandLine &Opt, std::vector<Command> &Commands) {
  auto Formatter = std::make_shared<CLI::Formatter>();
  Formatter->column_width(26);
  Formatter->label("Positionals", "Arguments");
  Formatter->label("SUBCOMMAND", "COMMAND");
  App.formatter(Formatter);
  App.set_help_flag("-h,--help", "print this help and exit");
  App.set_version_flag("--version", "vemtool " VEMTOOL_VERSION, "print the version and exit");
  // At most one command; none is refused after the parse, so that an
  // unknown word is reported as such rather than as a missing command.
  App.require_subcommand(0, 1);
  App.footer("Results go to standard output, or to OUT with -o; diagnostics to standard\n"
             "error. Exit status: 0 success, 1 damaged or unsuitable image or failed write,\n"
             "2 usage error; diff: 0 equal, 1 different, 2 trouble. Options go after the\n"
             "command; \"--\" ends them. Run 'vemtool COMMAND --help' for a command's options.");

  auto Add = [&](const char *Name, const char *Summary, const std::string &Footer,
                 std::function<int()> Run) {
    CLI::App *Sub = App.add_subcommand(Name, Summary);
    Sub->group("Commands");
    Sub->set_help_flag("-h,--help", "print this help and exit");
    Sub->footer(Footer);
    Commands.push_back({Sub, std::move(Run)});
    return Sub;
  };
  auto AddImage = [&Opt](CLI::App *Sub) {
    Sub->add_option("IMAGE", Opt.Image, "the flash image to read")->type_name("")->required();
  };
  const std::string Plain = std::string(StatusText);
  const std::string Written = std::string(WrittenText) + "\n" + StatusText;

  CLI::App *Info =
      Add("info", "check the image, describe its records and flash map", Plain, [&Opt] {
        return ImageCommand(Opt, [](const VemImage &Image) {
          std::string Out;
          return WriteMade(InfoCommand(Image, Out), Out, "", true);
        });
      });
  AddImage(Info);

  CLI::App *Dump = Add("dump", "decode the settings, IWU sets and users", Plain, [&Opt] {
    return ImageCommand(Opt, [&Opt](const VemImage &Image) {
      std::string Out;
      return WriteMade(DumpCommand(Image, Opt.Format, Out), Out, "");
    });
  });
  AddImage(Dump);
  AddFormat(
      *Dump, Opt.Format,
      {{"text", OutputFormat::Text}, {"json", OutputFormat::Json}, {"csv", OutputFormat::Csv}},
      "text: tables (default); json: one document of the\n"
      "whole database; csv: one row a used user slot");

  // An export, up to three times the size of the image, is written as it
  // is made.
  CLI::App *Export =
      Add("export", "write the flash contents as Intel HEX, S-records or binary", Written, [&Opt] {
        return ImageCommand(Opt, [&Opt](const VemImage &Image) {
          return ExportCommand(Image, Opt.Format, OutputPath(Opt));
        });
      });
  AddImage(Export);
  AddFormat(
      *Export, Opt.Format,
      {{"ihex", OutputFormat::Ihex}, {"srec", OutputFormat::Srec}, {"bin", OutputFormat::Bin}},
      "ihex: Intel HEX; srec: Motorola S-records; bin: the\n"
      "raw bytes of the covered range, 0xFF in the gaps")
      ->required();
  AddOutput(*Export, Opt.Output);

  CLI::App *Decompile =
      Add("decompile", "write a data file that appdbvem turns into the image", Written, [&Opt] {
        return ImageCommand(Opt, [&Opt](const VemImage &Image) {
          std::string Out;
          return WriteMade(DecompileCommand(Image, Out), Out, OutputPath(Opt));
        });
      });
  AddImage(Decompile);
  AddOutput(*Decompile, Opt.Output);

  // check and diff write as they go: what they print can be far larger
  // than what they read.
  CLI::App *Check =
      Add("check", "find every mistake in a data file, with its line and column",
          "Writes and deletes nothing. Exit status: 0 appdbvem would write the image\n"
          "(warnings allowed), 1 it would not, 2 the file cannot be read or a usage error.",
          [&Opt] {
            StreamedOutput Out;
            CheckOptions Options;
            Options.Format = Opt.Format;
            Options.MaxErrors = Opt.MaxErrors;
            Options.Werror = Opt.Werror;
            Options.Source = !Opt.NoSource;
            Options.CharColumns = Opt.ColumnUnit == "char";
            const int Status = CheckCommand(Opt.Files, Options, Out);
            return Out.Finish() ? Status : StatusFailed;
          });
  Check
      ->add_option("DATAFILE", Opt.Files,
                   std::string("the data files, each named as appdbvem names it\n(default ") +
                       DefaultDataName + DataExtension + "; \"-\": standard input)")
      ->type_name("");
  AddFormat(*Check, Opt.Format, {{"text", OutputFormat::Text}, {"json", OutputFormat::Json}},
            "text: one line a diagnostic, as compilers print\nthem (default); json: one document");
  AddMaxErrors(*Check, Opt.MaxErrors,
               "print at most N diagnostics of one kind, the rest\ncounted in one line");
  Check->add_flag("--werror", Opt.Werror, "warnings make the exit status 1, as errors do");
  Check->add_flag("--no-source", Opt.NoSource, "no source line and caret under each diagnostic");
  Check
      ->add_option("--column-unit", Opt.ColumnUnit,
                   "byte: columns count bytes (vim, default); char:\n"
                   "UTF-8 characters (Emacs, VS Code)")
      ->type_name("UNIT")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(CLI::IsMember({"byte", "char"}));

  CLI::App *Diff =
      Add("diff", "compare two images or data files in the database's terms",
          "Exit status: 0 equal, 1 different, 2 trouble (a file that cannot be read, a\n"
          "damaged image, a data file with errors, a usage error).",
          [&Opt] {
            StreamedOutput Out(Opt.Quiet);
            const int Status = DiffCommand(Opt.Image, Opt.Second, Opt.Format, Opt.MaxErrors, Out);
            // Trouble is status 2 for diff, as for diff(1) and cmp(1).
            return Out.Finish() ? Status : StatusUsage;
          });
  Diff->add_option("A", Opt.Image,
                   std::string("an image, or a data file (converted in memory with\nthe ") +
                       ConvTableName + " of the current directory)")
      ->type_name("")
      ->required();
  Diff->add_option("B", Opt.Second, "the image or data file to compare A with")
      ->type_name("")
      ->required();
  AddFormat(*Diff, Opt.Format, {{"text", OutputFormat::Text}, {"json", OutputFormat::Json}},
            "text: a line a change, then a summary line\n(default); json: one document");
  AddMaxErrors(*Diff, Opt.MaxErrors,
               "list at most N changed records and N differing\nranges, the rest summed up");
  Diff->add_flag("-q,--quiet", Opt.Quiet, "print nothing; the exit status tells");

  CLI::App *Lsp =
      Add("lsp", "serve editors: a language server on standard input and output",
          std::string("Speaks the Language Server Protocol (JSON-RPC with Content-Length headers) "
                      "on\nstandard input and output, for data files and ") +
              ConvTableName +
              "; log lines go to\n"
              "standard error. Exit status: 0 after shutdown (then exit or the end of the\n"
              "input), 1 when exit or the end of the input comes without shutdown, 2 a usage\n"
              "error.",
          [] { return LspCommand(); });
  // Clients that start a server over standard streams may say so.
  Lsp->add_flag("--stdio", Opt.Stdio, "talk over standard input and output (the only way)");
}

// A usage error: what the library says, and where to read more.
int UsageError(const CLI::App &App, const CLI::ParseError &Error) {
  const std::vector<CLI::App *> Subs = App.get_subcommands();
  const std::string Help =
      Subs.empty() ? std::string("vemtool --help") : "vemtool " + Subs[0]->get_name() + " --help";
  std::fprintf(stderr, "vemtool: %s\nRun '%s' for the usage and options.\n", Error.what(),
               Help.c_str());
  return StatusUsage;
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

int Main(int argc, char **argv) {
  CLI::App App("Reads the flash images (.vem) that appdbvem writes and the data files it\n"
               "reads: checks, describes, decodes, exports, decompiles and compares images;\n"
               "checks data files and compares them with images; serves editors.",
               "vemtool");
  CommandLine Opt;
  std::vector<Command> Commands;
  Declare(App, Opt, Commands);
  try {
    App.parse(argc, argv);
    if (App.get_subcommands().empty())
      throw CLI::RequiredError::Subcommand(1);
  } catch (const CLI::CallForHelp &) {
    return WriteResult(App.help(), "") ? 0 : StatusFailed;
  } catch (const CLI::CallForVersion &Version) {
    return WriteResult(std::string(Version.what()) + "\n", "") ? 0 : StatusFailed;
  } catch (const CLI::ParseError &Error) {
    return UsageError(App, Error);
  }
  for (const Command &Each : Commands)
    if (Each.Sub->parsed())
      return Each.Run();
  return StatusUsage; // a parsed command is one of Commands
}

} // namespace

int main(int argc, char **argv) {
  SetUpProcess(&argc, &argv);
  try {
    Reserve = new char[256 * 1024];
    std::set_new_handler(OutOfMemory);
    return Main(argc, argv);
  } catch (const std::bad_alloc &) {
    // Nothing is allocated to say so.
    std::fputs("vemtool: out of memory\n", stderr);
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "vemtool: internal error: %s\n", Error.what());
  }
  return StatusFailed;
}
