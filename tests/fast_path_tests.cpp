// The user-table checks take shortcuts for speed: FindNumber compares packed
// numbers as words, FindLID searches with memchr and FindIPEI compares whole
// words. These tests hold each of them to the plain rule it stands for, on
// many seeded random tables built to be full of prefixes, duplicates, empty
// slots and malformed digit strings: the same result, and on a hit the same
// deciding slot (the first one that conflicts) in FoundSlot.
#include "appdbvem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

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

} // namespace
