// A data file read by the converter's own readers, inside vemtool: every
// message they print becomes a diagnostic with its place in the file, and
// where the converter would stop at a broken record, the reading can go on
// at the next one.
#include "vemtool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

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
// The diagnostics up to the current record, so that its own can be told.
std::size_t RecordFirstDiagnostic;

[[noreturn]] void OnEndRun(int Status) { throw RunEnded{Status}; }

bool StartsWith(const std::string &Text, const char *Head) { return Text.rfind(Head, 0) == 0; }

// The user or IWU a message names, and the field it is about.
void Classify(Diagnostic &D) {
  // "user N : ..." or "IWU N : ...".
  const bool User = StartsWith(D.Message, "user "), Iwu = StartsWith(D.Message, "IWU ");
  if (!User && !Iwu)
    return;
  const char *Number = D.Message.c_str() + (User ? 5 : 4);
  char *End = nullptr;
  const long Index = std::strtol(Number, &End, 10);
  if (End == Number || std::strncmp(End, " : ", 3) != 0)
    return;
  (User ? D.User : D.Iwu) = static_cast<int>(Index);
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
      D.Field = F.Field;
      return;
    }
  for (const char *Member : IwuMemberName)
    if (Rest.find(Member) != std::string::npos) {
      D.Field = Member;
      return;
    }
}

// A byte as a reader sees it: itself where printable, \xNN otherwise.
std::string ByteText(std::uint8_t c) {
  return c >= 0x20 && c <= 0x7E ? Format("'%c'", c) : Format("\\x%02X", c);
}

// True when the reading keeps one more diagnostic; otherwise the one at At
// is only counted.
bool Room(long long At) {
  if (Current->Diagnostics.size() < Current->MaxDiagnostics)
    return true;
  if (Current->Unlisted++ == 0)
    Current->FirstUnlisted = At;
  return false;
}

void OnMessage(const char *Line) {
  // The end of a run and the table's absence say nothing about the data.
  if (std::strcmp(Line, " *** Conversion failed") == 0 ||
      std::strncmp(Line, " *** Errors : ", 14) == 0 ||
      std::strcmp(Line, " *** appdbvem.ini not found - defaults used") == 0)
    return;
  if (!Room(InputOffset()))
    return;
  std::string Text = Line;
  Diagnostic D;
  D.Offset = InputOffset();
  D.AfterRestart = Current->Restarts > 0;
  if (StartsWith(Text, " *** "))
    Text.erase(0, 5);
  if (StartsWith(Text, "Error : "))
    Text.erase(0, 8);
  else if (StartsWith(Text, "Error reading input file"))
    Text = "the data file ends before its records do (Error reading input file)";
  else if (StartsWith(Text, "Error "))
    Text.erase(0, 6);
  else if (StartsWith(Text, "Conversion failed - "))
    Text.erase(0, 20);
  D.Message = Text;
  if (Text.find("Invalid character in") != std::string::npos)
    D.Message += ": " + ByteText(ch);
  Classify(D);
  Current->Diagnostics.push_back(D);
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

void AddNote(long long At, const std::string &Text, std::size_t Of) {
  if (!Room(At))
    return;
  Diagnostic Note;
  Note.Severity = "note";
  Note.Offset = At;
  Note.Message = Text;
  Note.NoteOf = static_cast<long long>(Of);
  Note.AfterRestart = Current->Restarts > 0;
  Current->Diagnostics.push_back(Note);
}

void AddWarning(long long At, int User, const std::string &Field, const std::string &Text) {
  if (!Room(At))
    return;
  Diagnostic Warning;
  Warning.Severity = "warning";
  Warning.Offset = At;
  Warning.User = User;
  Warning.Field = Field;
  Warning.Message = User >= 0 ? Format("user %d : ", User) + Text : Text;
  Warning.AfterRestart = Current->Restarts > 0;
  Current->Diagnostics.push_back(Warning);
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
  const std::size_t End = Current->Diagnostics.size();
  for (std::size_t i = RecordFirstDiagnostic; i < End; ++i) {
    const std::string Text = Current->Diagnostics[i].Message;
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
  for (std::size_t i = RecordFirstDiagnostic; i < Current->Diagnostics.size(); ++i)
    if (Current->Diagnostics[i].Field == "IPEI")
      return; // the IPEI itself is wrong already
  const char Expected = IpeiCheckChar(UserRecord.EMC, UserRecord.PSN);
  if (UserRecord.IpeiCheck == static_cast<std::uint8_t>(Expected))
    return;
  // The check character is the last one before the IPEI's ",".
  long long At = FieldStart(UserStart[Slot], 3) - 2;
  while (At > UserStart[Slot] && Bytes()[At] == ' ')
    --At;
  AddWarning(At, Slot, "IPEI",
             Format("IPEI check character is %c, expected %c", UserRecord.IpeiCheck, Expected));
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
    AddWarning(First, Slot, T.Name, Why);
  }
}

void OnRecord(RecordEventType Event) {
  if (Event == RecordOpened) {
    RecordFirstDiagnostic = Current->Diagnostics.size();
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
  Current->Stored[ParseIndex] = true;
  Current->TypedCheck[ParseIndex] = UserRecord.IpeiCheck;
  NoteConflicts(ParseIndex);
  CheckIpei(ParseIndex);
  CheckUtf8(ParseIndex);
}

// ---------------------------------------------------------------- the conversion table

struct TableLook {
  int Line = 1;
  bool LineApplied = false, LineAttempted = false, LineOutOfRange = false;
  std::string LineText;
};
TableLook *Table;

// A line that looks like an entry (it starts with a number) but changes
// nothing; remarks, which the table file may hold anywhere, pass.
void EndTableLine() {
  std::string Text = Table->LineText;
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' '))
    Text.pop_back();
  const std::size_t First = Text.find_first_not_of(" \t");
  if (!Table->LineApplied && First != std::string::npos) {
    const char c = Text[First];
    Diagnostic D;
    D.Severity = "warning";
    D.Line = Table->Line;
    D.Column = static_cast<long long>(First) + 1;
    if (Table->LineOutOfRange) {
      D.Message = "conversion table line \"" + Text + "\" changes nothing: its old value is " +
                  "outside 0 to 255";
      Current->TableDiagnostics.push_back(D);
    } else if ((c >= '0' && c <= '9') || c == '+' || c == '-') {
      D.Message = "conversion table line \"" + Text +
                  "\" changes nothing: it is not of the form NUMBER CHARACTER NUMBER";
      Current->TableDiagnostics.push_back(D);
    }
  }
  ++Table->Line;
  Table->LineApplied = Table->LineOutOfRange = false;
  Table->LineText.clear();
}

void OnPiece(const char *Piece, ConvPieceType Result) {
  if (Result == PieceNotRead) {
    Diagnostic D;
    D.Severity = "warning";
    D.Line = Table->Line;
    D.Column = static_cast<long long>(Table->LineText.size()) + 1;
    D.Message = "conversion table: nothing from here on is read (only the first 256 pieces "
                "of at most 29 characters count)";
    Current->TableDiagnostics.push_back(D);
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

using Stream = std::unique_ptr<std::FILE, void (*)(std::FILE *)>;

// A temporary file holding Size bytes, read from its start: the readers
// take a stream, and bytes already in memory go back in through one.
Stream StreamOf(const std::uint8_t *Data, std::size_t Size) {
  Stream File(std::tmpfile(), CloseFile);
  // An empty file has no bytes to write (and no buffer to pass fwrite).
  if (!File || (Size > 0 && std::fwrite(Data, 1, Size, File.get()) != Size) ||
      std::fflush(File.get()) != 0 || std::fseek(File.get(), 0, SEEK_SET) != 0)
    File.reset();
  return File;
}

// The conversion table from where the run says; false when it cannot be
// handed to the reader.
bool LoadTable(const DataRun &Run) {
  switch (Run.TableSource) {
  case TableInCurrentDirectory:
    LoadConvTable();
    return true;
  case TableAtPath: {
    const Stream File(OpenPath(Run.TablePath.c_str(), "rb"), CloseFile);
    LoadConvTableFrom(File.get());
    return true;
  }
  case TableInMemory: {
    const std::string &Text = *Run.TableText;
    const Stream File = StreamOf(reinterpret_cast<const std::uint8_t *>(Text.data()), Text.size());
    if (!File)
      return false;
    LoadConvTableFrom(File.get());
    return true;
  }
  case TableNone:
    LoadConvTableFrom(nullptr);
    return true;
  }
  return false;
}

// The records where the hooks saw them open, each with its fields: up to
// each "," that ends one, within the record's line (no record's value may
// hold a line feed) and before the next record.
void PlaceRecords(DataRun &Run) {
  struct Opened {
    ParseSectionType Section;
    int Index, Fields;
    long long Start;
  };
  std::vector<Opened> All;
  const auto Add = [&All](ParseSectionType Section, int Index, int Fields, long long Start) {
    if (Start >= 0)
      All.push_back({Section, Index, Fields, Start});
  };
  Add(SectionExchCode, 0, 1, ExchStart);
  Add(SectionRingMode, 0, 1, RingStart);
  for (int Card = 0; Card < IwuCardCount; ++Card)
    Add(SectionIwu, Card, 1 + IwuMemberCount, IwuStart[Card]);
  for (int Slot = 0; Slot < MaxUsers; ++Slot)
    Add(SectionUsers, Slot, 8, UserStart[Slot]);
  for (std::size_t i = 0; i < All.size(); ++i) {
    const long long Limit = i + 1 < All.size() ? All[i + 1].Start : Size();
    RecordPlace Place;
    Place.Section = All[i].Section;
    Place.Index = All[i].Index;
    Place.Start = All[i].Start;
    long long At = Place.Start + 1;
    for (int Field = 0; Field < All[i].Fields; ++Field) {
      Place.Fields.push_back(At);
      while (At < Limit && Bytes()[At] != ',' && Bytes()[At] != '\n')
        ++At;
      if (At < Limit && Bytes()[At] == ',')
        ++At;
    }
    Place.Fields.push_back(At);
    Run.Places.push_back(std::move(Place));
  }
}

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
    AddWarning(First, -1, "",
               Format("%d user record%s after the 64th %s not read", Count, Count == 1 ? "" : "s",
                      Count == 1 ? "is" : "are"));
}

} // namespace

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
  Hooks Set(Run);
  ClearDatabase();
  ExchStart = RingStart = -1;
  std::fill(std::begin(IwuStart), std::end(IwuStart), -1);
  std::fill(std::begin(UserStart), std::end(UserStart), -1);

  TableLook Look;
  Table = &Look;
  if (Looking)
    ConvPieceHook = OnPiece;
  const bool TableLoaded = LoadTable(Run);
  if (!Look.LineText.empty())
    EndTableLine();
  ConvPieceHook = nullptr;
  Table = nullptr;

  // The bytes already read go back in through a temporary file, so that
  // what the readers see is what the places refer to.
  const Stream Input = StreamOf(Run.Text.data(), Run.Text.size());
  if (!TableLoaded || !Input) {
    Run.Unreadable = "cannot make a temporary copy";
    return;
  }
  (void)std::setvbuf(Input.get(), nullptr, _IONBF, 0);
  StartInput(Input.get());

  for (;;) {
    try {
      ParseDataFile();
      if (Looking)
        CheckBeyondLastUser();
      break;
    } catch (const RunEnded &End) {
      // The last error is the one at which the converter stops.
      Run.Stopped = true;
      for (auto It = Run.Diagnostics.rbegin(); It != Run.Diagnostics.rend(); ++It)
        if (It->Severity == "error") {
          It->Stops = true;
          break;
        }
      if (End.Status != 1 || !Looking) {
        // The input ended between two user records, or at the first one.
        Run.ListUnended = End.Status == 2 && ParseSection == SectionUsers &&
                          ParseIndex < MaxUsers && UserStart[ParseIndex] < 0;
        Run.InputEnd = InputOffset();
        break;
      }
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
    }
  }
  Run.Errors = Errors;
  if (Looking)
    PlaceRecords(Run);
  if (!Run.Stopped && Errors == 0)
    BuildFlashImage(Run.Image);
}
