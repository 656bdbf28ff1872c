// vemtool check: every mistake in a data file in one run, in the form that
// compilers use (FILE:LINE:COLUMN: error: ...), so that editors jump to it.
#include "vemtool.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// Line and column (1-based, the column counting bytes) of every offset.
void Place(const std::vector<std::uint8_t> &Text, std::vector<Diagnostic> &Diagnostics) {
  std::vector<long long> LineStarts = {0};
  for (std::size_t i = 0; i < Text.size(); ++i)
    if (Text[i] == '\n')
      LineStarts.push_back(static_cast<long long>(i) + 1);
  for (Diagnostic &D : Diagnostics) {
    if (D.Offset < 0)
      continue;
    const auto Line = std::upper_bound(LineStarts.begin(), LineStarts.end(), D.Offset) - 1;
    D.Line = (Line - LineStarts.begin()) + 1;
    D.Column = D.Offset - *Line + 1;
  }
}

std::string Where(const std::string &File, const Diagnostic &D) {
  return D.Line > 0 ? Format("%s:%lld:%lld", File.c_str(), D.Line, D.Column) : File;
}

std::string Plural(long long Count, const char *Word) {
  return Format("%lld %s%s", Count, Word, Count == 1 ? "" : "s");
}

const char TableFile[] = "appdbvem.ini";

nlohmann::json JsonOf(const std::string &File, const Diagnostic &D,
                      const std::vector<Diagnostic> &All) {
  nlohmann::json Item = {{"file", File},
                         {"line", D.Line},
                         {"column", D.Column},
                         {"severity", D.Severity},
                         {"message", D.Message}};
  if (D.User >= 0)
    Item["user"] = D.User;
  if (D.Iwu >= 0)
    Item["iwu"] = D.Iwu;
  if (!D.Field.empty())
    Item["field"] = D.Field;
  if (D.NoteOf >= 0) {
    const Diagnostic &Of = All[static_cast<std::size_t>(D.NoteOf)];
    Item["belongs_to"] = {{"line", Of.Line}, {"column", Of.Column}};
  }
  Item["after_restart"] = D.AfterRestart;
  Item["stops_conversion"] = D.Stops;
  return Item;
}

} // namespace

int CheckCommand(const std::string &Argument, bool Json, std::string &Out) {
  // The data file is named as the converter names it.
  if (!DeriveFileNames(Argument.empty() ? "f_app_db" : Argument.c_str())) {
    Diagnose(Argument + ": no such data file: the name is longer than any path");
    return 2;
  }
  DataRun Run;
  if (!ReadDataRun(InputFile, Run))
    return 2;
  ConvertDataRun(Run, true);
  if (!Run.Unreadable.empty()) {
    Diagnose(Run.Path + ": " + Run.Unreadable);
    return 2;
  }
  Place(Run.Text, Run.Diagnostics);

  long long ErrorCount = 0, Warnings = 0;
  const Diagnostic *FirstStop = nullptr;
  for (const Diagnostic &D : Run.Diagnostics) {
    ErrorCount += D.Severity == "error";
    Warnings += D.Severity == "warning";
    if (D.Stops && !FirstStop)
      FirstStop = &D;
  }
  Warnings += static_cast<long long>(Run.TableDiagnostics.size());

  std::string Summary =
      Run.Path + ": " + Plural(ErrorCount, "error") + ", " + Plural(Warnings, "warning");
  if (FirstStop && Run.Restarts > 0)
    Summary += Format("; appdbvem itself stops at %lld:%lld, and what follows was read only by "
                      "check",
                      FirstStop->Line, FirstStop->Column);

  if (Json) {
    nlohmann::json Doc = {{"file", Run.Path},
                          {"errors", ErrorCount},
                          {"warnings", Warnings},
                          {"converts", Run.Converts()},
                          {"restarts", Run.Restarts}};
    Doc["stops_at"] = FirstStop
                          ? nlohmann::json{{"line", FirstStop->Line}, {"column", FirstStop->Column}}
                          : nlohmann::json(nullptr);
    nlohmann::json List = nlohmann::json::array();
    for (const Diagnostic &D : Run.TableDiagnostics)
      List.push_back(JsonOf(TableFile, D, Run.TableDiagnostics));
    for (const Diagnostic &D : Run.Diagnostics)
      List.push_back(JsonOf(Run.Path, D, Run.Diagnostics));
    Doc["diagnostics"] = List;
    // Bytes that are not UTF-8 are replaced rather than refused.
    Out = Doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } else {
    for (const Diagnostic &D : Run.TableDiagnostics)
      Out += Where(TableFile, D) + ": " + D.Severity + ": " + D.Message + "\n";
    for (const Diagnostic &D : Run.Diagnostics) {
      Out += Where(Run.Path, D) + ": " + D.Severity + ": " + D.Message;
      if (&D == FirstStop)
        Out += Run.Restarts > 0 ? " [appdbvem stops here; check reads on at the next record]"
                                : " [appdbvem stops here]";
      else if (D.Stops)
        Out += " [after a stop; check reads on at the next record]";
      else if (D.AfterRestart && D.Severity != "note")
        Out += " [after a stop]";
      Out += "\n";
    }
    Out += Summary + "\n";
  }
  return Run.Converts() ? 0 : 1;
}
