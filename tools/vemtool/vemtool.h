// vemtool: reads the flash images that appdbvem writes. The image layout
// (record table, slot sizes, empty patterns, IWU member names) comes from the
// converter's own header, so both programs always agree on it.
#ifndef VEMTOOL_H
#define VEMTOOL_H

#include "appdbvem.h"

#include <nlohmann/json.hpp>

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
// The two halves of LoadImage: reading the file's bytes into Image.Bytes
// (false, with the reason in Image.Problems, when it cannot be read), and
// checking the bytes in Image.Bytes as an image, from scratch.
bool ReadImageFile(const char *Path, VemImage &Image);
void CheckImageBytes(VemImage &Image);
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
std::string Format(const char *Fmt, ...) PRINTF_LIKE(1, 2);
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
// An IPEI as a handset's label prints it: "01234 0123456 4", the check
// character computed (it is not stored in the image).
std::string IpeiLabel(std::uint32_t Emc, std::uint32_t Psn);
// Text bytes for JSON and CSV: the characters the handset shows, each
// stored byte read as ISO-8859-1 (the base's single-byte set), in UTF-8.
// The JSON and CSV writers do their own quoting.
std::string HandsetText(const std::string &Bytes);

// One used user slot, decoded.
struct UserView {
  int Slot = 0;
  std::uint8_t Lid = 0;
  std::uint32_t Emc = 0, Psn = 0;
  std::string Ipei;                  // as on the label: "01234 0123456 4"
  std::string Packed;                // the five stored bytes in hex
  std::string Ac, LocalNo;           // digits, "" for none; other nibbles as [X]
  std::string Name, StbTxt, PresTxt; // the stored bytes, trailing blanks dropped
  bool CardLid() const { return Lid < IwuCardCount * 8; } // IWU * 8 + channel
};

// The whole application database of an intact image.
struct DatabaseView {
  std::string ExchCode; // digits, "" for none; other nibbles as [X]
  std::uint8_t RingMode = 0;
  std::uint8_t Iwu[IwuCardCount][IwuMemberCount] = {};
  std::vector<UserView> Users; // the used slots in slot order
  std::vector<int> Empty;      // the empty slots
};
DatabaseView DecodeDatabase(const VemImage &Image);
// A user slot as a JSON object (dump and diff): stable keys in a fixed order.
nlohmann::ordered_json UserJson(const UserView &User);

// The commands. Each returns its exit status and leaves its result in Out;
// diagnostics go to stderr.
int InfoCommand(const VemImage &Image, std::string &Out);
// Kind: text, json or csv.
int DumpCommand(const VemImage &Image, const std::string &Kind, std::string &Out);
int ExportCommand(const VemImage &Image, const std::string &Kind, std::string &Out);
int DecompileCommand(const VemImage &Image, std::string &Out);

// Writes a result to standard output (Path empty or "-") or to the file
// Path, which appears whole or not at all; says why on failure.
bool WriteResult(const std::string &Data, const std::string &Path);
// True when both names lead to one file.
bool SameFile(const std::string &A, const std::string &B);

// ---------------------------------------------------------------- data files

// What the converter's readers said about a place in a data file (or, with
// Line and Column set, about a line of the conversion table).
struct Diagnostic {
  std::string Severity = "error"; // error, warning or note
  long long Offset = -1;          // byte offset in the data file
  long long Line = 0, Column = 0; // 1-based; worked out from Offset
  std::string Message;            // the converter's text, without " *** Error "
  int User = -1, Iwu = -1;        // the record the message names
  std::string Field;              // the field it is about, where it names one
  long long NoteOf = -1;          // for a note: the diagnostic it belongs to
  bool AfterRestart = false;      // found after the converter would have stopped
  bool Stops = false;             // the converter stops here
};

// Where a record of the data file lies, as a looking reading found it.
struct RecordPlace {
  ParseSectionType Section = SectionLeadIn;
  int Index = 0;       // the IWU card or the user slot
  long long Start = 0; // the offset of its ":"
  // The offset where each field starts (after the ":" or the "," before it),
  // then one past the record's end: its last ",", or the line feed or next
  // record where it broke off. A record lies within one line.
  std::vector<long long> Fields;
};

// Where the conversion table comes from.
enum TableSourceType {
  TableInCurrentDirectory, // appdbvem.ini of the current directory, as appdbvem reads it
  TableAtPath,             // the file DataRun::TablePath
  TableInMemory,           // the bytes DataRun::TableText (an editor's unsaved buffer)
  TableNone                // no table: every byte maps to itself
};

// One reading of a data file by the converter's own code.
struct DataRun {
  std::string Path;
  std::vector<std::uint8_t> Text; // the file's bytes
  bool Looking = false;           // warnings and notes as well, reading on after a stop
  TableSourceType TableSource = TableInCurrentDirectory;
  std::string TablePath;
  const std::string *TableText = nullptr;
  // At most this many diagnostics are kept; the rest are only counted, the
  // first of them with its offset.
  std::size_t MaxDiagnostics = static_cast<std::size_t>(-1);
  long long Unlisted = 0, FirstUnlisted = -1;
  // Filled by a looking reading: the records in file order, the user slots
  // that a record was stored in, and the check character typed in each.
  std::vector<RecordPlace> Places;
  bool Stored[MaxUsers] = {};
  std::uint8_t TypedCheck[MaxUsers] = {};
  // The file ended where the next user record or the list's ";" was due,
  // at offset InputEnd.
  bool ListUnended = false;
  long long InputEnd = -1;
  std::vector<Diagnostic> Diagnostics;
  std::vector<Diagnostic> TableDiagnostics; // about appdbvem.ini
  long long Errors = 0;                     // as the converter counts them
  int Restarts = 0;
  bool Stopped = false;                    // the converter would end at a broken structure
  std::string Unreadable;                  // why the reading could not even start
  std::uint8_t Image[FlashImageSize] = {}; // the image, when it converts
  bool Converts() const { return Unreadable.empty() && !Stopped && Errors == 0; }
};

// Reads the file at Path into Bytes, refusing one larger than MaxFileBytes;
// false with the reason in Why.
bool ReadBoundedFile(const std::string &Path, std::vector<std::uint8_t> &Bytes, std::string &Why);
// Reads the data file; false (with a diagnostic printed) when it cannot.
bool ReadDataRun(const std::string &Path, DataRun &Run);
// Runs the converter's readers over Run.Text with the conversion table that
// Run names (appdbvem.ini of the current directory, as appdbvem would).
// Looking adds the warnings and notes and goes on after a broken record.
void ConvertDataRun(DataRun &Run, bool Looking);

// vemtool check on the data file named as appdbvem names it.
int CheckCommand(const std::string &Argument, bool Json, std::string &Out);
// vemtool diff: each of A and B an image or a data file; 0 equal, 1
// different, 2 trouble (said on stderr).
int DiffCommand(const std::string &A, const std::string &B, bool Json, std::string &Out);

// vemtool lsp: a language server on standard input and output until the
// editor says exit or the input ends; the exit status.
int LspCommand();

// Prints "vemtool: " and the line to stderr.
void Diagnose(const std::string &Line);
// Prints every problem of the image; true when there was none.
bool ReportProblems(const VemImage &Image);
// True for an intact application database image; otherwise says why.
bool RequireAppDbImage(const VemImage &Image);

#endif
