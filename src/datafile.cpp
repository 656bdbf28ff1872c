// The data file reader: the character source, the framing between records
// and the readers of the exchange code, the ringing mode, the IWU parameter
// records and the user records.
//
// The file is read strictly forwards, one byte per ReadCh; the one shared
// piece of parse state is the current character ch. A reader leaves in ch
// the last character it consumed, and the driver goes on from there.
#include "appdbvem.h"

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
// time from a regular file and with what has arrived from a pipe; a 0x00 sentinel stands behind the
// last byte read, and a 0x00 of the file is told from it by its place. The input rule: carriage
// returns vanish, 0x1A ends the input, and running out of input ends the run, since no data file
// may end while a character is still needed. NextCh is the fast path that the readers use: one test
// passes every byte above 0x1A, which is nearly every byte of a data file;
// the rest, line feeds and the sentinel included, take RareCh.
static std::uint8_t InputBuffer[(1 << 16) + 1];
static const std::uint8_t *InputNext = InputBuffer; // the next byte to deliver
static const std::uint8_t *InputEnd = InputBuffer;  // the sentinel's place
static long long BlockStart;                        // the buffer's offset in the file

[[noreturn]] static void InputEnded(std::FILE *ReadFile) {
  Message(" *** Error reading input file");
  Message(" *** Conversion failed");
  CloseAndEndRun(ReadFile, 2);
}

long long InputOffset() { return BlockStart + (InputNext - InputBuffer) - 1; }

void StartInput(std::FILE *File) {
  AFile = File;
  InputNext = InputEnd = InputBuffer;
  InputBuffer[0] = 0;
  BlockStart = 0;
}

static std::uint8_t RareCh(std::FILE *ReadFile, std::uint8_t c) {
  for (;;) {
    if (InputNext > InputEnd) { // c was the sentinel: the next block
      const std::size_t Got = ReadSome(ReadFile, InputBuffer, sizeof InputBuffer - 1);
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

void SkipLeadIn() {
  for (;;) {
    // The title text may be of any length: its bytes are passed over with
    // as few tests as possible, and only a byte that may matter (up to ";",
    // which covers ":", ",", the end of the input, 0x1A and carriage
    // returns) is taken through the input rule.
    std::uint8_t c;
    do
      c = *InputNext++;
    while (c > ';');
    ch = c > 0x1A ? c : RareCh(AFile, c);
    switch (ch) {
    case ':': // the exchange code record opens
      return;
    case ',': // no record may end before the first one opened
    case ';':
      Message(" *** Error : Invalid file format");
      Message(" *** Conversion failed");
      CloseAndEndRun(AFile, 1);
    default: // title text
      break;
    }
  }
}

// The bytes that end a stretch of label text: the three delimiters and
// whatever the input rule may have to handle.
struct ByteSetType {
  bool In[256];
};
static constexpr ByteSetType MakeLabelStops() {
  ByteSetType Set{};
  for (int c = 0; c <= 0x1A; ++c)
    Set.In[c] = true;
  Set.In[static_cast<unsigned char>(',')] = true;
  Set.In[static_cast<unsigned char>(':')] = true;
  Set.In[static_cast<unsigned char>(';')] = true;
  return Set;
}
static constexpr ByteSetType LabelStops = MakeLabelStops();

// Free text up to the next record: a "," in it is counted and reading goes
// on. Label text is passed over with one table test a byte.
static void SkipFreeText(const char *Format, int Index) {
  if (ch == ':' || ch == ';')
    return;
  for (;;) {
    std::uint8_t c;
    do
      c = *InputNext++;
    while (!LabelStops.In[c]);
    ch = c > 0x1A ? c : RareCh(AFile, c);
    switch (ch) {
    case ':': // next record
    case ';': // end of the user list
      return;
    case ',': // a field closed outside any record
      CountedError(Format, Index);
      break;
    default: // label text
      break;
    }
  }
}

void SkipToIwuRecord(int CardNo) {
  SkipFreeText(" *** Error IWU %d : Invalid file format", CardNo);
}

Boolean SkipToUserRecord(int UserNo) {
  SkipFreeText(" *** Error user %d : Invalid file format", UserNo);
  return ch == ':';
}

// Free text after the exchange code or the ringing mode: a "," or ";" ends it
// with a counted error, and the next record is looked for right after it.
static void SkipToNextSetting(const char *Text) {
  if (ch == ':' || ch == ';')
    return;
  for (;;) {
    next();
    switch (ch) {
    case ':': // next record
      return;
    case ',': // a misplaced delimiter ends the skip
    case ';':
      CountedError("%s", Text);
      return;
    default: // label text
      break;
    }
  }
}

// ---------------------------------------------------------------- exchange code and ringing mode

Boolean ReadExchCode(std::uint8_t *ExCode) {
  SkipBlanks();
  int i = 0;
  while (ch != ',' && i < 4) {
    if (!IsDigit(ch)) {
      CountedError(" *** Error : Invalid exchange code");
      return 0;
    }
    ExCode[i++] = static_cast<std::uint8_t>(ch - '0');
    if (i < 4)
      next();
  }
  for (; i < 4; ++i)
    ExCode[i] = EndMarker;
  // Only after a fourth digit may blanks stand before the ",".
  if (ch != ',' && !CloseField()) {
    CountedError(" *** Error : Exchange code - invalid file format");
    return 0;
  }
  return 1;
}

void SkipAfterExchCode() {
  SkipToNextSetting(" *** Error in input file - exchange code is missing or file format is wrong");
}

void ReadRingingMode() {
  SkipBlanks();
  if (ch != '0' && ch != '1') {
    ++Errors;
    Message(" *** Conversion failed - invalid ringing mode");
    Message(" *** Errors : %lld", Errors);
    EndRun(1);
  }
  RingMode = static_cast<std::uint8_t>(ch - '0');
  // Whatever trails the digit up to a delimiter, blanks aside, is reported.
  do {
    next();
    if (ch != ',' && ch != ' ')
      CountedError(" *** Error : Ringing mode - invalid file format");
  } while (ch != ',' && ch != ';' && ch != ':');
  SkipToNextSetting(" *** Error in input file - Ringing mode is missing or file format is wrong");
}

// ---------------------------------------------------------------- IWU parameter records

std::uint8_t CharToNibble(std::uint8_t c) {
  return static_cast<std::uint8_t>((c <= '9' ? c - 0x30 : c - 0x37) & 0x0F);
}

Boolean ReadIwuRecord(IWUDataType *IwuRecord, std::int16_t CardNo) {
  SkipBlanks();
  if (ch - '0' != CardNo) {
    CountedError(" *** Error IWU %d : Invalid IWU card no", CardNo);
    return 0;
  }
  if (!CloseField()) {
    CountedError(" *** Error IWU %d : Invalid file format (IWU card no)", CardNo);
    return 0;
  }
  for (int m = 0; m < IwuMemberCount; ++m) {
    SkipBlanks();
    ch = UpperCase(ch);
    if (IsHexDigit(ch)) {
      std::uint8_t &Field = IwuRecord->*IwuMember[m];
      Field = static_cast<std::uint8_t>(CharToNibble(ch) << 4);
      next();
      ch = UpperCase(ch);
      if (IsHexDigit(ch))
        Field |= CharToNibble(ch);
      else
        CountedError(" *** Error IWU %d : Invalid %s", CardNo, IwuMemberName[m]);
    } else {
      CountedError(" *** Error IWU %d : Invalid %s", CardNo, IwuMemberName[m]);
    }
    if (!CloseField()) {
      CountedError(" *** Error IWU %d : Invalid file format (%s)", CardNo, IwuMemberName[m]);
      return 0;
    }
  }
  return 1;
}

// ---------------------------------------------------------------- user records

// A digit list of at most Max digits; blanks between digits are passed over
// and a foreign character ends the list without being passed over. Returns
// the number of digits stored.
static int ReadDigitList(std::uint8_t *Digits, int Max, const char *BadChar, int UserNo) {
  SkipBlanks();
  int Count = 0;
  for (;;) {
    if (IsDigit(ch)) {
      Digits[Count] = static_cast<std::uint8_t>(ch - '0');
      if (++Count == Max)
        break; // a full list is not read beyond its last digit
    } else if (ch == ',') {
      break;
    } else if (ch != ' ') {
      CountedError(BadChar, UserNo);
      break;
    }
    next();
  }
  return Count;
}

// A text field of Length bytes, converted through ConvList and filled up
// with blanks. A rejected byte ends the text. Returns false on a format error.
// Texts are most of a data file's bytes, so this loop reads through a local
// copy of the input position: with the global one, every byte stored into
// Text would make the compiler fetch it again. InputNext and ch are brought
// up to date before anything else can look at them.
static Boolean ReadText(std::uint8_t *Text, int Length, const char *BadChar, const char *BadFormat,
                        int UserNo) {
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
    if (c == ',')
      break;
    const std::uint8_t Stored = ConvList[c];
    Text[Count] = Stored;
    if (Stored < 0x20 || (Stored >= 0x80 && Stored <= 0x9F)) {
      InputNext = Next;
      ch = c;
      CountedError(BadChar, UserNo);
      break;
    }
    ++Count;
  }
  InputNext = Next;
  ch = c;
  for (; Count < Length; ++Count)
    Text[Count] = ' ';
  if (ch != ',' && !CloseField()) {
    CountedError(BadFormat, UserNo);
    return 0;
  }
  return 1;
}

// One number of the IPEI, Count digits from the one in ch on; the first may
// go from 0 to FirstHigh, the others from 0 to 9. An invalid digit is
// reported and adds nothing. The value is the sum of the valid digits at
// their places, and an invalid first digit leaves the value held before in
// place, with the valid digits added to it.
static void ReadIpeiNumber(std::uint32_t *Value, int Count, std::uint8_t FirstHigh,
                           const char *BadDigit, int UserNo) {
  Boolean FirstValid = ch >= '0' && ch <= FirstHigh;
  std::uint32_t Sum = 0;
  for (int Position = 0;;) {
    const std::uint8_t High = Position == 0 ? FirstHigh : '9';
    std::uint32_t Digit = 0;
    if (ch >= '0' && ch <= High)
      Digit = static_cast<std::uint32_t>(ch - '0');
    else
      CountedError(BadDigit, UserNo);
    Sum = Sum * 10 + Digit;
    if (++Position == Count)
      break;
    next();
  }
  *Value = FirstValid ? Sum : *Value + Sum;
}

static Boolean ReadIpei(DataRecordType *DataRecord, int UserNo) {
  static const char BadEmc[] = " *** Error user %d : Invalid IPEI (EMC)";
  static const char BadPsn[] = " *** Error user %d : Invalid IPEI (PSN)";
  SkipBlanks();
  ReadIpeiNumber(&DataRecord->EMC, 5, '6', BadEmc, UserNo);
  if (DataRecord->EMC > 65535)
    CountedError(" *** Error user %d : Invalid IPEI - EMC out of range", UserNo);
  next();
  if (ch != ' ')
    CountedError(" *** Error user %d : Invalid IPEI - space between EMC and PSN is missing",
                 UserNo);
  next();
  ReadIpeiNumber(&DataRecord->PSN, 7, '1', BadPsn, UserNo);
  if (DataRecord->PSN > 0xFFFFF)
    CountedError(" *** Error user %d : Invalid IPEI - PSN out of range", UserNo);
  next();
  if (ch != ' ')
    CountedError(" *** Error user %d : Invalid IPEI - space is missing", UserNo);
  next();
  // The check character is tested for its form only and not stored.
  DataRecord->IpeiCheck = ch;
  if (!IsDigit(ch) && ch != '*')
    CountedError(" *** Error user %d : Invalid or missing check digit in IPEI", UserNo);
  if (ch != ',' && !CloseField()) {
    CountedError(" *** Error user %d : Invalid file format (IPEI)", UserNo);
    return 0;
  }
  return 1;
}

// IWU or channel: one digit 0 to 7; an invalid one keeps the value held before.
static Boolean ReadCardDigit(std::uint8_t *Value, const char *BadDigit, const char *BadFormat,
                             int UserNo) {
  if (ch >= '0' && ch <= '7')
    *Value = static_cast<std::uint8_t>(ch - '0');
  else
    CountedError(BadDigit, UserNo);
  if (!CloseField()) {
    CountedError(BadFormat, UserNo);
    return 0;
  }
  return 1;
}

signed char ReadDataRecord(DataRecordType *DataRecord, std::int16_t UserNo) {
  SkipBlanks();
  if (ch == '-')
    return RecordEmpty;

  if (!ReadCardDigit(&DataRecord->IWU, " *** Error user %d : Invalid IWU",
                     " *** Error user %d : Invalid file format (IWU)", UserNo))
    return RecordFormatError;
  SkipBlanks();
  if (!ReadCardDigit(&DataRecord->Channel, " *** Error user %d : Invalid channel",
                     " *** Error user %d : Invalid file format (CH)", UserNo))
    return RecordFormatError;
  if (!ReadIpei(DataRecord, UserNo))
    return RecordFormatError;

  // Authentication code: right-aligned in eight positions behind fillers.
  std::uint8_t ReadAC[8], ConvAC[8];
  int Count = ReadDigitList(ReadAC, 8, " *** Error user %d : Invalid AC", UserNo);
  for (int i = 0; i < 8; ++i)
    ConvAC[i] = i < 8 - Count ? std::uint8_t{Filler} : ReadAC[i - (8 - Count)];
  PackNumber(DataRecord->AC, ConvAC, 8);
  if (ch != ',' && !CloseField()) {
    CountedError(" *** Error user %d : Invalid file format (Check length of AC)", UserNo);
    return RecordFormatError;
  }

  if (!ReadText(DataRecord->Name, sizeof(NameType),
                " *** Error user %d : Invalid character in name",
                " *** Error user %d : Invalid file format (Check length of Name)", UserNo))
    return RecordFormatError;

  Count =
      ReadDigitList(DataRecord->LocalNo, 12, " *** Error user %d : Invalid local number", UserNo);
  for (; Count < 12; ++Count)
    DataRecord->LocalNo[Count] = EndMarker;
  if (ch != ',' && !CloseField()) {
    CountedError(" *** Error user %d : Invalid file format (Check length of LocalNo)", UserNo);
    return RecordFormatError;
  }

  if (!ReadText(DataRecord->StbTxt, sizeof(StbTxtType),
                " *** Error user %d : Invalid character in StandByText",
                " *** Error user %d : Invalid file format (Check length of StbTxt)", UserNo))
    return RecordFormatError;
  if (!ReadText(DataRecord->PresTxt, sizeof(PresTxtType),
                " *** Error user %d : Invalid character in PresentationText",
                " *** Error user %d : Invalid file format (Check length of PresTxt)", UserNo))
    return RecordFormatError;
  return RecordRead;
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

void ParseDataFile() {
  for (;;) {
    switch (ParseSection) {
    case SectionLeadIn:
      SkipLeadIn();
      ParseSection = SectionExchCode;
      break;
    case SectionExchCode:
      NoteRecord(RecordOpened);
      if (!ReadExchCode(ExchCode))
        FailRun(1, 1);
      PackNumber(PackedCode, ExchCode, 4);
      ParseSection = SectionRingMode;
      break;
    case SectionRingMode:
      SkipAfterExchCode();
      NoteRecord(RecordOpened);
      ReadRingingMode();
      ParseSection = SectionIwu;
      ParseIndex = 0;
      break;
    case SectionIwu:
      SkipToIwuRecord(ParseIndex);
      IwuMissing = ch == ';';
      if (IwuMissing) {
        ++Errors;
        Message(" *** Conversion failed - mandatory IWU data is missing");
        Message(" *** Errors : %lld", Errors);
        EndRun(1);
      }
      NoteRecord(RecordOpened);
      if (!ReadIwuRecord(&IWUData[ParseIndex], static_cast<std::int16_t>(ParseIndex)))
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
      NoteRecord(RecordOpened);
      switch (ReadDataRecord(&UserRecord, static_cast<std::int16_t>(ParseIndex))) {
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
