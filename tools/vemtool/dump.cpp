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

std::string IpeiLabel(std::uint32_t Emc, std::uint32_t Psn) {
  return Format("%05u %07u %c", Emc, Psn, IpeiCheckChar(Emc, Psn));
}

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
  while (Length > 0 && Text[Length - 1] == ' ')
    --Length;
  return std::string(reinterpret_cast<const char *>(Text), Length);
}

DatabaseView DecodeDatabase(const VemImage &Image) {
  DatabaseView Db;
  Db.ExchCode = EndMarkedNumber(SlotData(Image, FlashExchCode, 0), 4);
  Db.RingMode = *SlotData(Image, FlashRingMode, 0);
  for (int Card = 0; Card < IwuCardCount; ++Card)
    std::memcpy(Db.Iwu[Card], SlotData(Image, FlashIWU, Card), IwuMemberCount);
  for (int Slot = 0; Slot < MaxUsers; ++Slot) {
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
    User.Ipei = IpeiLabel(User.Emc, User.Psn);
    User.Packed = Format("%02X%02X%02X%02X%02X", Ipei[0], Ipei[1], Ipei[2], Ipei[3], Ipei[4]);
    User.Ac = AuthCode(SlotData(Image, FlashAC, Slot));
    User.LocalNo = EndMarkedNumber(SlotData(Image, FlashLocalNo, Slot), 12);
    User.Name = StoredText(SlotData(Image, FlashName, Slot), sizeof(NameType));
    User.StbTxt = StoredText(SlotData(Image, FlashStbTxt, Slot), sizeof(StbTxtType));
    User.PresTxt = StoredText(SlotData(Image, FlashPresTxt, Slot), sizeof(PresTxtType));
    Db.Users.push_back(User);
  }
  return Db;
}

nlohmann::ordered_json UserJson(const UserView &User) {
  nlohmann::ordered_json Item;
  Item["slot"] = User.Slot;
  // A LID that names no card and channel has neither.
  Item["iwu"] = User.CardLid() ? nlohmann::ordered_json(User.Lid >> 3) : nullptr;
  Item["channel"] = User.CardLid() ? nlohmann::ordered_json(User.Lid & 7) : nullptr;
  Item["lid"] = User.Lid;
  Item["emc"] = User.Emc;
  Item["psn"] = User.Psn;
  Item["ipei"] = User.Ipei;
  Item["ipei_packed"] = User.Packed;
  Item["ac"] = User.Ac;
  Item["name"] = HandsetText(User.Name);
  Item["local_number"] = User.LocalNo;
  Item["standby_text"] = HandsetText(User.StbTxt);
  Item["presentation_text"] = HandsetText(User.PresTxt);
  return Item;
}

namespace {

std::string OrDash(const std::string &Digits) { return Digits.empty() ? "-" : Digits; }

std::string Quoted(const std::string &Text) {
  return QuotedText(reinterpret_cast<const std::uint8_t *>(Text.data()), Text.size());
}

std::string DumpText(const DatabaseView &Db) {
  std::string Out =
      Format("Exchange code: %s\n", Db.ExchCode.empty() ? "(none)" : Db.ExchCode.c_str());
  Out += Format("Ringing mode: %u\n\n", Db.RingMode);

  Out += "IWU parameter sets:\n";
  std::vector<std::vector<std::string>> Iwu = {{"IWU"}};
  for (const char *Name : IwuMemberName)
    Iwu[0].push_back(Name);
  for (int Card = 0; Card < IwuCardCount; ++Card) {
    Iwu.push_back({Format("%d", Card)});
    for (int m = 0; m < IwuMemberCount; ++m)
      Iwu.back().push_back(Format("%02X", Db.Iwu[Card][m]));
  }
  Out += TableText(Iwu) + "\n";

  std::vector<std::vector<std::string>> Users = {
      {"Slot", "IWU", "Ch", "LID", "IPEI", "Packed", "AC", "Name", "LocalNo", "StbTxt", "PresTxt"}};
  for (const UserView &User : Db.Users)
    Users.push_back({Format("%d", User.Slot), User.CardLid() ? Format("%d", User.Lid >> 3) : "-",
                     User.CardLid() ? Format("%d", User.Lid & 7) : "-", Format("%u", User.Lid),
                     User.Ipei, User.Packed, OrDash(User.Ac), Quoted(User.Name),
                     OrDash(User.LocalNo), Quoted(User.StbTxt), Quoted(User.PresTxt)});
  Out += Format("Users: %zu of %d slots used\n", Db.Users.size(), int{MaxUsers});
  if (!Db.Users.empty())
    Out += TableText(Users);
  if (!Db.Empty.empty())
    Out += Format("Empty slots: %s\n", SlotRanges(Db.Empty).c_str());
  return Out;
}

std::string DumpJson(const VemImage &Image, const DatabaseView &Db) {
  nlohmann::ordered_json Doc;
  Doc["image"] = Image.Path;
  Doc["exchange_code"] = Db.ExchCode;
  Doc["ringing_mode"] = Db.RingMode;
  nlohmann::ordered_json Sets = nlohmann::ordered_json::array();
  for (int Card = 0; Card < IwuCardCount; ++Card) {
    nlohmann::ordered_json Set;
    Set["card"] = Card;
    for (int m = 0; m < IwuMemberCount; ++m)
      Set[IwuMemberName[m]] = Db.Iwu[Card][m];
    Sets.push_back(Set);
  }
  Doc["iwu"] = Sets;
  Doc["slot_count"] = int{MaxUsers};
  Doc["used_slot_count"] = Db.Users.size();
  nlohmann::ordered_json Users = nlohmann::ordered_json::array();
  for (const UserView &User : Db.Users)
    Users.push_back(UserJson(User));
  Doc["users"] = Users;
  Doc["empty_slot_count"] = Db.Empty.size();
  Doc["empty_slots"] = Db.Empty;
  // Texts are ASCII already; a file name that is not UTF-8 is replaced
  // rather than refused.
  return Doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// One CSV field: quoted when it holds a ",", a quote, a CR or an LF, with
// its quotes doubled.
std::string CsvField(const std::string &Field) {
  if (Field.find_first_of(",\"\r\n") == std::string::npos)
    return Field;
  std::string Out = "\"";
  for (const char c : Field)
    Out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return Out + "\"";
}

std::string CsvRow(const std::vector<std::string> &Fields) {
  std::string Out;
  for (std::size_t i = 0; i < Fields.size(); ++i)
    Out += (i ? "," : "") + CsvField(Fields[i]);
  return Out + "\r\n";
}

std::string DumpCsv(const DatabaseView &Db) {
  std::string Out = CsvRow({"slot", "iwu", "channel", "lid", "emc", "psn", "ipei", "ipei_packed",
                            "ac", "name", "local_number", "standby_text", "presentation_text"});
  for (const UserView &User : Db.Users)
    Out += CsvRow({Format("%d", User.Slot), User.CardLid() ? Format("%d", User.Lid >> 3) : "",
                   User.CardLid() ? Format("%d", User.Lid & 7) : "", Format("%u", User.Lid),
                   Format("%05u", User.Emc), Format("%07u", User.Psn), User.Ipei, User.Packed,
                   User.Ac, HandsetText(User.Name), User.LocalNo, HandsetText(User.StbTxt),
                   HandsetText(User.PresTxt)});
  return Out;
}

} // namespace

int DumpCommand(const VemImage &Image, OutputFormat Kind, std::string &Out) {
  if (!RequireAppDbImage(Image))
    return 1;
  const DatabaseView Db = DecodeDatabase(Image);
  if (Kind == OutputFormat::Json)
    Out = DumpJson(Image, Db);
  else if (Kind == OutputFormat::Csv)
    Out = DumpCsv(Db);
  else
    Out = DumpText(Db);
  return 0;
}
