// vemtool dump: the application database of an intact image, decoded.
#include "vemtool.h"

// Slot lists like "2, 5, 7-63".
static std::string SlotRanges(const std::vector<int> &Slots) {
  // Walks the sorted-or-not list once, merging each run where the next slot is exactly one more
  // into "first-last"; for example {2, 5, 7, 8, 9} gives "2, 5, 7-9", and an empty list gives "".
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

namespace {

// A column of the users' table: "-" where there is no value.
std::string TextValue(UserColumnType Column, const UserView &User) {
  return UserValueText(User, Column, "-");
}

// A CSV field of a user: "" where there is no value, texts as the handset
// shows them.
std::string CsvValue(UserColumnType Column, const UserView &User) {
  // IWU and channel fields stay empty unless the user has a nonzero CardLid. Ac and LocalNo go out
  // as stored, and the three texts pass through HandsetText. Every other column uses the table
  // text, "-" included.
  switch (Column) {
  case ColumnIwu:
  case ColumnChannel:
    return User.CardLid() ? TextValue(Column, User) : "";
  case ColumnAc:
    return User.Ac;
  case ColumnName:
    return HandsetText(User.Name);
  case ColumnLocalNo:
    return User.LocalNo;
  case ColumnStbTxt:
    return HandsetText(User.StbTxt);
  case ColumnPresTxt:
    return HandsetText(User.PresTxt);
  default:
    return TextValue(Column, User);
  }
}

// Builds the report as rows of cells handed to TableText: a heading row, then one row per IWU card
// or user.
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

  // Only columns with a Heading appear in this table, while the CSV emits every column by its Key.
  std::vector<std::vector<std::string>> Users = {{"Slot"}};
  for (const UserColumnInfoType &Column : UserColumns)
    if (Column.Heading)
      Users[0].push_back(Column.Heading);
  for (const UserView &User : Db.Users) {
    Users.push_back({Format("%d", User.Slot)});
    for (const UserColumnInfoType &Column : UserColumns)
      if (Column.Heading)
        Users.back().push_back(TextValue(Column.Column, User));
  }
  // The count line is always written, even with no users; the table itself is skipped when there
  // are none.
  Out += Format("Users: %zu of %d slots used\n", Db.Users.size(), int{MaxUsers});
  if (!Db.Users.empty())
    Out += TableText(Users);
  if (!Db.Empty.empty())
    Out += Format("Empty slots: %s\n", SlotRanges(Db.Empty).c_str());
  return Out;
}

std::string DumpJson(const VemImage &Image, const DatabaseView &Db) {
  // ordered_json keeps keys in insertion order, so the JSON fields come out in the order they are
  // assigned below.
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
  // A field without a comma, quote, CR or LF is returned unchanged.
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
  // Every row, the header row included, ends with CR LF.
  return Out + "\r\n";
}

std::string DumpCsv(const DatabaseView &Db) {
  // The header row is "slot" followed by the Key of every column, so it lines up with the fields
  // CsvValue gives for each user.
  std::vector<std::string> Keys = {"slot"};
  for (const UserColumnInfoType &Column : UserColumns)
    Keys.push_back(Column.Key);
  std::string Out = CsvRow(Keys);
  for (const UserView &User : Db.Users) {
    std::vector<std::string> Fields = {Format("%d", User.Slot)};
    for (const UserColumnInfoType &Column : UserColumns)
      Fields.push_back(CsvValue(Column.Column, User));
    Out += CsvRow(Fields);
  }
  return Out;
}

} // namespace

int DumpCommand(const VemImage &Image, OutputFormat Kind, std::string &Out) {
  // When the image has problems or is not the application database layout, the diagnostics are
  // already printed, Out is left as it was, and 1 is returned.
  if (!RequireAppDbImage(Image))
    return 1;
  const DatabaseView Db = DecodeDatabase(Image);
  // Any kind other than Json or Csv falls through to the plain text report.
  if (Kind == OutputFormat::Json)
    Out = DumpJson(Image, Db);
  else if (Kind == OutputFormat::Csv)
    Out = DumpCsv(Db);
  else
    Out = DumpText(Db);
  return 0;
}
