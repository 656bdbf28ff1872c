// Reading and checking an image: u16 LE record count, then records of a
// 7-byte header (u8 checksum, u16 LE data size, u32 LE start address) and
// their data. Every read is bounded by the file size.
#include "vemtool.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// A well-formed image is at most 2 + 65535 * (7 + 65535) bytes; anything
// much larger is not worth reading into memory.
enum : std::size_t { MaxImageFile = 512U * 1024U * 1024U };

std::string Format(const char *Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  char Buf[512];
  int Length = std::vsnprintf(Buf, sizeof Buf, Fmt, Args);
  va_end(Args);
  if (Length < 0)
    return std::string();
  return std::string(Buf, std::min(static_cast<std::size_t>(Length), sizeof Buf - 1));
}

std::string HexAddr(std::uint64_t Addr, int Digits) {
  return Format("0x%0*llX", Digits, static_cast<unsigned long long>(Addr));
}

void Diagnose(const std::string &Line) { std::fprintf(stderr, "vemtool: %s\n", Line.c_str()); }

bool ReportProblems(const VemImage &Image) {
  for (const std::string &Problem : Image.Problems)
    Diagnose(Image.Path + ": " + Problem);
  return Image.Problems.empty();
}

static std::uint16_t Word(const std::uint8_t *p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

static std::uint32_t Long(const std::uint8_t *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads the record at Offset when header and data are in the file.
static bool ReadRecord(const std::vector<std::uint8_t> &Bytes, std::size_t Offset,
                       VemRecord &Record) {
  if (Bytes.size() - Offset < HeaderSize)
    return false;
  const std::uint8_t *Header = Bytes.data() + Offset;
  Record.CheckSum = Header[0];
  Record.DataSize = Word(Header + 1);
  Record.StartAddr = Long(Header + 3);
  Record.HeaderOffset = Offset;
  Record.Offset = Offset + HeaderSize;
  if (Bytes.size() - Record.Offset < Record.DataSize)
    return false;
  Record.Computed = FlashChecksum(Record.StartAddr, Record.DataSize, Bytes.data() + Record.Offset);
  Record.Counted = true;
  return true;
}

void CheckImageBytes(VemImage &Image) {
  Image.HasCount = false;
  Image.Count = 0;
  Image.Records.clear();
  Image.Problems.clear();
  const std::vector<std::uint8_t> &Bytes = Image.Bytes;
  std::vector<std::string> &Problems = Image.Problems;
  if (Bytes.size() < 2) {
    Problems.push_back(
        Format("truncated header: %zu bytes, the record count needs 2", Bytes.size()));
    return;
  }
  Image.HasCount = true;
  Image.Count = Word(Bytes.data());

  std::size_t Offset = 2;
  for (unsigned i = 0; i < Image.Count; ++i) {
    VemRecord Record{};
    if (ReadRecord(Bytes, Offset, Record)) {
      Image.Records.push_back(Record);
      Offset = Record.Offset + Record.DataSize;
    } else if (Offset == Bytes.size()) {
      Problems.push_back(
          Format("wrong record count: the header says %u, the file holds %u", Image.Count, i));
      break;
    } else if (Bytes.size() - Offset < HeaderSize) {
      Problems.push_back(Format("record %u: truncated header at offset %zu (%zu of %d bytes)",
                                i + 1, Offset, Bytes.size() - Offset, int{HeaderSize}));
      break;
    } else {
      Problems.push_back(Format("record %u: truncated data: %u bytes at offset %zu run past "
                                "the end of the file (%zu bytes)",
                                i + 1, Record.DataSize, Record.Offset, Bytes.size()));
      break;
    }
  }

  if (Image.Records.size() == Image.Count && Offset < Bytes.size()) {
    // Whole records after the counted ones mean a wrong count; anything
    // else there is trailing data.
    std::size_t Extra = Offset;
    std::vector<VemRecord> More;
    VemRecord Record{};
    while (Extra < Bytes.size() && ReadRecord(Bytes, Extra, Record)) {
      Record.Counted = false;
      More.push_back(Record);
      Extra = Record.Offset + Record.DataSize;
    }
    if (Extra == Bytes.size()) {
      Problems.push_back(Format("wrong record count: the header says %u, the file holds %zu",
                                Image.Count, Image.Count + More.size()));
      Image.Records.insert(Image.Records.end(), More.begin(), More.end());
    } else {
      Problems.push_back(Format("%zu bytes of trailing data after the last record, at offset %zu",
                                Bytes.size() - Offset, Offset));
    }
  }

  for (std::size_t i = 0; i < Image.Records.size(); ++i) {
    const VemRecord &Record = Image.Records[i];
    if (Record.CheckSum != Record.Computed)
      Problems.push_back(Format("record %zu: checksum mismatch: stored 0x%02X, computed 0x%02X",
                                i + 1, Record.CheckSum, Record.Computed));
    if (RecordEnd(Record) > 0x100000000ULL)
      Problems.push_back(Format("record %zu: data runs past address 0xFFFFFFFF", i + 1));
  }

  // Overlaps: in address order, each record against the one that reaches
  // furthest before it.
  const std::vector<std::size_t> Order = AddressOrder(Image);
  std::size_t Reach = 0;
  bool Any = false;
  for (std::size_t i : Order) {
    const VemRecord &Record = Image.Records[i];
    if (Any && Record.StartAddr < RecordEnd(Image.Records[Reach])) {
      std::uint64_t Last = std::min(RecordEnd(Record), RecordEnd(Image.Records[Reach])) - 1;
      std::size_t First = std::min(i, Reach) + 1, Second = std::max(i, Reach) + 1;
      Problems.push_back(Format("records %zu and %zu overlap at %s-%s", First, Second,
                                HexAddr(Record.StartAddr, 4).c_str(), HexAddr(Last, 4).c_str()));
    }
    if (!Any || RecordEnd(Record) > RecordEnd(Image.Records[Reach]))
      Reach = i;
    Any = true;
  }
}

std::vector<std::size_t> AddressOrder(const VemImage &Image) {
  std::vector<std::size_t> Order;
  for (std::size_t i = 0; i < Image.Records.size(); ++i)
    if (Image.Records[i].DataSize > 0)
      Order.push_back(i);
  std::stable_sort(Order.begin(), Order.end(), [&](std::size_t a, std::size_t b) {
    return Image.Records[a].StartAddr < Image.Records[b].StartAddr;
  });
  return Order;
}

bool ReadImageFile(const char *Path, VemImage &Image) {
  Image.Path = Path;
  Image.Bytes.clear();
  std::FILE *File = std::fopen(Path, "rb");
  if (!File) {
    Image.Problems.push_back(Format("cannot open: %s", std::strerror(errno)));
    return false;
  }
  std::uint8_t Buf[65536];
  std::size_t Got;
  bool TooLarge = false;
  while ((Got = std::fread(Buf, 1, sizeof Buf, File)) > 0) {
    if (Image.Bytes.size() + Got > MaxImageFile) {
      TooLarge = true;
      break;
    }
    Image.Bytes.insert(Image.Bytes.end(), Buf, Buf + Got);
  }
  bool Failed = std::ferror(File) != 0;
  std::fclose(File);
  if (Failed || TooLarge) {
    Image.Problems.push_back(Failed ? "read error" : "file too large for an image");
    return false;
  }
  return true;
}

bool LoadImage(const char *Path, VemImage &Image) {
  if (!ReadImageFile(Path, Image))
    return false;
  CheckImageBytes(Image);
  return true;
}

bool IsAppDbLayout(const VemImage &Image) {
  if (Image.Records.size() != NumberOfVemRecords || Image.Count != NumberOfVemRecords)
    return false;
  for (std::size_t i = 0; i < NumberOfVemRecords; ++i)
    if (Image.Records[i].StartAddr != FlashLayout[i].StartAddr ||
        Image.Records[i].DataSize != FlashLayout[i].DataSize)
      return false;
  return true;
}

const std::uint8_t *RecordData(const VemImage &Image, std::size_t Index) {
  return Image.Bytes.data() + Image.Records[Index].Offset;
}

std::size_t LayoutIndex(FlashContentType Content) {
  std::size_t i = 0;
  while (i < NumberOfVemRecords - 1 && FlashLayout[i].Content != Content)
    ++i;
  return i;
}

const std::uint8_t *SlotData(const VemImage &Image, FlashContentType Content, int Slot) {
  std::size_t i = LayoutIndex(Content);
  return RecordData(Image, i) + static_cast<std::size_t>(Slot) * FlashLayout[i].SlotSize;
}

std::string QuotedText(const std::uint8_t *Text, std::size_t Length) {
  while (Length > 0 && Text[Length - 1] == ' ')
    --Length;
  std::string Out = "\"";
  for (std::size_t i = 0; i < Length; ++i) {
    std::uint8_t c = Text[i];
    if (c == '"' || c == '\\')
      Out += Format("\\%c", c);
    else if (c >= 0x20 && c <= 0x7E)
      Out += static_cast<char>(c);
    else
      Out += Format("\\x%02X", c);
  }
  return Out + "\"";
}

std::string TableText(const std::vector<std::vector<std::string>> &Rows) {
  std::vector<std::size_t> Width;
  for (const auto &Row : Rows)
    for (std::size_t c = 0; c < Row.size(); ++c) {
      if (Width.size() <= c)
        Width.push_back(0);
      Width[c] = std::max(Width[c], Row[c].size());
    }
  std::string Out;
  for (const auto &Row : Rows) {
    std::string Line = " ";
    for (std::size_t c = 0; c < Row.size(); ++c) {
      Line += " " + Row[c];
      if (c + 1 < Row.size())
        Line += std::string(Width[c] - Row[c].size() + 1, ' ');
    }
    Line.erase(Line.find_last_not_of(' ') + 1); // an empty last column leaves no blanks
    Out += Line + "\n";
  }
  return Out;
}

bool RequireAppDbImage(const VemImage &Image) {
  if (!ReportProblems(Image))
    return false;
  if (!IsAppDbLayout(Image)) {
    Diagnose(Image.Path + ": not an application database image (its records are not the 12 "
                          "that appdbvem writes)");
    return false;
  }
  return true;
}
