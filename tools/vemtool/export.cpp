// vemtool export: the flash contents of an intact image as Intel HEX,
// Motorola S-records or a raw binary of the covered address range.
#include "vemtool.h"

#include <algorithm>

namespace {

enum { LineBytes = 16 };

// The data of one record at its flash address, read where it lies in the
// image.
struct Segment {
  std::uint64_t Start;
  const std::uint8_t *Data;
  std::size_t Size;
};

// The records that hold data, in address order.
std::vector<Segment> Segments(const VemImage &Image) {
  std::vector<Segment> Out;
  for (std::size_t i : AddressOrder(Image))
    Out.push_back({Image.Records[i].StartAddr, RecordData(Image, i), Image.Records[i].DataSize});
  return Out;
}

// Calls Line for pieces of at most 16 bytes that never cross a 16-byte
// boundary, so no piece crosses a 64 KiB boundary either; adjacent records
// share a piece where one ends and the next starts within 16 bytes.
template <typename LineFn> void Pieces(const std::vector<Segment> &All, LineFn Line) {
  std::uint8_t Bytes[LineBytes];
  std::uint64_t Addr = 0;
  std::size_t Length = 0;
  for (const Segment &S : All)
    for (std::size_t Done = 0; Done < S.Size;) {
      const std::uint64_t At = S.Start + Done;
      const std::size_t Part = std::min<std::size_t>(
          S.Size - Done, static_cast<std::size_t>(LineBytes - At % LineBytes));
      if (Length > 0 && (Addr + Length != At || At % LineBytes == 0)) {
        Line(Addr, Bytes, Length);
        Length = 0;
      }
      if (Length == 0)
        Addr = At;
      std::copy(S.Data + Done, S.Data + Done + Part, Bytes + Length);
      Length += Part;
      Done += Part;
    }
  if (Length > 0)
    Line(Addr, Bytes, Length);
}

enum { MaxLineBytes = 1 + 4 + 60 + 1 }; // the longest S-record: the S0 with its title

// A line of hex digits: Lead (at most two characters), then the bytes, then
// the end of the line.
void PutHexLine(StreamedOutput &Out, const char *Lead, const std::uint8_t *Bytes,
                std::size_t Count) {
  static const char Digits[] = "0123456789ABCDEF";
  char Line[2 + 2 * MaxLineBytes + 1];
  std::size_t Length = 0;
  while (*Lead)
    Line[Length++] = *Lead++;
  for (std::size_t i = 0; i < Count; ++i) {
    Line[Length++] = Digits[Bytes[i] >> 4];
    Line[Length++] = Digits[Bytes[i] & 0xF];
  }
  Line[Length++] = '\n';
  Out.Put(Line, Length);
}

// ":" count, address, type, data, two's complement of the byte sum.
void IntelLine(StreamedOutput &Out, std::uint8_t Type, std::uint16_t Addr, const std::uint8_t *Data,
               std::size_t Length) {
  std::uint8_t Bytes[4 + LineBytes + 1] = {static_cast<std::uint8_t>(Length),
                                           static_cast<std::uint8_t>(Addr >> 8),
                                           static_cast<std::uint8_t>(Addr), Type};
  std::copy(Data, Data + Length, Bytes + 4);
  unsigned Sum = 0;
  for (std::size_t i = 0; i < 4 + Length; ++i)
    Sum += Bytes[i];
  Bytes[4 + Length] = static_cast<std::uint8_t>(0x100 - (Sum & 0xFF));
  PutHexLine(Out, ":", Bytes, 5 + Length);
}

void IntelHex(StreamedOutput &Out, const std::vector<Segment> &All) {
  std::uint64_t Upper = 0; // the extended linear address in force
  Pieces(All, [&](std::uint64_t Addr, const std::uint8_t *Data, std::size_t Length) {
    if (Addr >> 16 != Upper) {
      Upper = Addr >> 16;
      const std::uint8_t Ela[2] = {static_cast<std::uint8_t>(Upper >> 8),
                                   static_cast<std::uint8_t>(Upper)};
      IntelLine(Out, 0x04, 0, Ela, 2);
    }
    IntelLine(Out, 0x00, static_cast<std::uint16_t>(Addr), Data, Length);
  });
  IntelLine(Out, 0x01, 0, nullptr, 0);
}

// "S" type, count, address, data, ones' complement of the byte sum; the
// data at most 60 bytes (the title of the S0 record).
void SLine(StreamedOutput &Out, char Type, std::uint64_t Addr, int AddrBytes,
           const std::uint8_t *Data, std::size_t Length) {
  std::uint8_t Bytes[MaxLineBytes] = {
      static_cast<std::uint8_t>(static_cast<std::size_t>(AddrBytes) + Length + 1)};
  std::size_t Count = 1;
  for (int i = AddrBytes - 1; i >= 0; --i)
    Bytes[Count++] = static_cast<std::uint8_t>(Addr >> (8 * i));
  std::copy(Data, Data + Length, Bytes + Count);
  Count += Length;
  unsigned Sum = 0;
  for (std::size_t i = 0; i < Count; ++i)
    Sum += Bytes[i];
  Bytes[Count++] = static_cast<std::uint8_t>(~Sum & 0xFF);
  const char Lead[3] = {'S', Type, '\0'};
  PutHexLine(Out, Lead, Bytes, Count);
}

void SRecords(StreamedOutput &Out, const std::vector<Segment> &All, const std::string &Title) {
  std::uint64_t Top = 0;
  for (const Segment &S : All)
    Top = std::max<std::uint64_t>(Top, S.Start + S.Size - 1);
  // The shortest address form that reaches every byte: S1/S9, S2/S8, S3/S7.
  int AddrBytes = Top <= 0xFFFF ? 2 : Top <= 0xFFFFFF ? 3 : 4;
  char Data = static_cast<char>('0' + AddrBytes - 1), End = static_cast<char>('0' + 11 - AddrBytes);
  SLine(Out, '0', 0, 2, reinterpret_cast<const std::uint8_t *>(Title.data()),
        std::min<std::size_t>(Title.size(), 60));
  Pieces(All, [&](std::uint64_t Addr, const std::uint8_t *Bytes, std::size_t Length) {
    SLine(Out, Data, Addr, AddrBytes, Bytes, Length);
  });
  SLine(Out, End, 0, AddrBytes, nullptr, 0);
}

// The covered range, 0xFF in the gaps between the records.
void Binary(StreamedOutput &Out, const std::vector<Segment> &All) {
  static const std::vector<char> Fill(64 * 1024, static_cast<char>(FlashFillByte));
  std::uint64_t At = All.empty() ? 0 : All.front().Start;
  for (const Segment &S : All) {
    for (std::uint64_t Gap = S.Start - At; Gap > 0;) {
      const std::size_t Part = static_cast<std::size_t>(std::min<std::uint64_t>(Gap, Fill.size()));
      Out.Put(Fill.data(), Part);
      Gap -= Part;
    }
    Out.Put(reinterpret_cast<const char *>(S.Data), S.Size);
    At = S.Start + S.Size;
  }
}

} // namespace

int ExportCommand(const VemImage &Image, OutputFormat Kind, const std::string &Path) {
  if (!ReportProblems(Image))
    return 1;
  const std::vector<Segment> All = Segments(Image);
  if (Kind == OutputFormat::Bin && !All.empty()) {
    const std::uint64_t Base = All.front().Start;
    const std::uint64_t Size = All.back().Start + All.back().Size - Base;
    // A raw binary spans the lowest to the highest covered address; a sparse
    // image far apart in the 32-bit space would make it absurdly large.
    if (Size > MaxFileBytes) {
      Diagnose(Image.Path + Format(": the covered range %s-%s is too large for a binary",
                                   HexAddr(Base, 8).c_str(), HexAddr(Base + Size - 1, 8).c_str()));
      return 1;
    }
  }
  // Written as it is made: an export is up to three times the size of the
  // image.
  StreamedOutput Out;
  if (!Out.Open(Path))
    return 1;
  if (Kind == OutputFormat::Ihex)
    IntelHex(Out, All);
  else if (Kind == OutputFormat::Srec)
    SRecords(Out, All, Image.Path.substr(Image.Path.find_last_of('/') + 1));
  else
    Binary(Out, All);
  return Out.Finish() ? 0 : 1;
}
