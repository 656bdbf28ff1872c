// The user-table checks take shortcuts for speed: FindNumber compares packed
// numbers as words, FindLID searches with memchr and FindIPEI compares whole
// words, and StoreUserRecord asks indexes of the stored users instead of
// scanning them. These tests hold each of them to the plain rule it stands
// for, on many seeded random tables built to be full of prefixes,
// duplicates, empty slots and malformed digit strings: the same result, and
// on a hit the same deciding slot (the first one that conflicts) in
// FoundSlot; for StoreUserRecord, the same messages naming the same slots.
// The readers take most fields at once when they stand in their plainest
// form; a reading with a fact sink takes every field byte by byte, and the
// two must give the same lines, status and image on any data file.
#include "appdbvem.h"
#include "core_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The dialling-plan rule as written: unpack every earlier slot and compare.
// Slot is the one that decides.
FindNumberType PlainFindNumber(const std::uint8_t *NewUsrNo, int UserNo, int *Slot) {
  CmpNumberType CmpRes = NotEqual;
  for (int i = 0; CmpRes == NotEqual && i < UserNo; ++i) {
    LocalNoType DBNo;
    UnpackNumber(DBNo, LocalNoList[i], 12);
    if (DBNo[0] != EndMarker && NewUsrNo[0] != EndMarker)
      CmpRes = NumberCmp(DBNo, NewUsrNo, 12);
    *Slot = i;
  }
  return CmpRes == Equal ? Found : CmpRes == PerhapsEqual ? PerhapsFound : NotFound;
}

// Numbers of up to 12 digits from a two-digit alphabet, mostly short, so
// that prefixes and duplicates are common. Now and then a position gets a
// value the reader never makes: a nibble above 9, an end marker followed by
// digits, or (when Wide) a byte that does not fit a nibble.
void RandomNumber(std::mt19937 &Random, std::uint8_t *Number, bool Wide,
                  const std::uint8_t *Alphabet) {
  int Length = Random() % 8 == 0 ? 12 : static_cast<int>(Random() % 5);
  for (int k = 0; k < 12; ++k)
    Number[k] = k < Length ? Alphabet[Random() % 2] : std::uint8_t{EndMarker};
  if (Random() % 16 == 0) {
    int k = static_cast<int>(Random() % 12);
    std::uint8_t Odd[] = {0x0A, 0x0B, 0x0D, 0x0E, 0x0F, 0x01, EndMarker, 0x00};
    Number[k] = Odd[Random() % sizeof Odd];
    if (Wide && Random() % 2 == 0)
      Number[k] = static_cast<std::uint8_t>(0x10 + Random() % 0xF0);
  }
}

TEST(FastPaths, FindNumberFollowsThePlainRule) {
  std::mt19937 Random(20240611);
  int Seen[3] = {0, 0, 0};
  // The shortcuts compare numbers by size, so the alphabets include the
  // smallest and largest digits, next to each other and far apart.
  const std::uint8_t Alphabets[][2] = {{1, 2}, {0, 9}, {8, 9}, {0, 1}};
  for (int Table = 0; Table < 2000; ++Table) {
    const std::uint8_t *Alphabet = Alphabets[Table % 4];
    for (int Slot = 0; Slot < MaxUsers; ++Slot) {
      if (Random() % 6 == 0) {
        std::memset(LocalNoList[Slot], EmptyLocalNo, sizeof(PackedLocalNoType));
        continue;
      }
      LocalNoType Stored;
      RandomNumber(Random, Stored, false, Alphabet);
      PackNumber(LocalNoList[Slot], Stored, 12);
    }
    for (int Probe = 0; Probe < 8; ++Probe) {
      LocalNoType New;
      RandomNumber(Random, New, true, Alphabet);
      int UserNo = Probe == 0 ? MaxUsers : static_cast<int>(Random() % (MaxUsers + 1));
      int Slot = -1;
      FindNumberType Expected = PlainFindNumber(New, UserNo, &Slot);
      FoundSlot = -1;
      ASSERT_EQ(FindNumber(New, UserNo), Expected) << "table " << Table << " probe " << Probe;
      if (Expected != NotFound) {
        ASSERT_EQ(FoundSlot, Slot) << "table " << Table << " probe " << Probe;
      }
      ++Seen[Expected];
    }
  }
  // Every outcome must have come up often, or the tables prove little.
  EXPECT_GT(Seen[Found], 1000);
  EXPECT_GT(Seen[PerhapsFound], 1000);
  EXPECT_GT(Seen[NotFound], 1000);
}

TEST(FastPaths, FindLidAndFindIpeiFollowThePlainScan) {
  std::mt19937 Random(7);
  int Hits = 0, Misses = 0;
  for (int Table = 0; Table < 2000; ++Table) {
    // Few distinct values, so that both searches hit and miss often.
    for (int Slot = 0; Slot < MaxUsers; ++Slot) {
      LIDList[Slot] = static_cast<LIDType>(Random() % 96);
      for (std::uint8_t &Byte : IPEIList[Slot])
        Byte = static_cast<std::uint8_t>(Random() % 2 == 0 ? 0xFF : Random() % 3);
    }
    LIDType Lid = static_cast<LIDType>(Random() % 96);
    IPEIType Ipei;
    std::memcpy(Ipei, IPEIList[Random() % MaxUsers], sizeof Ipei);
    if (Random() % 2 == 0)
      Ipei[Random() % sizeof Ipei] ^= 0x01; // differs in one byte only
    int UserNo = static_cast<int>(Random() % (MaxUsers + 1));

    int LidSlot = -1, IpeiSlot = -1;
    for (int i = UserNo - 1; i >= 0; --i) {
      LidSlot = LIDList[i] == Lid ? i : LidSlot;
      IpeiSlot = std::memcmp(IPEIList[i], Ipei, sizeof Ipei) == 0 ? i : IpeiSlot;
    }
    const bool LidExpected = LidSlot >= 0, IpeiExpected = IpeiSlot >= 0;
    FoundSlot = -1;
    ASSERT_EQ(FindLID(Lid, UserNo) != 0, LidExpected) << "table " << Table;
    if (LidExpected) {
      ASSERT_EQ(FoundSlot, LidSlot) << "table " << Table;
    }
    FoundSlot = -1;
    ASSERT_EQ(FindIPEI(Ipei, UserNo) != 0, IpeiExpected) << "table " << Table;
    if (IpeiExpected) {
      ASSERT_EQ(FoundSlot, IpeiSlot) << "table " << Table;
    }
    (IpeiExpected ? Hits : Misses) += 1;
  }
  EXPECT_GT(Hits, 200);
  EXPECT_GT(Misses, 200);
}

// ---------------------------------------------------------------- StoreUserRecord

// What StoreUserRecord reports: each message with the slot it names.
struct Said {
  MessageType Message;
  int Other;
  bool operator==(const Said &S) const { return Message == S.Message && Other == S.Other; }
};

std::vector<Said> *Heard;
void Hear(void * /*Context*/, const FactType *Fact) {
  Heard->push_back({Fact->Message, Fact->OtherIndex});
}
void Quiet(const char * /*Line*/) {}

// The messages of storing UserRecord in slot UserNo by the plain rules:
// each check scans the slots before it, from slot 0.
std::vector<Said> PlainChecks(int UserNo) {
  std::vector<Said> Out;
  const DataRecordType &Rec = UserRecord;
  IPEIType Ipei;
  PackIPEI(Ipei, Rec.EMC, Rec.PSN);
  const auto Lid = static_cast<LIDType>((Rec.IWU << 3) | Rec.Channel);
  for (int i = 0; i < UserNo; ++i)
    if (LIDList[i] == Lid) {
      Out.push_back({MsgDuplicateLid, i});
      break;
    }
  for (int i = 0; i < UserNo; ++i)
    if (std::memcmp(IPEIList[i], Ipei, sizeof Ipei) == 0) {
      Out.push_back({MsgDuplicateIpei, i});
      break;
    }
  if (Rec.LocalNo[0] != EndMarker) {
    if (ExchCode[0] != EndMarker && NumberCmp(ExchCode, Rec.LocalNo, 4) != NotEqual)
      Out.push_back({MsgLocalNoExchCode, 0});
    int Slot = -1;
    const FindNumberType Result = PlainFindNumber(Rec.LocalNo, UserNo, &Slot);
    if (Result != NotFound)
      Out.push_back({Result == Found ? MsgDuplicateLocalNo : MsgLocalNoPrefix, Slot});
  }
  return Out;
}

unsigned Below(std::mt19937 &Random, unsigned Bound) {
  return static_cast<unsigned>(Random() % Bound);
}

// A user's local number for slot Slot of a random dialling plan: mostly
// numbers that part from an earlier one after a shared beginning, or owe it
// nothing; now and then one that equals, begins or goes on from an earlier
// one, no number at all, or (rarely) one not of the reader's form.
void PlanNumber(std::mt19937 &Random, int Slot, std::uint8_t *Number) {
  std::memset(Number, EndMarker, 12);
  const unsigned Kind = Below(Random, 200);
  LocalNoType Earlier;
  int EarlierLength = 0;
  if (Slot > 0) {
    UnpackNumber(Earlier, LocalNoList[Below(Random, static_cast<unsigned>(Slot))], 12);
    while (EarlierLength < 12 && Earlier[EarlierLength] <= 9)
      ++EarlierLength;
  }
  auto Digit = [&] { return static_cast<std::uint8_t>(Below(Random, 10)); };
  if (Kind < 20)
    return; // no number
  if (Kind < 23 && EarlierLength > 0) {
    // A conflict: the earlier number, its beginning, or it and more.
    int Length = EarlierLength;
    if (Kind % 3 == 1)
      Length = 1 + static_cast<int>(Below(Random, static_cast<unsigned>(EarlierLength)));
    else if (Kind % 3 == 2 && EarlierLength < 12)
      Length = EarlierLength + 1 +
               static_cast<int>(Below(Random, 12U - static_cast<unsigned>(EarlierLength)));
    for (int k = 0; k < Length; ++k)
      Number[k] = k < EarlierLength ? Earlier[k] : Digit();
    return;
  }
  if (Kind == 23) {
    // A value the reader never stores: not a digit, or wider than a nibble.
    Number[Below(Random, 12)] = static_cast<std::uint8_t>(
        Below(Random, 2) == 0 ? 0x0A + Below(Random, 6) : 0x10 + Below(Random, 0xF0));
    return;
  }
  // Short numbers, which begin many others, only now and then.
  const int Length =
      static_cast<int>(Kind % 40 == 0 ? 1 + Below(Random, 2) : 3 + Below(Random, 10));
  int Shared = 0;
  if (Kind < 120 && EarlierLength > 0)
    Shared =
        static_cast<int>(Below(Random, static_cast<unsigned>(std::min(EarlierLength, Length))));
  for (int k = 0; k < Length; ++k)
    Number[k] = k < Shared ? Earlier[k] : Digit();
  if (Shared < EarlierLength && Number[Shared] == Earlier[Shared])
    Number[Shared] = static_cast<std::uint8_t>((Number[Shared] + 1) % 10); // they part here
}

// Dialling plans stored in turn ("-" an empty slot, "" a user without a
// number): the last user's message about its local number names the lowest
// earlier slot that conflicts, also when an earlier user was stored despite
// a conflict of its own, or when the numbers share all but their last digit.
TEST(FastPaths, StoreUserRecordNamesTheLowestConflictingSlot) {
  const struct {
    std::vector<const char *> Numbers;
    MessageType Message; // MessageCount: none
    int Slot;
  } Cases[] = {
      {{"123", "12", "12"}, MsgLocalNoPrefix, 0},
      {{"12", "123", "12"}, MsgDuplicateLocalNo, 0},
      {{"41", "42", "4"}, MsgLocalNoPrefix, 0},
      {{"1", "2", "31", "3"}, MsgLocalNoPrefix, 2},
      {{"5", "", "-", "50"}, MsgDuplicateLocalNo, 0},
      {{"9", "8", "7", "6", "5", "4"}, MessageCount, -1},
      {{"123456789012", "123456789013", "123456789014"}, MessageCount, -1},
      {{"123456789012", "123456789013", "12345678901"}, MsgLocalNoPrefix, 0},
      {{"123456789012", "123456789013", "123456789013"}, MsgDuplicateLocalNo, 1},
      {{"999999999999", "99", "999999999999"}, MsgDuplicateLocalNo, 0},
  };
  std::vector<Said> Got;
  Heard = &Got;
  MessageHook = Quiet;
  FactSink = Hear;
  for (const auto &C : Cases) {
    ClearDatabase();
    std::memset(ExchCode, EndMarker, sizeof ExchCode);
    const int Last = static_cast<int>(C.Numbers.size()) - 1;
    for (int Slot = 0; Slot <= Last; ++Slot) {
      const std::string Number = C.Numbers[static_cast<std::size_t>(Slot)];
      if (Number == "-") {
        FillEmptySlot(Slot);
        continue;
      }
      UserRecord.IWU = 0;
      UserRecord.Channel = static_cast<std::uint8_t>(Slot);
      UserRecord.EMC = 1;
      UserRecord.PSN = static_cast<std::uint32_t>(Slot);
      std::memset(UserRecord.LocalNo, EndMarker, sizeof UserRecord.LocalNo);
      for (std::size_t k = 0; k < Number.size(); ++k)
        UserRecord.LocalNo[k] = static_cast<std::uint8_t>(Number[k] - '0');
      Got.clear();
      FoundSlot = -1;
      StoreUserRecord(Slot);
    }
    SCOPED_TRACE(C.Numbers.back());
    if (C.Message == MessageCount) {
      EXPECT_TRUE(Got.empty());
    } else {
      ASSERT_EQ(Got.size(), 1U);
      EXPECT_EQ(Got[0].Message, C.Message);
      EXPECT_EQ(Got[0].Other, C.Slot);
      EXPECT_EQ(FoundSlot, C.Slot);
    }
  }
  MessageHook = nullptr;
  FactSink = nullptr;
  Heard = nullptr;
  ClearDatabase();
}

TEST(FastPaths, StoreUserRecordReportsAsThePlainScans) {
  std::mt19937 Random(4711);
  std::vector<Said> Got;
  Heard = &Got;
  MessageHook = Quiet;
  FactSink = Hear;
  long long Stored = 0, BeforeAConflict = 0;
  int Seen[MessageCount] = {};
  for (int Table = 0; Table < 3000; ++Table) {
    ClearDatabase();
    // Some tables are filled out of turn, which the indexes must notice.
    const bool OutOfTurn = Table % 50 == 49;
    const unsigned Length = Below(Random, 5);
    for (unsigned k = 0; k < 4; ++k)
      ExchCode[k] =
          k < Length ? static_cast<std::uint8_t>(Below(Random, 10)) : std::uint8_t{EndMarker};
    bool Conflicted = false;
    for (int Step = 0; Step < MaxUsers; ++Step) {
      const int Slot = OutOfTurn ? static_cast<int>(Below(Random, MaxUsers)) : Step;
      if (Below(Random, 8) == 0) {
        FillEmptySlot(Slot);
        continue;
      }
      UserRecord.IWU = static_cast<std::uint8_t>(Below(Random, 8));
      UserRecord.Channel = static_cast<std::uint8_t>(Below(Random, 8));
      UserRecord.EMC = Below(Random, 3);
      UserRecord.PSN = Below(Random, 60);
      PlanNumber(Random, Slot, UserRecord.LocalNo);
      const std::vector<Said> Expected = PlainChecks(Slot);
      Got.clear();
      FoundSlot = -1;
      StoreUserRecord(Slot);
      ASSERT_EQ(Got.size(), Expected.size()) << "table " << Table << " slot " << Slot;
      for (std::size_t i = 0; i < Got.size(); ++i) {
        EXPECT_EQ(Got[i].Message, Expected[i].Message) << "table " << Table << " slot " << Slot;
        EXPECT_EQ(Got[i].Other, Expected[i].Other) << "table " << Table << " slot " << Slot;
        ++Seen[Expected[i].Message];
      }
      if (!Expected.empty() && Expected.back().Message != MsgLocalNoExchCode) {
        EXPECT_EQ(FoundSlot, Expected.back().Other) << "table " << Table << " slot " << Slot;
      }
      for (const Said &S : Expected)
        Conflicted =
            Conflicted || S.Message == MsgDuplicateLocalNo || S.Message == MsgLocalNoPrefix;
      ++Stored;
      BeforeAConflict += !Conflicted && !OutOfTurn;
    }
  }
  MessageHook = nullptr;
  FactSink = nullptr;
  Heard = nullptr;
  ClearDatabase();
  // Every message has come up often, and most users were stored while no
  // two local numbers conflicted, which is when the indexes answer.
  for (MessageType M : {MsgDuplicateLid, MsgDuplicateIpei, MsgLocalNoExchCode, MsgDuplicateLocalNo,
                        MsgLocalNoPrefix})
    EXPECT_GT(Seen[M], 1000) << MessageTable[M].Code;
  EXPECT_GT(BeforeAConflict, Stored / 3);
}

// ---------------------------------------------------------------- the readers

typedef CoreRun Outcome;

void IgnoreFact(void * /*Context*/, const FactType * /*Fact*/) {}

// Data read from memory as the converter reads its data file, with Table
// as the conversion table; with a fact sink, every field is read byte by
// byte.
Outcome ReadData(const std::string &Data, const std::uint8_t *Table, bool Sink) {
  ResetRun(0);
  std::memcpy(ConvList, Table, sizeof ConvList);
  FactSink = Sink ? IgnoreFact : nullptr;
  StartInput(reinterpret_cast<const std::uint8_t *>(Data.data()), Data.size());
  Outcome Out = ConvertStartedInput();
  FactSink = nullptr;
  return Out;
}

// A data file in the forms people write: fields with and without blanks,
// upper- and lower-case hexadecimal digits, empty fields and slots, texts
// of every length, labels between the records. In a Clean one, no two
// users conflict, and no number with the exchange code.
std::string RandomDataFile(std::mt19937 &Random, bool Clean) {
  auto Pick = [&](std::initializer_list<const char *> Choices) {
    return std::string(Choices.begin()[Below(Random, static_cast<unsigned>(Choices.size()))]);
  };
  auto Digits = [&](unsigned Count) {
    std::string Out;
    for (unsigned i = 0; i < Count; ++i)
      Out += static_cast<char>('0' + Below(Random, 10));
    return Out;
  };
  auto Text = [&](unsigned Max) {
    const std::string Letters =
        "Reception desk: Smith; (1st floor) \xE9t\xE9 room 42 Porter's ~ lodge";
    std::string Out;
    for (unsigned n = Below(Random, Max + 1); Out.size() < n;)
      Out += Letters[Below(Random, static_cast<unsigned>(Letters.size()))];
    return Out;
  };
  std::string Out = Below(Random, 8) == 0 ? std::string(65536 - 2000 + Below(Random, 1900), 'T')
                                          : std::string("CCFP application database");
  Out += "\nExchange code :" + (Clean ? "9" : Digits(Below(Random, 5))) + ",\nRinging mode :1,\n";
  for (int Card = 0; Card < IwuCardCount; ++Card) {
    Out += "IWU " + std::to_string(Card) + " :" + std::to_string(Card) + ",";
    for (int m = 0; m < IwuMemberCount; ++m)
      Out += Pick({" ", "", "  "}) +
             (Clean || Below(Random, 40) != 0 ? Pick({"0A", "1f", "3C", "00", "Fe", "9b"})
                                              : Pick({"0g", "G1", "1", "0:", "@0"})) +
             ",";
    Out += "\n";
  }
  const unsigned Users = Below(Random, MaxUsers + 2);
  for (unsigned k = 0; k < Users; ++k) {
    Out += "User " + std::to_string(k) + " :";
    if (Below(Random, 6) == 0) {
      Out += (Clean ? Pick({"-", " -"}) : Pick({"-", " -", "-,"})) + "\n";
      continue;
    }
    const unsigned Lid = Clean ? k : Below(Random, 64);
    Out += Pick({"", "", " "}) + std::to_string(Lid / 8 % 8) + Pick({",", ",", " ,"}) +
           Pick({"", "", " "}) + std::to_string(Lid % 8) + ",";
    const std::string Slot = std::to_string(100 + k).substr(1);
    Out += Pick({"", "", " "}) + (Clean ? Pick({"0", "1", "5"}) : Pick({"0", "5", "6", "7"})) +
           Digits(4) + " " + (Clean ? "0" + Slot + Digits(4) : Pick({"0", "1", "2"}) + Digits(6)) +
           " " + Pick({"*", "7", "0"}) + Pick({",", ",", " ,"});
    Out += Pick({"", "", " "}) + Digits(Below(Random, 9)) + ",";
    Out += Text(10) + ",";
    std::string Number = Clean ? "5" + Slot + Digits(Below(Random, 10)) : Digits(Below(Random, 13));
    if (Below(Random, 8) == 0 && !Number.empty())
      Number.insert(Below(Random, static_cast<unsigned>(Number.size())), " ");
    Out += Number + Pick({",", ",", " ,"});
    Out += Text(10) + "," + Text(32) + ",\n";
  }
  return Out + Pick({";\n", ";", ";\n", ""});
}

TEST(FastPaths, ReadersTakeFieldsAtOnceAsByteByByte) {
  std::mt19937 Random(1962);
  std::uint8_t Identity[256], Table[256];
  for (int i = 0; i < 256; ++i)
    Identity[i] = static_cast<std::uint8_t>(i);
  int Seen[3] = {};
  for (int File = 0; File < 3000; ++File) {
    std::string Data = RandomDataFile(Random, File % 2 == 0);
    // A few edits past the IWU records, most of them into user records:
    // bytes that a field holds, ends with, or may not hold, and the bytes
    // that the input rule handles.
    const std::size_t Users = Data.find("User 0");
    const unsigned Edits = Users == std::string::npos ? 0 : Below(Random, 4);
    for (unsigned e = 0; e < Edits; ++e) {
      const char Bytes[] = {' ', ',',  ':',  ';',  '-',    '*',  '0',    '7',    '8',    'x',
                            'a', '\t', '\n', '\r', '\x1A', '\0', '\x80', '\x9F', '\xA0', '\xFF'};
      const std::size_t At = Users + Below(Random, static_cast<unsigned>(Data.size() - Users));
      const char Byte = Bytes[Below(Random, sizeof Bytes)];
      switch (Below(Random, 3)) {
      case 0:
        Data.insert(At, 1, Byte);
        break;
      case 1:
        Data[At] = Byte;
        break;
      default:
        Data.erase(At, 1);
        break;
      }
    }
    // Now and then a conversion table that changes some bytes.
    std::memcpy(Table, Identity, sizeof Table);
    if (File % 5 == 4)
      for (int i = 0; i < 4; ++i)
        Table[Below(Random, 256)] = static_cast<std::uint8_t>(Below(Random, 256));
    const Outcome AtOnce = ReadData(Data, Table, false);
    const Outcome ByteByByte = ReadData(Data, Table, true);
    ASSERT_EQ(AtOnce.Lines, ByteByByte.Lines) << "file " << File;
    ASSERT_EQ(AtOnce.Status, ByteByByte.Status) << "file " << File;
    ASSERT_EQ(AtOnce.Image, ByteByByte.Image) << "file " << File;
    ++Seen[AtOnce.Status];
    if (File % 2 == 0 && Edits == 0 && AtOnce.Status) {
      for (auto &L : AtOnce.Lines)
        printf("%s\n", L.c_str());
    }
  }
  ResetRun(0);
  // Files that convert, that hold errors and that end early all came up.
  EXPECT_GT(Seen[0], 300);
  EXPECT_GT(Seen[1], 300);
  EXPECT_GT(Seen[2], 300);
}

// Free text is passed over up to the next byte that may matter; every other
// byte, a 0x00 among them, is free text, before the first record and
// between records, and a carriage return vanishes there as anywhere.
TEST(FastPaths, FreeTextHoldsEveryByteButTheDelimiters) {
  std::string Any;
  for (int c = 0; c < 256; ++c)
    if (c != ',' && c != ':' && c != ';' && c != 0x1A)
      Any += static_cast<char>(c);
  std::uint8_t Identity[256];
  for (int i = 0; i < 256; ++i)
    Identity[i] = static_cast<std::uint8_t>(i);
  const std::string Head = "Exchange code :9,\nRinging mode :1,\n";
  std::string Iwus;
  for (int Card = 0; Card < IwuCardCount; ++Card)
    Iwus += "IWU :" + std::to_string(Card) + ", 0A, 00, 1F, 28, 01, 3C, 50, 64, 00, 01,\n";
  const std::string Users = ":0,0,01234 0123456 4,1234,Reception,201,Front desk,Main reception,"
                            "\n:-\n:1,3,00077 1048575 8,,Store,210,,,\n;";
  const Outcome Plain = ReadData(Head + Iwus + Users, Identity, false);
  ASSERT_EQ(Plain.Status, 0);
  std::string Labelled = Any + "Exchange code :9," + Any + "Ringing mode :1," + Any;
  for (std::size_t At = 0; At < Iwus.size(); At = Iwus.find('\n', At) + 1)
    Labelled += Iwus.substr(At, Iwus.find('\n', At) + 1 - At) + Any;
  for (const char c : Users)
    Labelled += c == '\n' ? "\n" + Any : std::string(1, c);
  // A 0x1A in a label ends the input.
  const std::string Ended = Head + Iwus + ":-\n\x1A" + Users;
  for (const bool Sink : {false, true}) {
    const Outcome Read = ReadData(Labelled, Identity, Sink);
    EXPECT_EQ(Read.Lines, Plain.Lines);
    EXPECT_EQ(Read.Image, Plain.Image);
    EXPECT_EQ(ReadData(Ended, Identity, Sink).Status, 2);
  }
  ResetRun(0);
}

} // namespace
