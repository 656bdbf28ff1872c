// The application database of an intact image, decoded for dump, diff,
// decompile, check and the language server.
#include "vemtool.h"

#include <cstring>

// Digit nibbles as text: digits as they are, anything else as [X].
static std::string Nibbles(const std::uint8_t *Packed, int Count, int From) {
  std::string Out;
  for (int k = From; k < Count; ++k) {
    // Nibble k lives in byte k/2: an even k takes the high half and an odd k the low half, so k =
    // 3 reads the low nibble of Packed[1].
    std::uint8_t Nibble =
        static_cast<std::uint8_t>(k % 2 ? Packed[k / 2] & 0x0F : Packed[k / 2] >> 4);
    // A nibble above 9 is shown as its hex value in brackets, so 0xF becomes "[F]".
    Out += Nibble <= 9 ? std::string(1, static_cast<char>('0' + Nibble)) : Format("[%X]", Nibble);
  }
  return Out;
}

// Digit values as text.
static std::string DigitsText(const std::uint8_t *Digits, int Count) {
  std::string Out;
  for (int k = 0; k < Count; ++k)
    Out += static_cast<char>('0' + Digits[k]);
  return Out;
}

// A number with end markers after its digits: the digits, and whatever
// does not fit that form shown nibble by nibble.
std::string EndMarkedNumber(const std::uint8_t *Packed, int Count) {
  std::uint8_t Digits[12];
  // A negative count means the nibbles do not fit the digits-then-end-markers form. The callers
  // pass 4 or 12 nibbles, which stays within the 12 places of Digits.
  const int Read = UnpackDigitList(Digits, Packed, Count, DigitsThenEndMarkers);
  // On that negative count, every nibble from the first is shown raw.
  return Read >= 0 ? DigitsText(Digits, Read) : Nibbles(Packed, Count, 0);
}

// An authentication code: fillers, then the digits right-aligned. One of
// another form is shown nibble by nibble from its first place that is no
// filler.
std::string AuthCode(const std::uint8_t *Packed) {
  std::uint8_t Digits[8];
  const int Read = UnpackDigitList(Digits, Packed, 8, FillersThenDigits);
  if (Read >= 0)
    return DigitsText(Digits, Read);
  int First = 0;
  // Leading filler nibbles are skipped, in the same high-then-low order as Nibbles. If all 8 are
  // fillers, First reaches 8 and the result is empty.
  while (First < 8 && (First % 2 ? Packed[First / 2] & 0x0F : Packed[First / 2] >> 4) == Filler)
    ++First;
  return Nibbles(Packed, 8, First);
}

// A field is empty only when every byte of the slot's record equals the table's empty byte, so a
// SlotSize of zero counts as empty.
bool EmptyField(const VemImage &Image, const FlashLayoutType &Table, int Slot) {
  const std::uint8_t *Data = SlotData(Image, Table.Content, Slot);
  for (unsigned i = 0; i < Table.SlotSize; ++i)
    if (Data[i] != Table.EmptyByte)
      return false;
  return true;
}

// Only tables that FlashUserTable accepts are checked. The slot is empty when each of them is
// empty there.
bool EmptySlot(const VemImage &Image, int Slot) {
  for (const FlashLayoutType &Table : FlashLayout)
    if (FlashUserTable(Table) && !EmptyField(Image, Table, Slot))
      return false;
  return true;
}

// Each byte is treated as a Latin-1 code point and written as UTF-8. For example, 0xE9 becomes
// 0xC3 0xA9, since 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9. Reserving twice the size
// covers the case where every byte is high.
std::string HandsetText(const std::string &Bytes) {
  std::string Out;
  Out.reserve(Bytes.size() * 2);
  for (const char Byte : Bytes) {
    const auto c = static_cast<std::uint8_t>(Byte);
    if (c < 0x80) {
      Out += Byte;
    } else {
      Out += static_cast<char>(0xC0 | c >> 6);
      Out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return Out;
}

// A text field's bytes; the trailing blanks are the fill.
static std::string StoredText(const std::uint8_t *Text, std::size_t Length) {
  // Only trailing blanks are dropped; leading ones stay. A field of blanks alone gives an empty
  // string.
  while (Length > 0 && Text[Length - 1] == ' ')
    --Length;
  return std::string(reinterpret_cast<const char *>(Text), Length);
}

DatabaseView DecodeDatabase(const VemImage &Image) {
  DatabaseView Db;
  // The exchange code is 4 nibbles in slot 0. The local number below is 12 nibbles.
  Db.ExchCode = EndMarkedNumber(SlotData(Image, FlashExchCode, 0), 4);
  Db.RingMode = *SlotData(Image, FlashRingMode, 0);
  for (int Card = 0; Card < IwuCardCount; ++Card)
    std::memcpy(Db.Iwu[Card], SlotData(Image, FlashIWU, Card), IwuMemberCount);
  for (int Slot = 0; Slot < MaxUsers; ++Slot) {
    // Empty slots go only to Db.Empty, so Users holds the occupied slots in ascending order.
    if (EmptySlot(Image, Slot)) {
      Db.Empty.push_back(Slot);
      continue;
    }
    UserView User;
    User.Slot = Slot;
    User.Lid = *SlotData(Image, FlashLID, Slot);
    const std::uint8_t *Ipei = SlotData(Image, FlashIPEI, Slot);
    User.Emc = IpeiEmc(Ipei);
    User.Psn = IpeiPsn(Ipei);
    char Label[IpeiLabelSize];
    IpeiLabel(Label, User.Emc, User.Psn);
    User.Ipei = Label;
    // The first five IPEI bytes are written as ten uppercase hex digits.
    User.Packed = Format("%02X%02X%02X%02X%02X", Ipei[0], Ipei[1], Ipei[2], Ipei[3], Ipei[4]);
    User.Ac = AuthCode(SlotData(Image, FlashAC, Slot));
    User.LocalNo = EndMarkedNumber(SlotData(Image, FlashLocalNo, Slot), 12);
    // Each text field's length is the size of its stored type, so the blank fill is trimmed within
    // that width.
    User.Name = StoredText(SlotData(Image, FlashName, Slot), sizeof(NameType));
    User.StbTxt = StoredText(SlotData(Image, FlashStbTxt, Slot), sizeof(StbTxtType));
    User.PresTxt = StoredText(SlotData(Image, FlashPresTxt, Slot), sizeof(PresTxtType));
    Db.Users.push_back(User);
  }
  return Db;
}

// "slot" comes first, then the columns in UserColumns order, because ordered_json keeps insertion
// order. Text columns go through HandsetText to become UTF-8.
nlohmann::ordered_json UserJson(const UserView &User) {
  nlohmann::ordered_json Item;
  Item["slot"] = User.Slot;
  for (const UserColumnInfoType &Column : UserColumns) {
    nlohmann::ordered_json &Value = Item[Column.Key];
    switch (Column.Column) {
    case ColumnIwu: // a LID that names no card and channel has neither
      // Both the IWU and the channel become JSON null when CardLid() is false.
      Value = User.CardLid() ? nlohmann::ordered_json(LidIwu(User.Lid)) : nullptr;
      break;
    case ColumnChannel:
      Value = User.CardLid() ? nlohmann::ordered_json(LidChannel(User.Lid)) : nullptr;
      break;
    case ColumnLid:
      Value = User.Lid;
      break;
    case ColumnEmc:
      Value = User.Emc;
      break;
    case ColumnPsn:
      Value = User.Psn;
      break;
    case ColumnIpei:
      Value = User.Ipei;
      break;
    case ColumnPacked:
      Value = User.Packed;
      break;
    case ColumnAc:
      Value = User.Ac;
      break;
    case ColumnName:
      Value = HandsetText(User.Name);
      break;
    case ColumnLocalNo:
      Value = User.LocalNo;
      break;
    case ColumnStbTxt:
      Value = HandsetText(User.StbTxt);
      break;
    // Presentation text lands here, and so does any column not listed above.
    default:
      Value = HandsetText(User.PresTxt);
      break;
    }
  }
  return Item;
}

std::string UserValueText(const UserView &User, UserColumnType Column, const char *None) {
  // OrNone replaces an empty digit string with None, for example an all-filler authentication
  // code.
  auto OrNone = [None](const std::string &Digits) { return Digits.empty() ? None : Digits; };
  switch (Column) {
  case ColumnIwu:
    return User.CardLid() ? Format("%d", LidIwu(User.Lid)) : None;
  case ColumnChannel:
    return User.CardLid() ? Format("%d", LidChannel(User.Lid)) : None;
  case ColumnLid:
    return Format("%u", User.Lid);
  case ColumnEmc:
    // EMC is zero-padded to 5 digits and PSN to 7, so an EMC of 42 prints as "00042".
    return Format("%05u", User.Emc);
  case ColumnPsn:
    return Format("%07u", User.Psn);
  case ColumnIpei:
    return User.Ipei;
  case ColumnPacked:
    return User.Packed;
  case ColumnAc:
    return OrNone(User.Ac);
  case ColumnName:
    // Text columns are quoted from their stored bytes, without the HandsetText conversion used for
    // JSON.
    return QuotedText(User.Name);
  case ColumnLocalNo:
    return OrNone(User.LocalNo);
  case ColumnStbTxt:
    return QuotedText(User.StbTxt);
  default:
    return QuotedText(User.PresTxt);
  }
}
