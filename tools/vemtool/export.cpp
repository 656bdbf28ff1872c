// vemtool export: the flash contents of an intact image as Intel HEX,
// Motorola S-records or a raw binary of the covered address range.
#include "vemtool.h"

#include <algorithm>

namespace {

enum { LineBytes = 16 };

struct Run {
  std::uint64_t Start;
  std::vector<std::uint8_t> Data;
};

// The records in address order, adjacent ones joined into one run.
std::vector<Run> Runs(const VemImage &Image) {
  const std::vector<std::size_t> Order = AddressOrder(Image);
  std::vector<Run> Out;
  for (std::size_t i : Order) {
    const VemRecord &Record = Image.Records[i];
    const std::uint8_t *Data = Image.Bytes.data() + Record.Offset;
    if (Out.empty() || Out.back().Start + Out.back().Data.size() != Record.StartAddr)
      Out.push_back({Record.StartAddr, {}});
    Out.back().Data.insert(Out.back().Data.end(), Data, Data + Record.DataSize);
  }
  return Out;
}

// Calls Line for pieces of at most 16 bytes that never cross a 16-byte
// boundary, so no piece crosses a 64 KiB boundary either.
template <typename LineFn> void Pieces(const std::vector<Run> &All, LineFn Line) {
  for (const Run &R : All) {
    std::size_t Done = 0;
    while (Done < R.Data.size()) {
      std::uint64_t Addr = R.Start + Done;
      std::size_t Length = std::min<std::size_t>(
          R.Data.size() - Done, static_cast<std::size_t>(LineBytes - Addr % LineBytes));
      Line(Addr, R.Data.data() + Done, Length);
      Done += Length;
    }
  }
}

std::string HexBytes(const std::vector<std::uint8_t> &Bytes) {
  std::string Out;
  for (std::uint8_t b : Bytes)
    Out += Format("%02X", b);
  return Out;
}

// ":" count, address, type, data, two's complement of the byte sum.
std::string IntelLine(std::uint8_t Type, std::uint16_t Addr, const std::uint8_t *Data,
                      std::size_t Length) {
  std::vector<std::uint8_t> Bytes = {static_cast<std::uint8_t>(Length),
                                     static_cast<std::uint8_t>(Addr >> 8),
                                     static_cast<std::uint8_t>(Addr), Type};
  Bytes.insert(Bytes.end(), Data, Data + Length);
  unsigned Sum = 0;
  for (std::uint8_t b : Bytes)
    Sum += b;
  Bytes.push_back(static_cast<std::uint8_t>(0x100 - (Sum & 0xFF)));
  return ":" + HexBytes(Bytes) + "\n";
}

std::string IntelHex(const std::vector<Run> &All) {
  std::string Out;
  std::uint64_t Upper = 0; // the extended linear address in force
  Pieces(All, [&](std::uint64_t Addr, const std::uint8_t *Data, std::size_t Length) {
    if (Addr >> 16 != Upper) {
      Upper = Addr >> 16;
      const std::uint8_t Ela[2] = {static_cast<std::uint8_t>(Upper >> 8),
                                   static_cast<std::uint8_t>(Upper)};
      Out += IntelLine(0x04, 0, Ela, 2);
    }
    Out += IntelLine(0x00, static_cast<std::uint16_t>(Addr), Data, Length);
  });
  return Out + IntelLine(0x01, 0, nullptr, 0);
}

// "S" type, count, address, data, ones' complement of the byte sum.
std::string SLine(char Type, std::uint64_t Addr, int AddrBytes, const std::uint8_t *Data,
                  std::size_t Length) {
  std::vector<std::uint8_t> Bytes = {
      static_cast<std::uint8_t>(static_cast<std::size_t>(AddrBytes) + Length + 1)};
  for (int i = AddrBytes - 1; i >= 0; --i)
    Bytes.push_back(static_cast<std::uint8_t>(Addr >> (8 * i)));
  Bytes.insert(Bytes.end(), Data, Data + Length);
  unsigned Sum = 0;
  for (std::uint8_t b : Bytes)
    Sum += b;
  Bytes.push_back(static_cast<std::uint8_t>(~Sum & 0xFF));
  return std::string("S") + Type + HexBytes(Bytes) + "\n";
}

std::string SRecords(const std::vector<Run> &All, const std::string &Title) {
  std::uint64_t Top = 0;
  for (const Run &R : All)
    Top = std::max<std::uint64_t>(Top, R.Start + R.Data.size() - 1);
  // The shortest address form that reaches every byte: S1/S9, S2/S8, S3/S7.
  int AddrBytes = Top <= 0xFFFF ? 2 : Top <= 0xFFFFFF ? 3 : 4;
  char Data = static_cast<char>('0' + AddrBytes - 1), End = static_cast<char>('0' + 11 - AddrBytes);
  std::string Out = SLine('0', 0, 2, reinterpret_cast<const std::uint8_t *>(Title.data()),
                          std::min<std::size_t>(Title.size(), 60));
  Pieces(All, [&](std::uint64_t Addr, const std::uint8_t *Bytes, std::size_t Length) {
    Out += SLine(Data, Addr, AddrBytes, Bytes, Length);
  });
  return Out + SLine(End, 0, AddrBytes, nullptr, 0);
}

} // namespace

int ExportCommand(const VemImage &Image, const std::string &Kind, std::string &Out) {
  if (!ReportProblems(Image))
    return 1;
  std::vector<Run> All = Runs(Image);
  if (Kind == "ihex") {
    Out = IntelHex(All);
  } else if (Kind == "srec") {
    std::string Title = Image.Path.substr(Image.Path.find_last_of('/') + 1);
    Out = SRecords(All, Title);
  } else {
    if (All.empty())
      return 0;
    std::uint64_t Base = All.front().Start;
    std::uint64_t Size = All.back().Start + All.back().Data.size() - Base;
    // A raw binary spans the lowest to the highest covered address; a sparse
    // image far apart in the 32-bit space would make it absurdly large.
    if (Size > MaxFileBytes) {
      Diagnose(Image.Path + Format(": the covered range %s-%s is too large for a binary",
                                   HexAddr(Base, 8).c_str(), HexAddr(Base + Size - 1, 8).c_str()));
      return 1;
    }
    Out.assign(static_cast<std::size_t>(Size), static_cast<char>(FlashFillByte));
    for (const Run &R : All)
      std::copy(R.Data.begin(), R.Data.end(), Out.begin() + static_cast<long>(R.Start - Base));
  }
  return 0;
}
