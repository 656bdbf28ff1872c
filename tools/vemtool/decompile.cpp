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
  switch (Content) {
  case FlashLID:
    return "LID";
  case FlashIPEI:
    return "IPEI";
  case FlashAC:
    return "AC";
  case FlashName:
    return "name";
  case FlashLocalNo:
    return "local number";
  case FlashStbTxt:
    return "stand-by text";
  case FlashPresTxt:
    return "presentation text";
  default:
    return "?";
  }
}

std::string Where(int Slot, FlashContentType Content) {
  return Format("slot %d, %s", Slot, FieldName(Content));
}

// Digits from the first position, then end markers only; Digits gets
// their number.
bool DigitsThenEnd(const std::uint8_t *Unpacked, int Count, int &Digits) {
  Digits = 0;
  while (Digits < Count && Unpacked[Digits] <= 9)
    ++Digits;
  for (int k = Digits; k < Count; ++k)
    if (Unpacked[k] != EndMarker)
      return false;
  return true;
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
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> File(OpenPath(TableFileName, "rb"), std::fclose);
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
    return Format("; only a conversion table stores it: %s line %d (\"%s\") does", TableFileName,
                  T.Line, T.Text.c_str());
  return TablePresent
             ? Format("; only a conversion table stores it, and %s here has no line that does",
                      TableFileName)
             : Format("; only a conversion table stores it, and there is no %s here",
                      TableFileName);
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
    else if (c < 0x20 || (c >= 0x80 && c <= 0x9F))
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

struct StoredUser {
  int Slot;
  std::uint8_t Lid;
  const std::uint8_t *Ipei;
  std::uint8_t LocalNo[12];
};

// The checks the converter makes between users: a record that breaks one
// would fail the conversion.
void CheckAgainstEarlier(const StoredUser &User, const std::vector<StoredUser> &Earlier,
                         const std::uint8_t *ExchCodeDigits, std::vector<Fault> &Faults) {
  for (const StoredUser &Other : Earlier) {
    if (Other.Lid == User.Lid)
      Faults.emplace_back(Where(User.Slot, FlashLID) +
                          Format(": IWU %d channel %d is also used by slot %d", User.Lid >> 3,
                                 User.Lid & 7, Other.Slot));
    if (std::memcmp(Other.Ipei, User.Ipei, sizeof(IPEIType)) == 0)
      Faults.emplace_back(Where(User.Slot, FlashIPEI) +
                          Format(": the same IPEI is used by slot %d", Other.Slot));
  }
  if (User.LocalNo[0] == EndMarker)
    return;
  if (ExchCodeDigits[0] != EndMarker && NumberCmp(ExchCodeDigits, User.LocalNo, 4) != NotEqual)
    Faults.emplace_back(Where(User.Slot, FlashLocalNo) + ": equal to or part of the exchange code");
  for (const StoredUser &Other : Earlier)
    if (Other.LocalNo[0] != EndMarker && NumberCmp(Other.LocalNo, User.LocalNo, 12) != NotEqual) {
      Faults.emplace_back(
          Where(User.Slot, FlashLocalNo) +
          Format(": the local number of slot %d equals it or one begins the other", Other.Slot));
      break;
    }
}

// Checks a used slot and, when it can be written, appends its record text.
void WriteUser(const VemImage &Image, int Slot, const std::uint8_t *ExchCodeDigits,
               std::vector<StoredUser> &Earlier, std::vector<Fault> &Faults, std::string &Out) {
  std::size_t FaultsBefore = Faults.size();
  StoredUser User{Slot, *SlotData(Image, FlashLID, Slot), SlotData(Image, FlashIPEI, Slot), {}};

  // The converter writes an empty slot whole, and a used one never has LID 0xFF.
  if (User.Lid == EmptyLID) {
    std::string Held;
    int Fields = 0;
    for (const FlashLayoutType &Table : FlashLayout)
      if (FlashUserTable(Table) && Table.Content != FlashLID && !EmptyField(Image, Table, Slot))
        Held += (Fields++ ? ", " : "") + std::string(FieldName(Table.Content));
    Faults.emplace_back(Where(Slot, FlashLID) + ": 0xFF marks an empty slot, but " + Held +
                        (Fields > 1 ? " hold data" : " holds data"));
    return;
  }
  if (User.Lid >= IwuCardCount * 8)
    Faults.emplace_back(
        Where(Slot, FlashLID) +
        Format(": 0x%02X is no IWU card and channel (IWU * 8 + channel, 0-63)", User.Lid));

  // 4 zero bits, a 16-bit EMC and a 20-bit PSN: the first byte is below 0x10.
  if (User.Ipei[0] > 0x0F)
    Faults.emplace_back(Where(Slot, FlashIPEI) +
                        Format(": %s does not begin with four zero bits",
                               NibbleText(User.Ipei, sizeof(IPEIType)).c_str()));

  const std::uint8_t *Ac = SlotData(Image, FlashAC, Slot);
  std::uint8_t AcNibbles[8];
  UnpackNumber(AcNibbles, Ac, 8);
  int First = 0;
  while (First < 8 && AcNibbles[First] == Filler)
    ++First;
  for (int k = First; k < 8; ++k)
    if (AcNibbles[k] > 9) {
      Faults.emplace_back(Where(Slot, FlashAC) +
                          Format(": %s is not fillers (F) followed by digits",
                                 NibbleText(Ac, sizeof(AC_UPIType)).c_str()));
      break;
    }

  const std::uint8_t *Name = SlotData(Image, FlashName, Slot);
  const std::uint8_t *StbTxt = SlotData(Image, FlashStbTxt, Slot);
  const std::uint8_t *PresTxt = SlotData(Image, FlashPresTxt, Slot);
  CheckText(Slot, FlashName, Name, sizeof(NameType), Faults);

  const std::uint8_t *LocalNo = SlotData(Image, FlashLocalNo, Slot);
  UnpackNumber(User.LocalNo, LocalNo, 12);
  int Digits;
  if (!DigitsThenEnd(User.LocalNo, 12, Digits))
    Faults.emplace_back(Where(Slot, FlashLocalNo) +
                        Format(": %s is not digits followed by end markers (C)",
                               NibbleText(LocalNo, sizeof(PackedLocalNoType)).c_str()));

  CheckText(Slot, FlashStbTxt, StbTxt, sizeof(StbTxtType), Faults);
  CheckText(Slot, FlashPresTxt, PresTxt, sizeof(PresTxtType), Faults);
  if (Faults.size() != FaultsBefore)
    return; // the checks between users need well-formed values

  CheckAgainstEarlier(User, Earlier, ExchCodeDigits, Faults);
  Earlier.push_back(User);

  // The check character is not stored; the one printed on the label is written.
  Out += Format("User %d :%d,%d,%s,%s,", Slot, User.Lid >> 3, User.Lid & 7,
                IpeiLabel(IpeiEmc(User.Ipei), IpeiPsn(User.Ipei)).c_str(), AuthCode(Ac).c_str());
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

  const std::uint8_t *Code = SlotData(Image, FlashExchCode, 0);
  std::uint8_t ExchCodeDigits[4];
  UnpackNumber(ExchCodeDigits, Code, 4);
  int CodeDigits;
  if (!DigitsThenEnd(ExchCodeDigits, 4, CodeDigits)) {
    Faults.emplace_back(Format("exchange code: %02X%02X is not digits followed by end markers (C)",
                               Code[0], Code[1]));
    ExchCodeDigits[0] = EndMarker; // no local number is checked against it
  }
  std::uint8_t Ring = *SlotData(Image, FlashRingMode, 0);
  if (Ring > 1)
    Faults.emplace_back(Format("ringing mode: %u is neither 0 nor 1", Ring));

  std::string Text =
      "CCFP application database decompiled by vemtool\n"
      "Convert it with appdbvem where no appdbvem.ini conversion table is present.\n\n";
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

  Text += "\nUsers  (IWU / channel / IPEI as EMC PSN check / AC / name / local number / "
          "stand-by text / presentation text)\n";
  // Slots after the last used one are left to the converter, which fills
  // every slot after the ";" with the empty pattern.
  int Last = MaxUsers - 1;
  while (Last >= 0 && EmptySlot(Image, Last))
    --Last;
  std::vector<StoredUser> Earlier;
  for (int Slot = 0; Slot <= Last; ++Slot) {
    if (EmptySlot(Image, Slot))
      Text += Format("User %d :-\n", Slot);
    else
      WriteUser(Image, Slot, ExchCodeDigits, Earlier, Faults, Text);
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
