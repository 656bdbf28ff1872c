// The facts behind the converter's messages: the message table itself, what
// a fact sink receives for each message about the data file (code, span,
// record, field, the other side of a conflict), where the fields of a clean
// file lie, and that the readers give the same lines, image and facts
// whether they read from memory or from a stream, with a sink or without,
// one reading after the other in one process.
#include "appdbvem.h"
#include "core_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- a reading

struct Fact {
  FactType Raw;
  std::string Text; // Raw.Text points into the converter's line buffer
};

struct Reading : CoreRun {
  std::vector<Fact> Facts;
};

void OnFact(void *Context, const FactType *F) {
  static_cast<Reading *>(Context)->Facts.push_back({*F, F->Text});
}

enum SourceType { FromMemory, FromStream };

// Reads Data as the converter does after opening its data file (identity
// conversion table), up to the image it would write.
Reading Read(const std::string &Data, SourceType Source, bool Sink) {
  Reading R;
  ResetRun(0);
  FactSink = Sink ? OnFact : nullptr;
  FactContext = &R;
  std::FILE *File = nullptr;
  if (Source == FromStream) {
    File = std::tmpfile();
    EXPECT_NE(File, nullptr);
    if (!File)
      return R;
    EXPECT_EQ(std::fwrite(Data.data(), 1, Data.size(), File), Data.size());
    std::rewind(File);
    (void)std::setvbuf(File, nullptr, _IONBF, 0);
    StartInput(File);
  } else {
    StartInput(reinterpret_cast<const std::uint8_t *>(Data.data()), Data.size());
  }
  static_cast<CoreRun &>(R) = ConvertStartedInput();
  if (File)
    std::fclose(File); // the run's end leaves it to its owner
  FactSink = nullptr;
  FactContext = nullptr;
  // Every line the reading printed came with its facts, in order.
  if (Sink) {
    EXPECT_EQ(R.Facts.size(), R.Lines.size());
    for (std::size_t i = 0; i < R.Facts.size() && i < R.Lines.size(); ++i)
      EXPECT_EQ(R.Facts[i].Text, R.Lines[i]);
  }
  return R;
}

// ---------------------------------------------------------------- data files

std::string IwuLine(int Card) {
  const std::string k = std::to_string(Card);
  return "IWU " + k + " :" + k + ", 0A, 00, 1F, 28, 01, 3C, 50, 64, 00, 01,\n";
}

// The eight IWU records, record Card replaced by Line.
std::string Iwus(int Card = -1, const std::string &Line = "") {
  std::string Out;
  for (int k = 0; k < IwuCardCount; ++k)
    Out += k == Card ? Line : IwuLine(k);
  return Out;
}

std::string Head(const std::string &Exch = "9", const std::string &Ring = "1") {
  return "Exchange code :" + Exch + ",\nRinging mode :" + Ring + ",\n" + Iwus();
}

std::string Users(const std::vector<std::string> &Records) {
  std::string Out;
  for (std::size_t k = 0; k < Records.size(); ++k)
    Out += "User " + std::to_string(k) + " :" + Records[k] + "\n";
  return Out;
}

// A user record that conflicts with no other User(k).
std::string User(int k) {
  char Text[96];
  std::snprintf(Text, sizeof Text, "%d,%d,00100 %07d 5,,User%d,%d,,,", k / 8, k % 8, 1000 + k, k,
                300 + k);
  return Text;
}

std::string CrLf(const std::string &Text) {
  std::string Out;
  for (char c : Text)
    Out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return Out;
}

// Text with the span a fact is about between "[[" and "]]" and the other
// side of a conflict between "{{" and "}}": the data, and both spans.
struct Marked {
  std::string Data;
  SpanType Span{-1, -1}, Other{-1, -1};
};

Marked Mark(const std::string &Text) {
  Marked M;
  for (std::size_t i = 0; i < Text.size();) {
    const std::string Two = Text.substr(i, 2);
    const auto At = static_cast<long long>(M.Data.size());
    long long *Marker = Two == "[["   ? &M.Span.Start
                        : Two == "]]" ? &M.Span.End
                        : Two == "{{" ? &M.Other.Start
                        : Two == "}}" ? &M.Other.End
                                      : nullptr;
    if (Marker) {
      *Marker = At;
      i += 2;
    } else {
      M.Data += Text[i++];
    }
  }
  return M;
}

const MessageInfoType *Info(const std::string &Code) {
  for (const MessageInfoType &M : MessageTable)
    if (Code == M.Code)
      return &M;
  return nullptr;
}

std::string Show(SpanType S) {
  return "[" + std::to_string(S.Start) + ", " + std::to_string(S.End) + ")";
}

// ---------------------------------------------------------------- the message table

TEST(MessageTable, CodesAndTextsAreUniqueAndFormatsFitTheirValues) {
  std::set<std::string> Codes, Formats;
  for (const MessageInfoType &M : MessageTable) {
    const std::string Code = M.Code, Format = M.Format;
    EXPECT_TRUE(Codes.insert(Code).second) << "code used twice: " << Code;
    EXPECT_TRUE(Formats.insert(Format).second) << "text used twice: " << Format;
    EXPECT_EQ(Code.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << Code;
    EXPECT_TRUE(Code.front() != '-' && Code.back() != '-' && Code.find("--") == std::string::npos)
        << Code;
    EXPECT_EQ(Format.rfind(" *** ", 0), 0u) << Format;

    // The conversions of the format, in order, are the values Report hands it.
    std::string Conversions;
    for (std::size_t i = Format.find('%'); i != std::string::npos; i = Format.find('%', i + 1))
      Conversions += Format.substr(i, Format[i + 1] == 'l' ? 4 : 2);
    const char *Expected[] = {"", "%d", "%d%s", "%s", "%s%s", "%lld"};
    EXPECT_EQ(Conversions, Expected[M.Args]) << Code;

    // A message names its record as the record kind says.
    const char *Named = M.Record == RecordUser  ? " *** Error user %d : "
                        : M.Record == RecordIwu ? " *** Error IWU %d : "
                                                : nullptr;
    if (M.Args == ArgsIndex || M.Args == ArgsMember) {
      ASSERT_NE(Named, nullptr) << Code;
      EXPECT_EQ(Format.rfind(Named, 0), 0u) << Code;
    }
    if (M.Kind == Notice) {
      EXPECT_TRUE(M.Record == RecordNone && M.Place == PlaceNone) << Code;
    }
    if (M.Place == PlaceField) {
      EXPECT_EQ(M.Kind, ValueError) << Code; // conflicts between records
    }
  }
}

// ---------------------------------------------------------------- facts of the messages

struct FactCase {
  std::string Data; // with the spans marked
  const char *Code;
  RecordKindType Record;
  int Index;
  FieldType Field;
  RecordKindType OtherRecord = RecordNone;
  int OtherIndex = -1;
};

void PrintTo(const FactCase &C, std::ostream *Out) { *Out << C.Code; }

const std::string U0 = User(0), U1 = User(1), U2 = User(2), U3 = User(3), U4 = User(4),
                  U5 = User(5);
const std::string End = ";\n";

const FactCase FactCases[] = {
    // Framing and the input.
    {"Title[[,]] draft\n" + Head() + End, "delimiter-before-first-record", RecordNone, -1,
     FieldNone},
    {Head() + Users({U0}) + "[[]]", "input-ended", RecordNone, -1, FieldNone},
    {"Exchange code :9,\nRinging mode :1,\n" + IwuLine(0) + IwuLine(1) + IwuLine(2) + IwuLine(3) +
         IwuLine(4) + "[[;]]\n",
     "iwu-record-missing", RecordIwu, 5, FieldNone},
    // Exchange code and ringing mode.
    {Head("1[[x]]") + End, "invalid-exchange-code", RecordExchCode, 0, FieldExchCode},
    {Head("1234[[5]]") + End, "exchange-code-format", RecordExchCode, 0, FieldExchCode},
    {"Exchange code :9,\nRinging[[,]] mode :1,\n" + Iwus() + End, "delimiter-after-exchange-code",
     RecordExchCode, 0, FieldNone},
    {Head("9", "[[2]]") + End, "invalid-ringing-mode", RecordRingMode, 0, FieldRingMode},
    {Head("9", "1[[x]]") + End, "ringing-mode-format", RecordRingMode, 0, FieldRingMode},
    {"Exchange code :9,\nRinging mode :1,\nIWU[[,]] sets\n" + Iwus() + End,
     "delimiter-after-ringing-mode", RecordRingMode, 0, FieldNone},
    // IWU records.
    {"Exchange code :9,\nRinging mode :1,\n" +
         Iwus(3, "IWU 3[[,]] card 3 :3, 0A, 00, 1F, 28, 01, 3C, 50, 64, 00, 01,\n") + End,
     "comma-before-iwu-record", RecordIwu, 3, FieldNone},
    {"Exchange code :9,\nRinging mode :1,\n" +
         Iwus(3, "IWU 3 :[[4]], 0A, 00, 1F, 28, 01, 3C, 50, 64, 00, 01,\n") + End,
     "invalid-iwu-card-no", RecordIwu, 3, FieldIwuCardNo},
    {"Exchange code :9,\nRinging mode :1,\n" +
         Iwus(3, "IWU 3 :3[[x]], 0A, 00, 1F, 28, 01, 3C, 50, 64, 00, 01,\n") + End,
     "iwu-card-no-format", RecordIwu, 3, FieldIwuCardNo},
    {"Exchange code :9,\nRinging mode :1,\n" +
         Iwus(3, "IWU 3 :3, 0A, 0[[G]], 1F, 28, 01, 3C, 50, 64, 00, 01,\n") + End,
     "invalid-iwu-parameter", RecordIwu, 3, FieldRCMode},
    {"Exchange code :9,\nRinging mode :1,\n" +
         Iwus(7, "IWU 7 :7, 0A, 00, 1F, 28, 01, 3C, 50, 64, 00, 0[[G]],\n") + End,
     "invalid-iwu-parameter", RecordIwu, 7, FieldSuppressor},
    {"Exchange code :9,\nRinging mode :1,\n" +
         Iwus(3, "IWU 3 :3, 0A, 00, 1F[[F]], 28, 01, 3C, 50, 64, 00, 01,\n") + End,
     "iwu-parameter-format", RecordIwu, 3, FieldRCTimgLB},
    // User records: each field's value errors and its structure break.
    {Head() + Users({U0 + " remark[[,]] more", U1}) + End, "comma-before-user-record", RecordUser,
     1, FieldNone},
    {Head() + Users({U0, "[[8]],0,00100 0001001 5,,,,,,"}) + End, "invalid-iwu", RecordUser, 1,
     FieldIWU},
    {Head() + Users({"1[[0]],0,00100 0001000 5,,,,,,"}) + End, "iwu-format", RecordUser, 0,
     FieldIWU},
    {Head() + Users({"0,[[9]],00100 0001000 5,,,,,,"}) + End, "invalid-channel", RecordUser, 0,
     FieldChannel},
    {Head() + Users({"0,1[[x]],00100 0001000 5,,,,,,"}) + End, "channel-format", RecordUser, 0,
     FieldChannel},
    {Head() + Users({"0,0,[[7]]0100 0001000 5,,,,,,"}) + End, "invalid-emc-digit", RecordUser, 0,
     FieldIPEI},
    {Head() + Users({"0,0,[[69999]] 0001000 5,,,,,,"}) + End, "invalid-emc-range", RecordUser, 0,
     FieldIPEI},
    {Head() + Users({"0,0,00100[[-]]0001000 5,,,,,,"}) + End, "missing-space-after-emc", RecordUser,
     0, FieldIPEI},
    {Head() + Users({"0,0,00100 [[2]]001000 5,,,,,,"}) + End, "invalid-psn-digit", RecordUser, 0,
     FieldIPEI},
    {Head() + Users({"0,0,00100 [[1048576]] 5,,,,,,"}) + End, "invalid-psn-range", RecordUser, 0,
     FieldIPEI},
    {Head() + Users({"0,0,00100 0001000[[-]]5,,,,,,"}) + End, "missing-space-after-psn", RecordUser,
     0, FieldIPEI},
    {Head() + Users({"0,0,00100 0001000 [[x]],,,,,,"}) + End, "invalid-check-digit", RecordUser, 0,
     FieldIPEI},
    {Head() + Users({"0,0,00100 0001000 5[[5]],,,,,,"}) + End, "ipei-format", RecordUser, 0,
     FieldIPEI},
    {Head() + Users({"0,0,00100 0001000 5,12[[x]],,,,,"}) + End, "invalid-ac", RecordUser, 0,
     FieldAC},
    {Head() + Users({"0,0,00100 0001000 5,12345678[[9]],,,,,"}) + End, "ac-format", RecordUser, 0,
     FieldAC},
    {Head() + Users({"0,0,00100 0001000 5,,Rec[[\t]],300,,,"}) + End, "invalid-character-name",
     RecordUser, 0, FieldName},
    {Head() + Users({"0,0,00100 0001000 5,,Receptioni[[s]]t,300,,,"}) + End, "name-format",
     RecordUser, 0, FieldName},
    {Head() + Users({"0,0,00100 0001000 5,,Name,30[[x]],,,"}) + End, "invalid-local-number",
     RecordUser, 0, FieldLocalNo},
    {Head() + Users({"0,0,00100 0001000 5,,Name,123456789012[[3]],,,"}) + End,
     "local-number-format", RecordUser, 0, FieldLocalNo},
    {Head() + Users({"0,0,00100 0001000 5,,Name,300,Desk[[\x80]],,"}) + End,
     "invalid-character-stand-by-text", RecordUser, 0, FieldStbTxt},
    {Head() + Users({"0,0,00100 0001000 5,,Name,300,Front desk[[s]],,"}) + End,
     "stand-by-text-format", RecordUser, 0, FieldStbTxt},
    {Head() + Users({"0,0,00100 0001000 5,,Name,300,,Main[[\x9F]],"}) + End,
     "invalid-character-presentation-text", RecordUser, 0, FieldPresTxt},
    // A record not closed at the end of its line: the line feed is taken
    // into the text and rejected, and the structure breaks on the next line.
    {Head() + "User 0 :0,0,00100 0001000 5,,Name,300,,Main reception[[\n]];\n",
     "invalid-character-presentation-text", RecordUser, 0, FieldPresTxt},
    {Head() + "User 0 :0,0,00100 0001000 5,,Name,300,,Main reception\n[[;]]\n",
     "presentation-text-format", RecordUser, 0, FieldPresTxt},
    // Conflicts between users: this user's value and the earlier one's.
    {Head() +
         Users({U0, "{{1,3}},00100 0001001 5,,,301,,,", U2, "[[1, 3]],00100 0001003 5,,,303,,,"}) +
         End,
     "duplicate-iwu-channel", RecordUser, 3, FieldIWU, RecordUser, 1},
    {Head() +
         Users({U0, U1, U2, "1,3,{{00077 1048575 8}},,Store,210,,,", U4, U5,
                "4,7,[[00077 1048575 8]],,Workshop,302,,,"}) +
         End,
     "duplicate-ipei", RecordUser, 6, FieldIPEI, RecordUser, 3},
    // Several earlier users hold the value: the lowest one is named.
    {Head() +
         Users({U0, "0,1,{{00077 1048575 8}},,,301,,,", U2, "0,3,00077 1048575 8,,,303,,,",
                "0,4,[[00077 1048575 8]],,,304,,,"}) +
         End,
     "duplicate-ipei", RecordUser, 4, FieldIPEI, RecordUser, 1},
    // Offsets count carriage returns, also one inside a value.
    {CrLf(Head() +
          Users({U0, "0,1,{{00077 1048575 8}},,,301,,,", "0,2,[[00077 10485\r75 8]],,,302,,,"}) +
          End),
     "duplicate-ipei", RecordUser, 2, FieldIPEI, RecordUser, 1},
    {Head("{{9}}") + Users({"0,0,00100 0001000 5,,,[[91]],,,"}) + End,
     "local-number-in-exchange-code", RecordUser, 0, FieldLocalNo, RecordExchCode, 0},
    {Head() + Users({"0,0,00100 0001000 5,,,{{201}},,,", U1, "0,2,00100 0001002 5,,,[[201]],,,"}) +
         End,
     "duplicate-local-number", RecordUser, 2, FieldLocalNo, RecordUser, 0},
    // Blanks before, between and after the digits: the span runs from the
    // first digit to the last.
    {Head() +
         Users({"0,0,00100 0001000 5,,,  {{2 0 1}}  ,,,", "0,1,00100 0001001 5,,,[[201]],,,"}) +
         End,
     "duplicate-local-number", RecordUser, 1, FieldLocalNo, RecordUser, 0},
    {Head() + Users({"0,0,00100 0001000 5,,,{{201}},,,", "0,1,00100 0001001 5,,,[[20]],,,"}) + End,
     "local-number-prefix", RecordUser, 1, FieldLocalNo, RecordUser, 0},
    // A conflict whose values lie in different blocks of the reader's buffer.
    {std::string(65536 - 900, 'T') + "\n" + Head() +
         Users({U0, "0,1,{{00077 1048575 8}},,,301,,,", U2, U3, U4, U5,
                "0,6,[[00077 1048575 8]],,,306,,,"}) +
         End,
     "duplicate-ipei", RecordUser, 6, FieldIPEI, RecordUser, 1},
};

// Each message is located: its code, its place, its record and field, and
// the conflicting record with its place.
class Facts : public testing::TestWithParam<FactCase> {};

TEST_P(Facts, Located) {
  const FactCase &C = GetParam();
  const Marked M = Mark(C.Data);
  const MessageInfoType *Message = Info(C.Code);
  ASSERT_NE(Message, nullptr) << C.Code;
  const Reading R = Read(M.Data, FromMemory, true);
  const Fact *Found = nullptr;
  for (const Fact &F : R.Facts)
    if (std::string(MessageTable[F.Raw.Message].Code) == C.Code && F.Raw.Index == C.Index) {
      Found = &F;
      break;
    }
  ASSERT_NE(Found, nullptr) << "no " << C.Code << " for record " << C.Index;
  const FactType &F = Found->Raw;
  EXPECT_EQ(&MessageTable[F.Message], Message);
  EXPECT_EQ(F.Record, C.Record);
  EXPECT_EQ(F.Field, C.Field);
  EXPECT_EQ(Show(F.Span), Show(M.Span));
  EXPECT_EQ(F.Stops, Message->Kind == StructureError || Message->Kind == FatalError);
  EXPECT_EQ(F.OtherRecord, C.OtherRecord);
  EXPECT_EQ(F.OtherIndex, C.OtherIndex);
  EXPECT_EQ(Show(F.OtherSpan), Show(M.Other));
  // Nothing but the closing lines follows a message that ends the run.
  if (F.Stops) {
    for (const Fact *After = Found + 1; After != R.Facts.data() + R.Facts.size(); ++After)
      EXPECT_EQ(MessageTable[After->Raw.Message].Kind, Notice) << After->Text;
  }
}

// Each case is named by its code; a second case of one code gets "_2".
std::string FactCaseName(const testing::TestParamInfo<FactCase> &Info) {
  int Same = 1;
  for (std::size_t i = 0; i < Info.index; ++i)
    Same += std::strcmp(FactCases[i].Code, Info.param.Code) == 0;
  std::string Name = Info.param.Code;
  std::replace(Name.begin(), Name.end(), '-', '_');
  return Same == 1 ? Name : Name + "_" + std::to_string(Same);
}

INSTANTIATE_TEST_SUITE_P(Messages, Facts, testing::ValuesIn(FactCases), FactCaseName);

// Every message that stands at a place in the data file has a case above.
// What is wrong, without the lead and the record: what a program shows
// beside the record it names apart.
TEST(MessageTable, DetailLeavesOutTheLeadAndTheRecord) {
  const struct {
    const char *Text, *Detail;
  } Cases[] = {
      {" *** Error user 3 : Invalid IPEI - PSN out of range", "Invalid IPEI - PSN out of range"},
      {" *** Error IWU 2 : Invalid file format (DialMode)", "Invalid file format (DialMode)"},
      {" *** Error : Exchange code - invalid file format", "Exchange code - invalid file format"},
      {" *** Conversion failed - invalid ringing mode", "invalid ringing mode"},
      {" *** Error in input file - Ringing mode is missing or file format is wrong",
       "Ringing mode is missing or file format is wrong"},
      {" *** Error reading input file", "Error reading input file"},
      {" *** appdbvem.ini not found - defaults used", "appdbvem.ini not found - defaults used"},
  };
  for (const auto &C : Cases)
    EXPECT_STREQ(MessageDetail(C.Text), C.Detail) << C.Text;
  // Every message about the data keeps something to say.
  for (const MessageInfoType &M : MessageTable)
    if (M.Place != PlaceNone) {
      EXPECT_GT(std::strlen(MessageDetail(M.Format)), 8u) << M.Code;
    }
}

TEST(MessageTable, EveryMessageAboutTheDataHasAFactCase) {
  std::set<std::string> Covered;
  for (const FactCase &C : FactCases)
    Covered.insert(C.Code);
  for (const MessageInfoType &M : MessageTable)
    if (M.Place != PlaceNone) {
      EXPECT_EQ(Covered.count(M.Code), 1u) << M.Code;
    }
}

// ---------------------------------------------------------------- places of a clean file

std::string Example() {
  std::ifstream In(EXAMPLES_DIR "/f_app_db.dat", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

// The pieces of a record between its ":" and the "," after its last field,
// as spans of the file: blanks before a value and after it are not part of
// it, except in the three texts (the user fields 4, 6 and 7).
std::vector<SpanType> Pieces(const std::string &Data, std::size_t Colon, int Count, bool Texts) {
  std::vector<SpanType> Out;
  std::size_t From = Colon + 1;
  for (int f = 0; f < Count; ++f) {
    const std::size_t Comma = Data.find(',', From);
    std::size_t Start = From, Stop = Comma;
    if (!(Texts && (f == 4 || f == 6 || f == 7))) {
      while (Start < Stop && Data[Start] == ' ')
        ++Start;
      while (Stop > Start && Data[Stop - 1] == ' ')
        --Stop;
    }
    Out.push_back({static_cast<long long>(Start), static_cast<long long>(Stop)});
    From = Comma + 1;
  }
  return Out;
}

TEST(FieldSpans, EveryFieldAndRecordOfTheExampleIsWhereItStands) {
  const std::string Data = Example();
  ASSERT_FALSE(Data.empty());
  // A reading of more users first: nothing of it may be left.
  std::vector<std::string> Many;
  for (int k = 0; k < 20; ++k)
    Many.push_back(User(k));
  ASSERT_EQ(Read(Head() + Users(Many) + End, FromMemory, true).Status, 0);
  const Reading R = Read(Data, FromMemory, true);
  ASSERT_EQ(R.Status, 0);

  const std::size_t Exch = Data.find("Exchange code  :") + 15;
  EXPECT_EQ(RecordStart(RecordExchCode, 0), static_cast<long long>(Exch));
  EXPECT_EQ(Show(FieldSpan(RecordExchCode, 0, FieldExchCode)),
            Show(Pieces(Data, Exch, 1, false)[0]));
  const std::size_t Ring = Data.find("Ringing mode   :") + 15;
  EXPECT_EQ(RecordStart(RecordRingMode, 0), static_cast<long long>(Ring));
  EXPECT_EQ(Show(FieldSpan(RecordRingMode, 0, FieldRingMode)),
            Show(Pieces(Data, Ring, 1, false)[0]));

  for (int k = 0; k < IwuCardCount; ++k) {
    const std::size_t Colon = Data.find("\nIWU " + std::to_string(k) + " :") + 7;
    EXPECT_EQ(RecordStart(RecordIwu, k), static_cast<long long>(Colon)) << "IWU " << k;
    const std::vector<SpanType> Expected = Pieces(Data, Colon, IwuFieldCount, false);
    for (int f = 0; f < IwuFieldCount; ++f)
      EXPECT_EQ(Show(FieldSpan(RecordIwu, k, static_cast<FieldType>(FieldIwuCardNo + f))),
                Show(Expected[static_cast<std::size_t>(f)]))
          << "IWU " << k << " field " << f;
  }

  int Users = 0;
  for (int k = 0; k < MaxUsers; ++k) {
    const std::size_t Line = Data.find("\nUser " + std::to_string(k) + " :");
    if (Line == std::string::npos) {
      EXPECT_EQ(RecordStart(RecordUser, k), -1) << "user " << k;
      EXPECT_EQ(Show(FieldSpan(RecordUser, k, FieldIWU)), Show({-1, -1})) << "user " << k;
      continue;
    }
    const std::size_t Colon = Data.find(':', Line);
    EXPECT_EQ(RecordStart(RecordUser, k), static_cast<long long>(Colon)) << "user " << k;
    const bool Empty = Data[Colon + 1] == '-';
    const std::vector<SpanType> Expected =
        Empty ? std::vector<SpanType>(UserFieldCount, SpanType{-1, -1})
              : Pieces(Data, Colon, UserFieldCount, true);
    for (int f = 0; f < UserFieldCount; ++f)
      EXPECT_EQ(Show(FieldSpan(RecordUser, k, static_cast<FieldType>(FieldIWU + f))),
                Show(Expected[static_cast<std::size_t>(f)]))
          << "user " << k << " field " << f;
    Users += !Empty;
  }
  EXPECT_EQ(Users, 5);
  // Not a field of the record: no span.
  EXPECT_EQ(Show(FieldSpan(RecordIwu, 0, FieldName)), Show({-1, -1}));
  EXPECT_EQ(Show(FieldSpan(RecordUser, MaxUsers, FieldName)), Show({-1, -1}));
}

// ---------------------------------------------------------------- memory and stream

// Edits of the example: value errors, a broken record, the input ending
// inside a record and at 0x1A, CR LF line ends, and a title long enough
// that the records lie across two blocks of the reader's buffer.
std::string Replace(std::string Text, const std::string &From, const std::string &To) {
  const std::size_t At = Text.find(From);
  EXPECT_NE(At, std::string::npos) << From;
  return At == std::string::npos ? Text : Text.replace(At, From.size(), To);
}

enum CorpusFile { Clean, ValueErrors, Broken, EndsInRecord, EndsAt1A, CrLfClean, LongTitle };

std::vector<std::string> Corpus() {
  const std::string Example = ::Example();
  const std::string Duplicate = Replace(Example, "00412 0876543 3", "00077 1048575 8");
  return {
      Example,
      Replace(Duplicate, "Porter,", "Porte\x85,"),
      Replace(Example, "Lodge,", "Lodge\n"),
      Example.substr(0, Example.find("J. Smith")),
      Replace(Example, "User 5 :-", "User 5 :\x1A"),
      CrLf(Example),
      std::string(65536 - 1000, 'T') + "\n" + Duplicate,
      Example,
  };
}

bool SameFacts(const std::vector<Fact> &A, const std::vector<Fact> &B) {
  if (A.size() != B.size())
    return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    const FactType &a = A[i].Raw, &b = B[i].Raw;
    if (A[i].Text != B[i].Text || a.Message != b.Message || a.Record != b.Record ||
        a.Index != b.Index || a.Field != b.Field || a.Span.Start != b.Span.Start ||
        a.Span.End != b.Span.End || a.Stops != b.Stops || a.OtherRecord != b.OtherRecord ||
        a.OtherIndex != b.OtherIndex || a.OtherSpan.Start != b.OtherSpan.Start ||
        a.OtherSpan.End != b.OtherSpan.End)
      return false;
  }
  return true;
}

TEST(Input, MemoryAndStreamReadAlikeWithOrWithoutASink) {
  const std::vector<std::string> Files = Corpus();
  std::vector<Reading> First;
  for (std::size_t i = 0; i < Files.size(); ++i) {
    const Reading Plain = Read(Files[i], FromStream, false);
    const Reading Memory = Read(Files[i], FromMemory, false);
    const Reading Watched = Read(Files[i], FromStream, true);
    const Reading WatchedMemory = Read(Files[i], FromMemory, true);
    for (const Reading *R : {&Memory, &Watched, &WatchedMemory}) {
      EXPECT_EQ(R->Lines, Plain.Lines) << "file " << i;
      EXPECT_EQ(R->Status, Plain.Status) << "file " << i;
      EXPECT_EQ(R->Image, Plain.Image) << "file " << i;
    }
    EXPECT_TRUE(SameFacts(Watched.Facts, WatchedMemory.Facts)) << "file " << i;
    First.push_back(Plain);
  }
  // The corpus is what it claims, and the last reading, after all the
  // others in this process, is the first one again.
  EXPECT_EQ(First[Clean].Status, 0);
  EXPECT_EQ(First[ValueErrors].Status, 1);
  EXPECT_EQ(First[ValueErrors].Lines.size(), 4u); // two errors and the closing lines
  EXPECT_EQ(First[Broken].Status, 1);
  EXPECT_EQ(First[EndsInRecord].Status, 2);
  EXPECT_EQ(First[EndsAt1A].Status, 2);
  EXPECT_EQ(First[CrLfClean].Image, First[Clean].Image);
  EXPECT_EQ(First[LongTitle].Status, 1);
  EXPECT_EQ(First.back().Lines, First[Clean].Lines);
  EXPECT_EQ(First.back().Image, First[Clean].Image);
}

TEST(Input, ResetRunKeepsTheConversionTableOnlyWhenAsked) {
  ResetRun(0);
  ConvList[static_cast<unsigned char>('~')] = 0x10;
  ResetRun(1);
  EXPECT_EQ(ConvList[static_cast<unsigned char>('~')], 0x10);
  ResetRun(0);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(ConvList[i], i);
  EXPECT_EQ(Errors, 0);
  EXPECT_EQ(ParseSection, SectionLeadIn);
}

} // namespace
