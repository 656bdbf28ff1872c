// vemtool decompile: a data file from which appdbvem (without a conversion
// table) writes the very same image. Every stored value is first checked to
// be one that the converter can produce from data file text; one that is not
// stops the command with a line naming the slot and field.
#include "vemtool.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char *FieldName(FlashContentType Content) {
  const UserColumnInfoType *Column = UserColumnOf(Content);
  return Column ? Column->Title : "?";
}

std::string Where(int Slot, FlashContentType Content) {
  return Format("slot %d, %s", Slot, FieldName(Content));
}

std::string NibbleText(const std::uint8_t *Packed, int Bytes) {
  std::string Out;
  for (int i = 0; i < Bytes; ++i)
    Out += Format("%02X", Packed[i]);
  return Out;
}

// A stored value that no data file can produce, or (ByTable) one that only
// a conversion table can store.
struct Fault {
  std::string Text;
  bool ByTable = false;
  explicit Fault(std::string Said, bool Table = false) : Text(std::move(Said)), ByTable(Table) {}
};

// The first line of the current directory's conversion table that stores
// each byte value, as the converter's own loader reads the table; 0: none.
struct TableLine {
  int Line = 0;
  std::string Text;
};
TableLine Producer[256];
bool TablePresent;
int PieceLine;
std::string PieceText;

void OnTablePiece(const char *Piece, ConvPieceType Result) {
  PieceText += Piece;
  std::uint8_t Old = 0, New = 0;
  if (Result == PieceApplied && ScanConvPiece(Piece, &Old, &New) == PieceApplied &&
      Producer[New].Line == 0 && Old != New)
    Producer[New] = {PieceLine, ""};
  const std::size_t Length = std::strlen(Piece);
  if (Length > 0 && Piece[Length - 1] == '\n') {
    for (TableLine &T : Producer)
      if (T.Line == PieceLine && T.Text.empty()) {
        T.Text = PieceText;
        while (!T.Text.empty() && (T.Text.back() == '\n' || T.Text.back() == ' '))
          T.Text.pop_back();
      }
    ++PieceLine;
    PieceText.clear();
  }
}

void LoadTableLines() {
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> File(OpenPath(ConvTableName, "rb"), std::fclose);
  TablePresent = File != nullptr;
  if (!File)
    return;
  PieceLine = 1;
  PieceText.clear();
  MessageHook = [](const char *) {};
  ConvPieceHook = OnTablePiece;
  LoadConvTableFrom(File.get());
  ConvPieceHook = nullptr;
  MessageHook = nullptr;
  for (TableLine &T : Producer)
    if (T.Line == PieceLine && T.Text.empty())
      T.Text = PieceText;
}

// Where a byte that no data file holds as typed can come from: a line of
// the conversion table, when the table of this directory has one.
std::string ByTableOnly(std::uint8_t c) {
  const TableLine &T = Producer[c];
  if (T.Line > 0)
    return Format("; only a conversion table stores it: %s line %d (\"%s\") does", ConvTableName,
                  T.Line, T.Text.c_str());
  return TablePresent
             ? Format("; only a conversion table stores it, and %s here has no line that does",
                      ConvTableName)
             : Format("; only a conversion table stores it, and there is no %s here",
                      ConvTableName);
}

// Without a conversion table a text byte is stored as read, and the
// converter keeps 0x20-0x7F and 0xA0-0xFF; a "," would end the field.
void CheckText(int Slot, FlashContentType Content, const std::uint8_t *Text, std::size_t Length,
               std::vector<Fault> &Faults) {
  for (std::size_t i = 0; i < Length; ++i) {
    std::uint8_t c = Text[i];
    if (c == ',')
      Faults.emplace_back(
          Where(Slot, Content) +
              Format(": byte 0x2C (\",\") at position %zu would end the field", i + 1) +
              ByTableOnly(c),
          true);
    else if (!TextByteAccepted(c))
      Faults.emplace_back(
          Where(Slot, Content) +
              Format(": byte 0x%02X at position %zu is not accepted in a data file", c, i + 1) +
              ByTableOnly(c),
          true);
  }
}

// The text as written: trailing blanks are fill and are left out.
std::string TextField(const std::uint8_t *Text, std::size_t Length) {
  while (Length > 0 && Text[Length - 1] == ' ')
    --Length;
  return std::string(reinterpret_cast<const char *>(Text), Length);
}

// The checks the converter makes between users, by the converter's own
// searches: the users written so far stand in its tables, each in its slot,
// and every other slot before the one checked holds the empty pattern. A
// record that breaks one would fail the conversion.
void CheckAgainstEarlier(int Slot, LIDType Lid, const std::uint8_t *Ipei,
                         const std::uint8_t *LocalNo, std::vector<Fault> &Faults) {
  UserConflictsType Conflicts;
  FindUserConflicts(Lid, Ipei, LocalNo, Slot, &Conflicts);
  if (Conflicts.LidSlot >= 0)
    Faults.emplace_back(Where(Slot, FlashLID) +
                        Format(": IWU %d channel %d is also used by slot %d", LidIwu(Lid),
                               LidChannel(Lid), Conflicts.LidSlot));
  if (Conflicts.IpeiSlot >= 0)
    Faults.emplace_back(Where(Slot, FlashIPEI) +
                        Format(": the same IPEI is used by slot %d", Conflicts.IpeiSlot));
  if (Conflicts.ExchCodeClash)
    Faults.emplace_back(Where(Slot, FlashLocalNo) + ": equal to or part of the exchange code");
  if (Conflicts.Number != NotFound)
    Faults.emplace_back(Where(Slot, FlashLocalNo) +
                        Format(": the local number of slot %d equals it or one begins the other",
                               Conflicts.NumberSlot));
}

// Checks a used slot and, when it can be written, appends its record text
// and takes the user into the converter's tables.
void WriteUser(const VemImage &Image, int Slot, std::vector<Fault> &Faults, std::string &Out) {
  std::size_t FaultsBefore = Faults.size();
  const LIDType Lid = *SlotData(Image, FlashLID, Slot);
  const std::uint8_t *Ipei = SlotData(Image, FlashIPEI, Slot);

  // The converter writes an empty slot whole, and a used one never has LID 0xFF.
  if (Lid == EmptyLID) {
    std::string Held;
    int Fields = 0;
    for (const FlashLayoutType &Table : FlashLayout)
      if (FlashUserTable(Table) && Table.Content != FlashLID && !EmptyField(Image, Table, Slot))
        Held += (Fields++ ? ", " : "") + std::string(FieldName(Table.Content));
    Faults.emplace_back(Where(Slot, FlashLID) + ": 0xFF marks an empty slot, but " + Held +
                        (Fields > 1 ? " hold data" : " holds data"));
    return;
  }
  if (!LidIsCard(Lid))
    Faults.emplace_back(
        Where(Slot, FlashLID) +
        Format(": 0x%02X is no IWU card and channel (IWU * 8 + channel, 0-63)", Lid));

  // 4 zero bits, a 16-bit EMC and a 20-bit PSN: the first byte is below 0x10.
  if (Ipei[0] > 0x0F)
    Faults.emplace_back(Where(Slot, FlashIPEI) +
                        Format(": %s does not begin with four zero bits",
                               NibbleText(Ipei, sizeof(IPEIType)).c_str()));

  const std::uint8_t *Ac = SlotData(Image, FlashAC, Slot);
  std::uint8_t Digits[12];
  if (UnpackDigitList(Digits, Ac, 8, FillersThenDigits) < 0)
    Faults.emplace_back(Where(Slot, FlashAC) + Format(": %s is not fillers (F) followed by digits",
                                                      NibbleText(Ac, sizeof(AC_UPIType)).c_str()));

  const std::uint8_t *Name = SlotData(Image, FlashName, Slot);
  const std::uint8_t *StbTxt = SlotData(Image, FlashStbTxt, Slot);
  const std::uint8_t *PresTxt = SlotData(Image, FlashPresTxt, Slot);
  CheckText(Slot, FlashName, Name, sizeof(NameType), Faults);

  const std::uint8_t *LocalNo = SlotData(Image, FlashLocalNo, Slot);
  if (UnpackDigitList(Digits, LocalNo, 12, DigitsThenEndMarkers) < 0)
    Faults.emplace_back(Where(Slot, FlashLocalNo) +
                        Format(": %s is not digits followed by end markers (C)",
                               NibbleText(LocalNo, sizeof(PackedLocalNoType)).c_str()));

  CheckText(Slot, FlashStbTxt, StbTxt, sizeof(StbTxtType), Faults);
  CheckText(Slot, FlashPresTxt, PresTxt, sizeof(PresTxtType), Faults);
  if (Faults.size() != FaultsBefore)
    return; // the checks between users need well-formed values

  LocalNoType Unpacked;
  UnpackNumber(Unpacked, LocalNo, 12);
  CheckAgainstEarlier(Slot, Lid, Ipei, Unpacked, Faults);
  LIDList[Slot] = Lid;
  std::memcpy(IPEIList[Slot], Ipei, sizeof(IPEIType));
  std::memcpy(LocalNoList[Slot], LocalNo, sizeof(PackedLocalNoType));

  // The check character is not stored; the one printed on the label is written.
  char Label[IpeiLabelSize];
  IpeiLabel(Label, IpeiEmc(Ipei), IpeiPsn(Ipei));
  Out += Format("User %d :%d,%d,%s,%s,", Slot, LidIwu(Lid), LidChannel(Lid), Label,
                AuthCode(Ac).c_str());
  Out += TextField(Name, sizeof(NameType)) + "," + EndMarkedNumber(LocalNo, 12) + "," +
         TextField(StbTxt, sizeof(StbTxtType)) + "," + TextField(PresTxt, sizeof(PresTxtType)) +
         ",\n";
}

} // namespace

int DecompileCommand(const VemImage &Image, std::string &Out) {
  if (!RequireAppDbImage(Image))
    return 1;
  std::vector<Fault> Faults;
  LoadTableLines();

  for (std::size_t i = 0; i < NumberOfVemRecords; ++i) {
    if (FlashLayout[i].Content != FlashFill)
      continue;
    const std::uint8_t *Data = RecordData(Image, i);
    for (unsigned k = 0; k < FlashLayout[i].DataSize; ++k)
      if (Data[k] != FlashLayout[i].EmptyByte) {
        Faults.emplace_back(Format("fill record %zu: byte 0x%02X at address %s, where appdbvem "
                                   "always writes 0x%02X",
                                   i + 1, Data[k], HexAddr(FlashLayout[i].StartAddr + k, 4).c_str(),
                                   FlashLayout[i].EmptyByte));
        break;
      }
  }

  // The converter's tables take the users as they are written, for its
  // checks between them (CheckAgainstEarlier).
  ClearDatabase();
  const std::uint8_t *Code = SlotData(Image, FlashExchCode, 0);
  UnpackNumber(ExchCode, Code, 4);
  if (EndMarkedDigits(ExchCode, 4) < 0) {
    Faults.emplace_back(Format("exchange code: %02X%02X is not digits followed by end markers (C)",
                               Code[0], Code[1]));
    ExchCode[0] = EndMarker; // no local number is checked against it
  }
  std::uint8_t Ring = *SlotData(Image, FlashRingMode, 0);
  if (Ring > 1)
    Faults.emplace_back(Format("ringing mode: %u is neither 0 nor 1", Ring));

  std::string Text = "CCFP application database decompiled by vemtool\n"
                     "Convert it with appdbvem where no " +
                     std::string(ConvTableName) + " conversion table is present.\n\n";
  Text += "Exchange code  :" + EndMarkedNumber(Code, 4) + ",\n";
  Text += Format("Ringing mode   :%u,\n\nIWU parameter sets\n  card ", Ring);
  for (const char *Name : IwuMemberName)
    Text += Format(" %s", Name);
  Text += "\n";
  for (int Card = 0; Card < IwuCardCount; ++Card) {
    const std::uint8_t *Set = SlotData(Image, FlashIWU, Card);
    Text += Format("IWU %d :%d,", Card, Card);
    for (int m = 0; m < IwuMemberCount; ++m)
      Text += Format(" %02X,", Set[m]);
    Text += "\n";
  }

  // The fields of a user record, in file order.
  Text += "\nUsers  (";
  for (const UserColumnInfoType &Column : UserColumns)
    if (Column.Field != FieldNone)
      Text += std::string(Column.Field == FieldIWU ? "" : " / ") + Column.Title +
              (Column.Field == FieldIPEI ? " as EMC PSN check" : "");
  Text += ")\n";
  // Slots after the last used one are left to the converter, which fills
  // every slot after the ";" with the empty pattern.
  int Last = MaxUsers - 1;
  while (Last >= 0 && EmptySlot(Image, Last))
    --Last;
  for (int Slot = 0; Slot <= Last; ++Slot) {
    FillEmptySlot(Slot); // until a user written here takes it
    if (EmptySlot(Image, Slot))
      Text += Format("User %d :-\n", Slot);
    else
      WriteUser(Image, Slot, Faults, Text);
  }
  Text += ";\n";

  if (!Faults.empty()) {
    for (const Fault &F : Faults)
      Diagnose(
          Image.Path + ": " + F.Text +
          (F.ByTable ? "; a data file alone cannot produce it" : "; no data file can produce it"));
    return 1;
  }
  Out = Text;
  return 0;
}
