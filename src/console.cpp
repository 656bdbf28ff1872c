// Console reporting and the end of a run, shared by the driver, the readers,
// the tables and the image writer: the table of every message, the one
// function that prints them, and the facts a program may ask for besides.
#include "appdbvem.h"

#include <cstring>

#include <cstdarg>
#include <cstdlib>

// The stream the data file is read from, set by StartInput and null for input from memory; RareCh
// passes it on to InputEnded, which closes it through CloseAndEndRun.
std::FILE *AFile;
// Counts only value and structure errors, raised in Emit; the "error-count" notice prints it
// through ArgsCount, and its "%lld" matches this long long.
long long Errors;
// The current character that every data file reader leaves behind and the next one starts from;
// ScanConvPiece also writes the unused middle item of a table line into it.
std::uint8_t ch;

// When set, each printed line goes to it instead of standard output, without the CR LF.
void (*MessageHook)(const char *Line);
// Called with the exit status before the process exits, while the file CloseAndEndRun gets is
// still open.
void (*EndRunHook)(int Status);
// Gets one fact for each table message that Emit prints; a set sink also makes the readers note
// where values lie.
void (*FactSink)(void *Context, const FactType *Fact);
// Passed back to FactSink unchanged as its first argument.
void *FactContext;

// ---------------------------------------------------------------- the messages

const MessageInfoType MessageTable[MessageCount] = {
    // Notices.
    {"conversion-table-missing", " *** appdbvem.ini not found - defaults used", Notice, RecordNone,
     FieldNone, ArgsNone, PlaceNone},
    {"input-name", " *** Input data file name: %s", Notice, RecordNone, FieldNone, ArgsPath,
     PlaceNone},
    // A name longer than any path: the argument, and the extension it would get.
    {"unopenable-input-name", " *** Input data file name: %s%s", Notice, RecordNone, FieldNone,
     ArgsPathSuffix, PlaceNone},
    {"output-name", " *** Output VEM file name: %s", Notice, RecordNone, FieldNone, ArgsPath,
     PlaceNone},
    {"conversion-completed", " *** Conversion completed", Notice, RecordNone, FieldNone, ArgsNone,
     PlaceNone},
    {"conversion-failed", " *** Conversion failed", Notice, RecordNone, FieldNone, ArgsNone,
     PlaceNone},
    {"error-count", " *** Errors : %lld", Notice, RecordNone, FieldNone, ArgsCount, PlaceNone},
    // Fatal errors.
    {"input-not-found", " *** Error : input file not found", FatalError, RecordNone, FieldNone,
     ArgsNone, PlaceNone},
    {"input-is-output", " *** Error : input and output file are the same", FatalError, RecordNone,
     FieldNone, ArgsNone, PlaceNone},
    {"output-not-created", " *** Error creating output file", FatalError, RecordNone, FieldNone,
     ArgsNone, PlaceNone},
    {"output-not-written", " *** Error writing output file", FatalError, RecordNone, FieldNone,
     ArgsNone, PlaceNone},
    {"output-not-closed", " *** Error closing output file", FatalError, RecordNone, FieldNone,
     ArgsNone, PlaceNone},
    {"input-ended", " *** Error reading input file", FatalError, RecordNone, FieldNone, ArgsNone,
     PlaceEnd},
    {"delimiter-before-first-record", " *** Error : Invalid file format", FatalError, RecordNone,
     FieldNone, ArgsNone, PlaceByte},
    // Structure errors.
    {"invalid-exchange-code", " *** Error : Invalid exchange code", StructureError, RecordExchCode,
     FieldExchCode, ArgsNone, PlaceByte},
    {"exchange-code-format", " *** Error : Exchange code - invalid file format", StructureError,
     RecordExchCode, FieldExchCode, ArgsNone, PlaceByte},
    {"invalid-ringing-mode", " *** Conversion failed - invalid ringing mode", StructureError,
     RecordRingMode, FieldRingMode, ArgsNone, PlaceByte},
    {"iwu-record-missing", " *** Conversion failed - mandatory IWU data is missing", StructureError,
     RecordIwu, FieldNone, ArgsNone, PlaceByte},
    {"invalid-iwu-card-no", " *** Error IWU %d : Invalid IWU card no", StructureError, RecordIwu,
     FieldIwuCardNo, ArgsIndex, PlaceByte},
    {"iwu-card-no-format", " *** Error IWU %d : Invalid file format (IWU card no)", StructureError,
     RecordIwu, FieldIwuCardNo, ArgsIndex, PlaceByte},
    {"iwu-parameter-format", " *** Error IWU %d : Invalid file format (%s)", StructureError,
     RecordIwu, FieldRingFreq, ArgsMember, PlaceByte},
    {"iwu-format", " *** Error user %d : Invalid file format (IWU)", StructureError, RecordUser,
     FieldIWU, ArgsIndex, PlaceByte},
    {"channel-format", " *** Error user %d : Invalid file format (CH)", StructureError, RecordUser,
     FieldChannel, ArgsIndex, PlaceByte},
    {"ipei-format", " *** Error user %d : Invalid file format (IPEI)", StructureError, RecordUser,
     FieldIPEI, ArgsIndex, PlaceByte},
    {"ac-format", " *** Error user %d : Invalid file format (Check length of AC)", StructureError,
     RecordUser, FieldAC, ArgsIndex, PlaceByte},
    {"name-format", " *** Error user %d : Invalid file format (Check length of Name)",
     StructureError, RecordUser, FieldName, ArgsIndex, PlaceByte},
    {"local-number-format", " *** Error user %d : Invalid file format (Check length of LocalNo)",
     StructureError, RecordUser, FieldLocalNo, ArgsIndex, PlaceByte},
    {"stand-by-text-format", " *** Error user %d : Invalid file format (Check length of StbTxt)",
     StructureError, RecordUser, FieldStbTxt, ArgsIndex, PlaceByte},
    {"presentation-text-format",
     " *** Error user %d : Invalid file format (Check length of PresTxt)", StructureError,
     RecordUser, FieldPresTxt, ArgsIndex, PlaceByte},
    // Value errors.
    {"delimiter-after-exchange-code",
     " *** Error in input file - exchange code is missing or file format is wrong", ValueError,
     RecordExchCode, FieldNone, ArgsNone, PlaceByte},
    {"ringing-mode-format", " *** Error : Ringing mode - invalid file format", ValueError,
     RecordRingMode, FieldRingMode, ArgsNone, PlaceByte},
    {"delimiter-after-ringing-mode",
     " *** Error in input file - Ringing mode is missing or file format is wrong", ValueError,
     RecordRingMode, FieldNone, ArgsNone, PlaceByte},
    {"comma-before-iwu-record", " *** Error IWU %d : Invalid file format", ValueError, RecordIwu,
     FieldNone, ArgsIndex, PlaceByte},
    {"comma-before-user-record", " *** Error user %d : Invalid file format", ValueError, RecordUser,
     FieldNone, ArgsIndex, PlaceByte},
    {"invalid-iwu-parameter", " *** Error IWU %d : Invalid %s", ValueError, RecordIwu,
     FieldRingFreq, ArgsMember, PlaceByte},
    {"invalid-iwu", " *** Error user %d : Invalid IWU", ValueError, RecordUser, FieldIWU, ArgsIndex,
     PlaceByte},
    {"invalid-channel", " *** Error user %d : Invalid channel", ValueError, RecordUser,
     FieldChannel, ArgsIndex, PlaceByte},
    {"invalid-emc-digit", " *** Error user %d : Invalid IPEI (EMC)", ValueError, RecordUser,
     FieldIPEI, ArgsIndex, PlaceByte},
    {"invalid-emc-range", " *** Error user %d : Invalid IPEI - EMC out of range", ValueError,
     RecordUser, FieldIPEI, ArgsIndex, PlaceValue},
    {"missing-space-after-emc",
     " *** Error user %d : Invalid IPEI - space between EMC and PSN is missing", ValueError,
     RecordUser, FieldIPEI, ArgsIndex, PlaceByte},
    {"invalid-psn-digit", " *** Error user %d : Invalid IPEI (PSN)", ValueError, RecordUser,
     FieldIPEI, ArgsIndex, PlaceByte},
    {"invalid-psn-range", " *** Error user %d : Invalid IPEI - PSN out of range", ValueError,
     RecordUser, FieldIPEI, ArgsIndex, PlaceValue},
    {"missing-space-after-psn", " *** Error user %d : Invalid IPEI - space is missing", ValueError,
     RecordUser, FieldIPEI, ArgsIndex, PlaceByte},
    {"invalid-check-digit", " *** Error user %d : Invalid or missing check digit in IPEI",
     ValueError, RecordUser, FieldIPEI, ArgsIndex, PlaceByte},
    {"invalid-ac", " *** Error user %d : Invalid AC", ValueError, RecordUser, FieldAC, ArgsIndex,
     PlaceByte},
    {"invalid-character-name", " *** Error user %d : Invalid character in name", ValueError,
     RecordUser, FieldName, ArgsIndex, PlaceByte},
    {"invalid-local-number", " *** Error user %d : Invalid local number", ValueError, RecordUser,
     FieldLocalNo, ArgsIndex, PlaceByte},
    {"invalid-character-stand-by-text", " *** Error user %d : Invalid character in StandByText",
     ValueError, RecordUser, FieldStbTxt, ArgsIndex, PlaceByte},
    {"invalid-character-presentation-text",
     " *** Error user %d : Invalid character in PresentationText", ValueError, RecordUser,
     FieldPresTxt, ArgsIndex, PlaceByte},
    {"duplicate-iwu-channel", " *** Error user %d : Duplicate IWU and Channel", ValueError,
     RecordUser, FieldIWU, ArgsIndex, PlaceField},
    {"duplicate-ipei", " *** Error user %d : Duplicate IPEI", ValueError, RecordUser, FieldIPEI,
     ArgsIndex, PlaceField},
    {"local-number-in-exchange-code",
     " *** Error user %d : Local number equal to or part of exchange code", ValueError, RecordUser,
     FieldLocalNo, ArgsIndex, PlaceField},
    {"duplicate-local-number", " *** Error user %d : Duplicate local number", ValueError,
     RecordUser, FieldLocalNo, ArgsIndex, PlaceField},
    {"local-number-prefix", " *** Error user %d : Local number is part of other number", ValueError,
     RecordUser, FieldLocalNo, ArgsIndex, PlaceField},
};

// ---------------------------------------------------------------- printing

// The line last formatted for a hook or a fact sink.
static char Line[8192];

// Every line ends in CR LF, whatever the host's own line end. A hook, where
// one is set, takes the line instead of standard output.
static void PrintLine(const char *Format, va_list Args) {
  // With a hook the line is formatted into Line, cut at 8191 bytes. Emit's fact sink then reads
  // the same text there.
  if (MessageHook) {
    (void)std::vsnprintf(Line, sizeof Line, Format, Args);
    MessageHook(Line);
    return;
  }
  // vprintf uses up Args, which is why PrintValues works on a copy when it needs the text as well.
  std::vprintf(Format, Args);
  std::fputs("\r\n", stdout);
  FlushLines(stdout); // one write for the line on a console
}

// Prints a line that is not in the table: it is neither counted nor told to a fact sink.
void Message(const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  PrintLine(Format, Args);
  va_end(Args);
}

// A line of the table with its values, as Message prints one; a fact sink
// gets it as well. The formats are checked against their Args by the tests,
// as the compiler cannot see them.
static void PrintValues(const char *Format, ...) {
  va_list Args;
  va_start(Args, Format);
  // Without a hook, PrintLine writes to standard output and leaves Line alone, so the sink's text
  // is formatted here. The copy is needed because a va_list can be walked only once, and PrintLine
  // still needs the original.
  if (FactSink && !MessageHook) {
    va_list Copy;
    va_copy(Copy, Args);
    (void)std::vsnprintf(Line, sizeof Line, Format, Copy);
    va_end(Copy);
  }
  PrintLine(Format, Args);
  va_end(Args);
}

// ---------------------------------------------------------------- facts

static const SpanType NoSpan = {-1, -1};

// The value a conflict is about in the record that holds it: an IWU card
// and channel together, or one field.
static SpanType ConflictSpan(RecordKindType Record, int Index, FieldType Field) {
  // Only an IWU conflict spans two fields. If the IWU digit lies at {10,11} and the channel at
  // {12,13}, the span becomes {10,13}, covering "d,d". If either field was never noted, the result
  // is NoSpan.
  if (Field != FieldIWU)
    return FieldSpan(Record, Index, Field);
  const SpanType Iwu = FieldSpan(Record, Index, FieldIWU);
  const SpanType Channel = FieldSpan(Record, Index, FieldChannel);
  return Iwu.Start < 0 || Channel.Start < 0 ? NoSpan : SpanType{Iwu.Start, Channel.End};
}

static void TellSink(MessageType Id, const char *Text, int Index, int Member,
                     RecordKindType OtherRecord, int OtherIndex) {
  const MessageInfoType &Info = MessageTable[Id];
  FactType Fact;
  Fact.Message = Id;
  Fact.Text = Text;
  Fact.Record = Info.Record;
  // The exchange code and ringing mode records occur once, so they get index 0; a message tied to
  // no record gets -1.
  Fact.Index = Info.Record == RecordIwu || Info.Record == RecordUser ? Index
               : Info.Record == RecordNone                           ? -1
                                                                     : 0;
  // ArgsMember messages name FieldRingFreq in the table, and the member number moves that field
  // forward. A member outside the table keeps the table's field, as Emit then prints an empty
  // name.
  Fact.Field = Info.Args == ArgsMember && Member >= 0 && Member < IwuMemberCount
                   ? static_cast<FieldType>(FieldRingFreq + Member)
                   : Info.Field;
  // InputOffset is the offset of the byte last delivered, which is the one in ch, because
  // InputNext already points past it.
  const long long At = InputOffset();
  switch (Info.Place) {
  case PlaceByte:
    // The fact is about the one byte in ch.
    Fact.Span = {At, At + 1};
    break;
  case PlaceEnd:
    // An empty span where the input ran out.
    Fact.Span = {At, At};
    break;
  case PlaceValue:
    // The value the reader noted last, such as a whole EMC or PSN that is out of range.
    Fact.Span = LastValueSpan();
    break;
  case PlaceField:
    Fact.Span = ConflictSpan(Fact.Record, Fact.Index, Fact.Field);
    break;
  default:
    Fact.Span = NoSpan;
    break;
  }
  // Structure and fatal errors are marked as ending the reading; value errors let it go on.
  Fact.Stops = Info.Kind == StructureError || Info.Kind == FatalError;
  Fact.OtherRecord = OtherRecord;
  Fact.OtherIndex = OtherRecord == RecordNone ? -1 : OtherIndex;
  // A user conflict points at the same field in the other user's record. A conflict with the
  // exchange code points at the whole code.
  Fact.OtherSpan = OtherRecord == RecordUser ? ConflictSpan(RecordUser, OtherIndex, Fact.Field)
                   : OtherRecord == RecordExchCode ? FieldSpan(RecordExchCode, 0, FieldExchCode)
                                                   : NoSpan;
  FactSink(FactContext, &Fact);
}

// The one place where the table's messages are counted and printed.
static inline void Emit(MessageType Id, int Index, int Member, const char *Path, const char *Suffix,
                        RecordKindType OtherRecord, int OtherIndex) {
  const MessageInfoType &Info = MessageTable[Id];
  // Notices and fatal errors are not counted, so printing the count does not change it.
  if (Info.Kind == ValueError || Info.Kind == StructureError)
    ++Errors;
  switch (Info.Args) {
  case ArgsIndex:
    PrintValues(Info.Format, Index);
    break;
  case ArgsMember:
    // An out-of-range member prints as an empty name instead of reading past IwuMemberName.
    PrintValues(Info.Format, Index,
                Member >= 0 && Member < IwuMemberCount ? IwuMemberName[Member] : "");
    break;
  case ArgsPath:
    PrintValues(Info.Format, Path);
    break;
  case ArgsPathSuffix:
    PrintValues(Info.Format, Path, Suffix);
    break;
  case ArgsCount:
    // The "error-count" notice is itself not counted, so the value printed is the total so far.
    PrintValues(Info.Format, Errors);
    break;
  default: // the format holds no conversion
    PrintValues(Info.Format);
    break;
  }
  // Line now holds this message's text: either PrintLine filled it for the hook, or PrintValues
  // filled it from its copy.
  if (FactSink)
    TellSink(Id, Line, Index, Member, OtherRecord, OtherIndex);
}

// Strips the " *** " lead and any prefix up to " : ". For example, " *** Error IWU 2 : Invalid
// RingFreq" gives "Invalid RingFreq". When there is no " : " and the body starts with "Error" or
// "Conversion failed", the text after " - " is kept: " *** Conversion failed - invalid ringing
// mode" gives "invalid ringing mode". Anything else, such as "Conversion completed", comes back
// without the lead.
const char *MessageDetail(const char *Text) {
  // A text without the lead is searched from its start.
  const char *Body = std::strncmp(Text, " *** ", 5) == 0 ? Text + 5 : Text;
  if (const char *Colon = std::strstr(Body, " : "))
    return Colon + 3;
  const Boolean Failure =
      std::strncmp(Body, "Error", 5) == 0 || std::strncmp(Body, "Conversion failed", 17) == 0;
  const char *Dash = Failure ? std::strstr(Body, " - ") : nullptr;
  return Dash ? Dash + 3 : Body;
}

// Used for messages without values; the index -1 gives facts no record index.
void Report(MessageType Message) { Emit(Message, -1, -1, "", "", RecordNone, -1); }

void Report(MessageType Message, int Index) { Emit(Message, Index, -1, "", "", RecordNone, -1); }

// Member is the IWU parameter's place in IwuMember, used by ArgsMember messages.
void Report(MessageType Message, int Index, int Member) {
  Emit(Message, Index, Member, "", "", RecordNone, -1);
}

// Used for conflicts: OtherRecord and OtherIndex name the record the value clashes with, and are
// given to the fact sink only.
void Report(MessageType Message, int UserNo, RecordKindType OtherRecord, int OtherIndex) {
  Emit(Message, UserNo, -1, "", "", OtherRecord, OtherIndex);
}

// Used for file name notices: Suffix is printed only by formats of the ArgsPathSuffix kind.
void Report(MessageType Message, const char *Path, const char *Suffix) {
  Emit(Message, -1, -1, Path, Suffix, RecordNone, -1);
}

// ---------------------------------------------------------------- the end of a run

void EndRun(int Status) {
  // The hook runs first, so its owner sees the status of every run that ends here.
  if (EndRunHook)
    EndRunHook(Status);
  std::exit(Status);
}

void CloseAndEndRun(std::FILE *File, int Status) {
  if (EndRunHook) // the hook's owner may still read the file
    EndRunHook(Status);
  // Input from memory has no stream, so there is nothing to close.
  if (File) {
    // The stream's error and end flags are cleared before it is closed.
    std::clearerr(File);
    std::fclose(File);
  }
  std::exit(Status);
}

// Prints "Conversion failed", then the error count only when Count is true, and exits with Status.
void FailRun(Boolean Count, int Status) {
  Report(MsgFailed);
  if (Count)
    Report(MsgErrorCount);
  EndRun(Status);
}
