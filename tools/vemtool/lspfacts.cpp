// What a document shows the editor: the findings of check's reading, where
// its records and fields lie, what the converter stored of them, and the
// positions of it all in the editor's lines and characters.
#include "lsp.h"

#include <algorithm>

namespace lsp {

namespace {

// The fields of a user record by their place in it (RecordPlace::Fields).
enum {
  IwuField, // the first, FieldIWU
  ChannelField = FieldChannel - FieldIWU,
  IpeiField = FieldIPEI - FieldIWU,
  AcField = FieldAC - FieldIWU,
  NameField = FieldName - FieldIWU,
  LocalNumberField = FieldLocalNo - FieldIWU
};

// A document that an editor read from a binary file or from UTF-16 text:
// zero bytes in it, or a UTF-16 byte order mark (0xFF 0xFE or 0xFE 0xFF)
// read as two ISO-8859-1 characters. The converter would read such a file
// byte by byte and report each one.
std::string NotDataFile(const std::string &Text) {
  if (Text.rfind("\xC3\xBF\xC3\xBE", 0) == 0 || Text.rfind("\xC3\xBE\xC3\xBF", 0) == 0)
    return "not a data file: it begins with a UTF-16 byte order mark; appdbvem reads text of "
           "one byte a character (ISO-8859-1 or ASCII)";
  const std::size_t Head = std::min<std::size_t>(Text.size(), 4096);
  const auto Zeros = static_cast<std::size_t>(
      std::count(Text.begin(), Text.begin() + static_cast<long>(Head), '\0'));
  if (Zeros == 0 || Zeros * 16 < Head)
    return "";
  return Format("not a data file: %zu of its first %zu bytes are zero bytes, as in a binary file "
                "or UTF-16 text; appdbvem reads text of one byte a character (ISO-8859-1 or "
                "ASCII)",
                Zeros, Head);
}

// One character from Offset on: the byte there, none at a line break or the
// end.
long long CharacterEnd(const std::vector<std::uint8_t> &Text, long long Offset) {
  const auto At = static_cast<std::size_t>(Offset);
  return At < Text.size() && Text[At] != '\n' && Text[At] != '\r' ? Offset + 1 : Offset;
}

// The offset of a line and column of the table's text as its reader counts
// them: lines end at line feeds, and carriage returns are not read.
long long TableOffset(const std::string &Text, long long Line, long long Column) {
  std::size_t At = 0;
  for (long long k = 1; k < Line; ++k) {
    At = Text.find('\n', At);
    if (At == std::string::npos)
      return static_cast<long long>(Text.size());
    ++At;
  }
  for (long long k = 1; k < Column && At < Text.size(); ++At)
    if (Text[At] != '\r')
      ++k;
  return static_cast<long long>(At);
}

// The one place that turns check's results into findings: each diagnostic
// keeps its span and code, each note goes with its error, and beyond
// MaxListed one finding counts the rest. The table's diagnostics have a line
// and column of the table's text.
// A diagnostic about the table, kept until the table's text places it.
struct TableSaid {
  long long Line, Column;
  std::string Message, Code;
};

class Collector : public DiagnosticSink {
public:
  Collector(const DataRun &Reading, Facts &Facts) : Run(Reading), Doc(Facts) {}
  void Take(const Diagnostic &D) override {
    if (D.Table) {
      if (D.Severity != SeverityNote)
        Table.push_back({D.Line, D.Column, *D.Message, D.Code ? D.Code : ""});
      return;
    }
    if (D.Severity == SeverityNote) {
      if (Kept) {
        Doc.Findings.back().Notes.push_back({D.Offset, End(D), *D.Message});
        Doc.Findings.back().Conflict = true;
      }
      return;
    }
    Kept = Doc.Findings.size() < MaxListed;
    if (!Kept) {
      if (Unlisted++ == 0)
        FirstUnlisted = D.Offset;
      return;
    }
    Finding F;
    F.Start = D.Offset;
    F.End = End(D);
    F.Severity = D.Severity == SeverityError ? 1 : 2;
    F.Code = D.Code ? D.Code : "";
    F.Message = *D.Message;
    F.User = D.User;
    F.Iwu = D.Iwu;
    F.Stops = D.Stops;
    Doc.Findings.push_back(std::move(F));
  }
  void Finish(const std::string &TableText) {
    if (Unlisted > 0) {
      Finding F;
      F.Start = FirstUnlisted;
      F.End = CharacterEnd(Run.Text, F.Start);
      F.Severity = 3;
      F.Message = Format("%lld more diagnostic%s from here on %s not listed; vemtool check lists "
                         "them all",
                         Unlisted, Unlisted == 1 ? "" : "s", Unlisted == 1 ? "is" : "are");
      Doc.Findings.push_back(F);
    }
    for (const TableSaid &T : Table) {
      Finding F;
      F.Start = TableOffset(TableText, T.Line, T.Column);
      F.End = F.Start;
      F.Severity = 2;
      F.Code = T.Code;
      F.Message = T.Message;
      Doc.TableFindings.push_back(F);
    }
  }

private:
  // A span the readers gave, or the character at a place they gave.
  long long End(const Diagnostic &D) const {
    return D.End > D.Offset ? D.End : CharacterEnd(Run.Text, D.Offset);
  }
  const DataRun &Run;
  Facts &Doc;
  std::vector<TableSaid> Table;
  bool Kept = false;
  long long Unlisted = 0, FirstUnlisted = -1;
};

// True when an error in [From, To) says a value there was not read: a
// conflict is about values read well.
bool Erred(const Facts &Doc, long long From, long long To) {
  for (const Finding &F : Doc.Findings)
    if (F.Severity == 1 && !F.Conflict && F.Start >= From && F.Start < To)
      return true;
  return false;
}

// True when F names the record at Place.
bool Names(const Finding &F, const RecordPlace &Place) {
  return (Place.Section == SectionUsers && F.User == Place.Index) ||
         (Place.Section == SectionIwu && F.Iwu == Place.Index);
}

// True when an error names the record at Place or lies in it.
bool RecordErred(const Facts &Doc, const std::string &Text, const RecordPlace &Place) {
  const long long End = RecordEnd(Doc, Text, Place);
  for (const Finding &F : Doc.Findings)
    if (F.Severity == 1 && (Names(F, Place) || (F.Start >= Place.Start && F.Start < End)))
      return true;
  return false;
}

// Where field Field reaches to: the next field's value, or for the last
// field and the first one not read (whose value is where the previous one
// ended, as every later one's is), the record's end.
long long FieldEnd(const Facts &Doc, const std::string &Text, const RecordPlace &Place,
                   std::size_t Field) {
  const std::vector<long long> &At = Place.Fields;
  for (std::size_t k = Field + 1; k + 1 < At.size(); ++k)
    if (At[k] > At[Field])
      return At[k];
  return RecordEnd(Doc, Text, Place);
}

// A field's value: what the field reaches over, without the blanks around
// it, the "," that closes it, and for a field not read, the "," before it.
void ValueSpan(const Facts &Doc, const std::string &Text, const RecordPlace &Place, int Field,
               long long &Start, long long &End) {
  const auto At = [&Text](long long Offset) { return Text[static_cast<std::size_t>(Offset)]; };
  Start = Place.Fields[static_cast<std::size_t>(Field)];
  End = FieldEnd(Doc, Text, Place, static_cast<std::size_t>(Field));
  while (End > Start && At(End - 1) == ' ')
    --End;
  if (End > Start && At(End - 1) == ',')
    --End;
  while (End > Start && At(End - 1) == ' ')
    --End;
  while (Start < End && At(Start) == ' ')
    ++Start;
  if (Start < End && At(Start) == ',')
    ++Start;
  while (Start < End && At(Start) == ' ')
    ++Start;
}

std::string Shown(const std::string &Stored) { return "\"" + HandsetText(Stored) + "\""; }

std::string UserHover(const Facts &Doc, const std::string &Text, const RecordPlace &Place) {
  const UserView *User = StoredUser(Doc, Place.Index);
  if (!User)
    return Format("user %d: ", Place.Index) + Unstored(Doc, Text, Place);
  std::string Out = Format("user %d: LID %u (IWU %d x 8 + channel %d)\n", Place.Index, User->Lid,
                           LidIwu(User->Lid), LidChannel(User->Lid));
  Out += "The handset shows (as stored, after the conversion table):\n";
  const auto Title = [](UserColumnType Column) {
    return std::string(UserColumns[Column].Title) + " ";
  };
  Out += Title(ColumnName) + Shown(User->Name) + "\n";
  Out += Title(ColumnStbTxt) + Shown(User->StbTxt) + "\n";
  Out += Title(ColumnPresTxt) + Shown(User->PresTxt) + "\n";
  Out += Title(ColumnLocalNo) + (User->LocalNo.empty() ? std::string("(none)") : User->LocalNo);
  return Out;
}

std::string IpeiHover(const Facts &Doc, const RecordPlace &Place, long long From, long long To) {
  const UserView *User = StoredUser(Doc, Place.Index);
  if (!User || Erred(Doc, From, To))
    return Format("IPEI of user %d: not read, see the error", Place.Index);
  const char Expected = IpeiCheckChar(User->Emc, User->Psn);
  const char Typed = static_cast<char>(Doc.TypedCheck[Place.Index]);
  std::string Out = Format("IPEI of user %d: EMC %05u (%u), PSN %07u (%u)\n", Place.Index,
                           User->Emc, User->Emc, User->Psn, User->Psn);
  Out += Typed == Expected
             ? Format("check character %c: the typed one matches\n", Expected)
             : Format("check character %c: the typed %c does not match\n", Expected, Typed);
  Out += "packed as stored: " + User->Packed;
  return Out;
}

std::string IwuHover(const Facts &Doc, const std::string &Text, const RecordPlace &Place,
                     int Field) {
  const int Member = Field - 1;
  const char *Name = IwuMemberName[Member];
  const auto At = static_cast<std::size_t>(Field);
  if (Erred(Doc, Place.Fields[At], FieldEnd(Doc, Text, Place, At)))
    return Format("IWU %d %s: not read, see the error", Place.Index, Name);
  const unsigned Value = Doc.Stored.Iwu[Place.Index][Member];
  return Format("IWU %d %s: %02X = %u", Place.Index, Name, Value, Value);
}

} // namespace

const UserView *StoredUser(const Facts &Doc, int Slot) {
  if (!Doc.StoredSlot[Slot])
    return nullptr;
  for (const UserView &User : Doc.Stored.Users)
    if (User.Slot == Slot)
      return &User;
  return nullptr;
}

std::string Unstored(const Facts &Doc, const std::string &Text, const RecordPlace &Place) {
  return RecordErred(Doc, Text, Place) ? "not stored, its record has errors" : "an empty slot";
}

Facts ReadDocument(const std::string &Text, const TableChoice &Table) {
  Facts Doc;
  const std::string Why = NotDataFile(Text);
  if (!Why.empty()) {
    Doc.NotDataFile = true;
    Doc.Findings.push_back({0, 0, 1, "", Why, {}});
    return Doc;
  }
  DataRun Run;
  Run.Text.assign(Text.begin(), Text.end());
  Run.TableSource = Table.Source;
  Run.TablePath = Table.Path;
  Run.TableText = Table.Text;
  Collector Collect(Run, Doc);
  Run.Sink = &Collect;
  ConvertDataRun(Run, true);
  if (!Run.Unreadable.empty()) {
    Doc.Findings.push_back({0, 0, 1, "", "cannot check the document: " + Run.Unreadable, {}});
    return Doc;
  }
  // What the converter stored, whatever the errors, decoded as an image is.
  std::uint8_t Image[FlashImageSize];
  BuildFlashImage(Image);
  VemImage Stored;
  Stored.Bytes.assign(Image, Image + FlashImageSize);
  CheckImageBytes(Stored);
  Doc.Stored = DecodeDatabase(Stored);
  std::copy(std::begin(Run.Stored), std::end(Run.Stored), Doc.StoredSlot);
  std::copy(std::begin(Run.TypedCheck), std::end(Run.TypedCheck), Doc.TypedCheck);
  Doc.ListUnended = Run.ListUnended;
  Doc.InputEnd = Run.InputEnd;
  Collect.Finish(Table.Text ? *Table.Text : std::string());
  Doc.Places = std::move(Run.Places);
  return Doc;
}

// ---------------------------------------------------------------- positions

std::vector<Position> PositionsOf(const std::string &Text, bool Utf8,
                                  const std::vector<std::pair<long long, bool>> &Offsets) {
  const auto Size = static_cast<long long>(Text.size());
  const auto Inside = [&](long long At) {
    return At > 0 && At < Size &&
           (static_cast<unsigned char>(Text[static_cast<std::size_t>(At)]) & 0xC0) == 0x80;
  };
  std::vector<std::pair<long long, std::size_t>> Order;
  Order.reserve(Offsets.size());
  for (std::size_t i = 0; i < Offsets.size(); ++i) {
    long long At = std::max(0LL, std::min(Offsets[i].first, Size));
    while (Inside(At))
      At += Offsets[i].second ? 1 : -1;
    Order.emplace_back(At, i);
  }
  std::sort(Order.begin(), Order.end());
  std::vector<Position> Out(Offsets.size());
  long long Line = 0, Units = 0;
  std::size_t Next = 0;
  for (long long At = 0;; ++At) {
    for (; Next < Order.size() && Order[Next].first == At; ++Next)
      Out[Order[Next].second] = {Line, Units};
    if (Next == Order.size() || At >= Size)
      break;
    const auto c = static_cast<unsigned char>(Text[static_cast<std::size_t>(At)]);
    if (c == '\n' ||
        (c == '\r' && (At + 1 >= Size || Text[static_cast<std::size_t>(At) + 1] != '\n'))) {
      ++Line;
      Units = 0;
    } else if (c == '\r') {
      // the CR of a CR LF
    } else if (Utf8) {
      ++Units;
    } else if ((c & 0xC0) != 0x80) {
      Units += c >= 0xF0 ? 2 : 1; // four bytes: a surrogate pair in UTF-16
    }
  }
  return Out;
}

long long OffsetOf(const std::string &Text, bool Utf8, const Position &At) {
  std::size_t i = 0;
  for (long long Line = 0; Line < At.Line; ++Line) {
    const std::size_t Break = Text.find_first_of("\r\n", i);
    if (Break == std::string::npos)
      return static_cast<long long>(Text.size());
    i = Break + (Text.compare(Break, 2, "\r\n") == 0 ? 2 : 1);
  }
  for (long long Units = 0; i < Text.size() && Units < At.Character;) {
    const auto c = static_cast<unsigned char>(Text[i]);
    if (c == '\n' || c == '\r')
      break;
    const std::size_t Length = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const long long Step = Utf8 ? static_cast<long long>(Length) : Length == 4 ? 2 : 1;
    if (Units + Step > At.Character)
      break; // inside a character: at its start
    Units += Step;
    i = std::min(Text.size(), i + Length);
  }
  return static_cast<long long>(i);
}

// ---------------------------------------------------------------- records and fields

long long LabelStart(const Facts &Doc, const std::string &Text, std::size_t Place) {
  enum { LabelMax = 200 }; // a label is short; free text before it is no label
  const long long From = Place > 0 ? RecordEnd(Doc, Text, Doc.Places[Place - 1]) : 0;
  long long At = Doc.Places[Place].Start;
  while (At > From && Doc.Places[Place].Start - At < LabelMax &&
         Text[static_cast<std::size_t>(At - 1)] != '\n' &&
         Text[static_cast<std::size_t>(At - 1)] != '\r')
    --At;
  return At;
}

long long RecordEnd(const Facts &Doc, const std::string &Text, const RecordPlace &Place) {
  const auto Size = static_cast<long long>(Text.size());
  const auto At = [&Text](long long Offset) { return Text[static_cast<std::size_t>(Offset)]; };
  const auto Blanks = [&](long long From) {
    while (From < Size && At(From) == ' ')
      ++From;
    return From;
  };
  long long End = Place.Fields.back();
  if (Place.Section == SectionUsers && Place.Fields.front() == End) {
    const long long Mark = Blanks(End); // nothing read: an empty slot's "-"?
    if (Mark < Size && At(Mark) == '-')
      End = Mark + 1;
  }
  const long long Comma = Blanks(End);
  if (Comma < Size && At(Comma) == ',')
    End = Comma + 1;
  // Where the record broke off, the converter passes over the rest of the
  // line with it; an error about it stands at the end of a line at most.
  for (const Finding &F : Doc.Findings) {
    if (F.Start < Place.Start || !Names(F, Place))
      continue;
    long long Reach = F.Start;
    const long long To = F.Stops ? Size : std::max(F.End, F.Start);
    while (Reach < To && At(Reach) != '\n' && At(Reach) != '\r')
      ++Reach;
    End = std::max(End, Reach);
  }
  return End;
}

bool FieldAt(const Facts &Doc, const std::string &Text, long long Offset, std::size_t &Place,
             int &Field) {
  for (std::size_t i = 0; i < Doc.Places.size(); ++i) {
    const RecordPlace &P = Doc.Places[i];
    if (Offset < P.Start && Offset < LabelStart(Doc, Text, i))
      return false;
    // The label, its ":" and the blanks before the first value.
    if (Offset < P.Fields.front() && Offset < RecordEnd(Doc, Text, P)) {
      Place = i;
      Field = -1;
      return true;
    }
    if (Offset >= RecordEnd(Doc, Text, P))
      continue;
    for (std::size_t k = 0; k + 1 < P.Fields.size(); ++k)
      if (Offset >= P.Fields[k] && Offset < FieldEnd(Doc, Text, P, k)) {
        Place = i;
        Field = static_cast<int>(k);
        return true;
      }
  }
  return false;
}

std::string HoverText(const Facts &Doc, const std::string &Text, long long Offset, long long &Start,
                      long long &End) {
  std::size_t i = 0;
  int Field = 0;
  if (!FieldAt(Doc, Text, Offset, i, Field))
    return "";
  const RecordPlace &P = Doc.Places[i];
  if (P.Section == SectionUsers && Field < 0) {
    Start = LabelStart(Doc, Text, i);
    End = P.Start + 1;
    return UserHover(Doc, Text, P);
  }
  if (P.Section == SectionUsers && (Field == IwuField || Field == IpeiField)) {
    ValueSpan(Doc, Text, P, Field, Start, End);
    return Field == IwuField ? UserHover(Doc, Text, P) : IpeiHover(Doc, P, Start, End);
  }
  if (P.Section == SectionIwu && Field > 0) {
    ValueSpan(Doc, Text, P, Field, Start, End);
    return IwuHover(Doc, Text, P, Field);
  }
  return "";
}

std::vector<Note> Definitions(const Facts &Doc, const std::string &Text, long long Offset) {
  std::vector<Note> Out;
  std::size_t i = 0;
  int Field = 0;
  const bool InUser =
      FieldAt(Doc, Text, Offset, i, Field) && Doc.Places[i].Section == SectionUsers && Field >= 0;
  for (const Finding &F : Doc.Findings) {
    const bool Here = Offset >= F.Start && Offset < std::max(F.End, F.Start + 1);
    const bool InRecord = InUser && Names(F, Doc.Places[i]);
    for (const Note &N : F.Notes) {
      if (Here) {
        Out.push_back(N);
        continue;
      }
      if (!InRecord)
        continue;
      // The note stands at the earlier user's value: the same field of
      // this record holds the value in conflict, the local number where
      // the note is at the exchange code. IWU and channel are one value.
      std::size_t j = 0;
      int Of = 0;
      const bool AtUser =
          FieldAt(Doc, Text, N.Start, j, Of) && Doc.Places[j].Section == SectionUsers;
      const int Subject = AtUser ? Of : LocalNumberField;
      if (Field == Subject || (Subject == IwuField && Field == ChannelField))
        Out.push_back(N);
    }
  }
  return Out;
}

} // namespace lsp
