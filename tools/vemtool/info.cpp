// vemtool info: the records of any well-formed image, their checksums, and a
// map of the flash address space they cover.
#include "vemtool.h"

#include <algorithm>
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

// The records named for a range that several of them cover: the first few
// by number, and how many more there are.
std::string OverlapText(const std::set<std::size_t> &Active) {
  enum { Named = 8 };
  std::string What = "overlap of records";
  std::size_t Shown = 0;
  for (auto i = Active.begin(); i != Active.end() && Shown < Named; ++i, ++Shown)
    What += Format(" %zu", *i + 1);
  if (Active.size() > Shown)
    What += Format(" and %zu more", Active.size() - Shown);
  return What;
}

// The address space cut where any record begins or ends, each piece with the
// records that cover it. Every cut changes the coverage: a record with data
// begins and ends at different addresses.
std::string RangeList(const VemImage &Image, bool AppDb, std::uint64_t Space, int Digits) {
  struct Cut {
    std::uint64_t Addr;
    bool Begins;
    std::size_t Record;
  };
  std::vector<Cut> Cuts;
  for (std::size_t i = 0; i < Image.Records.size(); ++i) {
    const VemRecord &Record = Image.Records[i];
    if (Record.DataSize == 0)
      continue;
    Cuts.push_back({Record.StartAddr, true, i});
    Cuts.push_back({RecordEnd(Record), false, i});
  }
  std::sort(Cuts.begin(), Cuts.end(), [](const Cut &a, const Cut &b) { return a.Addr < b.Addr; });
  Cuts.push_back({Space, false, 0}); // closes the last piece; changes nothing

  std::string Out;
  std::set<std::size_t> Active;
  std::uint64_t From = 0;
  for (std::size_t c = 0; c < Cuts.size(); ++c) {
    std::uint64_t To = Cuts[c].Addr;
    if (To > From) {
      std::string What = Active.empty()       ? std::string("not covered")
                         : Active.size() == 1 ? RecordName(AppDb, *Active.begin())
                                              : OverlapText(Active);
      Out += "  " + HexAddr(From, Digits) + "-" + HexAddr(To - 1, Digits) + "  " + What + "\n";
      From = To;
    }
    if (c + 1 == Cuts.size())
      break;
    if (Cuts[c].Begins)
      Active.insert(Cuts[c].Record);
    else
      Active.erase(Cuts[c].Record);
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
  std::string Out = Format("  one character = %s byte%s; 1-9 and A-Z: record, +: several "
                           "records, .: not covered\n",
                           HexAddr(Cell, 2).c_str(), Cell == 1 ? "" : "s");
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
  Out += Format("Image: %s, %s\n", Image.Path.c_str(), ByteCount(Image.Bytes.size()).c_str());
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
    Out += Format("Total: %s = 2 (record count) + %zu (%zu header%s of %d bytes) + %llu (data)",
                  ByteCount(Image.Bytes.size()).c_str(), HeaderSize * Image.Records.size(),
                  Image.Records.size(), Image.Records.size() == 1 ? "" : "s", int{HeaderSize},
                  static_cast<unsigned long long>(DataBytes));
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
  Out += Format("Image damaged: %zu problem%s.\n", Image.ProblemCount,
                Image.ProblemCount == 1 ? "" : "s");
  ReportProblems(Image);
  return 1;
}
