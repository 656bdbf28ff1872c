// Application Database Converter: record types, global tables and the
// functions that the driver, the readers, the tables and the image writer
// share. Everything here is statically allocated and lives for the whole run.
#ifndef APPDBVEM_H
#define APPDBVEM_H

#include "platform.h"

#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------- digit strings

// Values in an unpacked digit string.
enum : std::uint8_t { EndMarker = 0x0C, Filler = 0x0F };

typedef std::uint8_t LocalNoType[12];       // unpacked, end markers after the digits
typedef std::uint8_t ExchCodeType[4];       // unpacked, end markers after the digits
typedef std::uint8_t PackedLocalNoType[6];  // packed, 12 positions
typedef std::uint8_t PackedExchCodeType[2]; // packed, 4 positions
typedef std::uint8_t AC_UPIType[4];         // packed, fillers first, then the digits

// The two forms of a digit list: a number (exchange code, local number)
// has its digits first and end markers after them; an authentication code
// has fillers first and its digits right-aligned after them.
enum DigitListType : std::uint8_t { DigitsThenEndMarkers, FillersThenDigits };
// Packs Count digit values (0-9) into a list of Positions places (an even
// number from Count to 16), two to a byte, the first in the high half.
// Inline: the reader packs every authentication code it reads the plain way.
inline void PackDigitList(std::uint8_t *Packed, const std::uint8_t *Digits, int Count,
                          int Positions, DigitListType List) {
  static_assert(Filler == 0xF, "fillers are the bits shifted out of an all-ones word");
  // The places as one number, the first in the top nibble: the digits
  // shifted into fillers, or end markers shifted in after them.
  std::uint64_t Value = List == FillersThenDigits ? ~std::uint64_t{0} : 0;
  for (int k = 0; k < Count; ++k)
    Value = Value << 4 | Digits[k];
  if (List == DigitsThenEndMarkers)
    for (int k = Count; k < Positions; ++k)
      Value = Value << 4 | EndMarker;
  for (int i = 0; i < Positions / 2; ++i)
    Packed[i] = static_cast<std::uint8_t>(Value >> (4 * (Positions - 2 * i - 2)));
}
// The digit values of a packed list of Positions places into Digits (room
// for Positions); their number, or -1 when the list is not of form List.
int UnpackDigitList(std::uint8_t *Digits, const std::uint8_t *Packed, int Positions,
                    DigitListType List);
// The number of digits of an unpacked list of Positions values that holds
// digits, then end markers only; -1 for any other list.
int EndMarkedDigits(const std::uint8_t *Unpacked, int Positions);

enum CmpNumberType { Equal = 0, NotEqual = 1, PerhapsEqual = 2 };
enum FindNumberType { Found = 0, NotFound = 1, PerhapsFound = 2 };

// ---------------------------------------------------------------- records

// One IWU card's parameters, in file and image order.
struct IWUDataType {
  std::uint8_t RingFreq, RCMode, RCTimgLB, RCTimgEP, DialMode, DTMFTimg, PulsTimg, PauseTime,
      DTFilter, Suppressor;
};
enum { IwuMemberCount = 10, IwuCardCount = 8 };
static_assert(sizeof(IWUDataType) == IwuMemberCount, "IWU record must be byte-packed");

// The members in file order, with the names that messages and listings use.
extern std::uint8_t IWUDataType::*const IwuMember[IwuMemberCount];
extern const char *const IwuMemberName[IwuMemberCount];

typedef std::uint8_t LIDType;
typedef std::uint8_t IPEIType[5];
enum { IpeiLabelSize = 16 }; // "01234 0123456 4" and its 0 (IpeiLabel)

// A user's LID names its IWU card and channel: IWU * 8 + channel. Only the
// LIDs below 64 name a card (0xFF marks an empty slot).
enum { ChannelCount = 8 };
constexpr LIDType LidOf(int Iwu, int Channel) {
  return static_cast<LIDType>(Iwu * ChannelCount + Channel);
}
constexpr int LidIwu(LIDType Lid) { return Lid / ChannelCount; }
constexpr int LidChannel(LIDType Lid) { return Lid % ChannelCount; }
constexpr bool LidIsCard(LIDType Lid) { return Lid < IwuCardCount * ChannelCount; }
typedef std::uint8_t NameType[10];
typedef std::uint8_t StbTxtType[10];
typedef std::uint8_t PresTxtType[32];

// One user record as read from the data file.
struct DataRecordType {
  std::uint8_t IWU;
  std::uint8_t Channel;
  std::uint32_t EMC;
  std::uint32_t PSN;
  AC_UPIType AC;
  NameType Name;
  LocalNoType LocalNo;
  StbTxtType StbTxt;
  PresTxtType PresTxt;
  std::uint8_t IpeiCheck; // the IPEI's check character as read; not stored in the image
};

enum { MaxUsers = 64 };

// The bytes that a name, a stand-by text and a presentation text may store:
// none of the control bytes 0x00-0x1F and 0x80-0x9F, which the handset
// shows as no character. The test is on the byte as the conversion table
// leaves it; a "," ends the field before it is stored.
constexpr bool TextByteAccepted(std::uint8_t c) { return c >= 0x20 && (c < 0x80 || c > 0x9F); }

// Empty-slot patterns of the user tables.
enum : std::uint8_t {
  EmptyLID = 0xFF,
  EmptyIPEI = 0xFF,
  EmptyAC = 0xFF,
  EmptyText = 0x20,
  EmptyLocalNo = 0xCC
};

// Results of ReadDataRecord.
enum : signed char { RecordRead = 0, RecordEmpty = 1, RecordFormatError = 2 };

// ---------------------------------------------------------------- flash image

enum { HeaderSize = 7, NumberOfVemRecords = 12, FlashDataMax = 8192 };

// One record of the image: its header fields and its data, in file order.
#pragma pack(push, 1)
struct FlashStructType {
  std::uint8_t CheckSum;
  std::uint16_t DataSize;
  std::uint32_t StartAddr;
  std::uint8_t Data[FlashDataMax];
};
#pragma pack(pop)
static_assert(sizeof(FlashStructType) == HeaderSize + FlashDataMax, "header must be packed");

// Where each record of the image lies in flash and what it holds.
enum FlashContentType {
  FlashLID,
  FlashIPEI,
  FlashAC,
  FlashName,
  FlashLocalNo,
  FlashStbTxt,
  FlashPresTxt,
  FlashExchCode,
  FlashIWU,
  FlashRingMode,
  FlashFill
};
// A record's data is a row of equal slots (64 user slots, 8 IWU sets, or a
// single value); EmptyByte fills a slot that holds nothing (every byte of a
// fill record), or is NoEmptyPattern where the record has no empty form.
struct FlashLayoutType {
  std::uint32_t StartAddr;
  std::uint16_t DataSize;
  FlashContentType Content;
  const char *Name;
  std::uint16_t SlotSize;
  std::int16_t EmptyByte;
};
enum { NoEmptyPattern = -1 };
extern const FlashLayoutType FlashLayout[NumberOfVemRecords];
enum { FlashFillByte = 0xFF, FlashImageSize = 6441 };

// True for the seven user tables: one slot per user, with an empty pattern.
Boolean FlashUserTable(const FlashLayoutType &Record);

// ---------------------------------------------------------------- globals

extern std::uint8_t ch;  // the current character of the data file
extern long long Errors; // counted errors; wide enough never to wrap
extern std::FILE *AFile; // the open data file

extern std::uint8_t ConvList[256];

extern ExchCodeType ExchCode;
extern PackedExchCodeType PackedCode;
extern std::uint8_t RingMode;
extern IWUDataType IWUData[IwuCardCount];
extern DataRecordType UserRecord;

extern LIDType LIDList[MaxUsers];
extern IPEIType IPEIList[MaxUsers];
extern AC_UPIType AC_UPIList[MaxUsers];
extern NameType NameList[MaxUsers];
extern PackedLocalNoType LocalNoList[MaxUsers];
extern StbTxtType StbTxtList[MaxUsers];
extern PresTxtType PresTxtList[MaxUsers];
extern IPEIType IPEI;

extern const char *OutputFile;

// ---------------------------------------------------------------- the run

// One whole run of the converter, as its command line asks; ends the
// process. The entry point calls it.
int RunConverter(int argc, char **argv);
// Derives the data file's name (InputFile) and the image's (OutputFile)
// from a command-line argument; false when it is longer than any path.
Boolean DeriveFileNames(const char *Name);
extern const char *InputFile;
// The data file read when no argument names one, and the extensions that
// name the data file and the image.
extern const char DefaultDataName[];
extern const char DataExtension[];
extern const char ImageExtension[];
// The conversion table, read from the current directory.
extern const char ConvTableName[];
// An argument from which DeriveFileNames derives Path itself as the data
// file's name: Path when it holds a ".", otherwise Path with "./" before its
// last component. False when it does not fit Size bytes.
Boolean DataFileArgument(const char *Path, char *Argument, std::size_t Size);

// ---------------------------------------------------------------- messages

// Every message the converter prints about a run and its data stands in
// MessageTable, in this order. Only the banner, the usage text and the
// version line are printed otherwise (with Message).
enum MessageType : std::uint8_t {
  // Notices: lines about the run, not about the data.
  MsgTableMissing,
  MsgInputName,
  MsgLongInputName,
  MsgOutputName,
  MsgCompleted,
  MsgFailed,
  MsgErrorCount,
  // Fatal errors: the run ends there, and nothing is counted.
  MsgInputNotFound,
  MsgSameFile,
  MsgCreateFailed,
  MsgWriteFailed,
  MsgCloseFailed,
  MsgInputEnded,
  MsgLeadInDelimiter,
  // Structure errors: counted, and the run ends there.
  MsgInvalidExchCode,
  MsgExchCodeFormat,
  MsgInvalidRingMode,
  MsgIwuMissing,
  MsgInvalidCardNo,
  MsgCardNoFormat,
  MsgIwuMemberFormat,
  MsgIwuFormat,
  MsgChannelFormat,
  MsgIpeiFormat,
  MsgAcFormat,
  MsgNameFormat,
  MsgLocalNoFormat,
  MsgStbTxtFormat,
  MsgPresTxtFormat,
  // Value errors: counted, and reading goes on.
  MsgExchCodeTrailer,
  MsgRingModeTrailer,
  MsgRingModeMissing,
  MsgCommaBeforeIwu,
  MsgCommaBeforeUser,
  MsgInvalidIwuMember,
  MsgInvalidIwu,
  MsgInvalidChannel,
  MsgInvalidEmcDigit,
  MsgEmcRange,
  MsgEmcPsnSpace,
  MsgInvalidPsnDigit,
  MsgPsnRange,
  MsgPsnCheckSpace,
  MsgInvalidCheckDigit,
  MsgInvalidAc,
  MsgInvalidNameChar,
  MsgInvalidLocalNo,
  MsgInvalidStbTxtChar,
  MsgInvalidPresTxtChar,
  MsgDuplicateLid,
  MsgDuplicateIpei,
  MsgLocalNoExchCode,
  MsgDuplicateLocalNo,
  MsgLocalNoPrefix,
  MessageCount
};

// What a message means for the run. A value error and a structure error
// add one to Errors as they are printed; a structure error and a fatal
// error end the run right after their line (and the closing lines).
enum MessageKindType : std::uint8_t { ValueError, StructureError, FatalError, Notice };

// The records of the data file, as facts name them.
enum RecordKindType : std::uint8_t {
  RecordNone,
  RecordExchCode,
  RecordRingMode,
  RecordIwu,
  RecordUser
};

// The fields of the records, in file order within each record: the IWU
// record's card number and its members (FieldRingFreq + m is member m of
// IwuMember), then the user record's fields (FieldIWU is the user's IWU
// card).
enum FieldType : std::uint8_t {
  FieldNone,
  FieldExchCode,
  FieldRingMode,
  FieldIwuCardNo,
  FieldRingFreq,
  FieldRCMode,
  FieldRCTimgLB,
  FieldRCTimgEP,
  FieldDialMode,
  FieldDTMFTimg,
  FieldPulsTimg,
  FieldPauseTime,
  FieldDTFilter,
  FieldSuppressor,
  FieldIWU,
  FieldChannel,
  FieldIPEI,
  FieldAC,
  FieldName,
  FieldLocalNo,
  FieldStbTxt,
  FieldPresTxt,
  FieldCount
};
enum { IwuFieldCount = 1 + IwuMemberCount, UserFieldCount = FieldPresTxt - FieldIWU + 1 };

// The fields of a user as the image holds them and the listings show them,
// in the order of a listing's columns (dump's JSON and CSV). The IWU card,
// the channel and the LID share the LID table; EMC, PSN, the label and the
// packed form are views of the IPEI table.
enum UserColumnType : std::uint8_t {
  ColumnIwu,
  ColumnChannel,
  ColumnLid,
  ColumnEmc,
  ColumnPsn,
  ColumnIpei,
  ColumnPacked,
  ColumnAc,
  ColumnName,
  ColumnLocalNo,
  ColumnStbTxt,
  ColumnPresTxt,
  UserColumnCount
};
struct UserColumnInfoType {
  UserColumnType Column;
  const char *Title;        // in sentences: "local number"; null where the IPEI says it
  const char *Heading;      // a column of dump's table: "LocalNo"; null: not a column there
  const char *Key;          // in JSON and CSV: "local_number"
  FieldType Field;          // in the data file; FieldNone for a value derived from others
  FlashContentType Content; // the image's table that holds it
  std::uint8_t Width;       // the most characters its value takes as written
  bool Whole;               // it stands for the whole of its table's slot
};
inline constexpr UserColumnInfoType UserColumns[UserColumnCount] = {
    {ColumnIwu, "IWU", "IWU", "iwu", FieldIWU, FlashLID, 1, false},
    {ColumnChannel, "channel", "Ch", "channel", FieldChannel, FlashLID, 1, false},
    {ColumnLid, "LID", "LID", "lid", FieldNone, FlashLID, 3, true},
    {ColumnEmc, nullptr, nullptr, "emc", FieldNone, FlashIPEI, 5, false},
    {ColumnPsn, nullptr, nullptr, "psn", FieldNone, FlashIPEI, 7, false},
    {ColumnIpei, "IPEI", "IPEI", "ipei", FieldIPEI, FlashIPEI, IpeiLabelSize - 1, true},
    {ColumnPacked, "packed IPEI", "Packed", "ipei_packed", FieldNone, FlashIPEI, 10, false},
    {ColumnAc, "AC", "AC", "ac", FieldAC, FlashAC, 8, true},
    {ColumnName, "name", "Name", "name", FieldName, FlashName, sizeof(NameType), true},
    {ColumnLocalNo, "local number", "LocalNo", "local_number", FieldLocalNo, FlashLocalNo, 12,
     true},
    {ColumnStbTxt, "stand-by text", "StbTxt", "standby_text", FieldStbTxt, FlashStbTxt,
     sizeof(StbTxtType), true},
    {ColumnPresTxt, "presentation text", "PresTxt", "presentation_text", FieldPresTxt, FlashPresTxt,
     sizeof(PresTxtType), true}};
// The column of a data file's user field (FieldIWU to FieldPresTxt), or the
// one that stands for a user table of the image; null for none. The table
// and these stay out of the converter's own code, which needs no names.
constexpr const UserColumnInfoType *UserColumnOf(FieldType Field) {
  for (const UserColumnInfoType &Column : UserColumns)
    if (Column.Field == Field && Field != FieldNone)
      return &Column;
  return nullptr;
}
constexpr const UserColumnInfoType *UserColumnOf(FlashContentType Content) {
  for (const UserColumnInfoType &Column : UserColumns)
    if (Column.Content == Content && Column.Whole)
      return &Column;
  return nullptr;
}
constexpr bool UserColumnsInOrder() {
  for (int i = 0; i < UserColumnCount; ++i)
    if (UserColumns[i].Column != i)
      return false;
  return true;
}
static_assert(UserColumnsInOrder(), "UserColumns stands in the order of UserColumnType");

// The values that a message's format takes, in order: none; the IWU card
// or user slot (%d); the IWU card and the name of member Member (%d, %s);
// a file name (%s); a file name and a suffix (%s%s); the error count
// (%lld, taken from Errors).
enum MessageArgsType : std::uint8_t {
  ArgsNone,
  ArgsIndex,
  ArgsMember,
  ArgsPath,
  ArgsPathSuffix,
  ArgsCount
};

// Where in the input a message stands (see FactType::Span): nowhere (the
// notices and the file errors); the byte just read (a character a field
// may not hold, the byte where a record's structure broke, a delimiter out
// of place); the place where the input ended; the value, or the part of a
// value, just read (an EMC or a PSN out of range); the value of the field
// as its record holds it (a conflict between records).
enum PlaceType : std::uint8_t { PlaceNone, PlaceByte, PlaceEnd, PlaceValue, PlaceField };

// The texts stand in the entries themselves, not behind pointers, which a
// position-independent executable would have to relocate as it starts.
struct MessageInfoType {
  char Code[40];   // stable kebab-case name, such as "duplicate-ipei"
  char Format[80]; // the printed text, a printf format without the line end
  MessageKindType Kind;
  RecordKindType Record; // the record the message is about
  FieldType Field;       // its field; for ArgsMember, FieldRingFreq stands for every member
  MessageArgsType Args;
  PlaceType Place;
};
extern const MessageInfoType MessageTable[MessageCount];

// Adds message Message to Errors when it counts, prints it with the values
// its Args ask for and tells the fact sink. Each message takes the form
// that gives its values: none (ArgsNone; ArgsCount prints Errors); Index,
// the IWU card or user slot it names (ArgsIndex; MsgIwuMissing takes the
// card that is due, which its text does not name); Index and Member, the
// IWU member (ArgsMember); UserNo and the record that holds the other
// value of a conflict, an earlier user slot or the exchange code (0); a
// file name, and the suffix that ArgsPathSuffix prints after it.
void Report(MessageType Message);
void Report(MessageType Message, int Index);
void Report(MessageType Message, int Index, int Member);
void Report(MessageType Message, int UserNo, RecordKindType OtherRecord, int OtherIndex);
void Report(MessageType Message, const char *Path, const char *Suffix);

// ---------------------------------------------------------------- facts

// A stretch of the data file: the bytes from offset Start up to End, not
// included; offsets count every byte of the file, carriage returns too.
// An empty span (Start == End) is a place between two bytes. Both are -1
// for no span.
struct SpanType {
  long long Start, End;
};

// What a printed message says, for a program that wants more than its
// text. The spans of values (PlaceValue, PlaceField) come from what the
// readers noted, which they do only when the sink was set before the
// reading started (ParseDataFile); the others from where reading stands.
struct FactType {
  MessageType Message; // its entry in MessageTable: code, kind, format
  const char *Text;    // the line as printed, without its CR LF
  RecordKindType Record;
  int Index; // IWU card 0-7 or user slot 0-63; 0 for the exchange code and
             // the ringing mode, -1 with RecordNone
  FieldType Field;
  // The value a value error or a conflict is about (for a duplicate IWU
  // and channel, the field is the user's IWU card and the span runs from
  // the IWU digit to the channel digit; for an EMC or PSN out of range, the
  // span is its digits); the byte of a character a field may not hold and
  // the byte where a record's structure broke; where the input ended; or
  // -1 where the message is about no place in the data file.
  SpanType Span;
  Boolean Stops; // the run ends with this message (a structure or fatal error)
  // For a conflict between records, the record that holds the other value
  // (the lowest earlier user slot that conflicts, or the exchange code)
  // and that value's span; RecordNone and -1 otherwise.
  RecordKindType OtherRecord;
  int OtherIndex;
  SpanType OtherSpan;
};

// What a printed line says is wrong, without the " *** " that leads every
// line and the record it names ("Error user 3 : ", "Error IWU 2 : ",
// "Error : ", "Conversion failed - ", "Error in input file - "): for a
// program that shows the record apart. A line without such a lead
// ("Error reading input file") is returned whole, after " *** ".
const char *MessageDetail(const char *Text);

// When set, takes the facts of every message from MessageTable right after
// it is printed, with FactContext; Fact and its Text last only for the
// call. It returns, and the run goes on as it would without it. Null in the
// converter itself, whose reading then notes nothing and does no work for
// facts.
extern void (*FactSink)(void *Context, const FactType *Fact);
extern void *FactContext;

// Where each field's value lay in the data file (from its first byte after
// the blanks that may stand before it, or right after the delimiter for
// the three texts, up to its last byte), and the offset of the ":" that
// opened each record, as noted in the last reading with a fact sink set;
// -1 for a record or field that was not read.
SpanType FieldSpan(RecordKindType Record, int Index, FieldType Field);
long long RecordStart(RecordKindType Record, int Index);
// The value, or the part of one (an IPEI's EMC or PSN), read last.
SpanType LastValueSpan();

// ---------------------------------------------------------------- console and run end

// Prints one line (printf format) ending in CR LF: the banner, the usage
// text and the version line; every other line goes through Report.
void Message(const char *Format, ...) PRINTF_LIKE(1, 2);
// Prints " *** Conversion failed" and, when Count, the error count; ends the run.
[[noreturn]] void FailRun(Boolean Count, int Status);
// Every end of the process goes through here.
[[noreturn]] void EndRun(int Status);
// Ends the run after clearing the state of File and closing it (when there
// is a file: input from memory has none).
[[noreturn]] void CloseAndEndRun(std::FILE *File, int Status);

// A program that runs the converter's readers for its own ends sets these:
// MessageHook takes every line in place of standard output (without the
// CR LF), and EndRunHook is called where the run would end; it must not
// return (it throws, say). Both are null in the converter itself.
extern void (*MessageHook)(const char *Line);
extern void (*EndRunHook)(int Status);

// Sets every piece of a run's state back to where a fresh process starts,
// so that one process can run the readers many times: the database and the
// user record, Errors and ch, the reader (no input, the lead-in next, no
// noted places), the file names; the conversion table maps every byte to
// itself again unless KeepConvTable. The hooks and the fact sink stay as
// they are.
void ResetRun(Boolean KeepConvTable);

// ---------------------------------------------------------------- conversion table

void LoadConvTable();
// The same from a stream open on the table's contents (read from its current
// position, not closed); null: no table, every byte maps to itself.
void LoadConvTableFrom(std::FILE *IFile);
// What a piece of the table file does: set an entry, scan to no entry, name
// an old value outside the table, or (the first piece after the 256th, for
// a program that looks into the table) not be read at all.
enum ConvPieceType { PieceApplied, PieceNoEntry, PieceOutOfRange, PieceNotRead };
// Scans one piece of the table file as "%d %c %d"; on PieceApplied, the
// entry's index and its new value (the low eight bits of the number), and
// when asked, whether that number lay in 0 to 255.
ConvPieceType ScanConvPiece(const char *Piece, std::uint8_t *OldValue, std::uint8_t *NewValue,
                            Boolean *NewValueInRange = nullptr);
extern void (*ConvPieceHook)(const char *Piece, ConvPieceType Result);

// ---------------------------------------------------------------- data file reader

std::uint8_t ReadCh(std::FILE *ReadFile);
// The offset in the data file of the byte last delivered (where the input
// ended, once it has).
long long InputOffset();
// Makes File the data file and starts reading it from its first byte.
void StartInput(std::FILE *File);
// Makes the Size bytes at Bytes the data file, read as a file's bytes are
// (AFile is null then); they must stay in place while the readers run.
void StartInput(const std::uint8_t *Bytes, std::size_t Size);
// No data file, the lead-in next, and no noted places (see FieldSpan).
void ClearReader();

// The sections of the data file in their fixed order. ParseDataFile reads
// them from where ParseSection and ParseIndex (the IWU card or the user
// slot) stand; the converter starts it once, at the lead-in.
enum ParseSectionType {
  SectionLeadIn,
  SectionExchCode,
  SectionRingMode,
  SectionIwu,
  SectionUsers,
  SectionDone
};
extern ParseSectionType ParseSection;
extern int ParseIndex;
// Reads the data file from the lead-in (or wherever ParseSection stands) to
// the end of the user list, filling the tables and every slot left over. A
// broken record structure ends the run.
void ParseDataFile();
// Where the reading of a record failed and the run would end: moves on to
// the section or record that follows it, for a program that reads on.
void PassBrokenRecord();

// Where RecordHook, if set, is called: a record's ":" has been read and its
// reader is about to start (ParseSection and ParseIndex name it), or a user
// record has been checked and stored in slot ParseIndex.
enum RecordEventType { RecordOpened, UserStored };
extern void (*RecordHook)(RecordEventType Event);
void SkipLeadIn();
Boolean ReadExchCode(std::uint8_t *ExCode);
void SkipAfterExchCode();
void ReadRingingMode();
void SkipToIwuRecord(int CardNo);
Boolean ReadIwuRecord(IWUDataType *IwuRecord, std::int16_t CardNo);
std::uint8_t CharToNibble(std::uint8_t c);
// True when the user list goes on with a record, false at its ";".
Boolean SkipToUserRecord(int UserNo);
signed char ReadDataRecord(DataRecordType *DataRecord, std::int16_t UserNo);

// ---------------------------------------------------------------- tables and checks

void PackNumber(std::uint8_t *PackedNo, const std::uint8_t *UnpackedNo, int PackDigits);
void UnpackNumber(std::uint8_t *UnpackedNo, const std::uint8_t *PackedNo, int UnpackDigits);
CmpNumberType NumberCmp(const std::uint8_t *AppDBNo, const std::uint8_t *AnalyseNo,
                        int AnalyseDigits);
// The searches below look at the slots before UserNo. When they find
// something, FoundSlot names the slot that decides the result: the lowest
// one that conflicts. It is left alone when they find nothing.
FindNumberType FindNumber(const std::uint8_t *NewUsrNo, int UserNo);
void PackIPEI(std::uint8_t *Packed, std::uint32_t EMC, std::uint32_t PSN);
Boolean FindLID(LIDType LID, int UserNo);
Boolean FindIPEI(const std::uint8_t *Ipei, int UserNo);
extern int FoundSlot;
// What a user (LID, packed IPEI, unpacked local number) conflicts with
// among the slots before UserNo, as StoreUserRecord checks it: the lowest
// slot holding its LID or its IPEI (-1: none); whether its local number
// clashes with the exchange code (ExchCode); and how its local number
// meets the others (FindNumber), with the deciding slot.
struct UserConflictsType {
  int LidSlot, IpeiSlot;
  Boolean ExchCodeClash;
  FindNumberType Number;
  int NumberSlot;
};
void FindUserConflicts(LIDType LID, const std::uint8_t *Ipei, const std::uint8_t *LocalNo,
                       int UserNo, UserConflictsType *Conflicts);
// Checks UserRecord against the users in the slots before UserNo and
// stores it in slot UserNo; FillEmptySlot gives slot UserNo the empty
// pattern. Slots filled in order from 0 after ClearDatabase, as the reader
// fills them, are checked through indexes of the stored users; any other
// order gives the same messages by scanning the earlier slots.
void StoreUserRecord(int UserNo);
void FillEmptySlot(int UserNo);
// Sets the database and the error count back to their state at the start of
// a run: every table zero, as the converter finds them.
void ClearDatabase();
// The EMC and the PSN of an IPEI packed as PackIPEI packs them.
std::uint32_t IpeiEmc(const std::uint8_t *Packed);
std::uint32_t IpeiPsn(const std::uint8_t *Packed);
// An IPEI as a handset's label prints it, "01234 0123456 4", with the
// check character computed; Label takes IpeiLabelSize bytes, the last a 0.
void IpeiLabel(char *Label, std::uint32_t EMC, std::uint32_t PSN);
// The check character of an IPEI, as printed on a handset's label: the
// twelve digits of EMC (5) and PSN (7), weighted 1 to 12 from the left,
// summed modulo 11, with 10 written "*".
char IpeiCheckChar(std::uint32_t EMC, std::uint32_t PSN);

// ---------------------------------------------------------------- image writer

std::uint8_t FlashChecksum(std::uint32_t StartAddr, std::uint16_t DataSize,
                           const std::uint8_t *Data);
void WriteFlashImage();
// The image that WriteFlashImage would write, laid into Image.
void BuildFlashImage(std::uint8_t (&Image)[FlashImageSize]);

#endif
