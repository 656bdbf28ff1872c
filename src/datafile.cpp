// The data file reader: the character source, the framing between records
// and the readers of the exchange code, the ringing mode, the IWU parameter
// records and the user records.
//
// The file is read strictly forwards, one byte per ReadCh; the one shared
// piece of parse state is the current character ch. A reader leaves in ch
// the last character it consumed, and the driver goes on from there. The
// plain reading takes a field that stands in its plainest form at once
// (see "fields at once"), leaving ch and the position as they would be.
#include "appdbvem.h"

#include <algorithm>
#include <cstring>

ExchCodeType ExchCode;
PackedExchCodeType PackedCode;
std::uint8_t RingMode;
IWUDataType IWUData[IwuCardCount];
DataRecordType UserRecord;

std::uint8_t IWUDataType::*const IwuMember[IwuMemberCount] = {
    &IWUDataType::RingFreq,  &IWUDataType::RCMode,    &IWUDataType::RCTimgLB,
    &IWUDataType::RCTimgEP,  &IWUDataType::DialMode,  &IWUDataType::DTMFTimg,
    &IWUDataType::PulsTimg,  &IWUDataType::PauseTime, &IWUDataType::DTFilter,
    &IWUDataType::Suppressor};
const char *const IwuMemberName[IwuMemberCount] = {"RingFreq", "RCMode",    "RCTimgLB", "RCTimgEP",
                                                   "DialMode", "DTMFTimg",  "PulsTimg", "PauseTime",
                                                   "DTFilter", "Suppressor"};

#define next() (ch = NextCh())

static Boolean IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
static Boolean IsHexDigit(std::uint8_t c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }
static std::uint8_t UpperCase(std::uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 0x20) : c;
}

// The data file's bytes pass through one static buffer, filled a block at a
// time from a regular file, with what has arrived from a pipe, or from
// bytes in memory that a program hands over; a 0x00 sentinel stands behind the
// last byte read, and a 0x00 of the file is told from it by its place. The input rule: carriage
// returns vanish, 0x1A ends the input, and running out of input ends the run, since no data file
// may end while a character is still needed. NextCh is the fast path that the readers use: one test
// passes every byte above 0x1A, which is nearly every byte of a data file;
// the rest, line feeds and the sentinel included, take RareCh.
enum { InputBlock = 1 << 16, LookAhead = 16 };
// Behind the sentinel, room for a look ahead of a field (see TakeIpei).
static std::uint8_t InputBuffer[InputBlock + LookAhead];
static const std::uint8_t *InputNext = InputBuffer; // the next byte to deliver
static const std::uint8_t *InputEnd = InputBuffer;  // the sentinel's place
static long long BlockStart;                        // the buffer's offset in the file
// Input from memory (no stream): the bytes not yet taken into the buffer.
static const std::uint8_t *MemoryNext;
static std::size_t MemoryLeft;

// A block of input from memory, as ReadSome gives one from a file.
static std::size_t TakeMemory(std::FILE * /*File*/, void *Buffer, std::size_t Size) {
  const std::size_t Got = MemoryLeft < Size ? MemoryLeft : Size;
  if (Got > 0)
    std::memcpy(Buffer, MemoryNext, Got);
  MemoryNext += Got;
  MemoryLeft -= Got;
  return Got;
}

// Where the blocks come from: the stream, or memory.
static std::size_t (*ReadBlock)(std::FILE *File, void *Buffer, std::size_t Size) = ReadSome;

[[noreturn]] static void InputEnded(std::FILE *ReadFile) {
  Report(MsgInputEnded);
  Report(MsgFailed);
  CloseAndEndRun(ReadFile, 2);
}

long long InputOffset() { return BlockStart + (InputNext - InputBuffer) - 1; }

void StartInput(std::FILE *File) {
  AFile = File;
  ReadBlock = ReadSome;
  InputNext = InputEnd = InputBuffer;
  InputBuffer[0] = 0;
  BlockStart = 0;
}

void StartInput(const std::uint8_t *Bytes, std::size_t Size) {
  StartInput(nullptr);
  ReadBlock = TakeMemory;
  MemoryNext = Bytes;
  MemoryLeft = Size;
}

static std::uint8_t RareCh(std::FILE *ReadFile, std::uint8_t c) {
  for (;;) {
    if (InputNext > InputEnd) { // c was the sentinel: the next block
      const std::size_t Got = ReadBlock(ReadFile, InputBuffer, InputBlock);
      if (Got == 0) // the end of the file, or a read error
        InputEnded(ReadFile);
      BlockStart += InputEnd - InputBuffer;
      InputBuffer[Got] = 0;
      InputNext = InputBuffer;
      InputEnd = InputBuffer + Got;
    } else if (c == 0x1A) {
      InputEnded(ReadFile);
    } else if (c != '\r') {
      return c;
    }
    c = *InputNext++;
    if (c > 0x1A)
      return c;
  }
}

std::uint8_t ReadCh(std::FILE *ReadFile) {
  const std::uint8_t c = *InputNext++;
  return c > 0x1A ? c : RareCh(ReadFile, c);
}

// ReadCh on the data file, inlined into the readers. The stream is named
// only on the rare path, so the common one does not load it.
static inline std::uint8_t NextCh() {
  const std::uint8_t c = *InputNext++;
  return c > 0x1A ? c : RareCh(AFile, c);
}

// Blank skip: the first character that is not a blank starts the value.
static void SkipBlanks() {
  do
    next();
  while (ch == ' ');
}

// Closing search: blanks may stand before the ","; anything else is a format
// error. Always starts with a fresh read.
static Boolean CloseField() {
  for (;;) {
    next();
    if (ch == ',')
      return 1;
    if (ch != ' ')
      return 0;
  }
}

// ---------------------------------------------------------------- framing

// Free text (a title or a label) is passed over up to the next byte that
// may matter: one of the three delimiters, 0x1A, which ends the input, or
// 0x00, which may be the sentinel (and ends the search in any case). Only
// that byte goes through the input rule; a carriage return, which the rule
// removes, would leave free text as it is.
static const char FreeTextStops[] = ",:;\x1A";

static inline std::uint8_t PassFreeText() {
  InputNext += std::strcspn(reinterpret_cast<const char *>(InputNext), FreeTextStops);
  const std::uint8_t c = *InputNext++;
  return c > 0x1A ? c : RareCh(AFile, c);
}

void SkipLeadIn() {
  for (;;) {
    // The title text may be of any length.
    ch = PassFreeText();
    switch (ch) {
    case ':': // the exchange code record opens
      return;
    case ',': // no record may end before the first one opened
    case ';':
      Report(MsgLeadInDelimiter);
      Report(MsgFailed);
      CloseAndEndRun(AFile, 1);
    default: // title text
      break;
    }
  }
}

// Free text up to the next record: a "," in it is counted and reading goes
// on.
static void SkipFreeText(MessageType Comma, int Index) {
  if (ch == ':' || ch == ';')
    return;
  for (;;) {
    ch = PassFreeText();
    switch (ch) {
    case ':': // next record
    case ';': // end of the user list
      return;
    case ',': // a field closed outside any record
      Report(Comma, Index);
      break;
    default: // label text
      break;
    }
  }
}

void SkipToIwuRecord(int CardNo) { SkipFreeText(MsgCommaBeforeIwu, CardNo); }

Boolean SkipToUserRecord(int UserNo) {
  SkipFreeText(MsgCommaBeforeUser, UserNo);
  return ch == ':';
}

// Free text after the exchange code or the ringing mode: a "," or ";" ends it
// with a counted error, and the next record is looked for right after it.
static void SkipToNextSetting(MessageType Delimiter) {
  if (ch == ':' || ch == ';')
    return;
  for (;;) {
    ch = PassFreeText();
    switch (ch) {
    case ':': // next record
      return;
    case ',': // a misplaced delimiter ends the skip
    case ';':
      Report(Delimiter);
      return;
    default: // label text
      break;
    }
  }
}

// ---------------------------------------------------------------- where values lie

// A reading with a fact sink notes where each field's value lies, so that
// a fact can name the bytes it is about, and the ":" of each record. The
// readers below come in two builds for that, chosen once per reading: in
// the plain one (Watch false) every note vanishes at compile time, so the
// converter's own reading does no work for them.
static SpanType ValueSpan; // the value, or the part of one, read last
static SpanType ExchCodeSpan, RingModeSpan;
static SpanType IwuSpans[IwuCardCount][IwuFieldCount];
static SpanType UserSpans[MaxUsers][UserFieldCount];
static long long ExchCodeStart, RingModeStart, IwuStart[IwuCardCount], UserStart[MaxUsers];
static SpanType SpareSpan; // takes the notes of a record outside the tables

static void ClearSpans(SpanType *Spans, std::size_t Count) {
  for (std::size_t i = 0; i < Count; ++i)
    Spans[i] = {-1, -1};
}

static void ClearNotes() {
  ValueSpan = ExchCodeSpan = RingModeSpan = {-1, -1};
  ClearSpans(&IwuSpans[0][0], sizeof IwuSpans / sizeof(SpanType));
  ClearSpans(&UserSpans[0][0], sizeof UserSpans / sizeof(SpanType));
  ExchCodeStart = RingModeStart = -1;
  for (long long &Start : IwuStart)
    Start = -1;
  for (long long &Start : UserStart)
    Start = -1;
}

// The table entry of a record's field, or null.
static SpanType *SpanOf(RecordKindType Record, int Index, FieldType Field) {
  switch (Record) {
  case RecordExchCode:
    return Field == FieldExchCode ? &ExchCodeSpan : nullptr;
  case RecordRingMode:
    return Field == FieldRingMode ? &RingModeSpan : nullptr;
  case RecordIwu:
    return Index >= 0 && Index < IwuCardCount && Field >= FieldIwuCardNo && Field < FieldIWU
               ? &IwuSpans[Index][Field - FieldIwuCardNo]
               : nullptr;
  case RecordUser:
    return Index >= 0 && Index < MaxUsers && Field >= FieldIWU && Field < FieldCount
               ? &UserSpans[Index][Field - FieldIWU]
               : nullptr;
  default:
    return nullptr;
  }
}

static long long *StartOf(RecordKindType Record, int Index) {
  switch (Record) {
  case RecordExchCode:
    return &ExchCodeStart;
  case RecordRingMode:
    return &RingModeStart;
  case RecordIwu:
    return Index >= 0 && Index < IwuCardCount ? &IwuStart[Index] : nullptr;
  case RecordUser:
    return Index >= 0 && Index < MaxUsers ? &UserStart[Index] : nullptr;
  default:
    return nullptr;
  }
}

SpanType FieldSpan(RecordKindType Record, int Index, FieldType Field) {
  const SpanType *Span = SpanOf(Record, Index, Field);
  return Span ? *Span : SpanType{-1, -1};
}

long long RecordStart(RecordKindType Record, int Index) {
  const long long *Start = StartOf(Record, Index);
  return Start ? *Start : -1;
}

SpanType LastValueSpan() { return ValueSpan; }

// Where a field's notes go; a record outside the tables (a reader called
// with an index of its own) writes them where no one looks.
static SpanType &NoteOf(RecordKindType Record, int Index, FieldType Field) {
  SpanType *Span = SpanOf(Record, Index, Field);
  return Span ? *Span : SpareSpan;
}

// A value begins with the byte in ch; TakeValue takes that byte into it,
// and KeepValue keeps the value's span as the field's.
template <bool Watch> static inline void BeginValue() {
  if constexpr (Watch)
    ValueSpan.Start = ValueSpan.End = InputOffset();
}
template <bool Watch> static inline void TakeValue() {
  if constexpr (Watch)
    ValueSpan.End = InputOffset() + 1;
}
template <bool Watch>
static inline void KeepValue(RecordKindType Record, int Index, FieldType Field) {
  if constexpr (Watch)
    NoteOf(Record, Index, Field) = ValueSpan;
}
// A value of the one byte in ch.
template <bool Watch>
static inline void ByteValue(RecordKindType Record, int Index, FieldType Field) {
  BeginValue<Watch>();
  TakeValue<Watch>();
  KeepValue<Watch>(Record, Index, Field);
}

// The ":" of the record that ParseSection and ParseIndex name has been read.
template <bool Watch> static inline void NoteOpened() {
  if constexpr (Watch) {
    const RecordKindType Record = ParseSection == SectionExchCode   ? RecordExchCode
                                  : ParseSection == SectionRingMode ? RecordRingMode
                                  : ParseSection == SectionIwu      ? RecordIwu
                                                                    : RecordUser;
    if (long long *Start = StartOf(Record, ParseIndex))
      *Start = InputOffset();
  }
}

// ---------------------------------------------------------------- fields at once

// Nearly every field of a data file stands in its plainest form: no blank
// around the value, every byte valid, the closing "," right behind it. The
// plain reading (Watch false) looks at the bytes ahead for that form first.
// When it finds it, it takes the field at once and leaves ch (the ",") and
// the input position as reading byte by byte would have; otherwise it takes
// nothing, and the field is read byte by byte from where it starts, with
// all its messages. The bytes that the input rule handles (0x00, which may
// be the sentinel, a carriage return, 0x1A) are never part of that form, so
// what is taken lies before the sentinel; a look ahead of sixteen bytes may
// read beyond it, into the room kept behind the buffer.

// The field's "," at p has been taken.
static inline void TakenTo(const std::uint8_t *p) {
  InputNext = p + 1;
  ch = ',';
}

// Most fields are looked at eight bytes at a time, as words read with the
// first byte in the low bits, whatever the host's byte order. A test of
// all eight bytes leaves 0x80 in each byte it finds and 0x00 in the
// others.
static constexpr std::uint64_t EachByte(std::uint8_t b) {
  return std::uint64_t{b} * 0x0101010101010101U;
}

// The bytes that are not zero (no carry passes from byte to byte).
static inline std::uint64_t NonZeroBytes(std::uint64_t Word) {
  return (((Word & EachByte(0x7F)) + EachByte(0x7F)) | Word) & EachByte(0x80);
}
static inline std::uint64_t ZeroBytes(std::uint64_t Word) {
  return ~NonZeroBytes(Word) & EachByte(0x80);
}
// The bytes that are not digits: a digit has 3 in its high half and at most
// 9 in its low half, to which 6 adds no carry.
static inline std::uint64_t NonDigits(std::uint64_t Word) {
  return NonZeroBytes(((Word & EachByte(0xF0)) ^ EachByte('0')) |
                      (((Word & EachByte(0x0F)) + EachByte(6)) & EachByte(0x10)));
}
// The place of the first byte found; Marks is not zero.
static inline int FirstMarked(std::uint64_t Marks) { return __builtin_ctzll(Marks) / 8; }
// The place of the first non-digit among the sixteen bytes of Low and High.
static inline int DigitRun(std::uint64_t Low, std::uint64_t High) {
  const std::uint64_t Marks = NonDigits(Low);
  if (Marks != 0)
    return FirstMarked(Marks);
  const std::uint64_t HighMarks = NonDigits(High);
  return HighMarks != 0 ? 8 + FirstMarked(HighMarks) : 16;
}
// The value of the eight digits of Word, by pairs, fours and the eight.
static inline std::uint32_t EightDigits(std::uint64_t Word) {
  Word = (Word & EachByte(0x0F)) * (10 * 0x100 + 1) >> 8;
  Word = (Word & 0x00FF00FF00FF00FF) * (100 * 0x10000 + 1) >> 16;
  return static_cast<std::uint32_t>((Word & 0x0000FFFF0000FFFF) * (10000 * 0x100000000ULL + 1) >>
                                    32);
}

// "d,d,": the IWU card and the channel.
static Boolean TakeCards(DataRecordType *DataRecord) {
  const std::uint8_t *p = InputNext;
  if (p[0] < '0' || p[0] > '7' || p[1] != ',' || p[2] < '0' || p[2] > '7' || p[3] != ',')
    return 0;
  DataRecord->IWU = static_cast<std::uint8_t>(p[0] - '0');
  DataRecord->Channel = static_cast<std::uint8_t>(p[2] - '0');
  TakenTo(p + 3);
  return 1;
}

// "EEEEE PPPPPPP c,": an IPEI within range (which leaves the first digits
// no other values than the reader allows) and its check character.
static Boolean TakeIpei(DataRecordType *DataRecord) {
  const std::uint8_t *p = InputNext;
  const std::uint64_t Low = LoadLowFirst(p), High = LoadLowFirst(p + 8);
  // Digits but for the blank in byte 5; then five digits, a blank, the
  // check character and the ",".
  if (NonDigits(Low) != 0x80ULL << 40 || (Low >> 40 & 0xFF) != ' ' ||
      (NonDigits(High) & 0x8080808080) != 0 || (High >> 40 & 0xFF) != ' ' || High >> 56 != ',')
    return 0;
  const auto Check = static_cast<std::uint8_t>(High >> 48);
  if (!IsDigit(Check) && Check != '*')
    return 0;
  // Each number made eight digits long with zeros in front.
  const std::uint32_t EMC = EightDigits(Low << 24 | EachByte('0') >> 40);
  const std::uint32_t PSN = EightDigits((Low >> 48 | High << 16) << 8 | '0');
  if (EMC > 65535 || PSN > 0xFFFFF)
    return 0;
  DataRecord->EMC = EMC;
  DataRecord->PSN = PSN;
  DataRecord->IpeiCheck = Check;
  TakenTo(p + 15);
  return 1;
}

// Up to eight digits and ",": an authentication code without blanks,
// packed right-aligned behind fillers.
static Boolean TakeAC(DataRecordType *DataRecord) {
  const std::uint8_t *p = InputNext;
  const std::uint64_t Low = LoadLowFirst(p);
  const int Count = DigitRun(Low, LoadLowFirst(p + 8));
  if (Count > 8 || p[Count] != ',')
    return 0;
  // The low halves of the eight bytes, two to a byte (byte 2j in the top
  // half of byte j, gathered from the low end), the first digit in the top
  // half of the value; then what follows the digits shifted out.
  const std::uint64_t Halves = Low & EachByte(0x0F);
  std::uint64_t Pairs = (Halves << 4 | Halves >> 8) & 0x00FF00FF00FF00FF;
  Pairs = (Pairs | Pairs >> 8) & 0x0000FFFF0000FFFF;
  Pairs = (Pairs | Pairs >> 16) & 0xFFFFFFFF;
  const std::uint64_t Digits = __builtin_bswap32(static_cast<std::uint32_t>(Pairs));
  const std::uint64_t AC = Digits >> (32 - 4 * Count) | ~std::uint64_t{0} << 4 * Count;
  for (std::size_t i = 0; i < sizeof(AC_UPIType); ++i)
    DataRecord->AC[i] = static_cast<std::uint8_t>(AC >> (24 - 8 * i));
  TakenTo(p + Count);
  return 1;
}

// Up to twelve digits and ",": a local number without blanks, its digits'
// values from the first position on, end markers after them.
static Boolean TakeLocalNo(DataRecordType *DataRecord) {
  const std::uint8_t *p = InputNext;
  const std::uint64_t Low = LoadLowFirst(p), High = LoadLowFirst(p + 8);
  const int Count = DigitRun(Low, High);
  if (Count > 12 || p[Count] != ',')
    return 0;
  // The bytes before Count keep their values (no borrow passes up from a
  // digit), the others become end markers.
  const std::uint64_t LowKept =
      Count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << 8 * Count) - 1;
  const std::uint64_t HighKept = Count <= 8 ? 0 : (std::uint64_t{1} << 8 * (Count - 8)) - 1;
  StoreLowFirst(DataRecord->LocalNo,
                ((Low - EachByte('0')) & LowKept) | (EachByte(EndMarker) & ~LowKept), 8);
  StoreLowFirst(DataRecord->LocalNo + 8,
                ((High - EachByte('0')) & HighKept) | (EachByte(EndMarker) & ~HighKept), 4);
  TakenTo(p + Count);
  return 1;
}

// " XX,": an IWU parameter of two hexadecimal digits, after blanks.
static std::uint8_t HexValue(std::uint8_t c) {
  return IsDigit(c)                               ? static_cast<std::uint8_t>(c - '0')
         : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? static_cast<std::uint8_t>((c | 0x20) - 'a' + 10)
                                                  : std::uint8_t{0xFF};
}
static Boolean TakeIwuMember(std::uint8_t *Field) {
  const std::uint8_t *p = InputNext;
  while (*p == ' ')
    ++p;
  const std::uint8_t High = HexValue(p[0]);
  if (High > 0x0F)
    return 0;
  const std::uint8_t Low = HexValue(p[1]);
  if (Low > 0x0F || p[2] != ',')
    return 0;
  *Field = static_cast<std::uint8_t>(High << 4 | Low);
  TakenTo(p + 2);
  return 1;
}

// Text bytes are taken eight at a time while the conversion table keeps
// every byte as it is (checked as each reading starts): a byte is then
// stored as read, and one that the text may not hold has neither of the
// bits 0x20 and 0x40 (0x00 to 0x1F, 0x80 to 0x9F).
static Boolean TextAsRead;

// The test above is TextByteAccepted, a bit at a time.
static constexpr bool TextTestAgrees() {
  for (unsigned c = 0; c < 256; ++c)
    if (((c & 0x60) != 0) != TextByteAccepted(static_cast<std::uint8_t>(c)))
      return false;
  return true;
}
static_assert(TextTestAgrees(), "the word test of text bytes is TextByteAccepted");

static Boolean ConvListKeepsBytes() {
  std::uint64_t Expected = 0x0706050403020100;
  for (int i = 0; i < 256; i += 8, Expected += EachByte(8))
    if (LoadLowFirst(ConvList + i) != Expected)
      return 0;
  return 1;
}

// A text of at most Length bytes (8 or more) and its ",", into Text,
// filled up with blanks: eight bytes at a time while all eight fit, then
// the last eight places of the field, some of them once more. Bytes that
// the field's text does not reach are copied too, and blanked after.
[[gnu::always_inline]] static inline Boolean TakeText(std::uint8_t *Text, int Length) {
  const std::uint8_t *p = InputNext;
  int Count = 0;
  for (;;) {
    const std::uint64_t Word = LoadLowFirst(p + Count);
    // The bytes that end the text or may not stand in it.
    const std::uint64_t Stops = ZeroBytes(Word & EachByte(0x60)) | ZeroBytes(Word ^ EachByte(','));
    const int Kept = Stops != 0 ? FirstMarked(Stops) : 8;
    if (Count + 8 <= Length) {
      std::memcpy(Text + Count, p + Count, sizeof Word);
      Count += Kept;
      if (Kept < 8)
        break;
    } else {
      std::memcpy(Text + Length - 8, p + Length - 8, sizeof Word);
      Count = std::min(Count + Kept, Length);
      break;
    }
  }
  if (p[Count] != ',')
    return 0; // too long, or ended by a byte the text may not hold
  // Blanks from Count on, eight at a time; the last ones laid over the end
  // of the field, with the bytes before them as they are.
  int i = Count;
  for (; i + 8 <= Length; i += 8)
    StoreLowFirst(Text + i, EachByte(' '), 8);
  if (i < Length) {
    const std::uint64_t Before = (std::uint64_t{1} << 8 * (8 - (Length - i))) - 1;
    std::uint8_t *Last = Text + Length - 8;
    StoreLowFirst(Last, (LoadLowFirst(Last) & Before) | (EachByte(' ') & ~Before), 8);
  }
  TakenTo(p + Count);
  return 1;
}

// ---------------------------------------------------------------- exchange code and ringing mode

template <bool Watch> static Boolean ReadExchCodeAs(std::uint8_t *ExCode) {
  SkipBlanks();
  BeginValue<Watch>();
  int i = 0;
  while (ch != ',' && i < 4) {
    if (!IsDigit(ch)) {
      Report(MsgInvalidExchCode);
      return 0;
    }
    ExCode[i++] = static_cast<std::uint8_t>(ch - '0');
    TakeValue<Watch>();
    if (i < 4)
      next();
  }
  KeepValue<Watch>(RecordExchCode, 0, FieldExchCode);
  for (; i < 4; ++i)
    ExCode[i] = EndMarker;
  // Only after a fourth digit may blanks stand before the ",".
  if (ch != ',' && !CloseField()) {
    Report(MsgExchCodeFormat);
    return 0;
  }
  return 1;
}

Boolean ReadExchCode(std::uint8_t *ExCode) {
  return FactSink ? ReadExchCodeAs<true>(ExCode) : ReadExchCodeAs<false>(ExCode);
}

void SkipAfterExchCode() { SkipToNextSetting(MsgExchCodeTrailer); }

template <bool Watch> static void ReadRingingModeAs() {
  SkipBlanks();
  ByteValue<Watch>(RecordRingMode, 0, FieldRingMode);
  if (ch != '0' && ch != '1') {
    Report(MsgInvalidRingMode);
    Report(MsgErrorCount);
    EndRun(1);
  }
  RingMode = static_cast<std::uint8_t>(ch - '0');
  // Whatever trails the digit up to a delimiter, blanks aside, is reported.
  do {
    next();
    if (ch != ',' && ch != ' ')
      Report(MsgRingModeTrailer);
  } while (ch != ',' && ch != ';' && ch != ':');
  SkipToNextSetting(MsgRingModeMissing);
}

void ReadRingingMode() {
  if (FactSink)
    ReadRingingModeAs<true>();
  else
    ReadRingingModeAs<false>();
}

// ---------------------------------------------------------------- IWU parameter records

std::uint8_t CharToNibble(std::uint8_t c) {
  return static_cast<std::uint8_t>((c <= '9' ? c - 0x30 : c - 0x37) & 0x0F);
}

template <bool Watch> static Boolean ReadIwuRecordAs(IWUDataType *IwuRecord, std::int16_t CardNo) {
  SkipBlanks();
  ByteValue<Watch>(RecordIwu, CardNo, FieldIwuCardNo);
  if (ch - '0' != CardNo) {
    Report(MsgInvalidCardNo, CardNo);
    return 0;
  }
  if (!CloseField()) {
    Report(MsgCardNoFormat, CardNo);
    return 0;
  }
  for (std::size_t m = 0; m < IwuMemberCount; ++m) {
    if constexpr (!Watch)
      if (TakeIwuMember(&(IwuRecord->*IwuMember[m])))
        continue;
    SkipBlanks();
    ch = UpperCase(ch);
    BeginValue<Watch>();
    TakeValue<Watch>();
    if (IsHexDigit(ch)) {
      std::uint8_t &Field = IwuRecord->*IwuMember[m];
      Field = static_cast<std::uint8_t>(CharToNibble(ch) << 4);
      next();
      TakeValue<Watch>();
      ch = UpperCase(ch);
      if (IsHexDigit(ch))
        Field |= CharToNibble(ch);
      else
        Report(MsgInvalidIwuMember, CardNo, static_cast<int>(m));
    } else {
      Report(MsgInvalidIwuMember, CardNo, static_cast<int>(m));
    }
    KeepValue<Watch>(RecordIwu, CardNo, static_cast<FieldType>(FieldRingFreq + m));
    if (!CloseField()) {
      Report(MsgIwuMemberFormat, CardNo, static_cast<int>(m));
      return 0;
    }
  }
  return 1;
}

Boolean ReadIwuRecord(IWUDataType *IwuRecord, std::int16_t CardNo) {
  return FactSink ? ReadIwuRecordAs<true>(IwuRecord, CardNo)
                  : ReadIwuRecordAs<false>(IwuRecord, CardNo);
}

// ---------------------------------------------------------------- user records

// A digit list of at most Max digits; blanks between digits are passed over
// and a foreign character ends the list without being passed over. Returns
// the number of digits stored.
template <bool Watch>
static int ReadDigitList(std::uint8_t *Digits, int Max, MessageType BadChar, int UserNo) {
  SkipBlanks();
  BeginValue<Watch>();
  int Count = 0;
  for (;;) {
    if (IsDigit(ch)) {
      Digits[Count] = static_cast<std::uint8_t>(ch - '0');
      TakeValue<Watch>();
      if (++Count == Max)
        break; // a full list is not read beyond its last digit
    } else if (ch == ',') {
      break;
    } else if (ch != ' ') {
      Report(BadChar, UserNo);
      break;
    }
    next();
  }
  return Count;
}

// A text field of Length bytes, converted through ConvList and filled up
// with blanks. A rejected byte ends the text. Returns false on a format
// error. The plain reading comes here only for a text it could not take at
// once, so the function stays out of the record reader's code. The loop
// reads through a local copy of the input position: with the global one,
// every byte stored into Text would make the compiler fetch it again.
// InputNext and ch are brought up to date before anything else can look at
// them.
template <bool Watch>
[[gnu::noinline]] static Boolean ReadText(std::uint8_t *Text, int Length, MessageType BadChar,
                                          MessageType BadFormat, int UserNo) {
  const std::uint8_t *Next = InputNext;
  std::uint8_t c = 0;
  int Count = 0;
  while (Count < Length) {
    c = *Next++;
    if (c <= 0x1A) {
      InputNext = Next;
      c = RareCh(AFile, c);
      Next = InputNext;
    }
    if constexpr (Watch) {
      // The text begins with its first byte, whatever stands before it.
      const long long At = BlockStart + (Next - InputBuffer) - 1;
      if (Count == 0)
        ValueSpan.Start = ValueSpan.End = At;
      if (c != ',')
        ValueSpan.End = At + 1;
    }
    if (c == ',')
      break;
    const std::uint8_t Stored = ConvList[c];
    Text[Count] = Stored;
    if (!TextByteAccepted(Stored)) {
      InputNext = Next;
      ch = c;
      if constexpr (Watch)
        --ValueSpan.End; // the rejected byte is not part of the text
      Report(BadChar, UserNo);
      break;
    }
    ++Count;
  }
  InputNext = Next;
  ch = c;
  for (; Count < Length; ++Count)
    Text[Count] = ' ';
  if (ch != ',' && !CloseField()) {
    Report(BadFormat, UserNo);
    return 0;
  }
  return 1;
}

// A text field, taken at once when it stands in its plainest form (the
// plain reading only), otherwise read byte by byte.
template <bool Watch>
static inline Boolean ReadTextField(std::uint8_t *Text, int Length, MessageType BadChar,
                                    MessageType BadFormat, int UserNo) {
  if constexpr (!Watch)
    if (TextAsRead && Length >= 8 && TakeText(Text, Length))
      return 1;
  return ReadText<Watch>(Text, Length, BadChar, BadFormat, UserNo);
}

// One number of the IPEI, Count digits from the one in ch on; the first may
// go from 0 to FirstHigh, the others from 0 to 9. An invalid digit is
// reported and adds nothing. The value is the sum of the valid digits at
// their places, and an invalid first digit leaves the value held before in
// place, with the valid digits added to it.
template <bool Watch>
static void ReadIpeiNumber(std::uint32_t *Value, int Count, std::uint8_t FirstHigh,
                           MessageType BadDigit, int UserNo) {
  Boolean FirstValid = ch >= '0' && ch <= FirstHigh;
  std::uint32_t Sum = 0;
  BeginValue<Watch>();
  for (int Position = 0;;) {
    const std::uint8_t High = Position == 0 ? FirstHigh : '9';
    std::uint32_t Digit = 0;
    TakeValue<Watch>();
    if (ch >= '0' && ch <= High)
      Digit = static_cast<std::uint32_t>(ch - '0');
    else
      Report(BadDigit, UserNo);
    Sum = Sum * 10 + Digit;
    if (++Position == Count)
      break;
    next();
  }
  *Value = FirstValid ? Sum : *Value + Sum;
}

template <bool Watch> static Boolean ReadIpei(DataRecordType *DataRecord, int UserNo) {
  if constexpr (!Watch)
    if (TakeIpei(DataRecord))
      return 1;
  SkipBlanks();
  const long long IpeiStart = Watch ? InputOffset() : 0;
  ReadIpeiNumber<Watch>(&DataRecord->EMC, 5, '6', MsgInvalidEmcDigit, UserNo);
  if (DataRecord->EMC > 65535)
    Report(MsgEmcRange, UserNo);
  next();
  if (ch != ' ')
    Report(MsgEmcPsnSpace, UserNo);
  next();
  ReadIpeiNumber<Watch>(&DataRecord->PSN, 7, '1', MsgInvalidPsnDigit, UserNo);
  if (DataRecord->PSN > 0xFFFFF)
    Report(MsgPsnRange, UserNo);
  next();
  if (ch != ' ')
    Report(MsgPsnCheckSpace, UserNo);
  next();
  if constexpr (Watch) {
    // The IPEI ends with its check character, when one stands there.
    ValueSpan = {IpeiStart, ch == ',' ? InputOffset() : InputOffset() + 1};
    KeepValue<Watch>(RecordUser, UserNo, FieldIPEI);
  }
  // The check character is tested for its form only and not stored.
  DataRecord->IpeiCheck = ch;
  if (!IsDigit(ch) && ch != '*')
    Report(MsgInvalidCheckDigit, UserNo);
  if (ch != ',' && !CloseField()) {
    Report(MsgIpeiFormat, UserNo);
    return 0;
  }
  return 1;
}

// IWU or channel: one digit 0 to 7; an invalid one keeps the value held before.
template <bool Watch>
static Boolean ReadCardDigit(std::uint8_t *Value, FieldType Field, MessageType BadDigit,
                             MessageType BadFormat, int UserNo) {
  ByteValue<Watch>(RecordUser, UserNo, Field);
  if (ch >= '0' && ch <= '7')
    *Value = static_cast<std::uint8_t>(ch - '0');
  else
    Report(BadDigit, UserNo);
  if (!CloseField()) {
    Report(BadFormat, UserNo);
    return 0;
  }
  return 1;
}

template <bool Watch>
static signed char ReadDataRecordAs(DataRecordType *DataRecord, std::int16_t UserNo) {
  if (Watch || !TakeCards(DataRecord)) {
    SkipBlanks();
    if (ch == '-')
      return RecordEmpty;
    if (!ReadCardDigit<Watch>(&DataRecord->IWU, FieldIWU, MsgInvalidIwu, MsgIwuFormat, UserNo))
      return RecordFormatError;
    SkipBlanks();
    if (!ReadCardDigit<Watch>(&DataRecord->Channel, FieldChannel, MsgInvalidChannel,
                              MsgChannelFormat, UserNo))
      return RecordFormatError;
  }
  if (!ReadIpei<Watch>(DataRecord, UserNo))
    return RecordFormatError;

  // Authentication code: right-aligned in eight positions behind fillers,
  // packed as a digit list.
  if (Watch || !TakeAC(DataRecord)) {
    std::uint8_t ReadAC[8];
    const int Count = ReadDigitList<Watch>(ReadAC, 8, MsgInvalidAc, UserNo);
    KeepValue<Watch>(RecordUser, UserNo, FieldAC);
    PackDigitList(DataRecord->AC, ReadAC, Count, 8, FillersThenDigits);
    if (ch != ',' && !CloseField()) {
      Report(MsgAcFormat, UserNo);
      return RecordFormatError;
    }
  }

  const Boolean NameRead = ReadTextField<Watch>(DataRecord->Name, sizeof(NameType),
                                                MsgInvalidNameChar, MsgNameFormat, UserNo);
  KeepValue<Watch>(RecordUser, UserNo, FieldName);
  if (!NameRead)
    return RecordFormatError;

  if (Watch || !TakeLocalNo(DataRecord)) {
    // End markers stand behind the digits, which ReadDigitList stores from
    // the first position on.
    std::memset(DataRecord->LocalNo, EndMarker, sizeof(LocalNoType));
    (void)ReadDigitList<Watch>(DataRecord->LocalNo, 12, MsgInvalidLocalNo, UserNo);
    KeepValue<Watch>(RecordUser, UserNo, FieldLocalNo);
    if (ch != ',' && !CloseField()) {
      Report(MsgLocalNoFormat, UserNo);
      return RecordFormatError;
    }
  }

  const Boolean StbTxtRead = ReadTextField<Watch>(DataRecord->StbTxt, sizeof(StbTxtType),
                                                  MsgInvalidStbTxtChar, MsgStbTxtFormat, UserNo);
  KeepValue<Watch>(RecordUser, UserNo, FieldStbTxt);
  if (!StbTxtRead)
    return RecordFormatError;
  const Boolean PresTxtRead = ReadTextField<Watch>(DataRecord->PresTxt, sizeof(PresTxtType),
                                                   MsgInvalidPresTxtChar, MsgPresTxtFormat, UserNo);
  KeepValue<Watch>(RecordUser, UserNo, FieldPresTxt);
  if (!PresTxtRead)
    return RecordFormatError;
  return RecordRead;
}

signed char ReadDataRecord(DataRecordType *DataRecord, std::int16_t UserNo) {
  return FactSink ? ReadDataRecordAs<true>(DataRecord, UserNo)
                  : ReadDataRecordAs<false>(DataRecord, UserNo);
}

// ---------------------------------------------------------------- the sections in order

ParseSectionType ParseSection;
int ParseIndex;
void (*RecordHook)(RecordEventType Event);
static Boolean IwuMissing; // the run ended at a ";" where an IWU record was due

static void NoteRecord(RecordEventType Event) {
  if (RecordHook)
    RecordHook(Event);
}

// A record's ":" has been read and its reader is about to start.
template <bool Watch> static void OpenRecord() {
  NoteOpened<Watch>();
  NoteRecord(RecordOpened);
}

template <bool Watch> [[gnu::noinline]] static void ParseSections() {
  for (;;) {
    switch (ParseSection) {
    case SectionLeadIn:
      SkipLeadIn();
      ParseSection = SectionExchCode;
      break;
    case SectionExchCode:
      OpenRecord<Watch>();
      if (!ReadExchCodeAs<Watch>(ExchCode))
        FailRun(1, 1);
      PackNumber(PackedCode, ExchCode, 4);
      ParseSection = SectionRingMode;
      break;
    case SectionRingMode:
      SkipAfterExchCode();
      OpenRecord<Watch>();
      ReadRingingModeAs<Watch>();
      ParseSection = SectionIwu;
      ParseIndex = 0;
      break;
    case SectionIwu:
      SkipToIwuRecord(ParseIndex);
      IwuMissing = ch == ';';
      if (IwuMissing) {
        Report(MsgIwuMissing, ParseIndex);
        Report(MsgErrorCount);
        EndRun(1);
      }
      OpenRecord<Watch>();
      if (!ReadIwuRecordAs<Watch>(&IWUData[ParseIndex], static_cast<std::int16_t>(ParseIndex)))
        FailRun(1, 1);
      if (++ParseIndex == IwuCardCount) {
        ParseSection = SectionUsers;
        ParseIndex = 0;
      }
      break;
    case SectionUsers:
      // After the 64th user nothing more is read, not even a ";".
      if (ParseIndex == MaxUsers || !SkipToUserRecord(ParseIndex)) {
        for (; ParseIndex < MaxUsers; ++ParseIndex)
          FillEmptySlot(ParseIndex);
        ParseSection = SectionDone;
        break;
      }
      OpenRecord<Watch>();
      switch (ReadDataRecordAs<Watch>(&UserRecord, static_cast<std::int16_t>(ParseIndex))) {
      case RecordRead:
        StoreUserRecord(ParseIndex);
        NoteRecord(UserStored);
        break;
      case RecordEmpty:
        FillEmptySlot(ParseIndex);
        break;
      default:
        FailRun(1, 1);
      }
      ++ParseIndex;
      break;
    case SectionDone:
      return;
    }
  }
}

void ParseDataFile() {
  if (!FactSink) {
    TextAsRead = ConvListKeepsBytes();
    ParseSections<false>();
    return;
  }
  // A new reading forgets the places of the last one.
  if (ParseSection == SectionLeadIn)
    ClearNotes();
  ParseSections<true>();
}

void ClearReader() {
  StartInput(nullptr, 0); // no input: a read finds its end
  ParseSection = SectionLeadIn;
  ParseIndex = 0;
  IwuMissing = 0;
  ClearNotes();
}

void PassBrokenRecord() {
  switch (ParseSection) {
  case SectionExchCode:
    ParseSection = SectionRingMode;
    break;
  case SectionRingMode:
    ParseSection = SectionIwu;
    ParseIndex = 0;
    break;
  case SectionIwu:
    // A ";" where an IWU record is due ends the file's records.
    if (IwuMissing || ++ParseIndex == IwuCardCount) {
      ParseSection = SectionUsers;
      ParseIndex = 0;
    }
    break;
  case SectionUsers:
    FillEmptySlot(ParseIndex++);
    break;
  default: // the lead-in goes on to the first record
    break;
  }
}
