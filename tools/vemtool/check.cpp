// vemtool check: every mistake in data files in one run, in the form that
// compilers use (FILE:LINE:COLUMN: error: ... [code], then the source line
// and a caret under the span), so that editors jump to it. Each diagnostic
// is printed as soon as it is final (an error once its notes are known),
// and of each kind no more than --max-errors; the rest of a kind are
// counted in one line at the end, and the summary counts them all. Nothing
// grows with the number of diagnostics but the output.
#include "vemtool.h"

#include <algorithm>
#include <cstring>

namespace {

bool Continuation(std::uint8_t c) { return (c & 0xC0) == 0x80; }

// The characters (UTF-8 sequences, or single bytes that start none) among
// the Length bytes at Text.
std::size_t CharCount(const std::uint8_t *Text, std::size_t Length) {
  std::size_t Count = 0;
  for (std::size_t i = 0; i < Length; ++i)
    Count += !Continuation(Text[i]);
  return Count;
}

// Line and column (1-based) of offsets in a text, worked out as they are
// asked for rather than from a table of every line. A cursor walks forward
// through the text, where the diagnostics mostly lie, and keeps its place
// at every block boundary it passes; a place behind the cursor (a note at
// an earlier record) is found by walking from the boundary before it, no
// more than a block. Columns count bytes, or characters of UTF-8.
class Locator {
public:
  Locator(const std::vector<std::uint8_t> &Bytes, bool CountChars)
      : Text(Bytes.data()), Size(Bytes.size()), Chars(CountChars) {
    Marks.push_back(Cursor);
  }
  // A place never lies past the end of its line's text: a line end, CR LF
  // or LF, is the column after the line's last character. LineStart, when
  // asked, gets the offset where the place's line begins.
  void Find(long long Offset, long long &Line, long long &Column,
            std::size_t *LineStart = nullptr) {
    auto At =
        static_cast<std::size_t>(std::max(0LL, std::min(Offset, static_cast<long long>(Size))));
    if (At < Size && Text[At] == '\n' && At > 0 && Text[At - 1] == '\r')
      --At;
    Place Found;
    if (At < Cursor.At) {
      Found = Marks[At / Block];
      Walk(Found, At, false);
    } else {
      Walk(Cursor, At, true);
      Found = Cursor;
    }
    Line = Found.Line;
    Column = static_cast<long long>(Chars ? Found.LineChars : At - Found.LineStart) + 1;
    if (LineStart)
      *LineStart = Found.LineStart;
  }

private:
  enum : std::size_t { Block = 64 * 1024 };
  struct Place {
    std::size_t At = 0;
    long long Line = 1;
    std::size_t LineStart = 0;
    std::size_t LineChars = 0; // characters from LineStart to At
  };
  // Moves P forward to To; Marking keeps the places of the block
  // boundaries passed.
  void Walk(Place &P, std::size_t To, bool Marking) {
    while (P.At < To) {
      const std::size_t Stop = Marking ? std::min(To, (P.At / Block + 1) * Block) : To;
      const std::uint8_t *End = Text + Stop;
      for (const std::uint8_t *p = Text + P.At;
           (p = static_cast<const std::uint8_t *>(
                std::memchr(p, '\n', static_cast<std::size_t>(End - p)))) != nullptr;
           ++p) {
        ++P.Line;
        P.LineStart = static_cast<std::size_t>(p - Text) + 1;
        P.LineChars = 0;
      }
      if (Chars) {
        const std::size_t From = std::max(P.At, P.LineStart);
        P.LineChars += CharCount(Text + From, Stop - From);
      }
      P.At = Stop;
      if (Marking && Stop % Block == 0 && Stop / Block == Marks.size())
        Marks.push_back(P);
    }
  }
  const std::uint8_t *Text;
  std::size_t Size;
  bool Chars;
  Place Cursor;
  std::vector<Place> Marks; // at every block boundary the cursor has passed
};

std::string Plural(long long Count, const char *Word) {
  return Format("%lld %s%s", Count, Word, Count == 1 ? "" : "s");
}

// The source line of a span and a caret under it, as compilers show them:
// a window of the line around the span, so that a line of megabytes costs
// no more than a short one. Bytes that are not printable show as "?"; the
// caret counts characters, as a terminal shows them.
std::string SourceLines(const std::vector<std::uint8_t> &Text, std::size_t LineStart,
                        long long Offset, long long End) {
  enum : std::size_t { Before = 80, After = 80 };
  const std::size_t Size = Text.size();
  auto At = static_cast<std::size_t>(std::min(std::max(Offset, 0LL), static_cast<long long>(Size)));
  if (At < Size && Text[At] == '\n' && At > LineStart && Text[At - 1] == '\r')
    --At;
  std::size_t From = At - std::min(At - LineStart, static_cast<std::size_t>(Before));
  while (From > LineStart && From < Size && Continuation(Text[From]))
    --From;
  std::size_t To = At;
  while (To < Size && To - At < After && Text[To] != '\n' && Text[To] != '\r')
    ++To;
  while (To < Size && To > At && Continuation(Text[To]))
    ++To;
  const bool Cut = To < Size && Text[To] != '\n' && Text[To] != '\r';
  std::string Shown = From > LineStart ? "..." : "";
  std::string Caret(Shown.size(), ' ');
  for (std::size_t i = From; i < To; ++i) {
    const std::uint8_t c = Text[i];
    Shown += c == '\t' || c >= 0x20 ? static_cast<char>(c) : '?';
    if (i < At && !Continuation(c))
      Caret += c == '\t' ? '\t' : ' ';
  }
  if (Cut)
    Shown += "...";
  // The underline runs to the span's end, within the window.
  const auto Stop =
      static_cast<std::size_t>(std::min(std::max(End, Offset), static_cast<long long>(To)));
  Caret += '^';
  for (std::size_t i = At + 1; i < Stop; ++i)
    if (!Continuation(Text[i]))
      Caret += '~';
  return "  " + Shown + "\n  " + Caret + "\n";
}

// Prints the diagnostics of a reading as it hands them on, as lines or as
// the items of a JSON document, and counts them all. An error is held until
// its notes have come, so that JSON can list them with it.
class Printer : public DiagnosticSink {
public:
  Printer(const DataRun &Reading, const CheckOptions &Options, StreamedOutput &Target,
          JsonWriter &Json, bool ShowTable)
      : Run(Reading), Opt(Options), Out(Target), Writer(Json),
        Places(Reading.Text, Options.CharColumns), WithTable(ShowTable) {}

  void Take(const Diagnostic &D) override {
    if (D.Table && !WithTable)
      return;
    if (D.Severity != SeverityNote)
      Flush();
    Errors += D.Severity == SeverityError;
    Warnings += D.Severity == SeverityWarning;
    const bool FirstStop = D.Stops && !StopSeen;
    long long Line = D.Line, Column = D.Column;
    std::size_t LineStart = 0;
    if (!D.Table && D.Offset >= 0 && (D.Shown || FirstStop))
      Places.Find(D.Offset, Line, Column, &LineStart);
    if (FirstStop) {
      StopSeen = true;
      StopLine = Line;
      StopColumn = Column;
    }
    if (!D.Shown)
      return;
    if (Opt.Format == OutputFormat::Json) {
      if (D.Severity == SeverityNote) {
        if (HasPending)
          Notes.push_back(D);
        return;
      }
      Pending = D;
      HasPending = true;
      return;
    }
    const std::string &File = D.Table ? Table() : Run.Path;
    std::string Text = File;
    if (Line > 0)
      Text += Format(":%lld:%lld", Line, Column);
    Text += std::string(": ") + SeverityName(D.Severity) + ": " + *D.Message;
    if (FirstStop)
      Text += Run.Restarts > 0 ? " [appdbvem stops here; check reads on at the next record]"
                               : " [appdbvem stops here]";
    else if (D.Stops && D.Code != MessageTable[MsgInputEnded].Code) // nothing follows the end
      Text += " [after a stop; check reads on at the next record]";
    else if (D.AfterRestart && D.Severity != SeverityNote)
      Text += " [after a stop]";
    if (D.Code && D.Severity != SeverityNote)
      Text += std::string(" [") + D.Code + "]";
    Text += "\n";
    if (Opt.Source && !D.Table && D.Offset >= 0 && !Run.Text.empty() && !Run.NotText)
      Text += SourceLines(Run.Text, LineStart, D.Offset, D.End);
    Out.Put(Text);
  }

  // The kinds of which some were not shown, and the summary.
  void Finish() {
    Flush();
    if (Opt.Format == OutputFormat::Json) {
      Writer.End(); // the diagnostics
      Writer.Key("not_shown").BeginArray();
      for (const DiagnosticKind &Kind : Run.Kinds)
        if (Hidden(Kind) > 0 && (!Kind.Table || WithTable)) {
          Writer.BeginObject();
          Writer.Key("file").String(Kind.Table ? Table() : Run.Path);
          Writer.Key("severity").String(SeverityName(Kind.Severity));
          Writer.Key("kind").String(Kind.Text);
          Writer.Key("count").Number(Hidden(Kind));
          Writer.End();
        }
      Writer.End();
      Writer.Key("errors").Number(Errors);
      Writer.Key("warnings").Number(Warnings);
      Writer.Key("converts").Bool(Run.Converts());
      Writer.Key("restarts").Number(Run.Restarts);
      Writer.Key("stops_at");
      if (StopSeen) {
        Writer.BeginObject();
        Writer.Key("line").Number(StopLine);
        Writer.Key("column").Number(StopColumn);
        Writer.End();
      } else {
        Writer.Null();
      }
      return;
    }
    for (const DiagnosticKind &Kind : Run.Kinds)
      if (Hidden(Kind) > 0 && (!Kind.Table || WithTable))
        Out.Put((Kind.Table ? Table() : Run.Path) + ": ... and " +
                Plural(Hidden(Kind), Format("more %s", SeverityName(Kind.Severity)).c_str()) +
                " like \"" + Kind.Text + "\" (--max-errors 0 shows all)\n");
    std::string Summary = Run.Path + ": " + Plural(Errors, "error") + ", " +
                          Plural(Warnings, "warning") + "; conversion table " + TableInUse(Run);
    if (StopSeen && Run.Restarts > 0)
      Summary += Format("; appdbvem itself stops at %lld:%lld, and what follows was read only "
                        "by check",
                        StopLine, StopColumn);
    Out.Put(Summary + "\n");
  }

  long long ErrorCount() const { return Errors; }
  long long WarningCount() const { return Warnings; }

private:
  std::string Table() const { return TableInUse(Run); }
  long long Hidden(const DiagnosticKind &Kind) const {
    return Run.MaxShown > 0 ? std::max(Kind.Count - Run.MaxShown, 0LL) : 0;
  }
  void Span(const Diagnostic &D, long long &Line, long long &Column, long long &EndLine,
            long long &EndColumn) {
    Line = D.Line;
    Column = D.Column;
    EndLine = D.Line;
    EndColumn = D.Column;
    if (D.Table || D.Offset < 0)
      return;
    Places.Find(D.Offset, Line, Column);
    Places.Find(std::max(D.End, D.Offset), EndLine, EndColumn);
  }
  // The error (or warning) held, with its notes, as one JSON item.
  void Flush() {
    if (!HasPending)
      return;
    HasPending = false;
    const Diagnostic &D = Pending;
    long long Line, Column, EndLine, EndColumn;
    Span(D, Line, Column, EndLine, EndColumn);
    Writer.BeginObject();
    Writer.Key("file").String(D.Table ? Table() : Run.Path);
    Writer.Key("line").Number(Line);
    Writer.Key("column").Number(Column);
    Writer.Key("end_line").Number(EndLine);
    Writer.Key("end_column").Number(EndColumn);
    Writer.Key("severity").String(SeverityName(D.Severity));
    Writer.Key("code");
    if (D.Code)
      Writer.String(D.Code);
    else
      Writer.Null();
    Writer.Key("message").String(D.Message->substr(D.Detail));
    Writer.Key("user");
    if (D.User >= 0)
      Writer.Number(D.User);
    else
      Writer.Null();
    Writer.Key("iwu");
    if (D.Iwu >= 0)
      Writer.Number(D.Iwu);
    else
      Writer.Null();
    Writer.Key("field");
    if (D.Field)
      Writer.String(D.Field);
    else
      Writer.Null();
    Writer.Key("after_stop").Bool(D.AfterRestart);
    Writer.Key("stops_conversion").Bool(D.Stops);
    Writer.Key("related").BeginArray();
    for (const Diagnostic &N : Notes) {
      long long NLine, NColumn, NEndLine, NEndColumn;
      Span(N, NLine, NColumn, NEndLine, NEndColumn);
      Writer.BeginObject();
      Writer.Key("file").String(Run.Path);
      Writer.Key("line").Number(NLine);
      Writer.Key("column").Number(NColumn);
      Writer.Key("end_column").Number(NEndLine == NLine ? NEndColumn : NColumn);
      Writer.Key("message").String(*N.Message);
      Writer.End();
    }
    Writer.End();
    Writer.End();
    Notes.clear();
  }

  const DataRun &Run;
  const CheckOptions &Opt;
  StreamedOutput &Out;
  JsonWriter &Writer;
  Locator Places;
  bool WithTable;
  Diagnostic Pending;
  bool HasPending = false;
  std::vector<Diagnostic> Notes; // of the pending error
  long long Errors = 0, Warnings = 0;
  bool StopSeen = false;
  long long StopLine = 0, StopColumn = 0;
};

// Reads standard input whole, up to the bound on any input, straight into
// Bytes (a block on the stack would be address space that a tight limit
// may not leave).
bool ReadStandardInput(std::vector<std::uint8_t> &Bytes, std::string &Why) {
  enum : std::size_t { Block = 1 << 16 };
  for (;;) {
    const std::size_t Had = Bytes.size();
    if (Had > MaxFileBytes) {
      Why = "too large for a data file: more than 64 MiB";
      return false;
    }
    Bytes.resize(Had + Block);
    const std::size_t Got = std::fread(Bytes.data() + Had, 1, Block, stdin);
    Bytes.resize(Had + Got);
    if (Got == 0)
      break;
  }
  if (std::ferror(stdin)) {
    Why = "cannot read standard input";
    return false;
  }
  return true;
}

} // namespace

int CheckCommand(const std::vector<std::string> &Files, const CheckOptions &Options,
                 StreamedOutput &Out) {
  // No name at all means the converter's default; an empty one is the
  // empty name, which the converter reads as ".dat".
  std::vector<std::string> Names = Files;
  if (Names.empty())
    Names.emplace_back(DefaultDataName);
  JsonWriter Writer(Out);
  if (Options.Format == OutputFormat::Json) {
    Writer.BeginObject();
    Writer.Key("files").BeginArray();
  }
  int Worst = 0;
  long long AllErrors = 0, AllWarnings = 0;
  std::vector<std::string> TablesShown;
  for (const std::string &Argument : Names) {
    DataRun Run;
    std::string Why;
    bool Readable = true;
    if (Argument == "-") {
      Run.Path = "<stdin>";
      Readable = ReadStandardInput(Run.Text, Why);
    } else if (!DeriveFileNames(Argument.c_str())) {
      // The data file is named as the converter names it.
      Run.Path = Argument;
      Why = "no such data file: the name is longer than any path";
      Readable = false;
    } else {
      Run.Path = InputFile;
      Readable = ReadBoundedFile(Run.Path, Run.Text, Why);
      if (!Readable && Why.rfind("cannot ", 0) != 0)
        Why.insert(0, "too large for a data file: ");
    }
    if (!Readable) {
      Diagnose(Run.Path + ": " + Why);
      Worst = 2;
      if (Options.Format == OutputFormat::Json) {
        Writer.BeginObject();
        Writer.Key("file").String(Run.Path);
        Writer.Key("diagnostics").BeginArray();
        Writer.End();
        Writer.Key("table").Null();
        Writer.Key("error").String(Why);
        Writer.End();
      }
      continue;
    }
    Run.MaxShown = Options.MaxErrors;
    // The table is looked at once, with the first file that reads it.
    const bool ShowTable =
        std::find(TablesShown.begin(), TablesShown.end(), ConvTableName) == TablesShown.end();
    if (Options.Format == OutputFormat::Json) {
      Writer.BeginObject();
      Writer.Key("file").String(Run.Path);
    }
    Printer Print(Run, Options, Out, Writer, ShowTable);
    Run.Sink = &Print;
    if (Options.Format == OutputFormat::Json) {
      // The table is known only once the reading has loaded it; the key
      // comes after the diagnostics then.
      Writer.Key("diagnostics").BeginArray();
    }
    ConvertDataRun(Run, true);
    if (!Run.Unreadable.empty()) {
      Diagnose(Run.Path + ": " + Run.Unreadable);
      return 2;
    }
    if (ShowTable)
      TablesShown.emplace_back(ConvTableName);
    Print.Finish();
    if (Options.Format == OutputFormat::Json) {
      Writer.Key("table");
      if (Run.TableFound)
        Writer.String(TableInUse(Run));
      else
        Writer.Null();
      Writer.Key("error").Null();
      Writer.End();
    }
    AllErrors += Print.ErrorCount();
    AllWarnings += Print.WarningCount();
    const int Status = !Run.Converts() || (Options.Werror && Print.WarningCount() > 0) ? 1 : 0;
    Worst = std::max(Worst, Status);
  }
  if (Options.Format == OutputFormat::Json) {
    Writer.End();
    Writer.Key("errors").Number(AllErrors);
    Writer.Key("warnings").Number(AllWarnings);
    Writer.Key("status").Number(Worst);
    Writer.End();
    Out.Put("\n");
  }
  return Worst;
}
