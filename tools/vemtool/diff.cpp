// vemtool diff: two images or data files compared in the database's own
// terms. A data file is converted in memory by the converter's own code, as
// appdbvem would convert it here; images of another layout are compared
// record by record and address range by address range.
//
// The comparison first makes its result: a list of Change structs, each one
// change as the reader sees it (a field of a slot, a handset moved to
// another slot with its field changes, a record, a range). One renderer
// writes them as lines of text, another as the objects of the JSON
// document. The database's changes are few (a few hundred at most) and are
// kept whole; the records and ranges of a foreign image can run to
// millions, so those are handed to the renderer one at a time as they are
// found, and beyond the limit only counted. A data file's errors are
// counted, not kept.
#include "vemtool.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace {

enum { DiffEqual = 0, DiffDifferent = 1, DiffTrouble = 2 };

using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------- the sides

// The three texts of a user record, in record order.
enum { TextName, TextStandBy, TextPresentation, TextCount };

struct Side {
  std::string Path;
  bool DataFile = false;
  std::string Table; // a data file: the conversion table it was converted with
  VemImage Image;
  // A data file only: the line of each record's ":" (0: not read), and the
  // texts of each stored user as typed, before the conversion table,
  // trailing blanks dropped.
  long long ExchLine = 0, RingLine = 0;
  long long IwuLine[IwuCardCount] = {};
  long long UserLine[MaxUsers] = {};
  bool HasTyped[MaxUsers] = {};
  std::array<std::string, TextCount> Typed[MaxUsers];
};

// A name under which vemtool check reads this very file: check names data
// files as the converter does.
std::string CheckName(const std::string &Path) {
  std::string Argument(Path.size() + 3, '\0');
  if (!DataFileArgument(Path.c_str(), Argument.data(), Argument.size()))
    return Path;
  Argument.resize(std::strlen(Argument.c_str()));
  return Argument;
}

// An image holds a 0x00 byte (the high byte of any record count below 256)
// or reads as an intact image; a data file is text. The bytes are checked
// as an image either way, once.
bool IsImage(VemImage &Image) {
  CheckImageBytes(Image);
  return Image.Problems.empty() ||
         std::find(Image.Bytes.begin(), Image.Bytes.end(), 0) != Image.Bytes.end();
}

// Counts the errors of a reading; diff needs no more of them.
class ErrorCount : public DiagnosticSink {
public:
  void Take(const Diagnostic &D) override { Errors += D.Severity == SeverityError; }
  long long Errors = 0;
};

std::string DropTrailingBlanks(std::string Text) {
  Text.erase(Text.find_last_not_of(' ') + 1);
  return Text;
}

// What the reading noted of the data file: the line of each record, from
// the offsets of the ":" that opened them (Run.Places, in file order), and
// the bytes of each stored user's texts from the spans the readers noted.
void NoteDataFile(const DataRun &Run, Side &S) {
  long long Line = 1;
  long long At = 0;
  const auto Size = static_cast<long long>(Run.Text.size());
  for (const RecordPlace &Place : Run.Places) {
    const long long Upto = std::min(Place.Start, Size);
    Line += std::count(Run.Text.begin() + At, Run.Text.begin() + std::max(At, Upto), '\n');
    At = std::max(At, Upto);
    switch (Place.Section) {
    case SectionExchCode:
      S.ExchLine = Line;
      break;
    case SectionRingMode:
      S.RingLine = Line;
      break;
    case SectionIwu:
      if (Place.Index >= 0 && Place.Index < IwuCardCount)
        S.IwuLine[Place.Index] = Line;
      break;
    case SectionUsers:
      if (Place.Index >= 0 && Place.Index < MaxUsers)
        S.UserLine[Place.Index] = Line;
      break;
    default:
      break;
    }
  }
  static const FieldType Texts[TextCount] = {FieldName, FieldStbTxt, FieldPresTxt};
  for (int Slot = 0; Slot < MaxUsers; ++Slot) {
    if (!Run.Stored[Slot])
      continue;
    S.HasTyped[Slot] = true;
    for (int t = 0; t < TextCount; ++t) {
      const SpanType Span = FieldSpan(RecordUser, Slot, Texts[t]);
      if (Span.Start >= 0 && Span.Start <= Span.End && Span.End <= Size)
        S.Typed[Slot][static_cast<std::size_t>(t)] = DropTrailingBlanks(
            std::string(Run.Text.begin() + Span.Start, Run.Text.begin() + Span.End));
    }
  }
}

// Reads one side; false (said on stderr) when it cannot be compared.
bool Load(const std::string &Path, Side &S) {
  S.Path = Path;
  if (!ReadImageFile(Path.c_str(), S.Image)) {
    ReportProblems(S.Image);
    return false;
  }
  if (IsImage(S.Image))
    return ReportProblems(S.Image);

  S.DataFile = true;
  DataRun Run;
  Run.Path = Path;
  Run.Text = std::move(S.Image.Bytes);
  ErrorCount Counted;
  Run.Sink = &Counted;
  // Read as check reads it, on past a broken record, so that the count
  // given here is the one that check then shows; the image is the same.
  ConvertDataRun(Run, true);
  if (!Run.Unreadable.empty()) {
    Diagnose(Path + ": " + Run.Unreadable);
    return false;
  }
  if (!Run.Converts()) {
    const long long Count = std::max({Counted.Errors, Run.Errors, 1LL});
    Diagnose(Path + Format(": %lld error%s; run 'vemtool check %s'", Count, Count == 1 ? "" : "s",
                           CheckName(Path).c_str()));
    return false;
  }
  S.Table = TableInUse(Run);
  NoteDataFile(Run, S);
  S.Image.Bytes.assign(Run.Image, Run.Image + FlashImageSize);
  CheckImageBytes(S.Image);
  return ReportProblems(S.Image);
}

// ---------------------------------------------------------------- the result

// What a change is about: the database's contents or the record count (a
// few hundred changes at most, always listed), or a record or an address
// range, of which there can be tens of thousands or millions; of these
// each kind lists no more than the limit, and the rest are summed up.
enum ChangeKind { ChangeListed, ChangeRecord, ChangeRange, ChangeKinds };

enum ChangeItem {
  ItemExchCode,
  ItemRingMode,
  ItemIwu,
  ItemUser,
  ItemRecordCount,
  ItemRecord,
  ItemRange
};
enum ChangeType { Changed, Added, Removed, Moved, SpanDiffers, SpanOnlyA, SpanOnlyB };

// A value as JSON gives it: null, a number or a string.
struct JsonValue {
  enum { IsNull, IsNumber, IsString } Kind = IsNull;
  long long Number = 0;
  std::string Text;
};

JsonValue ValueOf(const Json &Value) {
  JsonValue Out;
  if (Value.is_number()) {
    Out.Kind = JsonValue::IsNumber;
    Out.Number = Value.get<long long>();
  } else if (Value.is_string()) {
    Out.Kind = JsonValue::IsString;
    Out.Text = Value.get<std::string>();
  }
  return Out;
}

Json JsonOf(const JsonValue &Value) {
  switch (Value.Kind) {
  case JsonValue::IsNumber:
    return Value.Number;
  case JsonValue::IsString:
    return Value.Text;
  default:
    return nullptr;
  }
}

// One value that differs: A's and B's, as a line shows them and as JSON
// gives them. A text of a data-file side also has the bytes typed there,
// before the conversion table (null for an image side).
struct FieldChange {
  const char *Text = nullptr; // the field as a line names it ("local number")
  const char *Key = nullptr;  // and as JSON does ("local_number")
  std::string Was, Is;
  JsonValue Old, New;
  bool IsText = false;
  const std::string *OldTyped = nullptr, *NewTyped = nullptr;
};

struct Change {
  ChangeItem Item = ItemUser;
  ChangeType Type = Changed;
  // A user: its slot in A (in B for one added); an IWU set: its card.
  int Slot = -1;
  int NewSlot = -1; // a moved user: its slot in B
  // Added or removed: the user, and the texts typed on its side (null for
  // an image side); moved: the user in A.
  const UserView *User = nullptr;
  const std::array<std::string, TextCount> *Typed = nullptr;
  std::vector<FieldChange> Fields;    // one, or for a moved user those that differ
  long long OldLine = 0, NewLine = 0; // the record's line on a data-file side; 0: none
  // A record (Slot unused): its number and both sides' entries; a range.
  std::size_t Record = 0;
  const VemRecord *OldRecord = nullptr, *NewRecord = nullptr;
  std::uint64_t Start = 0, End = 0; // End one past the last byte
};

// What the last line sums up.
struct Summary {
  long long UsersAdded = 0, UsersRemoved = 0, UsersMoved = 0, UsersChanged = 0, IwuChanged = 0;
  bool ExchCode = false, RingMode = false;
  long long RecordsChanged = 0, RecordsAdded = 0, RecordsRemoved = 0;
  long long Ranges = 0;
  std::uint64_t RangeBytes = 0;
  bool SlotSeen[MaxUsers] = {};
  bool CardSeen[IwuCardCount] = {};

  void Count(const Change &C) {
    switch (C.Item) {
    case ItemExchCode:
      ExchCode = true;
      break;
    case ItemRingMode:
      RingMode = true;
      break;
    case ItemIwu:
      IwuChanged += !CardSeen[C.Slot];
      CardSeen[C.Slot] = true;
      break;
    case ItemUser:
      if (C.Type == Changed) {
        UsersChanged += !SlotSeen[C.Slot];
        SlotSeen[C.Slot] = true;
      }
      UsersAdded += C.Type == Added;
      UsersRemoved += C.Type == Removed;
      UsersMoved += C.Type == Moved;
      break;
    case ItemRecordCount:
      break;
    case ItemRecord:
      RecordsChanged += C.Type == Changed;
      RecordsAdded += C.Type == Added;
      RecordsRemoved += C.Type == Removed;
      break;
    case ItemRange:
      ++Ranges;
      RangeBytes += C.End - C.Start;
      break;
    }
  }
};

// Writes changes, as text or as JSON.
class Renderer {
public:
  virtual ~Renderer() = default;
  virtual void Put(const Change &C) = 0;
  // The changes of Kind not listed, at their end.
  virtual void Unlisted(ChangeKind Kind, long long Count, std::uint64_t Bytes) = 0;
};

// The changes found, counted and summed up, and those within the limit
// handed to the renderer (none: only counted).
class Changes {
public:
  Changes(Renderer *Target, long long Max) : Out(Target), Limit(Max) {}
  void Add(ChangeKind Kind, const Change &C) {
    ++Count;
    Sum.Count(C);
    if (Kind != ChangeListed && Limit > 0 && ++Listed[Kind] > Limit) {
      ++Unlisted[Kind];
      if (C.Item == ItemRange)
        UnlistedBytes += C.End - C.Start;
      return;
    }
    if (Out)
      Out->Put(C);
  }
  void End(ChangeKind Kind) {
    if (Out && Unlisted[Kind] > 0)
      Out->Unlisted(Kind, Unlisted[Kind], UnlistedBytes);
  }
  long long Count = 0;
  long long Unlisted[ChangeKinds] = {};
  std::uint64_t UnlistedBytes = 0;
  Summary Sum;

private:
  Renderer *Out;
  long long Limit;
  long long Listed[ChangeKinds] = {};
};

// ---------------------------------------------------------------- the database

std::string OrNone(const std::string &Digits) { return Digits.empty() ? "(none)" : Digits; }

std::string Quoted(const std::string &Text) { return QuotedText(Text); }

// The fields of a user slot, with their names in text and in JSON.
enum UserFieldType {
  UserIwu,
  UserChannel,
  UserLid,
  UserIpei,
  UserPacked,
  UserAc,
  UserName,
  UserLocalNo,
  UserStbTxt,
  UserPresTxt,
  UserFieldCount
};
// Their names: the user columns that have a title, in the order of the
// core's table (EMC and PSN are shown within the IPEI).
const UserColumnInfoType &Column(int Field) {
  int Seen = -1;
  for (const UserColumnInfoType &C : UserColumns)
    if (C.Title && ++Seen == Field)
      return C;
  return UserColumns[UserColumnCount - 1];
}
constexpr int TitledColumns() {
  int Count = 0;
  for (const UserColumnInfoType &C : UserColumns)
    Count += C.Title != nullptr;
  return Count;
}
static_assert(TitledColumns() == UserFieldCount, "one field for each titled user column");

// The text a field is, or -1.
int TextOf(int Field) {
  return Field == UserName      ? TextName
         : Field == UserStbTxt  ? TextStandBy
         : Field == UserPresTxt ? TextPresentation
                                : -1;
}

// A field's value as a diff line shows it.
std::string Shown(int Field, const UserView &U) {
  return UserValueText(U, Column(Field).Column, "(none)");
}

// The fields that tell a slot's contents apart: IWU and channel where both
// LIDs name a card, the LID itself where one does not; the packed IPEI
// only where the label is the same (its first four bits are not in the label).
std::vector<int> FieldsOf(const UserView &A, const UserView &B) {
  std::vector<int> Fields;
  const bool Cards = A.CardLid() && B.CardLid();
  for (int f = 0; f < UserFieldCount; ++f) {
    if ((f == UserIwu || f == UserChannel) && !Cards)
      continue;
    if (f == UserLid && Cards)
      continue;
    if (f == UserPacked && A.Ipei != B.Ipei)
      continue;
    Fields.push_back(f);
  }
  return Fields;
}

// The texts typed for the user in Slot of side S; null for an image side.
const std::array<std::string, TextCount> *TypedOf(const Side &S, int Slot) {
  return S.HasTyped[Slot] ? &S.Typed[Slot] : nullptr;
}

// The fields of one user that differ from A to B, in whatever slots they stand.
std::vector<FieldChange> FieldChanges(const UserView &Old, const UserView &New, const Side &A,
                                      const Side &B) {
  std::vector<FieldChange> Out;
  const Json OldJson = UserJson(Old), NewJson = UserJson(New);
  for (const int Field : FieldsOf(Old, New)) {
    FieldChange F;
    F.Was = Shown(Field, Old);
    F.Is = Shown(Field, New);
    if (F.Was == F.Is)
      continue;
    F.Text = Column(Field).Title;
    F.Key = Column(Field).Key;
    F.Old = ValueOf(OldJson[F.Key]);
    F.New = ValueOf(NewJson[F.Key]);
    const int Text = TextOf(Field);
    if (Text >= 0) {
      const auto *OldTexts = TypedOf(A, Old.Slot), *NewTexts = TypedOf(B, New.Slot);
      F.IsText = true;
      F.OldTyped = OldTexts ? &(*OldTexts)[static_cast<std::size_t>(Text)] : nullptr;
      F.NewTyped = NewTexts ? &(*NewTexts)[static_cast<std::size_t>(Text)] : nullptr;
    }
    Out.push_back(std::move(F));
  }
  return Out;
}

bool SameIpei(const UserView &A, const UserView &B) { return A.Emc == B.Emc && A.Psn == B.Psn; }

// The users' changes in slot order. The handsets of A and B are paired
// first by slot where the IPEI stayed, then by IPEI: a handset of A whose
// IPEI stands unpaired in another slot of B has moved there (with the same
// IPEI in several slots, they pair in slot order: the first left in A with
// the first left in B). A slot that holds a user on both sides and is
// still unpaired changed its contents, its IPEI among them. A moved user is
// listed at its slot in A; in one slot, what A held comes before what B
// added.
void DiffUsers(const DatabaseView &DbA, const DatabaseView &DbB, const Side &A, const Side &B,
               std::vector<Change> &Out) {
  const UserView *InA[MaxUsers] = {}, *InB[MaxUsers] = {};
  for (const UserView &User : DbA.Users)
    InA[User.Slot] = &User;
  for (const UserView &User : DbB.Users)
    InB[User.Slot] = &User;
  int PairOfA[MaxUsers], PairOfB[MaxUsers];
  std::fill(PairOfA, PairOfA + MaxUsers, -1);
  std::fill(PairOfB, PairOfB + MaxUsers, -1);
  auto Pair = [&](int a, int b) {
    PairOfA[a] = b;
    PairOfB[b] = a;
  };
  for (int Slot = 0; Slot < MaxUsers; ++Slot)
    if (InA[Slot] && InB[Slot] && SameIpei(*InA[Slot], *InB[Slot]))
      Pair(Slot, Slot);
  for (int a = 0; a < MaxUsers; ++a)
    for (int b = 0; InA[a] && PairOfA[a] < 0 && b < MaxUsers; ++b)
      if (InB[b] && PairOfB[b] < 0 && SameIpei(*InA[a], *InB[b]))
        Pair(a, b);
  for (int Slot = 0; Slot < MaxUsers; ++Slot)
    if (InA[Slot] && InB[Slot] && PairOfA[Slot] < 0 && PairOfB[Slot] < 0)
      Pair(Slot, Slot);

  for (int Slot = 0; Slot < MaxUsers; ++Slot) {
    Change C;
    C.Item = ItemUser;
    C.Slot = Slot;
    C.OldLine = A.UserLine[Slot];
    C.NewLine = B.UserLine[Slot];
    if (InA[Slot] && PairOfA[Slot] == Slot) {
      for (FieldChange &F : FieldChanges(*InA[Slot], *InB[Slot], A, B)) {
        Change One = C;
        One.Fields.push_back(std::move(F));
        Out.push_back(std::move(One));
      }
    } else if (InA[Slot] && PairOfA[Slot] >= 0) {
      Change Gone = C;
      Gone.Type = Moved;
      Gone.NewSlot = PairOfA[Slot];
      Gone.User = InA[Slot];
      Gone.NewLine = B.UserLine[Gone.NewSlot];
      Gone.Fields = FieldChanges(*InA[Slot], *InB[Gone.NewSlot], A, B);
      Out.push_back(std::move(Gone));
    } else if (InA[Slot]) {
      Change Gone = C;
      Gone.Type = Removed;
      Gone.User = InA[Slot];
      Gone.Typed = TypedOf(A, Slot);
      Out.push_back(std::move(Gone));
    }
    if (InB[Slot] && PairOfB[Slot] < 0) {
      C.Type = Added;
      C.User = InB[Slot];
      C.Typed = TypedOf(B, Slot);
      Out.push_back(std::move(C));
    }
  }
}

FieldChange Scalar(std::string Was, std::string Is, const Json &Old, const Json &New) {
  FieldChange F;
  F.Was = std::move(Was);
  F.Is = std::move(Is);
  F.Old = ValueOf(Old);
  F.New = ValueOf(New);
  return F;
}

// The changes of the whole database in its order: exchange code, ringing
// mode, IWU sets, users.
std::vector<Change> DiffDatabases(const DatabaseView &DbA, const DatabaseView &DbB, const Side &A,
                                  const Side &B) {
  std::vector<Change> Out;
  Change C;
  if (DbA.ExchCode != DbB.ExchCode) {
    C.Item = ItemExchCode;
    C.OldLine = A.ExchLine;
    C.NewLine = B.ExchLine;
    C.Fields = {Scalar(OrNone(DbA.ExchCode), OrNone(DbB.ExchCode), DbA.ExchCode, DbB.ExchCode)};
    Out.push_back(C);
  }
  if (DbA.RingMode != DbB.RingMode) {
    C.Item = ItemRingMode;
    C.OldLine = A.RingLine;
    C.NewLine = B.RingLine;
    C.Fields = {
        Scalar(Format("%u", DbA.RingMode), Format("%u", DbB.RingMode), DbA.RingMode, DbB.RingMode)};
    Out.push_back(C);
  }
  for (int Card = 0; Card < IwuCardCount; ++Card)
    for (int m = 0; m < IwuMemberCount; ++m) {
      const std::uint8_t Was = DbA.Iwu[Card][m], Is = DbB.Iwu[Card][m];
      if (Was == Is)
        continue;
      C.Item = ItemIwu;
      C.Slot = Card;
      C.OldLine = A.IwuLine[Card];
      C.NewLine = B.IwuLine[Card];
      C.Fields = {Scalar(Format("%02X", Was), Format("%02X", Is), Was, Is)};
      C.Fields[0].Text = C.Fields[0].Key = IwuMemberName[m];
      Out.push_back(C);
    }
  DiffUsers(DbA, DbB, A, B, Out);
  return Out;
}

// ---------------------------------------------------------------- records and addresses

// The data of one record at its flash addresses.
struct Piece {
  std::uint64_t Start, End; // End one past the last byte
  const std::uint8_t *Data;
};

std::vector<Piece> Pieces(const VemImage &Image, bool FillOnly) {
  std::vector<Piece> Out;
  for (std::size_t i : AddressOrder(Image))
    if (!FillOnly || FlashLayout[i].Content == FlashFill)
      Out.push_back(
          {Image.Records[i].StartAddr, RecordEnd(Image.Records[i]), RecordData(Image, i)});
  return Out;
}

// The address ranges where the flash contents differ, handed to Report one
// by one as they are found: bytes that differ, and addresses that only one
// image covers. The records of an intact image never overlap, so each
// address lies in at most one piece of each side.
template <typename ReportFn>
void DifferingSpans(const std::vector<Piece> &A, const std::vector<Piece> &B, ReportFn Report) {
  std::vector<std::uint64_t> Cuts;
  for (const std::vector<Piece> *Each : {&A, &B})
    for (const Piece &P : *Each) {
      Cuts.push_back(P.Start);
      Cuts.push_back(P.End);
    }
  std::sort(Cuts.begin(), Cuts.end());
  Cuts.erase(std::unique(Cuts.begin(), Cuts.end()), Cuts.end());

  // The range found last, which the next one may extend.
  Change Last;
  Last.Item = ItemRange;
  bool Any = false;
  auto Add = [&](std::uint64_t Start, std::uint64_t End, ChangeType Type) {
    if (Any && Last.Type == Type && Last.End == Start) {
      Last.End = End;
      return;
    }
    if (Any)
      Report(Last);
    Last.Start = Start;
    Last.End = End;
    Last.Type = Type;
    Any = true;
  };
  std::size_t a = 0, b = 0;
  for (std::size_t k = 0; k + 1 < Cuts.size(); ++k) {
    const std::uint64_t Low = Cuts[k], High = Cuts[k + 1];
    while (a < A.size() && A[a].End <= Low)
      ++a;
    while (b < B.size() && B[b].End <= Low)
      ++b;
    const Piece *InA = a < A.size() && A[a].Start <= Low ? &A[a] : nullptr;
    const Piece *InB = b < B.size() && B[b].Start <= Low ? &B[b] : nullptr;
    if (InA && InB) {
      for (std::uint64_t At = Low; At < High; ++At)
        if (InA->Data[At - InA->Start] != InB->Data[At - InB->Start])
          Add(At, At + 1, SpanDiffers);
    } else if (InA || InB) {
      Add(Low, High, InA ? SpanOnlyA : SpanOnlyB);
    }
  }
  if (Any)
    Report(Last);
}

int AddressDigits(const VemImage &A, const VemImage &B) {
  for (const VemImage *Image : {&A, &B})
    for (const VemRecord &Record : Image->Records)
      if (Record.StartAddr > 0xFFFF || RecordEnd(Record) > 0x10000)
        return 8;
  return 4;
}

// The differing ranges of the pieces of both sides, each a change.
void DiffSpans(const std::vector<Piece> &PiecesA, const std::vector<Piece> &PiecesB, Changes &C) {
  DifferingSpans(PiecesA, PiecesB, [&](const Change &Range) { C.Add(ChangeRange, Range); });
  C.End(ChangeRange);
}

void DiffRecords(const VemImage &Old, const VemImage &New, Changes &C) {
  if (Old.Count != New.Count) {
    Change Count;
    Count.Item = ItemRecordCount;
    Count.Fields = {Scalar(Format("%u", Old.Count), Format("%u", New.Count), Old.Count, New.Count)};
    C.Add(ChangeListed, Count);
  }
  const std::size_t Total = std::max(Old.Records.size(), New.Records.size());
  Change Record;
  Record.Item = ItemRecord;
  for (std::size_t i = 0; i < Total; ++i) {
    Record.Record = i + 1;
    Record.OldRecord = i < Old.Records.size() ? &Old.Records[i] : nullptr;
    Record.NewRecord = i < New.Records.size() ? &New.Records[i] : nullptr;
    if (Record.OldRecord && Record.NewRecord &&
        Record.OldRecord->StartAddr == Record.NewRecord->StartAddr &&
        Record.OldRecord->DataSize == Record.NewRecord->DataSize)
      continue;
    Record.Type = !Record.OldRecord ? Added : !Record.NewRecord ? Removed : Changed;
    C.Add(ChangeRecord, Record);
  }
  C.End(ChangeRecord);
  DiffSpans(Pieces(Old, false), Pieces(New, false), C);
}

// ---------------------------------------------------------------- text

// A text's stored form, and the typed one after it where the conversion
// table made them differ.
std::string WithTyped(const std::string &Stored, const std::string *Typed) {
  if (!Typed)
    return Stored;
  const std::string AsTyped = Quoted(*Typed);
  return AsTyped == Stored ? Stored : Stored + " (typed " + AsTyped + ")";
}

class TextRenderer : public Renderer {
public:
  TextRenderer(StreamedOutput &Target, const Side &SideA, const Side &SideB, int AddressDigits)
      : Out(Target), A(SideA), B(SideB), Digits(AddressDigits) {}

  void Put(const Change &C) override {
    switch (C.Item) {
    case ItemExchCode:
      return Line("exchange code: " + Values(C.Fields[0]), C);
    case ItemRingMode:
      return Line("ringing mode: " + Values(C.Fields[0]), C);
    case ItemIwu:
      return Line(Format("IWU %d %s: ", C.Slot, C.Fields[0].Text) + Values(C.Fields[0]), C);
    case ItemUser:
      return User(C);
    case ItemRecordCount:
      return Line("record count: " + Values(C.Fields[0]), C);
    case ItemRecord:
      if (C.Type == Changed)
        return Line(Format("record %zu: ", C.Record) + Extent(*C.OldRecord) + " -> " +
                        Extent(*C.NewRecord),
                    C);
      return Line(Format("record %zu %s: ", C.Record, C.Type == Added ? "added" : "removed") +
                      Extent(C.Type == Added ? *C.NewRecord : *C.OldRecord),
                  C);
    case ItemRange:
      return Line("flash " + HexAddr(C.Start, Digits) + "-" + HexAddr(C.End - 1, Digits) + ": " +
                      (C.Type == SpanDiffers ? std::string("bytes differ")
                       : C.Type == SpanOnlyA ? "only in " + A.Path
                                             : "only in " + B.Path),
                  C);
    }
  }

  void Unlisted(ChangeKind Kind, long long Count, std::uint64_t Bytes) override {
    if (Kind == ChangeRecord)
      Out.Put(Format("... and %lld more record change%s\n", Count, Count == 1 ? "" : "s"));
    else
      Out.Put(Format("... and %lld more differing range%s, ", Count, Count == 1 ? "" : "s") +
              ByteCount(Bytes) + "\n");
  }

private:
  // Where the change stands in the data-file sides: " [a.dat:5, b.dat:6]".
  std::string Where(const Change &C) const {
    std::string Places;
    for (const auto &Place : {std::make_pair(&A, C.OldLine), std::make_pair(&B, C.NewLine)})
      if (Place.first->DataFile && Place.second > 0)
        Places += (Places.empty() ? "" : ", ") + Place.first->Path + Format(":%lld", Place.second);
    return Places.empty() ? Places : " [" + Places + "]";
  }
  void Line(const std::string &Text, const Change &C) { Out.Put(Text + Where(C) + "\n"); }

  static std::string Values(const FieldChange &F) {
    if (!F.IsText)
      return F.Was + " -> " + F.Is;
    return WithTyped(F.Was, F.OldTyped) + " -> " + WithTyped(F.Is, F.NewTyped);
  }

  // A whole slot in one line: "IWU 2 channel 0, IPEI 65535 0000001 3, ...".
  static std::string UserSummary(const Change &C) {
    const UserView &U = *C.User;
    std::string Text = U.CardLid() ? Format("IWU %d channel %d", LidIwu(U.Lid), LidChannel(U.Lid))
                                   : Format("LID %u", U.Lid);
    for (int f = UserIpei; f < UserFieldCount; ++f) {
      if (f == UserPacked && U.Packed[0] == '0')
        continue;
      const int Typed = TextOf(f);
      Text += std::string(", ") + Column(f).Title + " ";
      Text += Typed >= 0 && C.Typed
                  ? WithTyped(Shown(f, U), &(*C.Typed)[static_cast<std::size_t>(Typed)])
                  : Shown(f, U);
    }
    return Text;
  }

  void User(const Change &C) {
    switch (C.Type) {
    case Added:
    case Removed:
      return Line(Format("user %d %s: ", C.Slot, C.Type == Added ? "added" : "removed") +
                      UserSummary(C),
                  C);
    case Moved:
      Line(Format("user %d moved to slot %d: IPEI ", C.Slot, C.NewSlot) + C.User->Ipei, C);
      for (const FieldChange &F : C.Fields)
        Out.Put(std::string("  ") + F.Text + ": " + Values(F) + "\n");
      return;
    default:
      return Line(Format("user %d %s: ", C.Slot, C.Fields[0].Text) + Values(C.Fields[0]), C);
    }
  }

  std::string Extent(const VemRecord &Record) const {
    if (Record.DataSize == 0)
      return HexAddr(Record.StartAddr, Digits) + " (no data)";
    return HexAddr(Record.StartAddr, Digits) + "-" + HexAddr(RecordEnd(Record) - 1, Digits) + " (" +
           ByteCount(Record.DataSize) + ")";
  }

  StreamedOutput &Out;
  const Side &A, &B;
  int Digits;
};

std::string CountOf(long long Count, const char *What) {
  return Format("%lld %s%s", Count, What, Count == 1 ? "" : "s");
}

// The last line: every part always there for a database, in this order;
// the fill records' ranges only when some differ.
std::string SummaryLine(const Summary &S, bool AppDb) {
  std::string Line = "summary: ";
  const std::string Ranges =
      CountOf(S.Ranges, "differing range") + " (" + ByteCount(S.RangeBytes) + ")";
  if (AppDb) {
    Line += Format("users %lld added, %lld removed, %lld moved, %lld changed; IWU sets %lld "
                   "changed; exchange code %s; ringing mode %s",
                   S.UsersAdded, S.UsersRemoved, S.UsersMoved, S.UsersChanged, S.IwuChanged,
                   S.ExchCode ? "changed" : "unchanged", S.RingMode ? "changed" : "unchanged");
    if (S.Ranges > 0)
      Line += "; fill records " + Ranges;
  } else {
    Line += Format("records %lld changed, %lld added, %lld removed; ", S.RecordsChanged,
                   S.RecordsAdded, S.RecordsRemoved) +
            Ranges;
  }
  return Line + "\n";
}

// ---------------------------------------------------------------- JSON

// A line on a data-file side, or null.
Json LineJson(const Side &S, long long Line) {
  return S.DataFile && Line > 0 ? Json(Line) : Json(nullptr);
}

Json TypedJson(const std::string *Typed) {
  return Typed ? Json(HandsetText(*Typed)) : Json(nullptr);
}

Json RecordJson(const VemRecord &Record) {
  return {{"start", Record.StartAddr}, {"size", Record.DataSize}};
}

// Each change one object, its keys in a fixed order: "item", then what it
// is about ("slot", "iwu", "record"), "change", the values, then the lines
// of the data-file sides ("old_line", "new_line") for the database's items.
class JsonRenderer : public Renderer {
public:
  JsonRenderer(JsonWriter &Target, const Side &SideA, const Side &SideB)
      : W(Target), A(SideA), B(SideB) {}

  void Put(const Change &C) override {
    if (C.Item == ItemRange) {
      // Written at once: there can be millions.
      static const char *const Keys[] = {"differs", "only_in_a", "only_in_b"};
      W.BeginObject();
      W.Key("item").String("range");
      W.Key("change").String(Keys[C.Type - SpanDiffers]);
      W.Key("start").Number(static_cast<long long>(C.Start));
      W.Key("end").Number(static_cast<long long>(C.End - 1));
      W.End();
      return;
    }
    W.Dumped(Object(C).dump(2, ' ', false, Json::error_handler_t::replace));
  }
  void Unlisted(ChangeKind /*Kind*/, long long /*Count*/, std::uint64_t /*Bytes*/) override {}

private:
  static void Values(Json &Item, const FieldChange &F) {
    Item["old"] = JsonOf(F.Old);
    Item["new"] = JsonOf(F.New);
    if (F.IsText) {
      Item["old_typed"] = TypedJson(F.OldTyped);
      Item["new_typed"] = TypedJson(F.NewTyped);
    }
  }

  Json Object(const Change &C) const {
    static const char *const Types[] = {"changed", "added", "removed", "moved"};
    Json Item;
    switch (C.Item) {
    case ItemExchCode:
    case ItemRingMode:
      Item["item"] = C.Item == ItemExchCode ? "exchange_code" : "ringing_mode";
      Item["change"] = "changed";
      Values(Item, C.Fields[0]);
      break;
    case ItemIwu:
      Item["item"] = "iwu";
      Item["iwu"] = C.Slot;
      Item["change"] = "changed";
      Item["field"] = C.Fields[0].Key;
      Values(Item, C.Fields[0]);
      break;
    case ItemUser:
      Item["item"] = "user";
      Item["slot"] = C.Slot;
      Item["change"] = Types[C.Type];
      if (C.Type == Changed) {
        Item["field"] = C.Fields[0].Key;
        Values(Item, C.Fields[0]);
      } else if (C.Type == Moved) {
        Item["new_slot"] = C.NewSlot;
        Item["ipei"] = C.User->Ipei;
        Item["fields"] = Json::array();
        for (const FieldChange &F : C.Fields) {
          Json Field;
          Field["field"] = F.Key;
          Values(Field, F);
          Item["fields"].push_back(std::move(Field));
        }
      } else {
        Item[C.Type == Added ? "new" : "old"] = UserJson(*C.User);
        Json Typed(nullptr);
        if (C.Typed)
          Typed = {{"name", HandsetText((*C.Typed)[TextName])},
                   {"standby_text", HandsetText((*C.Typed)[TextStandBy])},
                   {"presentation_text", HandsetText((*C.Typed)[TextPresentation])}};
        Item["typed"] = std::move(Typed);
      }
      break;
    case ItemRecordCount:
      Item["item"] = "record_count";
      Item["change"] = "changed";
      Values(Item, C.Fields[0]);
      return Item;
    case ItemRange: // written by Put
      return Item;
    case ItemRecord:
      Item["item"] = "record";
      Item["record"] = C.Record;
      Item["change"] = Types[C.Type];
      if (C.OldRecord)
        Item["old"] = RecordJson(*C.OldRecord);
      if (C.NewRecord)
        Item["new"] = RecordJson(*C.NewRecord);
      return Item;
    }
    Item["old_line"] = LineJson(A, C.OldLine);
    Item["new_line"] = LineJson(B, C.NewLine);
    return Item;
  }

  JsonWriter &W;
  const Side &A, &B;
};

void SideJson(JsonWriter &W, const Side &S) {
  W.BeginObject();
  W.Key("file").String(S.Path);
  W.Key("kind").String(S.DataFile ? "data file" : "image");
  W.Key("table");
  if (S.DataFile)
    W.String(S.Table);
  else
    W.Null();
  W.End();
}

// The summary's counts; those that do not apply to how the sides were
// compared are null.
void SummaryJson(JsonWriter &W, const Summary &S, bool AppDb) {
  auto Count = [&](const char *Key, long long Value, bool Applies) {
    W.Key(Key);
    if (Applies)
      W.Number(Value);
    else
      W.Null();
  };
  W.BeginObject();
  Count("users_added", S.UsersAdded, AppDb);
  Count("users_removed", S.UsersRemoved, AppDb);
  Count("users_moved", S.UsersMoved, AppDb);
  Count("users_changed", S.UsersChanged, AppDb);
  Count("iwu_changed", S.IwuChanged, AppDb);
  for (const auto &Flag : {std::make_pair("exchange_code_changed", S.ExchCode),
                           std::make_pair("ringing_mode_changed", S.RingMode)}) {
    W.Key(Flag.first);
    if (AppDb)
      W.Bool(Flag.second);
    else
      W.Null();
  }
  Count("records_changed", S.RecordsChanged, !AppDb);
  Count("records_added", S.RecordsAdded, !AppDb);
  Count("records_removed", S.RecordsRemoved, !AppDb);
  Count("ranges", S.Ranges, true);
  Count("range_bytes", static_cast<long long>(S.RangeBytes), true);
  W.End();
}

} // namespace

int DiffCommand(const std::string &PathA, const std::string &PathB, OutputFormat Kind,
                long long MaxErrors, StreamedOutput &Out) {
  const bool Json = Kind == OutputFormat::Json;
  Side A, B;
  if (!Load(PathA, A) || !Load(PathB, B))
    return DiffTrouble;

  const bool AppDb = IsAppDbLayout(A.Image) && IsAppDbLayout(B.Image);
  // The database's changes are made once and kept; the records and ranges
  // are found anew on each pass, never kept.
  DatabaseView DbA, DbB;
  std::vector<Change> Database;
  if (AppDb) {
    DbA = DecodeDatabase(A.Image);
    DbB = DecodeDatabase(B.Image);
    Database = DiffDatabases(DbA, DbB, A, B);
  }
  auto Compare = [&](Changes &C) {
    if (AppDb) {
      for (const Change &Each : Database)
        C.Add(ChangeListed, Each);
      // The fill records hold nothing of the database, but they are flash too.
      DiffSpans(Pieces(A.Image, true), Pieces(B.Image, true), C);
    } else {
      DiffRecords(A.Image, B.Image, C);
    }
  };
  if (!Json) {
    TextRenderer Text(Out, A, B, AppDb ? 4 : AddressDigits(A.Image, B.Image));
    Changes Written(&Text, MaxErrors);
    Compare(Written);
    if (Written.Count == 0)
      return DiffEqual;
    // The texts of a data file depend on the table of the folder diff runs
    // in: a difference may be the table's.
    for (const Side *S : {&A, &B})
      if (S->DataFile)
        Out.Put(S->Path + ": converted with conversion table " + S->Table + "\n");
    Out.Put(SummaryLine(Written.Sum, AppDb));
    return DiffDifferent;
  }

  // The document gives the count and the summary before the changes: they
  // are counted first, then compared again and written.
  Changes Counted(nullptr, MaxErrors);
  Compare(Counted);
  JsonWriter W(Out);
  W.BeginObject();
  W.Key("a");
  SideJson(W, A);
  W.Key("b");
  SideJson(W, B);
  W.Key("compared_as").String(AppDb ? "application database" : "records");
  W.Key("equal").Bool(Counted.Count == 0);
  W.Key("change_count").Number(Counted.Count);
  W.Key("summary");
  SummaryJson(W, Counted.Sum, AppDb);
  W.Key("changes").BeginArray();
  JsonRenderer Objects(W, A, B);
  Changes Written(&Objects, MaxErrors);
  Compare(Written);
  W.End();
  W.Key("not_shown").BeginObject();
  W.Key("records").Number(Written.Unlisted[ChangeRecord]);
  W.Key("ranges").Number(Written.Unlisted[ChangeRange]);
  W.Key("range_bytes").Number(static_cast<long long>(Written.UnlistedBytes));
  W.End();
  W.End();
  Out.Put("\n");
  return Counted.Count == 0 ? DiffEqual : DiffDifferent;
}
