// Unit tests of the pure pieces: digit strings and digit lists, the
// local-number search, the checks between users, LIDs, IPEI packing and
// labels, the bytes a text keeps, file naming, the record checksum and the
// temporary file's name; and the platform layer's replacement of a file, on
// the file system.
#include "appdbvem.h"
#include "platform_common.h"
#include "portable.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Unpacked digit string of Size positions: the digits of Text, then end markers.
Bytes Digits(const std::string &Text, std::size_t Size = 12) {
  Bytes Out(Size, EndMarker);
  for (std::size_t i = 0; i < Text.size(); ++i)
    Out[i] = static_cast<std::uint8_t>(Text[i] - '0');
  return Out;
}

TEST(DigitStrings, PackAndUnpack) {
  struct {
    Bytes unpacked;
    Bytes packed;
  } const Cases[] = {
      {Digits("12", 4), {0x12, 0xCC}},
      {Digits("123", 4), {0x12, 0x3C}},
      {Digits("1234", 4), {0x12, 0x34}},
      {Digits("0", 4), {0x0C, 0xCC}},
      {Digits("", 4), {0xCC, 0xCC}},
      {Digits("4711"), {0x47, 0x11, 0xCC, 0xCC, 0xCC, 0xCC}},
      {Digits("123456789012"), {0x12, 0x34, 0x56, 0x78, 0x90, 0x12}},
      {{0x0F, 0x0F, 0x0F, 0x01, 0x02, 0x03, 0x04, 0x05}, {0xFF, 0xF1, 0x23, 0x45}},
      {Bytes(8, Filler), {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto &C : Cases) {
    Bytes Packed(C.packed.size() + 1, 0xAA);
    PackNumber(Packed.data(), C.unpacked.data(), static_cast<int>(C.unpacked.size()));
    EXPECT_EQ(Bytes(Packed.begin(), Packed.end() - 1), C.packed);
    EXPECT_EQ(Packed.back(), 0xAA) << "wrote past the packed number";

    Bytes Unpacked(C.unpacked.size());
    UnpackNumber(Unpacked.data(), C.packed.data(), static_cast<int>(Unpacked.size()));
    EXPECT_EQ(Unpacked, C.unpacked);
  }
}

TEST(DigitStrings, PackWithAnOddCountIgnoresTheLastValue) {
  const Bytes Values = {1, 2, 3};
  std::uint8_t Packed[2] = {0xAA, 0xAA};
  PackNumber(Packed, Values.data(), 3);
  EXPECT_EQ(Packed[0], 0x12);
  EXPECT_EQ(Packed[1], 0xAA);
}

TEST(DigitStrings, NumberCmp) {
  struct {
    Bytes db, analyse;
    int digits;
    CmpNumberType result;
  } const Cases[] = {
      {Digits("12"), Digits("123"), 12, Equal},
      {Digits("123"), Digits("12"), 12, PerhapsEqual},
      {Digits("12"), Digits("13"), 12, NotEqual},
      {Digits("12"), Digits("12"), 12, Equal},
      {Digits("12"), Digits("21"), 12, NotEqual},
      {Digits("123456789012"), Digits("123456789012"), 12, Equal},
      {Digits("1234", 4), Digits("12345"), 4, Equal},
      {Digits("12", 4), Digits("1"), 4, PerhapsEqual},
      {Digits("1234", 4), Digits("1235"), 4, NotEqual},
      {Digits("9", 4), Digits("91"), 4, Equal},
      {Digits("91", 4), Digits("9"), 4, PerhapsEqual},
      {Digits("9", 4), Digits("19"), 4, NotEqual},
      {Digits(""), Digits("5"), 12, Equal},
      {Digits("5"), Digits(""), 12, PerhapsEqual},
      {Digits(""), Digits(""), 12, Equal},
      {Digits("1"), Digits("2"), 0, Equal},
  };
  for (const auto &C : Cases)
    EXPECT_EQ(NumberCmp(C.db.data(), C.analyse.data(), C.digits), C.result)
        << "digits " << C.digits;
}

class FindNumberTest : public testing::Test {
protected:
  void SetUp() override { std::memset(LocalNoList, EmptyLocalNo, sizeof LocalNoList); }
  void Store(int Slot, const std::string &Number) {
    PackNumber(LocalNoList[Slot], Digits(Number).data(), 12);
  }
  FindNumberType Find(const std::string &Number, int UserNo) {
    return FindNumber(Digits(Number).data(), UserNo);
  }
};

TEST_F(FindNumberTest, ComparesWithEarlierSlotsOnly) {
  Store(0, "12");
  EXPECT_EQ(Find("123", 1), Found);
  EXPECT_EQ(Find("12", 1), Found);
  EXPECT_EQ(Find("1", 1), PerhapsFound);
  EXPECT_EQ(Find("13", 1), NotFound);
  EXPECT_EQ(Find("12", 0), NotFound);
  EXPECT_EQ(Find("", 1), NotFound);
}

TEST_F(FindNumberTest, FirstConflictingSlotDecides) {
  Store(0, "123");
  Store(1, "12");
  EXPECT_EQ(Find("12", 2), PerhapsFound);
  Store(0, "7");
  EXPECT_EQ(Find("12", 2), Found);
}

TEST_F(FindNumberTest, SlotsWithoutNumberNeverConflict) {
  Store(0, "");
  Store(2, "44");
  EXPECT_EQ(Find("5", 3), NotFound); // slot 1 holds the empty pattern
  EXPECT_EQ(Find("4", 3), PerhapsFound);
}

// Packed bytes from hex text, "12CC" -> {0x12, 0xCC}.
Bytes Hex(const std::string &Text) {
  Bytes Out;
  for (std::size_t i = 0; i + 1 < Text.size(); i += 2)
    Out.push_back(static_cast<std::uint8_t>(std::stoul(Text.substr(i, 2), nullptr, 16)));
  return Out;
}

// Both forms of a digit list, with lists that break their form: the digits
// read back, or -1, and the valid ones packed back byte for byte.
TEST(DigitLists, UnpackAndPackBothForms) {
  struct {
    const char *packed;
    DigitListType form;
    int count; // -1: not of the form
    const char *digits;
  } const Cases[] = {
      {"CCCC", DigitsThenEndMarkers, 0, ""},
      {"0CCC", DigitsThenEndMarkers, 1, "0"},
      {"123C", DigitsThenEndMarkers, 3, "123"},
      {"9999", DigitsThenEndMarkers, 4, "9999"},
      {"4711CCCCCCCC", DigitsThenEndMarkers, 4, "4711"},
      {"123456789012", DigitsThenEndMarkers, 12, "123456789012"},
      {"1C3C", DigitsThenEndMarkers, -1, ""}, // a digit after an end marker
      {"12FC", DigitsThenEndMarkers, -1, ""}, // a filler is no end marker
      {"C1CC", DigitsThenEndMarkers, -1, ""},
      {"FFFFFFFF", FillersThenDigits, 0, ""},
      {"FFF12345", FillersThenDigits, 5, "12345"},
      {"12345678", FillersThenDigits, 8, "12345678"},
      {"FF1F2345", FillersThenDigits, -1, ""}, // a filler among the digits
      {"FFFFFFFC", FillersThenDigits, -1, ""}, // an end marker is no digit
      {"1234CCCC", FillersThenDigits, -1, ""},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.packed);
    const Bytes Packed = Hex(C.packed);
    const int Positions = static_cast<int>(2 * Packed.size());
    Bytes Read(static_cast<std::size_t>(Positions), 0xAA);
    ASSERT_EQ(UnpackDigitList(Read.data(), Packed.data(), Positions, C.form), C.count);
    if (C.count < 0)
      continue;
    std::string Text;
    for (int k = 0; k < C.count; ++k)
      Text += static_cast<char>('0' + Read[static_cast<std::size_t>(k)]);
    EXPECT_EQ(Text, C.digits);

    Bytes Repacked(Packed.size() + 1, 0xAA);
    PackDigitList(Repacked.data(), Read.data(), C.count, Positions, C.form);
    EXPECT_EQ(Bytes(Repacked.begin(), Repacked.end() - 1), Packed);
    EXPECT_EQ(Repacked.back(), 0xAA) << "wrote past the list";
  }
  // The unpacked form the reader gives, and what breaks it.
  EXPECT_EQ(EndMarkedDigits(Digits("", 4).data(), 4), 0);
  EXPECT_EQ(EndMarkedDigits(Digits("12", 4).data(), 4), 2);
  EXPECT_EQ(EndMarkedDigits(Digits("123456789012").data(), 12), 12);
  const std::uint8_t Gap[4] = {1, EndMarker, 2, EndMarker},
                     Wide[4] = {1, 0x0A, EndMarker, EndMarker};
  EXPECT_EQ(EndMarkedDigits(Gap, 4), -1);
  EXPECT_EQ(EndMarkedDigits(Wide, 4), -1);
}

// LID = IWU * 8 + channel; only 0 to 63 name a card and a channel.
TEST(Lid, EncodesIwuAndChannel) {
  struct {
    int iwu, channel;
    LIDType lid;
  } const Cases[] = {{0, 0, 0}, {0, 7, 7}, {1, 0, 8}, {2, 5, 21}, {7, 7, 63}};
  for (const auto &C : Cases) {
    EXPECT_EQ(LidOf(C.iwu, C.channel), C.lid);
    EXPECT_EQ(LidIwu(C.lid), C.iwu);
    EXPECT_EQ(LidChannel(C.lid), C.channel);
    EXPECT_TRUE(LidIsCard(C.lid));
  }
  for (const LIDType Lid : {LIDType{64}, LIDType{0x80}, LIDType{EmptyLID}})
    EXPECT_FALSE(LidIsCard(Lid)) << int{Lid};
  for (int Lid = 0; Lid < 64; ++Lid)
    EXPECT_EQ(LidOf(LidIwu(static_cast<LIDType>(Lid)), LidChannel(static_cast<LIDType>(Lid))), Lid);
}

// Control bytes (0x00-0x1F, 0x80-0x9F) are refused, everything else kept;
// "," and DEL are the reader's and the table's concern, not this rule's.
TEST(Texts, AcceptedBytesAndTheirBoundaries) {
  struct {
    std::uint8_t byte;
    bool accepted;
  } const Cases[] = {{0x00, false}, {0x09, false}, {0x0A, false}, {0x1F, false},
                     {0x20, true},  {0x2C, true},  {0x7E, true},  {0x7F, true},
                     {0x80, false}, {0x9F, false}, {0xA0, true},  {0xFF, true}};
  for (const auto &C : Cases)
    EXPECT_EQ(TextByteAccepted(C.byte), C.accepted) << int{C.byte};
}

// The argument that names a data file is one that DeriveFileNames takes as
// it is, with no extension added: the very file.
TEST(FileNames, DataFileArgumentNamesThePathItself) {
  struct {
    const char *path, *argument;
  } const Cases[] = {{"plan", "./plan"},         {"plan.dat", "plan.dat"},
                     {"dir/plan", "dir/./plan"}, {"a.b/plan", "a.b/plan"},
                     {"../x/plan", "../x/plan"}, {"/srv/db/plan", "/srv/db/./plan"}};
  for (const auto &C : Cases) {
    char Argument[64];
    ASSERT_TRUE(DataFileArgument(C.path, Argument, sizeof Argument));
    EXPECT_STREQ(Argument, C.argument);
    ASSERT_TRUE(DeriveFileNames(Argument));
    EXPECT_STREQ(InputFile, Argument);
  }
  char Small[6], Fits[7];
  EXPECT_FALSE(DataFileArgument("plan", Small, sizeof Small)); // "./plan" and its 0
  EXPECT_TRUE(DataFileArgument("plan", Fits, sizeof Fits));
  EXPECT_STREQ(Fits, "./plan");
  ResetRun(1);
}

// The checks between users as the converter makes them, on tables filled
// by hand: the lowest conflicting slot decides, an empty local number
// takes no part, and the exchange code clashes with a number that begins
// it or that it begins.
TEST(UserConflicts, NameTheLowestConflictingSlot) {
  struct User {
    LIDType lid;
    std::uint32_t psn;
    const char *number;
  };
  struct {
    std::vector<User> earlier;
    User user;
    int lid, ipei;
    bool exch;
    FindNumberType number;
    int numberSlot;
  } const Cases[] = {
      {{{1, 1, "201"}, {2, 2, "202"}}, {3, 3, "203"}, -1, -1, false, NotFound, -1},
      {{{1, 1, "201"}, {3, 2, "202"}, {3, 3, ""}}, {3, 4, "203"}, 1, -1, false, NotFound, -1},
      {{{1, 1, "201"}, {2, 4, "202"}, {3, 4, ""}}, {4, 4, "203"}, -1, 1, false, NotFound, -1},
      {{{1, 1, "20"}, {2, 2, "2"}}, {3, 3, "201"}, -1, -1, false, Found, 0},
      {{{1, 1, "2011"}, {2, 2, "201"}}, {3, 3, "20"}, -1, -1, false, PerhapsFound, 0},
      {{{1, 1, ""}}, {2, 2, ""}, -1, -1, false, NotFound, -1},
      {{}, {1, 1, "95"}, -1, -1, true, NotFound, -1},
      {{{1, 1, "301"}}, {2, 2, "9"}, -1, -1, true, NotFound, -1},
  };
  for (const auto &C : Cases) {
    ClearDatabase();
    std::memcpy(ExchCode, Digits("9", 4).data(), sizeof ExchCode);
    int Slot = 0;
    for (const User &U : C.earlier) {
      LIDList[Slot] = U.lid;
      PackIPEI(IPEIList[Slot], 1, U.psn);
      PackNumber(LocalNoList[Slot], Digits(U.number).data(), 12);
      ++Slot;
    }
    std::uint8_t Ipei[5];
    PackIPEI(Ipei, 1, C.user.psn);
    UserConflictsType Got;
    FindUserConflicts(C.user.lid, Ipei, Digits(C.user.number).data(), Slot, &Got);
    SCOPED_TRACE(C.user.number);
    EXPECT_EQ(Got.LidSlot, C.lid);
    EXPECT_EQ(Got.IpeiSlot, C.ipei);
    EXPECT_EQ(Got.ExchCodeClash != 0, C.exch);
    EXPECT_EQ(Got.Number, C.number);
    EXPECT_EQ(Got.NumberSlot, C.numberSlot);
  }
  ClearDatabase();
}

TEST(Ipei, PackedAsFourZeroBitsEmcAndPsn) {
  struct {
    std::uint32_t emc, psn;
    Bytes packed;
  } const Cases[] = {
      {1234, 12345, {0x00, 0x4D, 0x20, 0x30, 0x39}},
      {65535, 1048575, {0x0F, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0, 0, {0, 0, 0, 0, 0}},
      {77, 1048575, {0x00, 0x04, 0xDF, 0xFF, 0xFF}},
      // Out-of-range values, already reported, are packed by the same rule.
      {69999, 1999999, {0x11, 0x16, 0xFE, 0x84, 0x7F}},
  };
  for (const auto &C : Cases) {
    std::uint8_t Packed[5];
    PackIPEI(Packed, C.emc, C.psn);
    EXPECT_EQ(Bytes(Packed, Packed + 5), C.packed) << C.emc << " " << C.psn;
    if (C.emc <= 0xFFFF && C.psn <= 0xFFFFF) { // read back when they fit their bits
      EXPECT_EQ(IpeiEmc(Packed), C.emc);
      EXPECT_EQ(IpeiPsn(Packed), C.psn);
    }
  }
}

// The label: EMC in five digits, PSN in seven, the check character.
TEST(Ipei, Label) {
  struct {
    std::uint32_t emc, psn;
    const char *label;
  } const Cases[] = {{1234, 123456, "01234 0123456 4"},
                     {77, 1048575, "00077 1048575 8"},
                     {0, 100, "00000 0000100 *"},
                     {65535, 1, "65535 0000001 3"}};
  for (const auto &C : Cases) {
    char Label[IpeiLabelSize];
    std::memset(Label, 'x', sizeof Label);
    IpeiLabel(Label, C.emc, C.psn);
    EXPECT_STREQ(Label, C.label);
  }
}

// The label's check character: digits weighted 1 to 12, modulo 11, 10 as "*".
TEST(Ipei, CheckCharacter) {
  struct {
    std::uint32_t emc, psn;
    char check;
  } const Cases[] = {
      {1234, 123456, '4'}, {65535, 1, '3'},    {0, 0, '0'},
      {0, 10, '0'},        {77, 1048575, '8'}, {0, 100, '*'},
  };
  for (const auto &C : Cases) {
    // An independent sum over the twelve digits as printed.
    char Digits[13];
    std::snprintf(Digits, sizeof Digits, "%05u%07u", C.emc, C.psn);
    unsigned Sum = 0;
    for (unsigned i = 0; i < 12; ++i)
      Sum += (i + 1) * static_cast<unsigned>(Digits[i] - '0');
    const char Expected = Sum % 11 == 10 ? '*' : static_cast<char>('0' + Sum % 11);
    EXPECT_EQ(Expected, C.check) << Digits;
    EXPECT_EQ(IpeiCheckChar(C.emc, C.psn), C.check) << Digits;
  }
}

TEST(Checksum, SumsAddressSizeAndDataWithoutTheTopAddressByte) {
  const std::uint8_t Zero = 0, One = 1;
  EXPECT_EQ(FlashChecksum(0x0F52, 1, &Zero), 0x62);
  EXPECT_EQ(FlashChecksum(0x0F52, 1, &One), 0x63);
  const Bytes Fill(64, 0xFF);
  EXPECT_EQ(FlashChecksum(0x0600, 64, Fill.data()), 0x06);
  const Bytes Code = {0x12, 0xCC};
  EXPECT_EQ(FlashChecksum(0x0F00, 2, Code.data()), 0xEF);
  EXPECT_EQ(FlashChecksum(0x0F00, 0, nullptr), 0x0F);
  EXPECT_EQ(FlashChecksum(0xAB120F00, 0, nullptr), 0x0F + 0x12);
}

TEST(Layout, RecordsAddUpToTheImageSize) {
  unsigned Total = 2;
  for (const FlashLayoutType &Record : FlashLayout)
    Total += HeaderSize + Record.DataSize;
  EXPECT_EQ(Total, static_cast<unsigned>(FlashImageSize));
}

// ".NAME.XXXXXX": the whole name when short, else its first TempBaseMax
// bytes, cut back to the start of a character a cut would split.
TEST(TempName, KeepsTheBaseWholeOrCutsBeforeACharacter) {
  const std::string A(TempBaseMax - 1, 'a');
  struct {
    std::string base;
    std::string kept;
  } const Cases[] = {
      {"plan.vem", "plan.vem"},
      {std::string(TempBaseMax, 'a'), std::string(TempBaseMax, 'a')},
      {std::string(TempBaseMax + 50, 'a'), std::string(TempBaseMax, 'a')},
      {A + "\xC3\x9C" + "bersee", A},                  // Ü straddles the cut
      {A + "a\xE5\x90\x8D" + "e", A + "a"},            // 名 starts right at the cut
      {A.substr(1) + "\xF0\x9F\x98\x80", A.substr(1)}, // the cut in a 4-byte one
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.base.size());
    char Name[TempOwnNameMax + 8];
    std::memset(Name, 'Z', sizeof Name);
    MakeTempName(Name, C.base.c_str(), 12345);
    const std::string Got(Name);
    ASSERT_LT(Got.size(), static_cast<std::size_t>(TempOwnNameMax));
    EXPECT_EQ(Got.substr(0, 1 + C.kept.size() + 1), "." + C.kept + ".");
    EXPECT_EQ(Got.size(), 1 + C.kept.size() + 1 + 6);
    for (const char c : Got.substr(Got.size() - 6))
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << Got;
  }
  // Another seed, another suffix.
  char One[TempOwnNameMax], Two[TempOwnNameMax];
  MakeTempName(One, "plan.vem", 1);
  MakeTempName(Two, "plan.vem", 2);
  EXPECT_STRNE(One, Two);
}

// The temporary file is made in the target's directory and hidden while it
// is written (by its attribute on Windows, its name elsewhere); the file
// that takes the target's name is not.
TEST(PlatformReplacement, HiddenUntilInPlace) {
  namespace fs = std::filesystem;
  const fs::path Dir = fs::u8path(portable::MakeTempDir("appdbvem-"));
  const std::string Target = (Dir / "plan.vem").u8string();
  ReplacementType R;
  ASSERT_EQ(BeginReplacement(&R, Target.c_str(), 0), ReplaceDone);
  const fs::path Temp = Dir / fs::u8path(BaseName(R.TempName));
  EXPECT_TRUE(fs::exists(Temp));
  EXPECT_TRUE(portable::Hidden(Temp.u8string()));
  ASSERT_GE(std::fputs("image", R.Stream), 0);
  ASSERT_EQ(CommitReplacement(&R), ReplaceDone);
  EXPECT_FALSE(fs::exists(Temp));
  EXPECT_EQ(fs::file_size(Target), 5u);
  EXPECT_FALSE(portable::Hidden(Target));
  fs::remove_all(Dir);
}

} // namespace
