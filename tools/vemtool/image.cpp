// Reading and checking an image: u16 LE record count, then records of a
// 7-byte header (u8 checksum, u16 LE data size, u32 LE start address) and
// their data. Every read is bounded by the file size, the file by
// MaxFileBytes and the records by the count.
#include "vemtool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

void Diagnose(const std::string &Line) {
  std::fprintf(stderr, "vemtool: %s\n", Line.c_str());
  FlushLines(stderr);
}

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

static void AddProblem(VemImage &Image, std::string Line) {
  Image.Problems.push_back(std::move(Line));
  ++Image.ProblemCount;
}

namespace {

// Problems of one kind, which may come once per record: the first
// MaxListedProblems are listed, the rest counted in one line.
class ProblemList {
public:
  ProblemList(VemImage &Target, const char *Singular, const char *Plural)
      : Image(Target), One(Singular), Many(Plural) {}
  ProblemList(const ProblemList &) = delete;
  ProblemList &operator=(const ProblemList &) = delete;
  ~ProblemList() {
    if (Count > MaxListedProblems) {
      std::size_t More = Count - MaxListedProblems;
      Image.Problems.push_back(Format("... and %zu more %s", More, More == 1 ? One : Many));
    }
  }
  // Line makes the problem's line, only when it is listed.
  template <typename LineFn> void Add(LineFn Line) {
    if (Count++ < MaxListedProblems)
      Image.Problems.push_back(Line());
    ++Image.ProblemCount;
  }

private:
  VemImage &Image;
  const char *One, *Many;
  std::size_t Count = 0;
};

} // namespace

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
  return true;
}

void CheckImageBytes(VemImage &Image) {
  Image.HasCount = false;
  Image.Count = 0;
  Image.Records.clear();
  Image.Problems.clear();
  Image.ProblemCount = 0;
  const std::vector<std::uint8_t> &Bytes = Image.Bytes;
  if (Bytes.size() < 2) {
    AddProblem(Image, Format("truncated header: %s, the record count needs 2",
                             ByteCount(Bytes.size()).c_str()));
    return;
  }
  Image.HasCount = true;
  Image.Count = Word(Bytes.data());

  // The count says how many records there are: no more are read, whatever
  // follows them.
  std::size_t Offset = 2;
  for (unsigned i = 0; i < Image.Count; ++i) {
    VemRecord Record{};
    if (ReadRecord(Bytes, Offset, Record)) {
      Image.Records.push_back(Record);
      Offset = Record.Offset + Record.DataSize;
    } else if (Offset == Bytes.size()) {
      AddProblem(Image, Format("wrong record count: the header says %u, the file holds %u",
                               Image.Count, i));
      break;
    } else if (Bytes.size() - Offset < HeaderSize) {
      AddProblem(Image, Format("record %u: truncated header at offset %zu (%zu of %d bytes)", i + 1,
                               Offset, Bytes.size() - Offset, int{HeaderSize}));
      break;
    } else {
      AddProblem(Image, Format("record %u: truncated data: %s at offset %zu run%s past the end of "
                               "the file (%s)",
                               i + 1, ByteCount(Record.DataSize).c_str(), Record.Offset,
                               Record.DataSize == 1 ? "s" : "", ByteCount(Bytes.size()).c_str()));
      break;
    }
  }
  if (Image.Records.size() == Image.Count && Offset < Bytes.size())
    AddProblem(Image, Format("%s of trailing data after the last record, at offset %zu",
                             ByteCount(Bytes.size() - Offset).c_str(), Offset));

  {
    ProblemList Mismatches(Image, "checksum mismatch", "checksum mismatches");
    for (std::size_t i = 0; i < Image.Records.size(); ++i) {
      const VemRecord &Record = Image.Records[i];
      if (Record.CheckSum != Record.Computed)
        Mismatches.Add([&] {
          return Format("record %zu: checksum mismatch: stored 0x%02X, computed 0x%02X", i + 1,
                        Record.CheckSum, Record.Computed);
        });
    }
  }
  {
    ProblemList PastTop(Image, "record running past address 0xFFFFFFFF",
                        "records running past address 0xFFFFFFFF");
    for (std::size_t i = 0; i < Image.Records.size(); ++i)
      if (RecordEnd(Image.Records[i]) > 0x100000000ULL)
        PastTop.Add([&] { return Format("record %zu: data runs past address 0xFFFFFFFF", i + 1); });
  }

  // Overlaps: in address order, each record against the one that reaches
  // furthest before it.
  ProblemList Overlaps(Image, "overlap", "overlaps");
  const std::vector<std::size_t> Order = AddressOrder(Image);
  std::size_t Reach = 0;
  bool Any = false;
  for (std::size_t i : Order) {
    const VemRecord &Record = Image.Records[i];
    if (Any && Record.StartAddr < RecordEnd(Image.Records[Reach]))
      Overlaps.Add([&] {
        std::uint64_t Last = std::min(RecordEnd(Record), RecordEnd(Image.Records[Reach])) - 1;
        std::size_t First = std::min(i, Reach) + 1, Second = std::max(i, Reach) + 1;
        return Format("records %zu and %zu overlap at %s-%s", First, Second,
                      HexAddr(Record.StartAddr, 4).c_str(), HexAddr(Last, 4).c_str());
      });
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

// At most MaxFileBytes + 1 bytes are read: a regular file is refused by its
// size before it is read, a pipe or a device when it gives more than that.
bool ReadBoundedFile(const std::string &Path, std::vector<std::uint8_t> &Bytes, std::string &Why) {
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> File(OpenPath(Path.c_str(), "rb"), std::fclose);
  if (!File) {
    if (errno == ENOMEM) // no memory for the stream
      throw std::bad_alloc();
    Why = Format("cannot open: %s", ErrorText(errno));
    return false;
  }
  const std::size_t Limit = MaxFileBytes + 1;
  std::uint64_t Size = 0;
  const bool Regular = StreamFileSize(File.get(), &Size);
  if (Regular && Size > MaxFileBytes) {
    Why = Format("%s, more than 64 MiB", ByteCount(Size).c_str());
    return false;
  }
  // Room for one byte more than a regular file holds, so that the reads
  // meet its end without growing the buffer; for anything else room for the
  // limit, which takes address space but no memory until it is filled.
  Bytes.reserve(Regular ? static_cast<std::size_t>(Size) + 1 : Limit);
  std::uint8_t Buf[65536];
  while (Bytes.size() < Limit) {
    const std::size_t Got =
        std::fread(Buf, 1, std::min(sizeof Buf, Limit - Bytes.size()), File.get());
    if (Got == 0)
      break;
    Bytes.insert(Bytes.end(), Buf, Buf + Got);
  }
  if (!Regular)
    Bytes.shrink_to_fit();
  if (std::ferror(File.get())) {
    Why = Format("cannot read: %s", ErrorText(errno));
    return false;
  }
  if (Bytes.size() > MaxFileBytes) {
    Why = "more than 64 MiB";
    return false;
  }
  return true;
}

bool ReadImageFile(const char *Path, VemImage &Image) {
  Image.Path = Path;
  Image.Bytes.clear();
  std::string Why;
  if (!ReadBoundedFile(Path, Image.Bytes, Why)) {
    AddProblem(Image, Why.rfind("cannot ", 0) == 0 ? Why : "too large for an image: " + Why);
    Image.Bytes.clear();
    Image.Bytes.shrink_to_fit();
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
