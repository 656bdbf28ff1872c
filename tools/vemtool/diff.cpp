// vemtool diff: two images or data files compared in the database's own
// terms. A data file is converted in memory by the converter's own code, as
// appdbvem would convert it here; images of another layout are compared
// record by record and address range by address range. Changes are written
// as they are found, and a data file's errors are counted, not kept.
#include "vemtool.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

enum { DiffEqual = 0, DiffDifferent = 1, DiffTrouble = 2 };

using Json = nlohmann::ordered_json;

// What a change is about: the database's contents or the record count (a
// few hundred changes at most, always listed), or a record or an address
// range, of which there can be tens of thousands or millions; of these
// each kind lists no more than the limit, and the rest are summed up.
enum ChangeKind { ChangeListed, ChangeRecord, ChangeRange, ChangeKinds };

// The changes found, counted and, unless only counting, written as they are
// found: a line of text each, or an object in the JSON document's
// "changes".
class Changes {
public:
  Changes(StreamedOutput *Target, JsonWriter *AsJson, long long Max)
      : Out(Target), Writer(AsJson), Limit(Max) {}
  // Line() and Item(Writer) make the change's line and JSON object, only
  // when it is written; Bytes is the size of a range.
  template <typename LineFn, typename ItemFn>
  void Add(ChangeKind Kind, LineFn Line, ItemFn Item, std::uint64_t Bytes = 0) {
    ++Count;
    if (Kind != ChangeListed && Limit > 0 && ++Listed[Kind] > Limit) {
      ++Unlisted[Kind];
      UnlistedBytes += Bytes;
      return;
    }
    if (!Out)
      return;
    if (Writer)
      Item(*Writer);
    else
      Out->Put(Line() + "\n");
  }
  // The line that sums up the changes of Kind not listed, at their end.
  void End(ChangeKind Kind) {
    if (!Out || Writer || Unlisted[Kind] == 0)
      return;
    if (Kind == ChangeRecord)
      Out->Put(Format("... and %lld more record change%s\n", Unlisted[Kind],
                      Unlisted[Kind] == 1 ? "" : "s"));
    else
      Out->Put(Format("... and %lld more differing range%s, ", Unlisted[Kind],
                      Unlisted[Kind] == 1 ? "" : "s") +
               ByteCount(UnlistedBytes) + "\n");
  }
  long long Count = 0;
  long long Unlisted[ChangeKinds] = {};
  std::uint64_t UnlistedBytes = 0;

private:
  StreamedOutput *Out;
  JsonWriter *Writer;
  long long Limit;
  long long Listed[ChangeKinds] = {};
};

// A change whose line and JSON object are small enough to make whether or
// not they are written.
void AddMade(Changes &C, ChangeKind Kind, const std::string &Line, const Json &Item) {
  C.Add(
      Kind, [&] { return Line; },
      [&](JsonWriter &W) { W.Dumped(Item.dump(2, ' ', false, Json::error_handler_t::replace)); });
}

struct Side {
  std::string Path;
  bool DataFile = false;
  std::string Table; // a data file: the conversion table it was converted with
  VemImage Image;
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
  S.Image.Bytes.assign(Run.Image, Run.Image + FlashImageSize);
  CheckImageBytes(S.Image);
  return ReportProblems(S.Image);
}

// ---------------------------------------------------------------- the database

std::string OrNone(const std::string &Digits) { return Digits.empty() ? "(none)" : Digits; }

std::string Quoted(const std::string &Text) {
  return QuotedText(reinterpret_cast<const std::uint8_t *>(Text.data()), Text.size());
}

// The fields of a user slot, with their names in text and in JSON.
enum UserFieldType {
  FieldIwu,
  FieldChannel,
  FieldLid,
  FieldIpei,
  FieldPacked,
  FieldAc,
  FieldName,
  FieldLocalNo,
  FieldStbTxt,
  FieldPresTxt,
  FieldCount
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
static_assert(TitledColumns() == FieldCount, "one field for each titled user column");

// A field's value as a diff line shows it.
std::string Shown(int Field, const UserView &U) {
  switch (Field) {
  case FieldIwu:
    return Format("%d", LidIwu(U.Lid));
  case FieldChannel:
    return Format("%d", LidChannel(U.Lid));
  case FieldLid:
    return Format("%u", U.Lid);
  case FieldIpei:
    return U.Ipei;
  case FieldPacked:
    return U.Packed;
  case FieldAc:
    return OrNone(U.Ac);
  case FieldName:
    return Quoted(U.Name);
  case FieldLocalNo:
    return OrNone(U.LocalNo);
  case FieldStbTxt:
    return Quoted(U.StbTxt);
  default:
    return Quoted(U.PresTxt);
  }
}

// A field's value as UserJson gives it.
Json Value(int Field, const UserView &U) { return UserJson(U)[Column(Field).Key]; }

// The fields that tell a slot's contents apart: IWU and channel where both
// LIDs name a card, the LID itself where one does not; the packed IPEI
// only where the label is the same (its first four bits are not in the label).
std::vector<int> FieldsOf(const UserView &A, const UserView &B) {
  std::vector<int> Fields;
  const bool Cards = A.CardLid() && B.CardLid();
  for (int f = 0; f < FieldCount; ++f) {
    if ((f == FieldIwu || f == FieldChannel) && !Cards)
      continue;
    if (f == FieldLid && Cards)
      continue;
    if (f == FieldPacked && A.Ipei != B.Ipei)
      continue;
    Fields.push_back(f);
  }
  return Fields;
}

// A whole slot in one line: "IWU 2 channel 0, IPEI 65535 0000001 3, ...".
std::string UserSummary(const UserView &User) {
  std::string Out = User.CardLid()
                        ? Format("IWU %d channel %d", LidIwu(User.Lid), LidChannel(User.Lid))
                        : Format("LID %u", User.Lid);
  for (int f = FieldIpei; f < FieldCount; ++f)
    if (f != FieldPacked || User.Packed[0] != '0') {
      Out += std::string(", ") + Column(f).Title + " ";
      Out += Shown(f, User);
    }
  return Out;
}

void DiffUsers(const DatabaseView &A, const DatabaseView &B, Changes &C) {
  const UserView *InA[MaxUsers] = {}, *InB[MaxUsers] = {};
  for (const UserView &User : A.Users)
    InA[User.Slot] = &User;
  for (const UserView &User : B.Users)
    InB[User.Slot] = &User;
  for (int Slot = 0; Slot < MaxUsers; ++Slot) {
    const UserView *Old = InA[Slot], *New = InB[Slot];
    if (!Old && !New)
      continue;
    if (!Old || !New) {
      const char *Change = Old ? "removed" : "added";
      const UserView &User = Old ? *Old : *New;
      AddMade(C, ChangeListed, Format("user %d %s: ", Slot, Change) + UserSummary(User),
              {{"item", "user"},
               {"slot", Slot},
               {"change", Change},
               {Old ? "old" : "new", UserJson(User)}});
      continue;
    }
    for (const int Field : FieldsOf(*Old, *New)) {
      const std::string Was = Shown(Field, *Old), Is = Shown(Field, *New);
      if (Was == Is)
        continue;
      std::string Line = Format("user %d %s: ", Slot, Column(Field).Title);
      Line += Was;
      Line += " -> ";
      Line += Is;
      AddMade(C, ChangeListed, Line,
              {{"item", "user"},
               {"slot", Slot},
               {"change", "changed"},
               {"field", Column(Field).Key},
               {"old", Value(Field, *Old)},
               {"new", Value(Field, *New)}});
    }
  }
}

void DiffDatabases(const DatabaseView &A, const DatabaseView &B, Changes &C) {
  if (A.ExchCode != B.ExchCode)
    AddMade(C, ChangeListed, "exchange code: " + OrNone(A.ExchCode) + " -> " + OrNone(B.ExchCode),
            {{"item", "exchange_code"},
             {"change", "changed"},
             {"old", A.ExchCode},
             {"new", B.ExchCode}});
  if (A.RingMode != B.RingMode)
    AddMade(C, ChangeListed, Format("ringing mode: %u -> %u", A.RingMode, B.RingMode),
            {{"item", "ringing_mode"},
             {"change", "changed"},
             {"old", A.RingMode},
             {"new", B.RingMode}});
  for (int Card = 0; Card < IwuCardCount; ++Card)
    for (int m = 0; m < IwuMemberCount; ++m)
      if (A.Iwu[Card][m] != B.Iwu[Card][m])
        AddMade(C, ChangeListed,
                Format("IWU %d %s: %02X -> %02X", Card, IwuMemberName[m], A.Iwu[Card][m],
                       B.Iwu[Card][m]),
                {{"item", "iwu"},
                 {"iwu", Card},
                 {"change", "changed"},
                 {"field", IwuMemberName[m]},
                 {"old", A.Iwu[Card][m]},
                 {"new", B.Iwu[Card][m]}});
  DiffUsers(A, B, C);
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

enum SpanKind { SpanDiffers, SpanOnlyA, SpanOnlyB };

struct Span {
  std::uint64_t Start, End;
  SpanKind Kind;
};

// The address ranges where the flash contents differ, handed to Report one
// by one as they are found: bytes that differ, and addresses that only one
// image covers. The records of an intact image never overlap, so each
// address lies in at most one piece of each side.
template <typename ReportFn>
void DifferingSpans(const std::vector<Piece> &A, const std::vector<Piece> &B, ReportFn Report) {
  std::vector<std::uint64_t> Cuts;
  for (const std::vector<Piece> *Side : {&A, &B})
    for (const Piece &P : *Side) {
      Cuts.push_back(P.Start);
      Cuts.push_back(P.End);
    }
  std::sort(Cuts.begin(), Cuts.end());
  Cuts.erase(std::unique(Cuts.begin(), Cuts.end()), Cuts.end());

  // The range found last, which the next one may extend.
  Span Last{0, 0, SpanDiffers};
  bool Any = false;
  auto Add = [&](std::uint64_t Start, std::uint64_t End, SpanKind Kind) {
    if (Any && Last.Kind == Kind && Last.End == Start) {
      Last.End = End;
      return;
    }
    if (Any)
      Report(Last);
    Last = {Start, End, Kind};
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
void ReportSpans(const std::vector<Piece> &PiecesA, const std::vector<Piece> &PiecesB,
                 const Side &A, const Side &B, int Digits, Changes &C) {
  DifferingSpans(PiecesA, PiecesB, [&](const Span &S) {
    C.Add(
        ChangeRange,
        [&] {
          return "flash " + HexAddr(S.Start, Digits) + "-" + HexAddr(S.End - 1, Digits) + ": " +
                 (S.Kind == SpanDiffers ? std::string("bytes differ")
                  : S.Kind == SpanOnlyA ? "only in " + A.Path
                                        : "only in " + B.Path);
        },
        [&](JsonWriter &W) {
          static const char *const Keys[] = {"differs", "only_in_a", "only_in_b"};
          W.BeginObject();
          W.Key("item").String("range");
          W.Key("change").String(Keys[S.Kind]);
          W.Key("start").Number(static_cast<long long>(S.Start));
          W.Key("end").Number(static_cast<long long>(S.End - 1));
          W.End();
        },
        S.End - S.Start);
  });
  C.End(ChangeRange);
}

std::string Extent(const VemRecord &Record, int Digits) {
  if (Record.DataSize == 0)
    return HexAddr(Record.StartAddr, Digits) + " (no data)";
  return HexAddr(Record.StartAddr, Digits) + "-" + HexAddr(RecordEnd(Record) - 1, Digits) +
         Format(" (%u bytes)", Record.DataSize);
}

Json RecordJson(const VemRecord &Record) {
  return {{"start", Record.StartAddr}, {"size", Record.DataSize}};
}

void DiffRecords(const Side &A, const Side &B, Changes &C) {
  const VemImage &Old = A.Image, &New = B.Image;
  const int Digits = AddressDigits(Old, New);
  if (Old.Count != New.Count)
    AddMade(
        C, ChangeListed, Format("record count: %u -> %u", Old.Count, New.Count),
        {{"item", "record_count"}, {"change", "changed"}, {"old", Old.Count}, {"new", New.Count}});
  const std::size_t Count = std::max(Old.Records.size(), New.Records.size());
  for (std::size_t i = 0; i < Count; ++i) {
    const VemRecord *Was = i < Old.Records.size() ? &Old.Records[i] : nullptr;
    const VemRecord *Is = i < New.Records.size() ? &New.Records[i] : nullptr;
    Json Item = {{"item", "record"}, {"record", i + 1}};
    if (Was && Is) {
      if (Was->StartAddr == Is->StartAddr && Was->DataSize == Is->DataSize)
        continue;
      Item["change"] = "changed";
      Item["old"] = RecordJson(*Was);
      Item["new"] = RecordJson(*Is);
      AddMade(C, ChangeRecord,
              Format("record %zu: ", i + 1) + Extent(*Was, Digits) + " -> " + Extent(*Is, Digits),
              Item);
    } else {
      Item["change"] = Was ? "removed" : "added";
      Item[Was ? "old" : "new"] = RecordJson(Was ? *Was : *Is);
      AddMade(C, ChangeRecord,
              Format("record %zu %s: ", i + 1, Was ? "removed" : "added") +
                  Extent(Was ? *Was : *Is, Digits),
              Item);
    }
  }
  C.End(ChangeRecord);
  ReportSpans(Pieces(Old, false), Pieces(New, false), A, B, Digits, C);
}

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

} // namespace

int DiffCommand(const std::string &PathA, const std::string &PathB, bool Json, long long MaxErrors,
                StreamedOutput &Out) {
  Side A, B;
  if (!Load(PathA, A) || !Load(PathB, B))
    return DiffTrouble;

  const bool AppDb = IsAppDbLayout(A.Image) && IsAppDbLayout(B.Image);
  auto Compare = [&](Changes &C) {
    if (AppDb) {
      DiffDatabases(DecodeDatabase(A.Image), DecodeDatabase(B.Image), C);
      // The fill records hold nothing of the database, but they are flash too.
      ReportSpans(Pieces(A.Image, true), Pieces(B.Image, true), A, B, 4, C);
    } else {
      DiffRecords(A, B, C);
    }
  };
  if (!Json) {
    Changes Written(&Out, nullptr, MaxErrors);
    Compare(Written);
    if (Written.Count == 0)
      return DiffEqual;
    // The texts of a data file depend on the table of the folder diff runs
    // in: a difference may be the table's.
    for (const Side *S : {&A, &B})
      if (S->DataFile)
        Out.Put(S->Path + ": converted with conversion table " + S->Table + "\n");
    return DiffDifferent;
  }

  // The document gives the count before the changes: they are counted
  // first, then compared again and written.
  Changes Counted(nullptr, nullptr, MaxErrors);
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
  W.Key("changes").BeginArray();
  Changes Written(&Out, &W, MaxErrors);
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
