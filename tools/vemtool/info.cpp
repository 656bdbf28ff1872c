// vemtool info: the records of any well-formed image, their checksums, and a
// map of the flash address space they cover.
#include "vemtool.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

enum { MapCells = 256, MapRow = 64 };

// The address space shown: the smallest power of two (at least 256 bytes)
// that holds every record; 0x0000-0x3FFF for the application database.
std::uint64_t AddressSpace(const VemImage &Image) {
  std::uint64_t Space = 0x100;
  for (const VemRecord &Record : Image.Records)
    while (Space < RecordEnd(Record))
      Space <<= 1;
  return Space;
}

std::string RecordName(bool AppDb, std::size_t i) {
  return AppDb ? Format("record %zu (%s)", i + 1, FlashLayout[i].Name)
               : Format("record %zu", i + 1);
}

char MapChar(std::size_t i) {
  static const char Marks[] = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return i < sizeof Marks - 1 ? Marks[i] : '#';
}

// The address space cut where any record begins or ends, each piece with the
// records that cover it.
std::string RangeList(const VemImage &Image, bool AppDb, std::uint64_t Space, int Digits) {
  std::map<std::uint64_t, std::vector<std::pair<bool, std::size_t>>> Events;
  Events[0];
  Events[Space];
  for (std::size_t i = 0; i < Image.Records.size(); ++i) {
    const VemRecord &Record = Image.Records[i];
    if (Record.DataSize == 0)
      continue;
    Events[Record.StartAddr].push_back({true, i});
    Events[RecordEnd(Record)].push_back({false, i});
  }
  std::string Out;
  std::set<std::size_t> Active, Shown;
  std::uint64_t From = 0;
  bool Open = false;
  auto Emit = [&](std::uint64_t To) {
    if (!Open || To <= From)
      return;
    std::string What;
    if (Shown.empty())
      What = "not covered";
    else if (Shown.size() == 1)
      What = RecordName(AppDb, *Shown.begin());
    else {
      What = "overlap of records";
      for (std::size_t i : Shown)
        What += Format(" %zu", i + 1);
    }
    Out += "  " + HexAddr(From, Digits) + "-" + HexAddr(To - 1, Digits) + "  " + What + "\n";
  };
  for (const auto &Event : Events) {
    for (const auto &Change : Event.second) {
      if (Change.first)
        Active.insert(Change.second);
      else
        Active.erase(Change.second);
    }
    if (Event.first >= Space) {
      Emit(Space);
      break;
    }
    if (Open && Active == Shown)
      continue; // same coverage goes on
    Emit(Event.first);
    From = Event.first;
    Shown = Active;
    Open = true;
  }
  return Out;
}

// One character per cell: the record that covers the cell (in part or
// whole), "+" when several do, "." when none does.
std::string MapPicture(const VemImage &Image, std::uint64_t Space, int Digits) {
  std::uint64_t Cell = Space / MapCells;
  std::string Cells(MapCells, '.');
  for (std::size_t i = 0; i < Image.Records.size(); ++i) {
    const VemRecord &Record = Image.Records[i];
    if (Record.DataSize == 0)
      continue;
    std::uint64_t First = Record.StartAddr / Cell, Last = (RecordEnd(Record) - 1) / Cell;
    for (std::uint64_t c = First; c <= Last; ++c)
      Cells[c] = Cells[c] == '.' ? MapChar(i) : '+';
  }
  std::string Out = Format("  one character = %s bytes; 1-9 and A-Z: record, +: several "
                           "records, .: not covered\n",
                           HexAddr(Cell, 2).c_str());
  for (std::size_t Row = 0; Row < MapCells; Row += MapRow)
    Out += "  " + HexAddr(Row * Cell, Digits) + " " + Cells.substr(Row, MapRow) + "\n";
  return Out;
}

} // namespace

// The records that could be read are the first ones of the application
// database layout, and the count or the records make twelve.
static bool AppDbSoFar(const VemImage &Image) {
  if (Image.Records.size() > NumberOfVemRecords ||
      (Image.Count != NumberOfVemRecords && Image.Records.size() != NumberOfVemRecords))
    return false;
  for (std::size_t i = 0; i < Image.Records.size(); ++i)
    if (Image.Records[i].StartAddr != FlashLayout[i].StartAddr ||
        Image.Records[i].DataSize != FlashLayout[i].DataSize)
      return false;
  return true;
}

int InfoCommand(const VemImage &Image, std::string &Out) {
  // Damaged images of the application database still get the table names.
  bool AppDb = Image.HasCount && AppDbSoFar(Image);
  Out += Format("Image: %s, %zu bytes\n", Image.Path.c_str(), Image.Bytes.size());
  if (!Image.HasCount) {
    Out += "Record count: unreadable\n";
  } else {
    Out += Format("Record count: %u\n", Image.Count);
    Out += IsAppDbLayout(Image) ? "Layout: application database (the 12 records of appdbvem)\n"
           : AppDb ? "Layout: application database, as far as the records can be read\n"
                   : "Layout: not the application database layout\n";
  }

  std::uint64_t Space = AddressSpace(Image);
  int Digits = Space > 0x10000 ? 8 : 4;
  std::uint64_t DataBytes = 0;
  if (!Image.Records.empty()) {
    std::vector<std::vector<std::string>> Rows = {
        {"#", "Start", "Size", "End", "Stored", "Computed", "Checksum", "Content"}};
    for (std::size_t i = 0; i < Image.Records.size(); ++i) {
      const VemRecord &Record = Image.Records[i];
      DataBytes += Record.DataSize;
      std::string Content = AppDb ? FlashLayout[i].Name : "";
      if (!Record.Counted)
        Content += Content.empty() ? "(beyond the record count)" : " (beyond the record count)";
      Rows.push_back({Format("%zu", i + 1), HexAddr(Record.StartAddr, Digits),
                      Format("%u", Record.DataSize),
                      Record.DataSize ? HexAddr(RecordEnd(Record) - 1, Digits) : "-",
                      Format("0x%02X", Record.CheckSum), Format("0x%02X", Record.Computed),
                      Record.CheckSum == Record.Computed ? "ok" : "MISMATCH", Content});
    }
    Out += "Records:\n" + TableText(Rows);
  }

  if (Image.HasCount) {
    std::uint64_t Accounted = 2 + HeaderSize * Image.Records.size() + DataBytes;
    Out += Format("Total: %zu bytes = 2 (record count) + %zu (%zu headers of %d bytes) + %llu "
                  "(data)",
                  Image.Bytes.size(), HeaderSize * Image.Records.size(), Image.Records.size(),
                  int{HeaderSize}, static_cast<unsigned long long>(DataBytes));
    if (Accounted != Image.Bytes.size())
      Out += Format(" + %lld (not in a whole record)",
                    static_cast<long long>(Image.Bytes.size()) - static_cast<long long>(Accounted));
    Out += "\n";
  }

  Out +=
      Format("Flash map %s-%s:\n", HexAddr(0, Digits).c_str(), HexAddr(Space - 1, Digits).c_str());
  Out += RangeList(Image, AppDb, Space, Digits);
  Out += MapPicture(Image, Space, Digits);

  if (Image.Problems.empty()) {
    Out += "Image intact.\n";
    return 0;
  }
  Out += Format("Image damaged: %zu problem%s.\n", Image.Problems.size(),
                Image.Problems.size() == 1 ? "" : "s");
  ReportProblems(Image);
  return 1;
}
