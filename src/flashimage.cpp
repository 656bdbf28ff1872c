// The flash image: a little-endian record count, then one record per table,
// each a 7-byte header (checksum, data size, flash start address) and its
// data. The image is written whole or not at all.
#include "appdbvem.h"

#include <cstring>

// The records in file order. The presentation texts come before the
// exchange code, and the two fill records come last.
const FlashLayoutType FlashLayout[NumberOfVemRecords] = {
    {0x0600, sizeof LIDList, FlashLID, "LIDList", sizeof(LIDType), EmptyLID},
    {0x0640, sizeof IPEIList, FlashIPEI, "IPEIList", sizeof(IPEIType), EmptyIPEI},
    {0x0780, sizeof AC_UPIList, FlashAC, "AC_UPIList", sizeof(AC_UPIType), EmptyAC},
    {0x0880, sizeof NameList, FlashName, "NameList", sizeof(NameType), EmptyText},
    {0x0B00, sizeof LocalNoList, FlashLocalNo, "LocalNoList", sizeof(PackedLocalNoType),
     EmptyLocalNo},
    {0x0C80, sizeof StbTxtList, FlashStbTxt, "StbTxtList", sizeof(StbTxtType), EmptyText},
    {0x3000, sizeof PresTxtList, FlashPresTxt, "PresTxtList", sizeof(PresTxtType), EmptyText},
    {0x0F00, sizeof PackedCode, FlashExchCode, "PackedCode", sizeof PackedCode, NoEmptyPattern},
    {0x0F02, sizeof IWUData, FlashIWU, "IWUData", sizeof(IWUDataType), NoEmptyPattern},
    {0x0F52, sizeof RingMode, FlashRingMode, "RingMode", sizeof RingMode, NoEmptyPattern},
    {0x0080, 1408, FlashFill, "Fill", 1, FlashFillByte},
    {0x3E00, 512, FlashFill, "Fill", 1, FlashFillByte},
};

const char *OutputFile = "";

static FlashStructType FlashRecord;
static std::FILE *BFile;

std::uint8_t FlashChecksum(std::uint32_t StartAddr, std::uint16_t DataSize,
                           const std::uint8_t *Data) {
  // Bits 24 to 31 of the address are not part of the sum.
  // The sum is kept to 8 bits all along, which lets the compiler add many
  // bytes with one instruction.
  auto Sum = static_cast<std::uint8_t>(StartAddr + (StartAddr >> 8) + (StartAddr >> 16) + DataSize +
                                       (DataSize >> 8));
  for (unsigned i = 0; i < DataSize; ++i)
    Sum = static_cast<std::uint8_t>(Sum + Data[i]);
  return Sum;
}

// The converter's table behind a record's content, or null for a fill record.
static const void *FlashSource(FlashContentType Content) {
  switch (Content) {
  case FlashLID:
    return LIDList;
  case FlashIPEI:
    return IPEIList;
  case FlashAC:
    return AC_UPIList;
  case FlashName:
    return NameList;
  case FlashLocalNo:
    return LocalNoList;
  case FlashStbTxt:
    return StbTxtList;
  case FlashPresTxt:
    return PresTxtList;
  case FlashExchCode:
    return PackedCode;
  case FlashIWU:
    return IWUData;
  case FlashRingMode:
    return &RingMode;
  default:
    return nullptr; // fill
  }
}

Boolean FlashUserTable(const FlashLayoutType &Record) {
  return Record.Content != FlashFill && Record.EmptyByte != NoEmptyPattern;
}

// The image is written under a temporary name beside its real one and
// renamed only once it is complete and on disk, so that the name never
// holds a partial image, whatever ends the run.
static ReplacementType Replacement;

[[noreturn]] static void FailImage(MessageType Failure) {
  Report(Failure);
  Report(MsgFailed);
  EndRun(1);
}

// The image is laid into memory a piece at a time (at ImageOut), and goes
// out with one write: a stream call for each piece would cost more than
// laying them all.
static std::uint8_t *ImageOut;

static void PutBytes(const std::uint8_t *Bytes, std::size_t Size) {
  std::memcpy(ImageOut, Bytes, Size);
  ImageOut += Size;
}

// Stores Value little-endian in Size bytes at Bytes.
static void PutLittleEndian(std::uint8_t *Bytes, std::uint32_t Value, int Size) {
  for (int i = 0; i < Size; ++i)
    Bytes[i] = static_cast<std::uint8_t>(Value >> (8 * i));
}

// The record count and the twelve records, through PutBytes.
static void PutFlashImage() {
  std::uint8_t Count[2];
  PutLittleEndian(Count, NumberOfVemRecords, 2);
  PutBytes(Count, sizeof Count);
  for (const FlashLayoutType &Record : FlashLayout) {
    FlashRecord.StartAddr = Record.StartAddr;
    FlashRecord.DataSize = Record.DataSize;
    const void *DataPtr = FlashSource(Record.Content);
    if (DataPtr)
      std::memcpy(FlashRecord.Data, DataPtr, Record.DataSize);
    else
      std::memset(FlashRecord.Data, Record.EmptyByte, Record.DataSize);
    FlashRecord.CheckSum = FlashChecksum(Record.StartAddr, Record.DataSize, FlashRecord.Data);

    // Checksum, data size, start address: the 7-byte header, little-endian.
    std::uint8_t Header[HeaderSize];
    Header[0] = FlashRecord.CheckSum;
    PutLittleEndian(Header + 1, FlashRecord.DataSize, 2);
    PutLittleEndian(Header + 3, FlashRecord.StartAddr, 4);
    PutBytes(Header, sizeof Header);
    PutBytes(FlashRecord.Data, Record.DataSize);
  }
}

void BuildFlashImage(std::uint8_t (&Image)[FlashImageSize]) {
  ImageOut = Image;
  PutFlashImage();
  ImageOut = nullptr;
}

void WriteFlashImage() {
  Report(MsgOutputName, OutputFile, "");
  if (BeginReplacement(&Replacement, OutputFile, 0) != ReplaceDone)
    FailImage(MsgCreateFailed);
  BFile = Replacement.Stream;
  static std::uint8_t Image[FlashImageSize];
  BuildFlashImage(Image);
  // A failed write loses the image.
  if (std::fwrite(Image, 1, sizeof Image, BFile) != sizeof Image) {
    AbandonReplacement(&Replacement);
    FailImage(MsgWriteFailed);
  }

  // Buffered bytes reach the file, and the file the disk, only now; a
  // failure here still loses the image.
  switch (CommitReplacement(&Replacement)) {
  case ReplaceDone:
    break;
  case ReplaceCloseFailed:
    FailImage(MsgCloseFailed);
  default: // the name cannot be taken: a directory stands there, say
    FailImage(MsgCreateFailed);
  }
}
