// A data file read by the converter's own readers, inside vemtool: every
// message they print becomes a diagnostic with its place in the file, and
// where the converter would stop at a broken record, the reading can go on
// at the next one.
#include "vemtool.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace {

// Thrown by the converter's end of a run, which must not end vemtool.
struct RunEnded {
  int Status;
};

// The reading in progress: the hooks report to it.
DataRun *Current;
// Where the records of the current reading opened (the offset of their
// ":"), -1 where none did.
long long ExchStart, RingStart, IwuStart[IwuCardCount], UserStart[MaxUsers];

// The diagnostics not yet handed to the sink, numbered in the order found:
// those of the user record being read (its conflicts get notes and its IPEI
// is checked once it is stored) and those from the last error on (the
// converter may yet stop at it). Everything before is handed on at once, so
// a flood of errors outside the records passes through one at a time.
std::vector<Diagnostic> Held; // from HeldStart on; those before are handed on
std::size_t HeldStart;
long long HeldFrom;    // the number of Held[HeldStart]
long long RecordFirst; // the number of the open user record's first one; -1: none open
int RecordSlot;        // the slot of that record
long long LastError;   // the number of the last error while it may still stop; -1: none
std::string Lookup;    // the key of a message text, kept to spare an allocation a message

[[noreturn]] void OnEndRun(int Status) { throw RunEnded{Status}; }

bool StartsWith(const std::string &Text, const char *Head) { return Text.rfind(Head, 0) == 0; }
bool StartsWith(const char *Text, const char *Head) {
  return std::strncmp(Text, Head, std::strlen(Head)) == 0;
}

long long HeldEnd() { return HeldFrom + static_cast<long long>(Held.size() - HeldStart); }
Diagnostic &HeldAt(long long Number) {
  return Held[HeldStart + static_cast<std::size_t>(Number - HeldFrom)];
}

// Hands on every diagnostic that can no longer change, in order.
void Release() {
  long long Keep = HeldEnd();
  if (RecordFirst >= 0)
    Keep = std::min(Keep, RecordFirst);
  if (LastError >= 0)
    Keep = std::min(Keep, LastError);
  const auto Final = static_cast<std::size_t>(Keep - HeldFrom);
  if (Final == 0)
    return;
  if (Current->Sink)
    for (std::size_t i = 0; i < Final; ++i)
      Current->Sink->Take(Held[HeldStart + i]);
  HeldStart += Final;
  HeldFrom = Keep;
  // What was handed on is dropped in batches, not one at a time.
  if (HeldStart == Held.size()) {
    Held.clear();
    HeldStart = 0;
  } else if (HeldStart >= 64 && 2 * HeldStart >= Held.size()) {
    Held.erase(Held.begin(), Held.begin() + static_cast<std::ptrdiff_t>(HeldStart));
    HeldStart = 0;
  }
}

// A diagnostic found: counted with its kind, shown or not by that count (a
// note goes with the diagnostic it belongs to), and held until it is final.
void Add(Diagnostic D) {
  // A user record that was not stored (an empty slot) is over once the
  // reading has moved on from its slot.
  if (RecordFirst >= 0 && (ParseSection != SectionUsers || ParseIndex != RecordSlot))
    RecordFirst = -1;
  if (D.Severity != SeverityNote) {
    const long long Seen = ++Current->Kinds[static_cast<std::size_t>(D.Kind)].Count;
    D.Shown = Current->MaxShown == 0 || Seen <= Current->MaxShown;
  }
  D.AfterRestart = Current->Restarts > 0;
  Held.push_back(D);
  if (D.Severity == SeverityError)
    LastError = HeldEnd() - 1;
  Release();
}

// The kind of diagnostic that Text names, added when it is new.
int KindOf(SeverityType Severity, bool Table, const std::string &Text) {
  std::string Key = Format("%d%d", Severity, Table) + Text;
  const auto Found = Current->KindIndex.find(Key);
  if (Found != Current->KindIndex.end())
    return Found->second;
  Current->Kinds.push_back({Severity, Table, Text, 0});
  const int Index = static_cast<int>(Current->Kinds.size()) - 1;
  Current->KindIndex.emplace(std::move(Key), Index);
  return Index;
}

// What is known of a message text, found out by Learn the first time the
// text is said.
template <typename LearnFn>
const MessageFacts &FactsOf(SeverityType Severity, const std::string &Text, LearnFn Learn) {
  Lookup.assign(1, static_cast<char>('0' + Severity));
  Lookup += Text;
  auto Found = Current->Messages.find(Lookup);
  if (Found == Current->Messages.end()) {
    MessageFacts Facts = Learn();
    Facts.Text = Text;
    Found = Current->Messages.emplace(Lookup, std::move(Facts)).first;
  }
  return Found->second;
}

// The user or IWU a converter's message names, the field it is about, and
// its kind: the message without the record it names.
MessageFacts Classify(const std::string &Said, const std::string &KindText) {
  MessageFacts Facts;
  std::string Kind = KindText;
  // "user N : ..." or "IWU N : ...".
  const bool User = StartsWith(Said, "user "), Iwu = StartsWith(Said, "IWU ");
  const char *Number = Said.c_str() + (User ? 5 : 4);
  char *End = nullptr;
  const long Index = User || Iwu ? std::strtol(Number, &End, 10) : 0;
  if ((!User && !Iwu) || End == Number || std::strncmp(End, " : ", 3) != 0) {
    Facts.Kind = KindOf(SeverityError, false, Kind);
    return Facts;
  }
  (User ? Facts.User : Facts.Iwu) = static_cast<int>(Index);
  Kind.erase(0, static_cast<std::size_t>(End + 3 - Said.c_str()));
  Facts.Kind = KindOf(SeverityError, false, Kind);
  const std::string Rest = End + 3;
  static const struct {
    const char *Word, *Field;
  } Fields[] = {
      {"IWU and Channel", "IWU and channel"},
      {"IPEI", "IPEI"},
      {"check digit", "IPEI"},
      {"(IWU)", "IWU"},
      {"Invalid IWU card no", "card no"},
      {"(IWU card no)", "card no"},
      {"Invalid IWU", "IWU"},
      {"channel", "channel"},
      {"(CH)", "channel"},
      {"AC", "AC"},
      {"name", "name"},
      {"Name", "name"},
      {"ocal number", "local number"},
      {"LocalNo", "local number"},
      {"StandByText", "stand-by text"},
      {"StbTxt", "stand-by text"},
      {"PresentationText", "presentation text"},
      {"PresTxt", "presentation text"},
  };
  for (const auto &F : Fields)
    if (Rest.find(F.Word) != std::string::npos) {
      Facts.Field = F.Field;
      return Facts;
    }
  for (const char *Member : IwuMemberName)
    if (Rest.find(Member) != std::string::npos) {
      Facts.Field = Member;
      return Facts;
    }
  return Facts;
}

// A byte as a reader sees it: itself where printable, \xNN otherwise.
std::string ByteText(std::uint8_t c) {
  return c >= 0x20 && c <= 0x7E ? Format("'%c'", c) : Format("\\x%02X", c);
}

std::string MessageText; // kept to spare an allocation a message
// The line said last and its facts: a flood of one message costs a
// comparison a line.
std::string LastLine;
const MessageFacts *LastFacts;

void OnMessage(const char *Line) {
  const MessageFacts *Facts =
      LastFacts && std::strcmp(LastLine.c_str(), Line) == 0 ? LastFacts : nullptr;
  if (Facts) {
    Diagnostic D;
    D.Offset = InputOffset();
    D.Message = &Facts->Text;
    D.User = Facts->User;
    D.Iwu = Facts->Iwu;
    D.Field = Facts->Field;
    D.Kind = Facts->Kind;
    Add(D);
    return;
  }
  // The end of a run and the table's absence say nothing about the data.
  if (std::strcmp(Line, " *** Conversion failed") == 0 || StartsWith(Line, " *** Errors : ") ||
      std::strcmp(Line, " *** appdbvem.ini not found - defaults used") == 0)
    return;
  const char *Text = Line;
  if (StartsWith(Text, " *** "))
    Text += 5;
  if (StartsWith(Text, "Error : "))
    Text += 8;
  else if (StartsWith(Text, "Error reading input file"))
    Text = "the data file ends before its records do (Error reading input file)";
  else if (StartsWith(Text, "Error "))
    Text += 6;
  else if (StartsWith(Text, "Conversion failed - "))
    Text += 20;
  MessageText.assign(Text);
  // The byte is part of the message, not of its line.
  const bool Character = std::strstr(Text, "Invalid character in") != nullptr;
  if (Character)
    MessageText += ": " + ByteText(ch);
  Facts = &FactsOf(SeverityError, MessageText, [&] { return Classify(MessageText, Text); });
  LastLine = Line;
  LastFacts = Character ? nullptr : Facts;
  Diagnostic D;
  D.Offset = InputOffset();
  D.Message = &Facts->Text;
  D.User = Facts->User;
  D.Iwu = Facts->Iwu;
  D.Field = Facts->Field;
  D.Kind = Facts->Kind;
  Add(D);
}

// ---------------------------------------------------------------- places in the file

const std::uint8_t *Bytes() { return Current->Text.data(); }
long long Size() { return static_cast<long long>(Current->Text.size()); }

// The offset where field Field (0 for the first) of the record whose ":"
// stands at Start begins: right after the ":" or the field's ",".
long long FieldStart(long long Start, int Field) {
  long long At = Start + 1;
  for (int Commas = 0; Commas < Field && At < Size(); ++At)
    if (Bytes()[At] == ',')
      ++Commas;
  return At;
}

// The first character of a field's value, past the blanks before it.
long long ValueStart(long long Start, int Field) {
  long long At = FieldStart(Start, Field);
  while (At < Size() && Bytes()[At] == ' ')
    ++At;
  return At;
}

// A note about the diagnostic numbered Owner, at the earlier record that
// holds the value the diagnostic is about.
void AddNote(long long At, const std::string &Text, long long Owner) {
  Diagnostic Note;
  Note.Severity = SeverityNote;
  Note.Offset = At;
  Note.Message = &FactsOf(SeverityNote, Text, [] { return MessageFacts(); }).Text;
  Note.OwnerOffset = HeldAt(Owner).Offset;
  Note.Shown = HeldAt(Owner).Shown;
  Add(Note);
}

// One of vemtool's own warnings; Kind names what all warnings of its kind
// are about.
void AddWarning(long long At, int User, const char *Field, const std::string &Text,
                const char *Kind) {
  const std::string Said = User >= 0 ? Format("user %d : ", User) + Text : Text;
  const MessageFacts &Facts = FactsOf(SeverityWarning, Said, [&] {
    MessageFacts Learnt;
    Learnt.User = User;
    Learnt.Field = Field;
    Learnt.Kind = KindOf(SeverityWarning, false, Kind);
    return Learnt;
  });
  Diagnostic Warning;
  Warning.Severity = SeverityWarning;
  Warning.Offset = At;
  Warning.User = Facts.User;
  Warning.Field = Facts.Field;
  Warning.Message = &Facts.Text;
  Warning.Kind = Facts.Kind;
  Add(Warning);
}

// The earliest slot before Slot for which Found(k) holds of the slots
// before k: the slot that the converter's own search ran into.
template <typename FoundFn> int ConflictingSlot(int Slot, FoundFn Found) {
  for (int k = 1; k <= Slot; ++k)
    if (Found(k))
      return k - 1;
  return -1;
}

std::string LocalNumberText(const std::uint8_t *Unpacked) {
  std::string Out;
  for (int k = 0; k < 12 && Unpacked[k] <= 9; ++k)
    Out += static_cast<char>('0' + Unpacked[k]);
  return Out;
}

// Notes at the earlier record that holds the value a conflict is about.
void NoteConflicts(int Slot) {
  const long long End = HeldEnd();
  for (long long i = RecordFirst; i < End; ++i) {
    const std::string &Text = *HeldAt(i).Message;
    if (Text.find("Duplicate IWU and Channel") != std::string::npos) {
      const int k = ConflictingSlot(Slot, [&](int n) { return FindLID(LIDList[Slot], n) != 0; });
      if (k >= 0)
        AddNote(ValueStart(UserStart[k], 0),
                Format("user %d has IWU %d channel %d", k, LIDList[k] >> 3, LIDList[k] & 7), i);
    } else if (Text.find("Duplicate IPEI") != std::string::npos) {
      const int k = ConflictingSlot(Slot, [&](int n) { return FindIPEI(IPEIList[Slot], n) != 0; });
      if (k >= 0)
        AddNote(ValueStart(UserStart[k], 2),
                Format("user %d has IPEI %s", k,
                       IpeiLabel(IpeiEmc(IPEIList[k]), IpeiPsn(IPEIList[k])).c_str()),
                i);
    } else if (Text.find("Duplicate local number") != std::string::npos ||
               Text.find("Local number is part of other number") != std::string::npos) {
      const int k = ConflictingSlot(
          Slot, [&](int n) { return FindNumber(UserRecord.LocalNo, n) != NotFound; });
      if (k >= 0) {
        std::uint8_t Number[12];
        UnpackNumber(Number, LocalNoList[k], 12);
        AddNote(ValueStart(UserStart[k], 5),
                Format("user %d has local number %s", k, LocalNumberText(Number).c_str()), i);
      }
    } else if (Text.find("part of exchange code") != std::string::npos && ExchStart >= 0) {
      std::uint8_t Code[12];
      std::memset(Code, EndMarker, sizeof Code);
      std::memcpy(Code, ExchCode, sizeof ExchCode);
      AddNote(ValueStart(ExchStart, 0),
              Format("the exchange code is %s", LocalNumberText(Code).c_str()), i);
    }
  }
}

// A check character that is not the one the label rule gives.
void CheckIpei(int Slot) {
  for (long long i = RecordFirst; i < HeldEnd(); ++i)
    if (HeldAt(i).Field && std::strcmp(HeldAt(i).Field, "IPEI") == 0)
      return; // the IPEI itself is wrong already
  const char Expected = IpeiCheckChar(UserRecord.EMC, UserRecord.PSN);
  if (UserRecord.IpeiCheck == static_cast<std::uint8_t>(Expected))
    return;
  // The check character is the last one before the IPEI's ",".
  long long At = FieldStart(UserStart[Slot], 3) - 2;
  while (At > UserStart[Slot] && Bytes()[At] == ' ')
    --At;
  AddWarning(At, Slot, "IPEI",
             Format("IPEI check character is %c, expected %c", UserRecord.IpeiCheck, Expected),
             "IPEI check character is not the one on the label");
}

// The length of the UTF-8 sequence that starts at Text, or 0 where none
// does (a lone byte, or one above 0x7F that does not start a sequence).
std::size_t Utf8Length(const std::uint8_t *Text, std::size_t Size) {
  const std::uint8_t Lead = Text[0];
  const std::size_t Length = Lead >= 0xC2 && Lead <= 0xDF   ? 2
                             : Lead >= 0xE0 && Lead <= 0xEF ? 3
                             : Lead >= 0xF0 && Lead <= 0xF4 ? 4
                                                            : 0;
  if (Length == 0 || Length > Size)
    return 0;
  for (std::size_t k = 1; k < Length; ++k)
    if ((Text[k] & 0xC0) != 0x80)
      return 0;
  return Length;
}

// Latin-1 bytes as UTF-8, for showing what the handset shows.
std::string Latin1ToUtf8(const std::uint8_t *Text, std::size_t Size) {
  std::string Out;
  for (std::size_t i = 0; i < Size; ++i) {
    const std::uint8_t c = Text[i];
    if (c < 0x80) {
      Out += static_cast<char>(c);
    } else {
      Out += static_cast<char>(0xC0 | c >> 6);
      Out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return Out;
}

// Text typed in an editor that saves UTF-8 reaches the handset byte for
// byte: two bytes and two characters for an "é".
void CheckUtf8(int Slot) {
  static const struct {
    int Field;
    const char *Name;
    std::size_t Length;
  } Texts[] = {{4, "name", sizeof(NameType)},
               {6, "stand-by text", sizeof(StbTxtType)},
               {7, "presentation text", sizeof(PresTxtType)}};
  for (const auto &T : Texts) {
    const long long From = FieldStart(UserStart[Slot], T.Field);
    long long To = From;
    while (To < Size() && Bytes()[To] != ',' && Bytes()[To] != '\n')
      ++To;
    const std::uint8_t *Text = Bytes() + From;
    const auto Length = static_cast<std::size_t>(To - From);
    long long First = -1;
    std::size_t Characters = 0;
    for (std::size_t i = 0; i < Length; ++Characters) {
      const std::size_t Sequence = Utf8Length(Text + i, Length - i);
      if (Sequence > 0 && First < 0)
        First = From + static_cast<long long>(i);
      i += Sequence > 0 ? Sequence : 1;
    }
    if (First < 0)
      continue;
    const std::uint8_t *Control =
        std::find_if(Text, Text + Length, [](std::uint8_t c) { return c >= 0x80 && c <= 0x9F; });
    std::string Why =
        Format("%s holds UTF-8 text \"%s\": ", T.Name, std::string(Text, Text + Length).c_str()) +
        (Control != Text + Length
             ? Format("its byte 0x%02X is no character the handset shows", *Control)
             : "the handset shows \"" + Latin1ToUtf8(Text, Length) + "\"");
    if (Length > T.Length && Characters <= T.Length)
      Why += Format(" and %zu bytes for %zu characters do not fit its %zu", Length, Characters,
                    T.Length);
    Why += "; save the data file in ISO-8859-1 (one byte a character), or map such bytes in "
           "appdbvem.ini";
    AddWarning(First, Slot, T.Name, Why, "text in UTF-8");
  }
}

void OnRecord(RecordEventType Event) {
  if (Event == RecordOpened) {
    RecordFirst = -1;
    if (ParseSection == SectionUsers && Current->Looking) {
      RecordFirst = HeldEnd();
      RecordSlot = ParseIndex;
    }
    const long long At = InputOffset();
    switch (ParseSection) {
    case SectionExchCode:
      ExchStart = At;
      break;
    case SectionRingMode:
      RingStart = At;
      break;
    case SectionIwu:
      IwuStart[ParseIndex] = At;
      break;
    case SectionUsers:
      UserStart[ParseIndex] = At;
      break;
    default:
      break;
    }
    return;
  }
  if (!Current->Looking)
    return;
  NoteConflicts(ParseIndex);
  CheckIpei(ParseIndex);
  CheckUtf8(ParseIndex);
  RecordFirst = -1; // the record's diagnostics are final
  Release();
}

// ---------------------------------------------------------------- the conversion table

struct TableLook {
  int Line = 1;
  bool LineApplied = false, LineAttempted = false, LineOutOfRange = false;
  std::string LineText;
};
TableLook *Table;

void AddTableWarning(long long Column, const std::string &Text, const char *Kind) {
  Diagnostic D;
  D.Severity = SeverityWarning;
  D.Table = true;
  D.Line = Table->Line;
  D.Column = Column;
  const MessageFacts &Facts = FactsOf(SeverityWarning, Text, [&] {
    MessageFacts Learnt;
    Learnt.Kind = KindOf(SeverityWarning, true, Kind);
    return Learnt;
  });
  D.Message = &Facts.Text;
  D.Kind = Facts.Kind;
  Add(D);
}

// A line that looks like an entry (it starts with a number) but changes
// nothing; remarks, which the table file may hold anywhere, pass.
void EndTableLine() {
  std::string Text = Table->LineText;
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' '))
    Text.pop_back();
  const std::size_t First = Text.find_first_not_of(" \t");
  if (!Table->LineApplied && First != std::string::npos) {
    const char c = Text[First];
    const char *Kind = "conversion table line changes nothing";
    if (Table->LineOutOfRange)
      AddTableWarning(static_cast<long long>(First) + 1,
                      "conversion table line \"" + Text +
                          "\" changes nothing: its old value is outside 0 to 255",
                      Kind);
    else if ((c >= '0' && c <= '9') || c == '+' || c == '-')
      AddTableWarning(static_cast<long long>(First) + 1,
                      "conversion table line \"" + Text +
                          "\" changes nothing: it is not of the form NUMBER CHARACTER NUMBER",
                      Kind);
  }
  ++Table->Line;
  Table->LineApplied = Table->LineOutOfRange = false;
  Table->LineText.clear();
}

void OnPiece(const char *Piece, ConvPieceType Result) {
  if (Result == PieceNotRead) {
    AddTableWarning(static_cast<long long>(Table->LineText.size()) + 1,
                    "conversion table: nothing from here on is read (only the first 256 pieces "
                    "of at most 29 characters count)",
                    "conversion table not read further");
    return;
  }
  Table->LineText += Piece;
  Table->LineApplied = Table->LineApplied || Result == PieceApplied;
  Table->LineOutOfRange = Table->LineOutOfRange || Result == PieceOutOfRange;
  if (!Table->LineText.empty() && Table->LineText.back() == '\n')
    EndTableLine();
}

// ---------------------------------------------------------------- the reading

// Sets every hook for the reading of Run and clears them again at the end.
struct Hooks {
  explicit Hooks(DataRun &Run) {
    Current = &Run;
    MessageHook = OnMessage;
    EndRunHook = OnEndRun;
    RecordHook = OnRecord;
  }
  ~Hooks() {
    MessageHook = nullptr;
    EndRunHook = nullptr;
    RecordHook = nullptr;
    ConvPieceHook = nullptr;
    Current = nullptr;
  }
  Hooks(const Hooks &) = delete;
  Hooks &operator=(const Hooks &) = delete;
};

void CloseFile(std::FILE *File) { (void)std::fclose(File); }

// Where reading goes on after a broken record: at the end of its line, or
// right where it broke when the record ran into the next line (a missing
// "," at its end, say), so that the next record is not lost.
void PassRestOfRecord(long long Start) {
  const long long Broke = InputOffset();
  // A ";" where an IWU record is due opened none: it ends the records.
  if (ch == '\n' || Broke >= Size() || (Start < 0 && ParseSection != SectionLeadIn))
    return;
  if (Start >= 0 && std::find(Bytes() + Start, Bytes() + Broke, '\n') != Bytes() + Broke)
    return;
  while (ch != '\n')
    ch = ReadCh(AFile);
}

long long OpenedRecord() {
  switch (ParseSection) {
  case SectionExchCode:
    return ExchStart;
  case SectionRingMode:
    return RingStart;
  case SectionIwu:
    return IwuStart[ParseIndex];
  case SectionUsers:
    return UserStart[ParseIndex];
  default:
    return -1;
  }
}

// After the 64th user the converter reads nothing: records there are lost.
void CheckBeyondLastUser() {
  if (ParseIndex != MaxUsers || ch == ';')
    return;
  long long First = -1;
  int Count = 0;
  for (long long At = InputOffset() + 1; At < Size() && Bytes()[At] != ';'; ++At)
    if (Bytes()[At] == ':') {
      First = First < 0 ? At : First;
      ++Count;
    }
  if (Count > 0)
    AddWarning(First, -1, nullptr,
               Format("%d user record%s after the 64th %s not read", Count, Count == 1 ? "" : "s",
                      Count == 1 ? "is" : "are"),
               "user records after the 64th are not read");
}

} // namespace

const char *SeverityName(SeverityType Severity) {
  static const char *const Names[] = {"error", "warning", "note"};
  return Names[Severity];
}

bool ReadDataRun(const std::string &Path, DataRun &Run) {
  Run.Path = Path;
  std::string Why;
  if (!ReadBoundedFile(Path, Run.Text, Why)) {
    Diagnose(Path + ": " +
             (Why.rfind("cannot ", 0) == 0 ? Why : "too large for a data file: " + Why));
    return false;
  }
  return true;
}

void ConvertDataRun(DataRun &Run, bool Looking) {
  Run.Looking = Looking;
  // The readers take a stream; the bytes already read go back in through a
  // temporary one, so that what they see is what the places refer to.
  errno = 0;
  std::unique_ptr<std::FILE, void (*)(std::FILE *)> Stream(std::tmpfile(), CloseFile);
  if (!Stream ||
      // An empty file has no bytes to write (and no buffer to pass fwrite).
      (!Run.Text.empty() &&
       std::fwrite(Run.Text.data(), 1, Run.Text.size(), Stream.get()) != Run.Text.size()) ||
      std::fflush(Stream.get()) != 0 || std::fseek(Stream.get(), 0, SEEK_SET) != 0) {
    if (errno == ENOMEM)
      throw std::bad_alloc();
    Run.Unreadable = "cannot make a temporary copy";
    return;
  }
  (void)std::setvbuf(Stream.get(), nullptr, _IONBF, 0);

  Hooks Set(Run);
  ClearDatabase();
  ExchStart = RingStart = -1;
  std::fill(std::begin(IwuStart), std::end(IwuStart), -1);
  std::fill(std::begin(UserStart), std::end(UserStart), -1);
  Held.clear();
  HeldStart = 0;
  HeldFrom = 0;
  LastFacts = nullptr;
  RecordFirst = LastError = -1;

  TableLook Look;
  Table = &Look;
  if (Looking)
    ConvPieceHook = OnPiece;
  LoadConvTable();
  if (!Look.LineText.empty())
    EndTableLine();
  ConvPieceHook = nullptr;
  Table = nullptr;

  StartInput(Stream.get());
  for (;;) {
    try {
      ParseDataFile();
      if (Looking)
        CheckBeyondLastUser();
      break;
    } catch (const RunEnded &End) {
      // The last error is the one at which the converter stops.
      Run.Stopped = true;
      if (LastError >= 0)
        HeldAt(LastError).Stops = true;
      RecordFirst = -1; // a broken record gets no notes
      if (End.Status != 1 || !Looking)
        break;
      // Text typed as UTF-8 is a common cause of a broken user record.
      if (ParseSection == SectionUsers && UserStart[ParseIndex] >= 0)
        CheckUtf8(ParseIndex);
      try {
        PassRestOfRecord(OpenedRecord());
      } catch (const RunEnded &) {
        break; // the input ended on the way
      }
      PassBrokenRecord();
      ++Run.Restarts;
      // The stop is final, and so is what check says of it.
      LastError = -1;
      Release();
    }
  }
  LastError = RecordFirst = -1;
  Release();
  Run.Errors = Errors;
  if (!Run.Stopped && Errors == 0)
    BuildFlashImage(Run.Image);
}
