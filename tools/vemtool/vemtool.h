// vemtool: reads the flash images that appdbvem writes. The image layout
// (record table, slot sizes, empty patterns, IWU member names) comes from the
// converter's own header, so both programs always agree on it.
#ifndef VEMTOOL_H
#define VEMTOOL_H

#include "appdbvem.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One record as found in the file. Data lies at Offset in the file's bytes;
// Offset + DataSize never passes the end of the file.
struct VemRecord {
  std::uint8_t CheckSum;
  std::uint8_t Computed;
  std::uint16_t DataSize;
  std::uint32_t StartAddr;
  std::size_t HeaderOffset;
  std::size_t Offset;
};

struct VemImage {
  std::string Path;
  std::vector<std::uint8_t> Bytes;
  bool HasCount = false;
  std::uint16_t Count = 0;
  std::vector<VemRecord> Records; // the readable ones, in file order
  // One line per problem, at most MaxListedProblems of one kind and then a
  // line that counts the rest of that kind; ProblemCount counts them all.
  std::vector<std::string> Problems;
  std::size_t ProblemCount = 0;
};

// The largest file read as an image, and the largest binary export: far
// beyond any real image (appdbvem writes 6441 bytes), small enough to hold
// in memory.
enum : std::size_t { MaxFileBytes = 64U * 1024U * 1024U };
enum : std::size_t { MaxListedProblems = 20 };

// Address arithmetic is done in 64 bits, so that no record end can wrap.
inline std::uint64_t RecordEnd(const VemRecord &Record) { // one past the last byte
  return std::uint64_t{Record.StartAddr} + Record.DataSize;
}

// Reads and checks the file; false (with a message in Image.Problems) only
// when it cannot be read at all or is larger than MaxFileBytes. Only the
// records that the count announces are read.
bool LoadImage(const char *Path, VemImage &Image);
// The indexes of the records that hold data, in address order (file order
// among equal addresses).
std::vector<std::size_t> AddressOrder(const VemImage &Image);
// True when the records are exactly those that appdbvem writes, in its order.
bool IsAppDbLayout(const VemImage &Image);
// The data of record Index (an application database image only).
const std::uint8_t *RecordData(const VemImage &Image, std::size_t Index);
// Slot Slot of the user table or settings record with the given content.
const std::uint8_t *SlotData(const VemImage &Image, FlashContentType Content, int Slot);
std::size_t LayoutIndex(FlashContentType Content);

// Formatting helpers.
std::string Format(const char *Fmt, ...) __attribute__((format(printf, 1, 2)));
std::string HexAddr(std::uint64_t Addr, int Digits);
std::string ByteCount(std::uint64_t Count); // "1 byte", "2 bytes"
// A text field: trailing blanks dropped, quoted, \" \\ and \xNN for
// everything outside 0x20-0x7E.
std::string QuotedText(const std::uint8_t *Text, std::size_t Length);
// A table of left-aligned columns, two blanks apart.
std::string TableText(const std::vector<std::vector<std::string>> &Rows);

// Decoding of the application database, shared by dump and decompile.
// The slot of user table Table holds its empty pattern.
bool EmptyField(const VemImage &Image, const FlashLayoutType &Table, int Slot);
bool EmptySlot(const VemImage &Image, int Slot); // every user table holds its empty pattern
std::uint32_t IpeiEmc(const std::uint8_t *Ipei);
std::uint32_t IpeiPsn(const std::uint8_t *Ipei);
std::string EndMarkedNumber(const std::uint8_t *Packed, int Count); // digits, then 0xC
std::string AuthCode(const std::uint8_t *Packed);                   // 0xF, then digits

// The commands. Each returns its exit status and leaves its result in Out;
// diagnostics go to stderr.
int InfoCommand(const VemImage &Image, std::string &Out);
int DumpCommand(const VemImage &Image, std::string &Out);
int ExportCommand(const VemImage &Image, const std::string &Kind, std::string &Out);
int DecompileCommand(const VemImage &Image, std::string &Out);

// Prints "vemtool: " and the line to stderr.
void Diagnose(const std::string &Line);
// Prints every problem of the image; true when there was none.
bool ReportProblems(const VemImage &Image);
// True for an intact application database image; otherwise says why.
bool RequireAppDbImage(const VemImage &Image);

#endif
