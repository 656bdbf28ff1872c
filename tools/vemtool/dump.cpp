// vemtool dump: the application database of an intact image, decoded.
#include "vemtool.h"

#include <cstring>

// Digit nibbles as text: digits as they are, anything else as [X].
static std::string Nibbles(const std::uint8_t *Packed, int Count, int From) {
  std::string Out;
  for (int k = From; k < Count; ++k) {
    std::uint8_t Nibble =
        static_cast<std::uint8_t>(k % 2 ? Packed[k / 2] & 0x0F : Packed[k / 2] >> 4);
    Out += Nibble <= 9 ? std::string(1, static_cast<char>('0' + Nibble)) : Format("[%X]", Nibble);
  }
  return Out;
}

// A number with end markers after its digits: the digits, and whatever
// does not fit that form shown nibble by nibble.
std::string EndMarkedNumber(const std::uint8_t *Packed, int Count) {
  std::uint8_t Unpacked[12];
  UnpackNumber(Unpacked, Packed, Count);
  int Digits = 0;
  while (Digits < Count && Unpacked[Digits] <= 9)
    ++Digits;
  int Rest = Digits;
  while (Rest < Count && Unpacked[Rest] == EndMarker)
    ++Rest;
  if (Rest == Count)
    return Nibbles(Packed, Digits, 0);
  return Nibbles(Packed, Count, 0);
}

// An authentication code: fillers, then the digits right-aligned.
std::string AuthCode(const std::uint8_t *Packed) {
  std::uint8_t Unpacked[8];
  UnpackNumber(Unpacked, Packed, 8);
  int First = 0;
  while (First < 8 && Unpacked[First] == Filler)
    ++First;
  return Nibbles(Packed, 8, First);
}

bool EmptyField(const VemImage &Image, const FlashLayoutType &Table, int Slot) {
  const std::uint8_t *Data = SlotData(Image, Table.Content, Slot);
  for (unsigned i = 0; i < Table.SlotSize; ++i)
    if (Data[i] != Table.EmptyByte)
      return false;
  return true;
}

bool EmptySlot(const VemImage &Image, int Slot) {
  for (const FlashLayoutType &Table : FlashLayout)
    if (FlashUserTable(Table) && !EmptyField(Image, Table, Slot))
      return false;
  return true;
}

std::uint32_t IpeiEmc(const std::uint8_t *Ipei) {
  return static_cast<std::uint32_t>(Ipei[0] << 12 | Ipei[1] << 4 | Ipei[2] >> 4);
}

std::uint32_t IpeiPsn(const std::uint8_t *Ipei) {
  return static_cast<std::uint32_t>((Ipei[2] & 0x0F) << 16 | Ipei[3] << 8 | Ipei[4]);
}

// Slot lists like "2, 5, 7-63".
static std::string SlotRanges(const std::vector<int> &Slots) {
  std::string Out;
  for (std::size_t i = 0; i < Slots.size();) {
    std::size_t j = i;
    while (j + 1 < Slots.size() && Slots[j + 1] == Slots[j] + 1)
      ++j;
    Out += (Out.empty() ? "" : ", ") +
           (j == i ? Format("%d", Slots[i]) : Format("%d-%d", Slots[i], Slots[j]));
    i = j + 1;
  }
  return Out;
}

static std::string OrDash(const std::string &Digits) { return Digits.empty() ? "-" : Digits; }

int DumpCommand(const VemImage &Image, std::string &Out) {
  if (!RequireAppDbImage(Image))
    return 1;

  const std::uint8_t *Code = SlotData(Image, FlashExchCode, 0);
  std::string CodeText = EndMarkedNumber(Code, 4);
  Out += Format("Exchange code: %s\n", CodeText.empty() ? "(none)" : CodeText.c_str());
  Out += Format("Ringing mode: %u\n\n", *SlotData(Image, FlashRingMode, 0));

  Out += "IWU parameter sets:\n";
  std::vector<std::vector<std::string>> Iwu = {{"IWU"}};
  for (const char *Name : IwuMemberName)
    Iwu[0].push_back(Name);
  for (int Card = 0; Card < IwuCardCount; ++Card) {
    const std::uint8_t *Set = SlotData(Image, FlashIWU, Card);
    Iwu.push_back({Format("%d", Card)});
    for (int m = 0; m < IwuMemberCount; ++m)
      Iwu.back().push_back(Format("%02X", Set[m]));
  }
  Out += TableText(Iwu) + "\n";

  std::vector<std::vector<std::string>> Users = {{"Slot", "IWU", "Ch", "LID", "EMC", "PSN", "IPEI",
                                                  "AC", "Name", "LocalNo", "StbTxt", "PresTxt"}};
  std::vector<int> Empty;
  for (int Slot = 0; Slot < MaxUsers; ++Slot) {
    if (EmptySlot(Image, Slot)) {
      Empty.push_back(Slot);
      continue;
    }
    std::uint8_t Lid = *SlotData(Image, FlashLID, Slot);
    const std::uint8_t *Ipei = SlotData(Image, FlashIPEI, Slot);
    bool CardLid = Lid < IwuCardCount * 8;
    Users.push_back({Format("%d", Slot), CardLid ? Format("%d", Lid >> 3) : "-",
                     CardLid ? Format("%d", Lid & 7) : "-", Format("%u", Lid),
                     Format("%05u", IpeiEmc(Ipei)), Format("%07u", IpeiPsn(Ipei)),
                     Format("%02X%02X%02X%02X%02X", Ipei[0], Ipei[1], Ipei[2], Ipei[3], Ipei[4]),
                     OrDash(AuthCode(SlotData(Image, FlashAC, Slot))),
                     QuotedText(SlotData(Image, FlashName, Slot), sizeof(NameType)),
                     OrDash(EndMarkedNumber(SlotData(Image, FlashLocalNo, Slot), 12)),
                     QuotedText(SlotData(Image, FlashStbTxt, Slot), sizeof(StbTxtType)),
                     QuotedText(SlotData(Image, FlashPresTxt, Slot), sizeof(PresTxtType))});
  }
  Out += Format("Users: %zu of %d slots used\n", Users.size() - 1, int{MaxUsers});
  if (Users.size() > 1)
    Out += TableText(Users);
  if (!Empty.empty())
    Out += Format("Empty slots: %s\n", SlotRanges(Empty).c_str());
  return 0;
}
