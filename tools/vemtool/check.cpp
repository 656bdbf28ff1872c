// vemtool check: every mistake in a data file in one run, in the form that
// compilers use (FILE:LINE:COLUMN: error: ...), so that editors jump to it.
// Each diagnostic is printed as soon as it is final, and of each kind no
// more than --max-errors; the rest of a kind are counted in one line at the
// end, and the summary counts them all. Nothing grows with the number of
// diagnostics but the output.
#include "vemtool.h"

#include <algorithm>
#include <cstring>

namespace {

const char TableFile[] = "appdbvem.ini";

// Line and column (1-based, the column counting bytes) of offsets in a
// text, worked out as they are asked for rather than from a table of every
// line. A cursor walks forward through the text, where the diagnostics
// mostly lie, and keeps its line at every block boundary it passes; a place
// behind the cursor (a note at an earlier record) is found by walking from
// the boundary before it, no more than a block.
class Locator {
public:
  explicit Locator(const std::vector<std::uint8_t> &Bytes)
      : Text(Bytes.data()), Size(Bytes.size()) {
    Marks.push_back(Cursor);
  }
  void Find(long long Offset, long long &Line, long long &Column) {
    const auto At = static_cast<std::size_t>(std::min(Offset, static_cast<long long>(Size)));
    Place Behind;
    if (At < Cursor.At) {
      Behind = Marks[At / Block];
      Walk(Behind, At, false);
    } else {
      Walk(Cursor, At, true);
    }
    const Place &Found = At < Cursor.At ? Behind : Cursor;
    Line = Found.Line;
    Column = static_cast<long long>(At - Found.LineStart) + 1;
  }

private:
  enum : std::size_t { Block = 64 * 1024 };
  struct Place {
    std::size_t At = 0;
    long long Line = 1;
    std::size_t LineStart = 0;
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
      }
      P.At = Stop;
      if (Marking && Stop % Block == 0 && Stop / Block == Marks.size())
        Marks.push_back(P);
    }
  }
  const std::uint8_t *Text;
  std::size_t Size;
  Place Cursor;
  std::vector<Place> Marks; // at every block boundary the cursor has passed
};

std::string Plural(long long Count, const char *Word) {
  return Format("%lld %s%s", Count, Word, Count == 1 ? "" : "s");
}

// Prints the diagnostics of a reading as it hands them on, as lines or as
// the items of a JSON document, and counts them all.
class Printer : public DiagnosticSink {
public:
  Printer(const DataRun &Reading, bool AsJson, StreamedOutput &Target)
      : Run(Reading), Json(AsJson), Out(Target), Writer(Target), Places(Reading.Text) {}

  void Take(const Diagnostic &D) override {
    Errors += D.Severity == SeverityError;
    Warnings += D.Severity == SeverityWarning;
    const bool FirstStop = D.Stops && !StopSeen;
    long long Line = D.Line, Column = D.Column;
    if (!D.Table && D.Offset >= 0 && (D.Shown || FirstStop))
      Places.Find(D.Offset, Line, Column);
    if (FirstStop) {
      StopSeen = true;
      StopLine = Line;
      StopColumn = Column;
    }
    if (!D.Shown)
      return;
    const std::string &File = D.Table ? Table : Run.Path;
    if (Json) {
      Begin();
      Writer.BeginObject();
      Writer.Key("file").String(File);
      Writer.Key("line").Number(Line);
      Writer.Key("column").Number(Column);
      Writer.Key("severity").String(SeverityName(D.Severity));
      Writer.Key("message").String(*D.Message);
      if (D.User >= 0)
        Writer.Key("user").Number(D.User);
      if (D.Iwu >= 0)
        Writer.Key("iwu").Number(D.Iwu);
      if (D.Field)
        Writer.Key("field").String(D.Field);
      if (D.Severity == SeverityNote && D.OwnerOffset >= 0) {
        long long OwnerLine = 0, OwnerColumn = 0;
        Places.Find(D.OwnerOffset, OwnerLine, OwnerColumn);
        Writer.Key("belongs_to").BeginObject();
        Writer.Key("line").Number(OwnerLine);
        Writer.Key("column").Number(OwnerColumn);
        Writer.End();
      }
      Writer.Key("after_restart").Bool(D.AfterRestart);
      Writer.Key("stops_conversion").Bool(D.Stops);
      Writer.End();
      return;
    }
    std::string Text = File;
    if (Line > 0)
      Text += Format(":%lld:%lld", Line, Column);
    Text += std::string(": ") + SeverityName(D.Severity) + ": " + *D.Message;
    if (FirstStop)
      Text += Run.Restarts > 0 ? " [appdbvem stops here; check reads on at the next record]"
                               : " [appdbvem stops here]";
    else if (D.Stops)
      Text += " [after a stop; check reads on at the next record]";
    else if (D.AfterRestart && D.Severity != SeverityNote)
      Text += " [after a stop]";
    Out.Put(Text + "\n");
  }

  // The kinds of which some were not shown, and the summary.
  void Finish() {
    if (Json) {
      Begin();
      Writer.End(); // the diagnostics
      Writer.Key("not_shown").BeginArray();
      for (const DiagnosticKind &Kind : Run.Kinds)
        if (Hidden(Kind) > 0) {
          Writer.BeginObject();
          Writer.Key("file").String(Kind.Table ? Table : Run.Path);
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
      Writer.End();
      Out.Put("\n");
      return;
    }
    for (const DiagnosticKind &Kind : Run.Kinds)
      if (Hidden(Kind) > 0)
        Out.Put((Kind.Table ? Table : Run.Path) + ": ... and " +
                Plural(Hidden(Kind), Format("more %s", SeverityName(Kind.Severity)).c_str()) +
                " like \"" + Kind.Text + "\" (--max-errors 0 shows all)\n");
    std::string Summary =
        Run.Path + ": " + Plural(Errors, "error") + ", " + Plural(Warnings, "warning");
    if (StopSeen && Run.Restarts > 0)
      Summary += Format("; appdbvem itself stops at %lld:%lld, and what follows was read only "
                        "by check",
                        StopLine, StopColumn);
    Out.Put(Summary + "\n");
  }

private:
  long long Hidden(const DiagnosticKind &Kind) const {
    return Run.MaxShown > 0 ? std::max(Kind.Count - Run.MaxShown, 0LL) : 0;
  }
  // The head of the JSON document, before its first diagnostic.
  void Begin() {
    if (Begun)
      return;
    Begun = true;
    Writer.BeginObject();
    Writer.Key("file").String(Run.Path);
    Writer.Key("diagnostics").BeginArray();
  }

  const DataRun &Run;
  const bool Json;
  StreamedOutput &Out;
  JsonWriter Writer;
  Locator Places;
  const std::string Table = TableFile;
  bool Begun = false;
  long long Errors = 0, Warnings = 0;
  bool StopSeen = false;
  long long StopLine = 0, StopColumn = 0;
};

} // namespace

int CheckCommand(const std::string &Argument, bool Json, long long MaxErrors, StreamedOutput &Out) {
  // The data file is named as the converter names it.
  if (!DeriveFileNames(Argument.empty() ? "f_app_db" : Argument.c_str())) {
    Diagnose(Argument + ": no such data file: the name is longer than any path");
    return 2;
  }
  DataRun Run;
  if (!ReadDataRun(InputFile, Run))
    return 2;
  Run.MaxShown = MaxErrors;
  Printer Print(Run, Json, Out);
  Run.Sink = &Print;
  ConvertDataRun(Run, true);
  if (!Run.Unreadable.empty()) {
    Diagnose(Run.Path + ": " + Run.Unreadable);
    return 2;
  }
  Print.Finish();
  return Run.Converts() ? 0 : 1;
}
