// vemtool diff: two images or data files compared in the database's own
// terms. A data file is converted in memory by the converter's own code, as
// appdbvem would convert it here; images of another layout are compared
// record by record and address range by address range.
#include "vemtool.h"

#include <algorithm>
#include <utility>

namespace {

enum { DiffEqual = 0, DiffDifferent = 1, DiffTrouble = 2 };

using Json = nlohmann::ordered_json;

// The changes found, each as a line of text and as a JSON object.
struct Changes {
  std::string Text;
  Json List = Json::array();
  void Add(const std::string &Line, Json Item) {
    Text += Line + "\n";
    List.push_back(std::move(Item));
  }
};

struct Side {
  std::string Path;
  bool DataFile = false;
  VemImage Image;
};

// A name under which vemtool check reads this very file: check, like the
// converter, adds ".dat" to a name without a ".".
std::string CheckName(const std::string &Path) {
  if (Path.find('.') != std::string::npos)
    return Path;
  const std::size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? "./" + Path
                                    : Path.substr(0, Slash + 1) + "./" + Path.substr(Slash + 1);
}

// An image holds a 0x00 byte (the high byte of any record count below 256)
// or reads as an intact image; a data file is text. The bytes are checked
// as an image either way, once.
bool IsImage(VemImage &Image) {
  CheckImageBytes(Image);
  return Image.Problems.empty() ||
         std::find(Image.Bytes.begin(), Image.Bytes.end(), 0) != Image.Bytes.end();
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
  // Read as check reads it, on past a broken record, so that the count
  // given here is the one that check then shows; the image is the same.
  ConvertDataRun(Run, true);
  if (!Run.Unreadable.empty()) {
    Diagnose(Path + ": " + Run.Unreadable);
    return false;
  }
  if (!Run.Converts()) {
    long long Count = 0;
    for (const Diagnostic &D : Run.Diagnostics)
      Count += D.Severity == "error";
    Count = std::max({Count, Run.Errors, 1LL});
    Diagnose(Path + Format(": %lld error%s; run 'vemtool check %s'", Count, Count == 1 ? "" : "s",
                           CheckName(Path).c_str()));
    return false;
  }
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
const char *const FieldText[FieldCount] = {
    "IWU", "channel", "LID",          "IPEI",          "packed IPEI",
    "AC",  "name",    "local number", "stand-by text", "presentation text"};
const char *const FieldKey[FieldCount] = {
    "iwu", "channel", "lid",          "ipei",         "ipei_packed",
    "ac",  "name",    "local_number", "standby_text", "presentation_text"};

// A field's value as a diff line shows it.
std::string Shown(int Field, const UserView &U) {
  switch (Field) {
  case FieldIwu:
    return Format("%d", U.Lid >> 3);
  case FieldChannel:
    return Format("%d", U.Lid & 7);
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
Json Value(int Field, const UserView &U) { return UserJson(U)[FieldKey[Field]]; }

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
  std::string Out = User.CardLid() ? Format("IWU %d channel %d", User.Lid >> 3, User.Lid & 7)
                                   : Format("LID %u", User.Lid);
  for (int f = FieldIpei; f < FieldCount; ++f)
    if (f != FieldPacked || User.Packed[0] != '0') {
      Out += std::string(", ") + FieldText[f] + " ";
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
      C.Add(Format("user %d %s: ", Slot, Change) + UserSummary(User),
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
      std::string Line = Format("user %d %s: ", Slot, FieldText[Field]);
      Line += Was;
      Line += " -> ";
      Line += Is;
      C.Add(Line, {{"item", "user"},
                   {"slot", Slot},
                   {"change", "changed"},
                   {"field", FieldKey[Field]},
                   {"old", Value(Field, *Old)},
                   {"new", Value(Field, *New)}});
    }
  }
}

void DiffDatabases(const DatabaseView &A, const DatabaseView &B, Changes &C) {
  if (A.ExchCode != B.ExchCode)
    C.Add("exchange code: " + OrNone(A.ExchCode) + " -> " + OrNone(B.ExchCode),
          {{"item", "exchange_code"},
           {"change", "changed"},
           {"old", A.ExchCode},
           {"new", B.ExchCode}});
  if (A.RingMode != B.RingMode)
    C.Add(Format("ringing mode: %u -> %u", A.RingMode, B.RingMode), {{"item", "ringing_mode"},
                                                                     {"change", "changed"},
                                                                     {"old", A.RingMode},
                                                                     {"new", B.RingMode}});
  for (int Card = 0; Card < IwuCardCount; ++Card)
    for (int m = 0; m < IwuMemberCount; ++m)
      if (A.Iwu[Card][m] != B.Iwu[Card][m])
        C.Add(Format("IWU %d %s: %02X -> %02X", Card, IwuMemberName[m], A.Iwu[Card][m],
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

void AddSpan(std::vector<Span> &Spans, std::uint64_t Start, std::uint64_t End, SpanKind Kind) {
  if (!Spans.empty() && Spans.back().Kind == Kind && Spans.back().End == Start)
    Spans.back().End = End;
  else
    Spans.push_back({Start, End, Kind});
}

// The address ranges where the flash contents differ: bytes that differ,
// and addresses that only one image covers. The records of an intact image
// never overlap, so each address lies in at most one piece of each side.
std::vector<Span> DifferingSpans(const std::vector<Piece> &A, const std::vector<Piece> &B) {
  std::vector<std::uint64_t> Cuts;
  for (const std::vector<Piece> *Side : {&A, &B})
    for (const Piece &P : *Side) {
      Cuts.push_back(P.Start);
      Cuts.push_back(P.End);
    }
  std::sort(Cuts.begin(), Cuts.end());
  Cuts.erase(std::unique(Cuts.begin(), Cuts.end()), Cuts.end());

  std::vector<Span> Spans;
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
          AddSpan(Spans, At, At + 1, SpanDiffers);
    } else if (InA || InB) {
      AddSpan(Spans, Low, High, InA ? SpanOnlyA : SpanOnlyB);
    }
  }
  return Spans;
}

int AddressDigits(const VemImage &A, const VemImage &B) {
  for (const VemImage *Image : {&A, &B})
    for (const VemRecord &Record : Image->Records)
      if (Record.StartAddr > 0xFFFF || RecordEnd(Record) > 0x10000)
        return 8;
  return 4;
}

void ReportSpans(const std::vector<Span> &Spans, const Side &A, const Side &B, int Digits,
                 Changes &C) {
  for (const Span &S : Spans) {
    static const char *const Keys[] = {"differs", "only_in_a", "only_in_b"};
    const std::string What = S.Kind == SpanDiffers ? std::string("bytes differ")
                             : S.Kind == SpanOnlyA ? "only in " + A.Path
                                                   : "only in " + B.Path;
    C.Add("flash " + HexAddr(S.Start, Digits) + "-" + HexAddr(S.End - 1, Digits) + ": " + What,
          {{"item", "range"}, {"change", Keys[S.Kind]}, {"start", S.Start}, {"end", S.End - 1}});
  }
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
    C.Add(
        Format("record count: %u -> %u", Old.Count, New.Count),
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
      C.Add(Format("record %zu: ", i + 1) + Extent(*Was, Digits) + " -> " + Extent(*Is, Digits),
            Item);
    } else {
      Item["change"] = Was ? "removed" : "added";
      Item[Was ? "old" : "new"] = RecordJson(Was ? *Was : *Is);
      C.Add(Format("record %zu %s: ", i + 1, Was ? "removed" : "added") +
                Extent(Was ? *Was : *Is, Digits),
            Item);
    }
  }
  ReportSpans(DifferingSpans(Pieces(Old, false), Pieces(New, false)), A, B, Digits, C);
}

Json SideJson(const Side &S) {
  return {{"file", S.Path}, {"kind", S.DataFile ? "data file" : "image"}};
}

} // namespace

int DiffCommand(const std::string &PathA, const std::string &PathB, bool Json, std::string &Out) {
  Side A, B;
  if (!Load(PathA, A) || !Load(PathB, B))
    return DiffTrouble;

  Changes C;
  const bool AppDb = IsAppDbLayout(A.Image) && IsAppDbLayout(B.Image);
  if (AppDb) {
    DiffDatabases(DecodeDatabase(A.Image), DecodeDatabase(B.Image), C);
    // The fill records hold nothing of the database, but they are flash too.
    ReportSpans(DifferingSpans(Pieces(A.Image, true), Pieces(B.Image, true)), A, B, 4, C);
  } else {
    DiffRecords(A, B, C);
  }

  if (Json) {
    nlohmann::ordered_json Doc;
    Doc["a"] = SideJson(A);
    Doc["b"] = SideJson(B);
    Doc["compared_as"] = AppDb ? "application database" : "records";
    Doc["equal"] = C.List.empty();
    Doc["change_count"] = C.List.size();
    Doc["changes"] = C.List;
    Out = Doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  } else {
    Out = C.Text;
  }
  return C.List.empty() ? DiffEqual : DiffDifferent;
}
