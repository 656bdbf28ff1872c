// A data file read by the converter's own readers, inside vemtool: every
// fact they report becomes a diagnostic at the span it names, a conflict
// between records gets a note at the other record's value, and where the
// converter would stop at a broken record, the reading can go on at the
// next one. Nothing here reads the converter's printed text.
#include "vemtool.h"

#include <algorithm>
#include <cctype>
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

// The diagnostics not yet handed to the sink, numbered in the order found:
// those of the user record being read (its IPEI is checked once it is
// stored, and not when the IPEI itself was wrong). Everything before is
// handed on at once, so a flood of errors passes through one at a time.
std::vector<Diagnostic> Held; // from HeldStart on; those before are handed on
std::size_t HeldStart;
long long HeldFrom;    // the number of Held[HeldStart]
long long RecordFirst; // the number of the open user record's first one; -1: none open
int RecordSlot;        // the slot of that record
std::string Lookup;    // the key of a message text, kept to spare an allocation a message

[[noreturn]] void OnEndRun(int Status) { throw RunEnded{Status}; }

long long HeldEnd() { return HeldFrom + static_cast<long long>(Held.size() - HeldStart); }
Diagnostic &HeldAt(long long Number) {
  return Held[HeldStart + static_cast<std::size_t>(Number - HeldFrom)];
}

// Hands on every diagnostic that can no longer change, in order.
void Release() {
  long long Keep = HeldEnd();
  if (RecordFirst >= 0)
    Keep = std::min(Keep, RecordFirst);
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

// The text Lead + Detail, kept once for the reading, with its kind (the
// detail alone, so that every record's message of one entry is one kind).
const MessageFacts &Said(SeverityType Severity, bool Table, const std::string &Lead,
                         const std::string &Detail) {
  Lookup.assign(1, static_cast<char>('0' + Severity));
  Lookup += Table ? 't' : 'd';
  Lookup += Lead;
  Lookup += Detail;
  auto Found = Current->Messages.find(Lookup);
  if (Found == Current->Messages.end()) {
    MessageFacts Facts;
    Facts.Text = Lead + Detail;
    Facts.Detail = Lead.size();
    if (Severity != SeverityNote)
      Facts.Kind = KindOf(Severity, Table, Detail);
    Found = Current->Messages.emplace(Lookup, std::move(Facts)).first;
  }
  return Found->second;
}

// The record a message names, as the text form leads with it.
std::string RecordLead(RecordKindType Record, int Index) {
  if (Record == RecordUser && Index >= 0)
    return Format("user %d : ", Index);
  if (Record == RecordIwu && Index >= 0)
    return Format("IWU %d : ", Index);
  return "";
}

// ---------------------------------------------------------------- names and values

const char *FieldTitle(FieldType Field) {
  if (Field >= FieldRingFreq && Field <= FieldSuppressor)
    return IwuMemberName[Field - FieldRingFreq];
  switch (Field) {
  case FieldExchCode:
    return "exchange code";
  case FieldRingMode:
    return "ringing mode";
  case FieldIwuCardNo:
    return "card no";
  default: {
    const UserColumnInfoType *Column = UserColumnOf(Field);
    return Column ? Column->Title : nullptr;
  }
  }
}

// A byte as a reader sees it: itself where printable, \xNN otherwise.
std::string ByteText(std::uint8_t c) {
  return c >= 0x20 && c <= 0x7E ? Format("'%c'", c) : EscapeBytes(&c, 1, EscapeStyle::C);
}

// The digits of an unpacked number of the reader's form (digits, then end
// markers).
std::string DigitText(const std::uint8_t *Unpacked, int Count) {
  const int Digits = EndMarkedDigits(Unpacked, Count);
  std::string Out;
  for (int k = 0; k < Digits; ++k)
    Out += static_cast<char>('0' + Unpacked[k]);
  return Out;
}

std::string StoredNumber(int Slot) {
  std::uint8_t Number[12];
  UnpackNumber(Number, LocalNoList[Slot], 12);
  return DigitText(Number, 12);
}

// ---------------------------------------------------------------- the facts

const std::uint8_t *Bytes() { return Current->Text.data(); }
long long Size() { return static_cast<long long>(Current->Text.size()); }

// What a fact's message says, with what points at the fix where the
// converter's words do not.
std::string DetailOf(const FactType &Fact) {
  std::string Detail = MessageDetail(Fact.Text);
  switch (Fact.Message) {
  case MsgInputEnded:
    Detail = "the data file ends before its records do (" + Detail + ")";
    if (ParseSection == SectionUsers && ParseIndex < MaxUsers)
      Detail += "; the list of users must end with \";\"";
    break;
  case MsgInvalidNameChar:
  case MsgInvalidStbTxtChar:
  case MsgInvalidPresTxtChar: {
    const long long At = Fact.Span.Start;
    const std::uint8_t Byte = At >= 0 && At < Size() ? Bytes()[At] : ch;
    Detail += ": " + ByteText(Byte);
    if (Byte == '\n')
      Detail += " (a line break inside the record: its last \",\" may be missing, or the record "
                "goes on in the next line)";
    break;
  }
  case MsgLeadInDelimiter:
    Detail += " (a \",\" or \";\" in the text before the first record)";
    break;
  case MsgExchCodeTrailer:
  case MsgRingModeTrailer:
  case MsgCommaBeforeIwu:
  case MsgCommaBeforeUser:
    Detail += " (a \",\" or \";\" in the text before the record: a label may hold neither)";
    break;
  case MsgDuplicateLocalNo:
  case MsgLocalNoPrefix:
    Detail += " (no local number may begin another)";
    break;
  default:
    break;
  }
  return Detail;
}

// The note at the other record of a conflict, saying what it holds.
std::string NoteOf(const FactType &Fact) {
  const int Slot = Fact.OtherIndex;
  if (Fact.OtherRecord == RecordExchCode)
    return "the exchange code is " + DigitText(ExchCode, static_cast<int>(sizeof ExchCode));
  if (Fact.OtherRecord != RecordUser || Slot < 0)
    return "";
  switch (Fact.Message) {
  case MsgDuplicateLid:
    return Format("user %d has IWU %d channel %d", Slot, LidIwu(LIDList[Slot]),
                  LidChannel(LIDList[Slot]));
  case MsgDuplicateIpei: {
    char Label[IpeiLabelSize];
    IpeiLabel(Label, IpeiEmc(IPEIList[Slot]), IpeiPsn(IPEIList[Slot]));
    return Format("user %d has IPEI %s", Slot, Label);
  }
  case MsgDuplicateLocalNo:
  case MsgLocalNoPrefix: {
    const std::string Other = StoredNumber(Slot), Typed = DigitText(UserRecord.LocalNo, 12);
    if (Other == Typed)
      return Format("user %d has local number %s as well", Slot, Other.c_str());
    if (Other.size() > Typed.size())
      return Format("user %d has local number %s, which %s begins", Slot, Other.c_str(),
                    Typed.c_str());
    return Format("user %d has local number %s, which begins %s", Slot, Other.c_str(),
                  Typed.c_str());
  }
  default:
    return Format("user %d", Slot);
  }
}

// The text of the fact said last, with what decides it: a flood of one
// message costs a comparison a fact, not a text.
struct LastSaid {
  MessageType Message;
  int Index, Field, Byte, Section;
  const MessageFacts *Facts;
} LastFact;

void OnFact(void * /*Context*/, const FactType *Fact) {
  const MessageInfoType &Info = MessageTable[Fact->Message];
  // The run's own lines say nothing about the data.
  if (Info.Kind == Notice)
    return;
  const long long At = Fact->Span.Start;
  const int Byte = At >= 0 && At < Size() ? Bytes()[At] : -1;
  const LastSaid Now = {Fact->Message, Fact->Index, Fact->Field, Byte, ParseSection, nullptr};
  if (!(LastFact.Facts && LastFact.Message == Now.Message && LastFact.Index == Now.Index &&
        LastFact.Field == Now.Field && LastFact.Byte == Now.Byte &&
        LastFact.Section == Now.Section)) {
    LastFact = Now;
    LastFact.Facts =
        &Said(SeverityError, false, RecordLead(Fact->Record, Fact->Index), DetailOf(*Fact));
  }
  const MessageFacts &Facts = *LastFact.Facts;
  Diagnostic D;
  D.Code = Info.Code;
  D.Message = &Facts.Text;
  D.Detail = Facts.Detail;
  D.Kind = Facts.Kind;
  D.Stops = Fact->Stops != 0;
  D.Offset = Fact->Span.Start >= 0 ? Fact->Span.Start : InputOffset();
  D.End = Fact->Span.End >= D.Offset ? Fact->Span.End : D.Offset;
  D.Field = FieldTitle(Fact->Field);
  if (Fact->Record == RecordUser)
    D.User = Fact->Index;
  else if (Fact->Record == RecordIwu)
    D.Iwu = Fact->Index;
  Add(D);
  if (!Current->Looking || Fact->OtherSpan.Start < 0)
    return;
  // The note follows its error at once, at the other record's value.
  const MessageFacts &NoteText = Said(SeverityNote, false, "", NoteOf(*Fact));
  Diagnostic Note;
  Note.Severity = SeverityNote;
  Note.Code = Info.Code;
  Note.Message = &NoteText.Text;
  Note.Offset = Fact->OtherSpan.Start;
  Note.End = std::max(Fact->OtherSpan.End, Note.Offset);
  Note.OwnerOffset = D.Offset;
  Note.Shown = Held.empty() ? true : Held.back().Shown;
  if (Fact->OtherRecord == RecordUser)
    Note.User = Fact->OtherIndex;
  Add(Note);
}

// One of vemtool's own warnings about the span [At, End).
void AddWarning(long long At, long long End, int User, const char *Field, const char *Code,
                const std::string &Text, const char *Kind) {
  const MessageFacts &Facts = Said(SeverityWarning, false, RecordLead(RecordUser, User), Text);
  Diagnostic Warning;
  Warning.Severity = SeverityWarning;
  Warning.Offset = At;
  Warning.End = std::max(End, At);
  Warning.User = User;
  Warning.Field = Field;
  Warning.Code = Code;
  Warning.Message = &Facts.Text;
  Warning.Detail = Facts.Detail;
  Warning.Kind = KindOf(SeverityWarning, false, Kind);
  Add(Warning);
}

// A check character that is not the one the label rule gives.
void CheckIpei(int Slot) {
  for (long long i = RecordFirst; i >= 0 && i < HeldEnd(); ++i)
    if (HeldAt(i).Field && std::strcmp(HeldAt(i).Field, "IPEI") == 0)
      return; // the IPEI itself is wrong already
  const char Expected = IpeiCheckChar(UserRecord.EMC, UserRecord.PSN);
  if (UserRecord.IpeiCheck == static_cast<std::uint8_t>(Expected))
    return;
  // The check character is the last one of the IPEI's value.
  const SpanType Ipei = FieldSpan(RecordUser, Slot, FieldIPEI);
  const long long At = Ipei.End > Ipei.Start ? Ipei.End - 1 : Ipei.Start;
  AddWarning(At, At + 1, Slot, "IPEI", "ipei-check-character",
             Format("IPEI check character is %c, expected %c (the EMC or PSN may be mistyped "
                    "as well: read the label again rather than change the character)",
                    UserRecord.IpeiCheck, Expected),
             "IPEI check character is not the one on the label");
}

// The length of the UTF-8 sequence that starts at Text, or 0 where none
// does (a lone byte, or one above 0x7F that does not start a sequence).
std::size_t Utf8Length(const std::uint8_t *Text, std::size_t Length) {
  const std::uint8_t Lead = Text[0];
  const std::size_t Sequence = Lead >= 0xC2 && Lead <= 0xDF   ? 2
                               : Lead >= 0xE0 && Lead <= 0xEF ? 3
                               : Lead >= 0xF0 && Lead <= 0xF4 ? 4
                                                              : 0;
  if (Sequence == 0 || Sequence > Length)
    return 0;
  for (std::size_t k = 1; k < Sequence; ++k)
    if ((Text[k] & 0xC0) != 0x80)
      return 0;
  return Sequence;
}

// Text typed in an editor that saves UTF-8 reaches the handset byte for
// byte: two bytes and two characters for an "é". The raw field runs from
// where its value starts to its "," (or the end of the line, where a
// rejected byte broke it off).
void CheckUtf8(int Slot) {
  for (const FieldType Field : {FieldName, FieldStbTxt, FieldPresTxt}) {
    const UserColumnInfoType &T = *UserColumnOf(Field);
    const long long From = FieldSpan(RecordUser, Slot, T.Field).Start;
    if (From < 0)
      continue;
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
    const std::uint8_t *Control = std::find_if(
        Text, Text + Length, [](std::uint8_t c) { return c >= 0x80 && !TextByteAccepted(c); });
    std::string Why =
        Format("%s holds UTF-8 text \"%s\": ", T.Title, std::string(Text, Text + Length).c_str()) +
        (Control != Text + Length
             ? Format("its byte 0x%02X is no character the handset shows", *Control)
             : "the handset shows \"" +
                   HandsetText(std::string(reinterpret_cast<const char *>(Text), Length)) + "\"");
    const std::size_t Width = T.Width;
    if (Length > Width && Characters <= Width)
      Why +=
          Format(" and %zu bytes for %zu characters do not fit its %zu", Length, Characters, Width);
    Why += "; save the data file in ISO-8859-1 (one byte a character), or map such bytes in ";
    Why += ConvTableName;
    AddWarning(From, To, Slot, T.Title, "text-in-utf-8", Why, "text in UTF-8");
  }
}

void OnRecord(RecordEventType Event) {
  if (Event == RecordOpened) {
    RecordFirst = -1;
    if (ParseSection == SectionUsers && Current->Looking) {
      RecordFirst = HeldEnd();
      RecordSlot = ParseIndex;
    }
    return;
  }
  if (!Current->Looking)
    return;
  Current->Stored[ParseIndex] = true;
  Current->TypedCheck[ParseIndex] = UserRecord.IpeiCheck;
  CheckIpei(ParseIndex);
  CheckUtf8(ParseIndex);
  RecordFirst = -1; // the record's diagnostics are final
  Release();
}

// ---------------------------------------------------------------- the conversion table

struct TableLook {
  int Line = 1;
  bool LineApplied = false, LineOutOfRange = false, LineCut = false;
  std::string LineText;
};
TableLook *Table;

void AddTableWarning(long long Column, const char *Code, const std::string &Text,
                     const char *Kind) {
  Diagnostic D;
  D.Severity = SeverityWarning;
  D.Table = true;
  D.Line = Table->Line;
  D.Column = Column;
  D.Code = Code;
  const MessageFacts &Facts = Said(SeverityWarning, true, "", Text);
  D.Message = &Facts.Text;
  D.Kind = KindOf(SeverityWarning, true, Kind);
  Add(D);
}

std::string Trimmed(std::string Text) {
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' '))
    Text.pop_back();
  return Text;
}

// A line that looks like an entry (it starts with a number) but changes
// nothing; remarks, which the table file may hold anywhere, pass.
void EndTableLine() {
  const std::string Text = Trimmed(Table->LineText);
  const std::size_t First = Text.find_first_not_of(" \t");
  if (!Table->LineApplied && First != std::string::npos) {
    const char c = Text[First];
    const char *Kind = "conversion table line changes nothing";
    if (Table->LineOutOfRange)
      AddTableWarning(static_cast<long long>(First) + 1, "table-old-value-out-of-range",
                      "conversion table line \"" + Text +
                          "\" changes nothing: its old value is outside 0 to 255",
                      Kind);
    else if ((c >= '0' && c <= '9') || c == '+' || c == '-')
      AddTableWarning(static_cast<long long>(First) + 1, "table-line-changes-nothing",
                      "conversion table line \"" + Text +
                          "\" changes nothing: it is not of the form NUMBER CHARACTER NUMBER",
                      Kind);
  }
  ++Table->Line;
  Table->LineApplied = Table->LineOutOfRange = Table->LineCut = false;
  Table->LineText.clear();
}

// An entry that stores what no data file could hold: a byte that frames
// the records, a control byte, or a number beyond a byte cut to its low
// eight bits.
void CheckEntry(const char *Piece, std::size_t Column) {
  std::uint8_t Old = 0, New = 0;
  Boolean NewInRange = 1;
  if (ScanConvPiece(Piece, &Old, &New, &NewInRange) != PieceApplied)
    return;
  std::string Why;
  if (!NewInRange)
    Why =
        Format("its new value is outside 0 to 255 and becomes %u (%s)", New, ByteText(New).c_str());
  else if (New == ',' || New == ';' || New == ':')
    Why = Format("it stores '%c', which frames the records of a data file", New);
  else if (New == 0x7F || !TextByteAccepted(New))
    Why = Format("it stores the control byte %s, no character the handset shows",
                 ByteText(New).c_str());
  if (!Why.empty())
    AddTableWarning(static_cast<long long>(Column) + 1, "table-entry-suspect",
                    Format("conversion table line \"%s\" maps %s: ",
                           Trimmed(Table->LineText).c_str(), ByteText(Old).c_str()) +
                        Why,
                    "conversion table entry stores what a data file cannot hold");
}

void OnPiece(const char *Piece, ConvPieceType Result) {
  if (Result == PieceNotRead) {
    AddTableWarning(static_cast<long long>(Table->LineText.size()) + 1, "table-not-read-further",
                    "conversion table: nothing from here on is read (only the first 256 pieces "
                    "of at most 29 characters count)",
                    "conversion table not read further");
    return;
  }
  const std::size_t Column = Table->LineText.size();
  const std::size_t Length = std::strlen(Piece);
  Table->LineText += Piece;
  // A piece that fills its 29 characters without ending the line leaves
  // the rest of the line to be read as a piece, an entry, of its own.
  const std::string Rest = Trimmed(Piece);
  if (Column > 0 && !Table->LineCut && Rest.find_first_not_of(' ') != std::string::npos) {
    Table->LineCut = true;
    AddTableWarning(static_cast<long long>(Column) + 1, "table-line-too-long",
                    Format("conversion table line longer than 29 characters: its rest \"%s\" is "
                           "read as a line of its own%s",
                           Rest.c_str(), Result == PieceApplied ? ", an entry" : ""),
                    "conversion table line longer than a piece");
  }
  if (Result == PieceApplied)
    CheckEntry(Piece, Column);
  Table->LineApplied = Table->LineApplied || Result == PieceApplied;
  Table->LineOutOfRange = Table->LineOutOfRange || Result == PieceOutOfRange;
  if (Length > 0 && Piece[Length - 1] == '\n')
    EndTableLine();
}

// ---------------------------------------------------------------- the reading

// Sets every hook for the reading of Run and clears them again at the end.
struct Hooks {
  explicit Hooks(DataRun &Run) {
    Current = &Run;
    MessageHook = [](const char *) {}; // the facts say it all; nothing is printed
    EndRunHook = OnEndRun;
    RecordHook = OnRecord;
    FactSink = OnFact;
    FactContext = nullptr;
  }
  ~Hooks() {
    MessageHook = nullptr;
    EndRunHook = nullptr;
    RecordHook = nullptr;
    ConvPieceHook = nullptr;
    FactSink = nullptr;
    Current = nullptr;
  }
  Hooks(const Hooks &) = delete;
  Hooks &operator=(const Hooks &) = delete;
};

void CloseFile(std::FILE *File) {
  if (File)
    (void)std::fclose(File);
}
using Stream = std::unique_ptr<std::FILE, void (*)(std::FILE *)>;

Stream StreamOf(const std::uint8_t *Data, std::size_t Size) {
  errno = 0;
  Stream File(std::tmpfile(), CloseFile);
  // An empty file has no bytes to write (and no buffer to pass fwrite).
  if (!File || (Size > 0 && std::fwrite(Data, 1, Size, File.get()) != Size) ||
      std::fflush(File.get()) != 0 || std::fseek(File.get(), 0, SEEK_SET) != 0) {
    if (errno == ENOMEM)
      throw std::bad_alloc();
    File.reset();
  }
  return File;
}

// Loads the table that Run names; false when an editor's buffer could not
// be handed to the loader.
bool LoadTable(DataRun &Run) {
  switch (Run.TableSource) {
  case TableInCurrentDirectory: {
    const Stream File(OpenPath(ConvTableName, "rb"), CloseFile);
    Run.TableFound = File != nullptr;
    LoadConvTableFrom(File.get());
    return true;
  }
  case TableAtPath: {
    const Stream File(OpenPath(Run.TablePath.c_str(), "rb"), CloseFile);
    Run.TableFound = File != nullptr;
    LoadConvTableFrom(File.get());
    return true;
  }
  case TableInMemory: {
    const std::string &Text = *Run.TableText;
    const Stream File = StreamOf(reinterpret_cast<const std::uint8_t *>(Text.data()), Text.size());
    if (!File)
      return false;
    Run.TableFound = true;
    LoadConvTableFrom(File.get());
    return true;
  }
  case TableNone:
    LoadConvTableFrom(nullptr);
    return true;
  }
  return false;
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

// True when the label Text, up to Length bytes, begins with Word (either
// case).
bool LabelBegins(const std::uint8_t *Text, std::size_t Length, const char *Word) {
  const std::size_t Needed = std::strlen(Word);
  if (Length < Needed)
    return false;
  for (std::size_t i = 0; i < Needed; ++i)
    if (std::tolower(Text[i]) != Word[i])
      return false;
  return true;
}

// After a stop, reading goes on at the start of the line that holds the
// next ":", the next thing that reads as a record, so that the rest of a
// record broken over two lines is not read as the labels of the next one
// (a ";" on the way is left to the readers: it ends the list). Where the
// stop left the reading before the IWU records, a label that names the
// ringing mode, an IWU record or a user puts the reading at that section,
// so that a record whose ":" was lost does not shift every record after it.
void ResumeAtNextRecord() {
  const long long From = InputOffset() + 1;
  long long Colon = From;
  while (Colon < Size() && Bytes()[Colon] != ':' && Bytes()[Colon] != ';')
    ++Colon;
  if (Colon >= Size() || Bytes()[Colon] != ':')
    return;
  long long Line = Colon;
  while (Line > From && Bytes()[Line - 1] != '\n')
    --Line;
  while (InputOffset() + 1 < Line)
    ch = ReadCh(AFile);
  const std::uint8_t *Label = Bytes() + Line;
  auto Length = static_cast<std::size_t>(Colon - Line);
  while (Length > 0 && *Label == ' ') {
    ++Label;
    --Length;
  }
  const bool Head = ParseSection == SectionLeadIn || ParseSection == SectionExchCode ||
                    ParseSection == SectionRingMode;
  if ((Head || ParseSection == SectionIwu) && LabelBegins(Label, Length, "user")) {
    ParseSection = SectionUsers;
    ParseIndex = 0;
  } else if (Head && LabelBegins(Label, Length, "iwu")) {
    ParseSection = SectionIwu;
    ParseIndex = 0;
  } else if ((ParseSection == SectionLeadIn || ParseSection == SectionExchCode) &&
             LabelBegins(Label, Length, "ringing")) {
    ParseSection = SectionRingMode;
  }
}

long long OpenedRecord() {
  switch (ParseSection) {
  case SectionExchCode:
    return RecordStart(RecordExchCode, 0);
  case SectionRingMode:
    return RecordStart(RecordRingMode, 0);
  case SectionIwu:
    return RecordStart(RecordIwu, ParseIndex);
  case SectionUsers:
    return ParseIndex < MaxUsers ? RecordStart(RecordUser, ParseIndex) : -1;
  default:
    return -1;
  }
}

// The ":" that open records from From on, up to the next ";": the first
// one's offset and their count.
int RecordsAfter(long long From, long long &First) {
  First = -1;
  int Count = 0;
  for (long long At = From; At < Size() && Bytes()[At] != ';'; ++At)
    if (Bytes()[At] == ':') {
      First = First < 0 ? At : First;
      ++Count;
    }
  return Count;
}

// Records that the converter never reads: after the 64th user, and after
// a ";" that ended the list early (typed in a label, say).
void CheckUnreadRecords() {
  long long First = -1;
  if (ParseIndex == MaxUsers && ch != ';') {
    const int Count = RecordsAfter(InputOffset() + 1, First);
    if (Count > 0)
      AddWarning(First, First + 1, -1, nullptr, "records-after-64th-user",
                 Format("%d user record%s after the 64th %s not read", Count, Count == 1 ? "" : "s",
                        Count == 1 ? "is" : "are"),
                 "user records after the 64th are not read");
    return;
  }
  if (ch != ';')
    return;
  const long long Semicolon = InputOffset();
  const int Count = RecordsAfter(Semicolon + 1, First);
  if (Count > 0)
    AddWarning(Semicolon, Semicolon + 1, -1, nullptr, "list-ended-early",
               Format("this \";\" ends the list of users, and the %d record%s after it %s not "
                      "read (a label may not hold \";\")",
                      Count, Count == 1 ? "" : "s", Count == 1 ? "is" : "are"),
               "the list of users ends before records that follow");
}

// The records in file order, where the converter found them and their
// fields: from the record's ":" and each field's value as the readers
// noted them.
void PlaceRecords(DataRun &Run) {
  struct Opened {
    ParseSectionType Section;
    RecordKindType Record;
    int Index;
    FieldType First;
    int Fields;
  };
  std::vector<Opened> All = {{SectionExchCode, RecordExchCode, 0, FieldExchCode, 1},
                             {SectionRingMode, RecordRingMode, 0, FieldRingMode, 1}};
  for (int Card = 0; Card < IwuCardCount; ++Card)
    All.push_back({SectionIwu, RecordIwu, Card, FieldIwuCardNo, IwuFieldCount});
  for (int Slot = 0; Slot < MaxUsers; ++Slot)
    All.push_back({SectionUsers, RecordUser, Slot, FieldIWU, UserFieldCount});
  for (const Opened &O : All) {
    const long long Start = RecordStart(O.Record, O.Index);
    if (Start < 0)
      continue;
    RecordPlace Place;
    Place.Section = O.Section;
    Place.Index = O.Index;
    Place.Start = Start;
    long long Last = Start + 1;
    for (int f = 0; f < O.Fields; ++f) {
      const SpanType Span = FieldSpan(O.Record, O.Index, static_cast<FieldType>(O.First + f));
      Place.Fields.push_back(Span.Start >= 0 ? Span.Start : Last);
      Last = std::max(Last, Span.End >= 0 ? Span.End : Last);
    }
    Place.Fields.push_back(Last);
    Run.Places.push_back(std::move(Place));
  }
  std::sort(Run.Places.begin(), Run.Places.end(),
            [](const RecordPlace &A, const RecordPlace &B) { return A.Start < B.Start; });
}

// A file saved as UTF-16 (or any file with zero bytes, which no text of a
// data file holds) is no single-byte text: one error says so, at the first
// zero byte or the byte-order mark, and the converter's cascade is spared.
bool CheckSingleByteText() {
  const std::uint8_t *Text = Bytes();
  const auto Length = static_cast<std::size_t>(Size());
  if (Length == 0)
    return true;
  const bool Bom =
      Length >= 2 && ((Text[0] == 0xFF && Text[1] == 0xFE) || (Text[0] == 0xFE && Text[1] == 0xFF));
  const std::uint8_t *Zero = static_cast<const std::uint8_t *>(std::memchr(Text, 0, Length));
  if (!Bom && !Zero)
    return true;
  const long long At = Bom ? 0 : Zero - Text;
  const std::string Why =
      Bom || (Zero && Length >= 2 && (At <= 1 || Text[At ^ 1] != 0))
          ? "the data file is UTF-16 text, which the converter reads as bytes; save it as ANSI "
            "or ISO-8859-1 (one byte a character)"
          : "the data file holds zero bytes and is no text; save it as ANSI or ISO-8859-1 text";
  const MessageFacts &Facts = Said(SeverityError, false, "", Why);
  Diagnostic D;
  D.Code = "not-single-byte-text";
  D.Message = &Facts.Text;
  D.Kind = Facts.Kind;
  D.Stops = true;
  D.Offset = At;
  D.End = At + (Bom ? 2 : 1);
  Add(D);
  Current->NotText = true;
  return false;
}

} // namespace

const char *SeverityName(SeverityType Severity) {
  static const char *const Names[] = {"error", "warning", "note"};
  return Names[Severity];
}

std::string TableInUse(const DataRun &Run) {
  if (!Run.TableFound)
    return "(none)";
  switch (Run.TableSource) {
  case TableInCurrentDirectory:
    return ConvTableName;
  case TableAtPath:
    return Run.TablePath;
  case TableInMemory:
    return "(the editor's buffer)";
  case TableNone:
    break;
  }
  return "(none)";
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
  Hooks Set(Run);
  ResetRun(0);
  Held.clear();
  HeldStart = 0;
  HeldFrom = 0;
  RecordFirst = -1;
  LastFact.Facts = nullptr;

  TableLook Look;
  Table = &Look;
  if (Looking)
    ConvPieceHook = OnPiece;
  const bool TableLoaded = LoadTable(Run);
  if (!Look.LineText.empty())
    EndTableLine();
  ConvPieceHook = nullptr;
  Table = nullptr;
  if (!TableLoaded) {
    Run.Unreadable = "cannot make a temporary copy of the conversion table";
    return;
  }

  if (!CheckSingleByteText()) {
    Release();
    return;
  }
  // The readers take the bytes where they lie, so that the spans they
  // report are places in Run.Text.
  StartInput(Run.Text.data(), Run.Text.size());
  for (;;) {
    try {
      ParseDataFile();
      if (Looking)
        CheckUnreadRecords();
      break;
    } catch (const RunEnded &End) {
      Run.Stopped = true;
      RecordFirst = -1; // a broken record gets no more warnings
      if (End.Status != 1 || !Looking) {
        // The input ended between two user records, or at the first one.
        Run.ListUnended = End.Status == 2 && ParseSection == SectionUsers &&
                          ParseIndex < MaxUsers && RecordStart(RecordUser, ParseIndex) < 0;
        Run.InputEnd = InputOffset();
        break;
      }
      // Text typed as UTF-8 is a common cause of a broken user record.
      if (ParseSection == SectionUsers && ParseIndex < MaxUsers &&
          RecordStart(RecordUser, ParseIndex) >= 0)
        CheckUtf8(ParseIndex);
      // What is found from here on, the end of the input included, is
      // found after the converter's stop.
      ++Run.Restarts;
      try {
        PassRestOfRecord(OpenedRecord());
        PassBrokenRecord();
        ResumeAtNextRecord();
      } catch (const RunEnded &) {
        break; // the input ended on the way
      }
      Release();
    }
  }
  RecordFirst = -1;
  Release();
  Run.Errors = Errors;
  if (Looking)
    PlaceRecords(Run);
  if (!Run.Stopped && Errors == 0)
    BuildFlashImage(Run.Image);
}
