// The application database tables: digit strings (packing, unpacking and the
// three-valued comparison), the 64 user slots, and the rules that hold
// between users (IWU card and channel, IPEI, dialling plan).
#include "appdbvem.h"

#include <cstring>

LIDType LIDList[MaxUsers];
IPEIType IPEIList[MaxUsers];
AC_UPIType AC_UPIList[MaxUsers];
NameType NameList[MaxUsers];
PackedLocalNoType LocalNoList[MaxUsers];
StbTxtType StbTxtList[MaxUsers];
PresTxtType PresTxtList[MaxUsers];
IPEIType IPEI;

// ---------------------------------------------------------------- digit strings

void PackNumber(std::uint8_t *PackedNo, const std::uint8_t *UnpackedNo, int PackDigits) {
  for (int i = 0; i < PackDigits / 2; ++i)
    PackedNo[i] = static_cast<std::uint8_t>((UnpackedNo[2 * i] << 4) | UnpackedNo[2 * i + 1]);
}

void UnpackNumber(std::uint8_t *UnpackedNo, const std::uint8_t *PackedNo, int UnpackDigits) {
  Boolean EvenDigit = 1;
  for (int k = 0; k < UnpackDigits; ++k) {
    UnpackedNo[k] =
        static_cast<std::uint8_t>(EvenDigit ? PackedNo[k / 2] >> 4 : PackedNo[k / 2] & 0x0F);
    EvenDigit = !EvenDigit;
  }
}

CmpNumberType NumberCmp(const std::uint8_t *AppDBNo, const std::uint8_t *AnalyseNo,
                        int AnalyseDigits) {
  for (int digit = 0; digit < AnalyseDigits; ++digit) {
    std::uint8_t a = AppDBNo[digit], b = AnalyseNo[digit];
    if (a != EndMarker && b == EndMarker)
      return PerhapsEqual; // the new number is the beginning of the stored one
    if (a == EndMarker && b != EndMarker)
      return Equal; // the stored number is the beginning of the new one
    if (a != b)
      return NotEqual;
    if (a == EndMarker)
      return Equal; // both end here
  }
  return Equal;
}

// The twelve positions of a packed local number in one word, position 0 in
// bits 47 to 44.
static std::uint64_t NumberWord(const std::uint8_t *Packed) {
  std::uint64_t Word = 0;
  for (int i = 0; i < static_cast<int>(sizeof(PackedLocalNoType)); ++i)
    Word = Word << 8 | Packed[i];
  return Word;
}

FindNumberType FindNumber(const std::uint8_t *NewUsrNo, int UserNo) {
  CmpNumberType CmpRes = NotEqual;
  // Every user is compared with every user stored before it, so this loop is
  // where a conversion spends much of its time. When the new number has the
  // form the reader gives it (Length digits, then end markers), NumberCmp
  // comes down to the first position where the stored number differs from
  // it: before Length, an end marker there means the stored number begins
  // the new one (Equal), anything else differs (NotEqual); at Length, the
  // new number ends, and it begins the stored one (PerhapsEqual) unless that
  // ends too (Equal). Twelve equal digits are Equal.
  int Length = 0;
  while (Length < 12 && NewUsrNo[Length] != EndMarker)
    ++Length;
  bool Digits = true;
  for (int k = 0; k < 12; ++k)
    Digits = Digits && (k < Length ? NewUsrNo[k] <= 0x0F : NewUsrNo[k] == EndMarker);
  if (Digits && Length > 0) {
    PackedLocalNoType NewPacked;
    PackNumber(NewPacked, NewUsrNo, 12);
    const std::uint64_t NewWord = NumberWord(NewPacked);
    const unsigned Ends = static_cast<unsigned>(Length);
    for (int i = 0; i < UserNo; ++i) {
      const std::uint64_t Word = NumberWord(LocalNoList[i]);
      // Users without a local number take no part in the dialling plan.
      if (Word >> 44 == EndMarker)
        continue;
      const std::uint64_t Diff = Word ^ NewWord;
      unsigned Same = Diff != 0 ? static_cast<unsigned>(__builtin_clzll(Diff) - 16) >> 2 : 12;
      if (Same < Ends) {
        if (((Word >> (44 - 4 * Same)) & 0x0F) != EndMarker)
          continue; // the most common case: the numbers differ
        CmpRes = Equal;
      } else if (Ends == 12 || ((Word >> (44 - 4 * Ends)) & 0x0F) == EndMarker) {
        CmpRes = Equal;
      } else {
        CmpRes = PerhapsEqual;
      }
      break;
    }
  } else {
    for (int i = 0; CmpRes == NotEqual && i < UserNo; ++i) {
      LocalNoType DBNo;
      UnpackNumber(DBNo, LocalNoList[i], 12);
      // Users without a local number take no part in the dialling plan.
      if (DBNo[0] != EndMarker && NewUsrNo[0] != EndMarker)
        CmpRes = NumberCmp(DBNo, NewUsrNo, 12);
    }
  }
  switch (CmpRes) {
  case Equal: // an earlier number equals the new one or begins it
    return Found;
  case PerhapsEqual: // the new number begins an earlier one
    return PerhapsFound;
  default: // no conflict
    return NotFound;
  }
}

// ---------------------------------------------------------------- user slots

// 4 zero bits, the 16-bit EMC, the 20-bit PSN; most significant byte first.
void PackIPEI(std::uint8_t *Packed, std::uint32_t EMC, std::uint32_t PSN) {
  Packed[0] = static_cast<std::uint8_t>(EMC >> 12);
  Packed[1] = static_cast<std::uint8_t>(EMC >> 4);
  Packed[2] = static_cast<std::uint8_t>(((EMC & 0x0F) << 4) | ((PSN >> 16) & 0xFF));
  Packed[3] = static_cast<std::uint8_t>(PSN >> 8);
  Packed[4] = static_cast<std::uint8_t>(PSN);
}

Boolean FindLID(LIDType LID, int UserNo) {
  return UserNo > 0 && std::memchr(LIDList, LID, static_cast<std::size_t>(UserNo)) != nullptr;
}

// An IPEI's five bytes in one word, for one comparison per stored IPEI.
static std::uint64_t IpeiWord(const std::uint8_t *Ipei) {
  std::uint32_t Head;
  std::memcpy(&Head, Ipei, sizeof Head);
  return static_cast<std::uint64_t>(Head) << 8 | Ipei[4];
}

Boolean FindIPEI(const std::uint8_t *Ipei, int UserNo) {
  const std::uint64_t Word = IpeiWord(Ipei);
  for (int i = 0; i < UserNo; ++i)
    if (IpeiWord(IPEIList[i]) == Word)
      return 1;
  return 0;
}

// Checks UserRecord against the users stored before it and stores it in its
// slot, errors or not, so that later users are checked against it as well.
void StoreUserRecord(int UserNo) {
  const DataRecordType &Rec = UserRecord;
  PackIPEI(IPEI, Rec.EMC, Rec.PSN);
  LIDType LID = static_cast<LIDType>((Rec.IWU << 3) | Rec.Channel);

  if (FindLID(LID, UserNo))
    CountedError(" *** Error user %d : Duplicate IWU and Channel", UserNo);
  if (FindIPEI(IPEI, UserNo))
    CountedError(" *** Error user %d : Duplicate IPEI", UserNo);
  if (Rec.LocalNo[0] != EndMarker) {
    if (ExchCode[0] != EndMarker && NumberCmp(ExchCode, Rec.LocalNo, 4) != NotEqual)
      CountedError(" *** Error user %d : Local number equal to or part of exchange code", UserNo);
    FindNumberType NumberFound = FindNumber(Rec.LocalNo, UserNo);
    if (NumberFound == Found)
      CountedError(" *** Error user %d : Duplicate local number", UserNo);
    else if (NumberFound == PerhapsFound)
      CountedError(" *** Error user %d : Local number is part of other number", UserNo);
  }

  LIDList[UserNo] = LID;
  std::memcpy(IPEIList[UserNo], IPEI, sizeof(IPEIType));
  std::memcpy(AC_UPIList[UserNo], Rec.AC, sizeof(AC_UPIType));
  std::memcpy(NameList[UserNo], Rec.Name, sizeof(NameType));
  PackNumber(LocalNoList[UserNo], Rec.LocalNo, 12);
  std::memcpy(StbTxtList[UserNo], Rec.StbTxt, sizeof(StbTxtType));
  std::memcpy(PresTxtList[UserNo], Rec.PresTxt, sizeof(PresTxtType));
}

// The empty patterns are the shared constants that the image readers use too.
void FillEmptySlot(int UserNo) {
  LIDList[UserNo] = EmptyLID;
  std::memset(IPEIList[UserNo], EmptyIPEI, sizeof(IPEIType));
  std::memset(AC_UPIList[UserNo], EmptyAC, sizeof(AC_UPIType));
  std::memset(NameList[UserNo], EmptyText, sizeof(NameType));
  std::memset(LocalNoList[UserNo], EmptyLocalNo, sizeof(PackedLocalNoType));
  std::memset(StbTxtList[UserNo], EmptyText, sizeof(StbTxtType));
  std::memset(PresTxtList[UserNo], EmptyText, sizeof(PresTxtType));
}
