// vemtool: reads the flash images that appdbvem writes. The image layout
// (record table, slot sizes, empty patterns, IWU member names) comes from the
// converter's own header, so both programs always agree on it.
#ifndef VEMTOOL_H
#define VEMTOOL_H

#include "appdbvem.h"
#include "text.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <utility>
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

// Decoding of the application database (database.cpp), shared by dump,
// diff, decompile and the language server.
// The slot of user table Table holds its empty pattern.
bool EmptyField(const VemImage &Image, const FlashLayoutType &Table, int Slot);
bool EmptySlot(const VemImage &Image, int Slot); // every user table holds its empty pattern
std::string EndMarkedNumber(const std::uint8_t *Packed, int Count); // digits, then 0xC
std::string AuthCode(const std::uint8_t *Packed);                   // 0xF, then digits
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
  bool CardLid() const { return LidIsCard(Lid); }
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
// One of a user's values as dump's table and diff's lines show it: texts
// quoted, None for an absent authentication code or local number and for
// the IWU and channel of a LID that names no card.
std::string UserValueText(const UserView &User, UserColumnType Column, const char *None);
// A user slot as a JSON object (dump and diff): stable keys in a fixed order.
nlohmann::ordered_json UserJson(const UserView &User);

// What --format names; each command takes its own part of them.
enum class OutputFormat {
  Text,
  Json,
  Csv,  // dump
  Ihex, // export: Intel HEX
  Srec, // export: Motorola S-records
  Bin   // export: the raw bytes
};

// The commands. Each returns its exit status and leaves its result in Out;
// diagnostics go to stderr.
int InfoCommand(const VemImage &Image, std::string &Out);
// Kind: text, json or csv.
int DumpCommand(const VemImage &Image, OutputFormat Kind, std::string &Out);
// Kind: ihex, srec or bin. Writes its result to standard output (Path
// empty) or to the file Path.
int ExportCommand(const VemImage &Image, OutputFormat Kind, const std::string &Path);
int DecompileCommand(const VemImage &Image, std::string &Out);

// Writes a result to standard output (Path empty or "-") or to the file
// Path, which appears whole or not at all; says why on failure.
bool WriteResult(const std::string &Data, const std::string &Path);
// True when both names lead to one file.
bool SameFile(const std::string &A, const std::string &B);

// A result written as a command goes, for results that can be far larger
// than what they are made from: nothing is held but a block of 64 KiB.
// It goes to standard output, or once Open has named a file, to that file,
// which appears whole or not at all (as WriteResult writes it). What cannot
// be written is remembered and said by Finish; an output not finished
// leaves no file.
class StreamedOutput {
public:
  explicit StreamedOutput(bool Silent = false) : Quiet(Silent) {}
  ~StreamedOutput();
  StreamedOutput(const StreamedOutput &) = delete;
  StreamedOutput &operator=(const StreamedOutput &) = delete;
  // Path empty or "-": standard output. False (said on stderr) when the
  // file cannot be made.
  bool Open(const std::string &Path);
  void Put(const std::string &Text) { Put(Text.data(), Text.size()); }
  void Put(const char *Text, std::size_t Size);
  // Writes what is left and puts the file in place; false (said on stderr)
  // when anything could not be written.
  bool Finish();

private:
  enum Kind { ToStandardOutput, ToDevice, ToReplacement };
  void Flush(bool Whole);
  bool Quiet;
  Kind Target = ToStandardOutput;
  std::FILE *Stream = stdout;
  ReplacementType Replacement = {};
  std::string Name; // the file as named
  int Error = 0;
  std::string Block;
};

// A JSON document written as it goes, laid out as nlohmann-json's dump(2)
// lays out a whole one: a document too large to hold is never held, and
// when memory runs out there is no half-built document to take apart.
class JsonWriter {
public:
  explicit JsonWriter(StreamedOutput &Target) : Out(Target) {}
  void BeginObject() { Begin('{'); }
  void BeginArray() { Begin('['); }
  void End(); // of the innermost object or array
  JsonWriter &Key(const char *Name);
  void String(const std::string &Text);
  void Number(long long Value);
  void Bool(bool Value) {
    Item();
    Put(Value ? "true" : "false");
  }
  void Null() {
    Item();
    Put("null");
  }
  // A small document that nlohmann-json has dumped with an indent of 2.
  void Dumped(const std::string &Json);

private:
  void Begin(char Bracket);
  void Item(); // what goes before a value in an array
  void Put(const std::string &Text) { Out.Put(Text); }
  void NewLine();
  StreamedOutput &Out;
  std::vector<std::pair<char, long long>> Open; // the bracket and the items so far
  bool Keyed = false;                           // a key waits for its value
};
// Text as a JSON string: bytes that are not UTF-8 become U+FFFD, as
// nlohmann-json's "replace" writes them.
std::string JsonString(const std::string &Text);

// ---------------------------------------------------------------- data files

enum SeverityType : std::uint8_t { SeverityError, SeverityWarning, SeverityNote };
const char *SeverityName(SeverityType Severity);

// What the converter's readers reported about a span of a data file (from
// the facts they hand over, never from their printed text), or one of
// vemtool's own warnings; with Table set, about a line of the conversion
// table (Line, Column). A note follows the diagnostic it belongs to at
// once. A flood of errors passes through one of these at a time; the texts
// are kept once for the reading (DataRun::Messages).
struct Diagnostic {
  SeverityType Severity = SeverityError;
  bool AfterRestart = false;            // found after the converter would have stopped
  bool Stops = false;                   // the converter stops here
  bool Shown = true;                    // within --max-errors for its kind
  bool Table = false;                   // about the conversion table
  int User = -1, Iwu = -1;              // the record the message names
  const char *Field = nullptr;          // the field it is about, where it names one
  const char *Code = nullptr;           // the stable code, such as "duplicate-ipei"
  const std::string *Message = nullptr; // "user 6 : " and what is wrong: the record first
  std::size_t Detail = 0;               // where *Message says what is wrong, past the record
  int Kind = -1;                        // index in DataRun::Kinds (not for a note)
  long long Offset = -1, End = -1;      // the span [Offset, End) in the data file
  long long Line = 0, Column = 0;       // for the table: 1-based, Column counting bytes
  long long OwnerOffset = -1;           // for a note: the offset of the diagnostic it belongs to
};

// Diagnostics of one kind (a message without the record it names), with
// how many were found; beyond DataRun::MaxShown they are only counted.
struct DiagnosticKind {
  SeverityType Severity;
  bool Table;
  std::string Text;
  long long Count;
};

// What is known of one message text.
struct MessageFacts {
  std::string Text;
  std::size_t Detail = 0;
  int Kind = -1;
};

// Takes the diagnostics of a reading in order, each once it is final.
class DiagnosticSink {
public:
  virtual ~DiagnosticSink() = default;
  virtual void Take(const Diagnostic &D) = 0;
};

// Where a record of the data file lies, as a looking reading found it.
struct RecordPlace {
  ParseSectionType Section = SectionLeadIn;
  int Index = 0;       // the IWU card or the user slot
  long long Start = 0; // the offset of its ":"
  // The offset where each field's value starts (past the blanks before it),
  // or where the previous value ended for a field that was not read; then
  // one past the end of the last value read. The "," that closes the record
  // and the rest of a line where a record broke off are not in it.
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
  bool TableFound = false;           // a table was read (not: every byte maps to itself)
  long long MaxShown = 0;            // diagnostics shown of each kind; 0: all
  DiagnosticSink *Sink = nullptr;    // takes every diagnostic; none: they are dropped
  std::vector<DiagnosticKind> Kinds; // in the order first found
  std::unordered_map<std::string, MessageFacts> Messages; // every text said, once
  std::unordered_map<std::string, int> KindIndex;
  // Filled by a looking reading: the records in file order, the user slots
  // that a record was stored in, and the check character typed in each.
  std::vector<RecordPlace> Places;
  bool Stored[MaxUsers] = {};
  std::uint8_t TypedCheck[MaxUsers] = {};
  // The file ended where the next user record or the list's ";" was due,
  // at offset InputEnd.
  bool ListUnended = false;
  long long InputEnd = -1;
  bool NotText = false; // UTF-16 or binary: one error says so, nothing is read
  long long Errors = 0; // as the converter counts them
  int Restarts = 0;
  bool Stopped = false;                    // the converter would end at a broken structure
  std::string Unreadable;                  // why the reading could not even start
  std::uint8_t Image[FlashImageSize] = {}; // the image, when it converts
  bool Converts() const { return Unreadable.empty() && !NotText && !Stopped && Errors == 0; }
};

// Reads the file at Path into Bytes, refusing one larger than MaxFileBytes;
// false with the reason in Why.
bool ReadBoundedFile(const std::string &Path, std::vector<std::uint8_t> &Bytes, std::string &Why);
// Reads the data file; false (with a diagnostic printed) when it cannot.
bool ReadDataRun(const std::string &Path, DataRun &Run);
// Runs the converter's readers over Run.Text with the conversion table that
// Run names (appdbvem.ini of the current directory, as appdbvem would),
// handing every diagnostic to Run.Sink. Looking adds the warnings and notes
// and goes on after a broken record.
void ConvertDataRun(DataRun &Run, bool Looking);
// What a reading says of its table: "appdbvem.ini", the path, "(none)".
std::string TableInUse(const DataRun &Run);

// The most lines of one kind that check and diff print unless told
// otherwise.
enum : long long { DefaultMaxErrors = 20 };

struct CheckOptions {
  OutputFormat Format = OutputFormat::Text; // text or json
  long long MaxErrors = DefaultMaxErrors;   // diagnostics printed of one kind; 0: all
  bool Werror = false;                      // warnings fail the check as errors do
  bool Source = true;                       // the source line and a caret under each span
  bool CharColumns = false;                 // columns count UTF-8 characters, not bytes
};
// vemtool check on each data file named as appdbvem names it ("-": standard
// input), diagnostics printed as they are found; the worst status of them.
int CheckCommand(const std::vector<std::string> &Files, const CheckOptions &Options,
                 StreamedOutput &Out);
// vemtool diff: each of A and B an image or a data file; 0 equal, 1
// different, 2 trouble (said on stderr). At most MaxErrors changed records
// and differing ranges (0: all) are listed; the rest are summed up.
int DiffCommand(const std::string &A, const std::string &B, OutputFormat Kind, long long MaxErrors,
                StreamedOutput &Out);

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
