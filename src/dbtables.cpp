// The application database tables: digit strings (packing, unpacking and the
// three-valued comparison), the 64 user slots, and the rules that hold
// between users (IWU card and channel, IPEI, dialling plan), with the
// indexes of the stored users that check a new user against all earlier
// ones.
#include "appdbvem.h"

#include <cstdio>
#include <cstring>

LIDType LIDList[MaxUsers];
IPEIType IPEIList[MaxUsers];
AC_UPIType AC_UPIList[MaxUsers];
NameType NameList[MaxUsers];
PackedLocalNoType LocalNoList[MaxUsers];
StbTxtType StbTxtList[MaxUsers];
PresTxtType PresTxtList[MaxUsers];
IPEIType IPEI;
int FoundSlot;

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

int EndMarkedDigits(const std::uint8_t *Unpacked, int Positions) {
  int Digits = 0;
  while (Digits < Positions && Unpacked[Digits] <= 9)
    ++Digits;
  for (int k = Digits; k < Positions; ++k)
    if (Unpacked[k] != EndMarker)
      return -1;
  return Digits;
}

int UnpackDigitList(std::uint8_t *Digits, const std::uint8_t *Packed, int Positions,
                    DigitListType List) {
  std::uint8_t Unpacked[16];
  UnpackNumber(Unpacked, Packed, Positions);
  int First = 0, Count;
  if (List == DigitsThenEndMarkers) {
    Count = EndMarkedDigits(Unpacked, Positions);
  } else {
    while (First < Positions && Unpacked[First] == Filler)
      ++First;
    Count = Positions - First;
    for (int k = First; k < Positions; ++k)
      if (Unpacked[k] > 9)
        Count = -1;
  }
  for (int k = 0; k < Count; ++k)
    Digits[k] = Unpacked[First + k];
  return Count;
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

// The twelve positions of a packed local number in the top 48 bits of a
// word, position 0 in bits 63 to 60. The table's slots lie back to back, so
// every slot but the last is read with one 8-byte load; the low 16 bits then
// hold the next slot's first bytes, which WordCmp never looks at.
static inline std::uint64_t NumberWord(int Slot) {
  const auto *Table = reinterpret_cast<const std::uint8_t *>(LocalNoList);
  return LoadHighFirst(Table + static_cast<unsigned>(Slot) * sizeof(PackedLocalNoType));
}
static std::uint64_t LastNumberWord() {
  std::uint8_t Bytes[sizeof(std::uint64_t)] = {};
  std::memcpy(Bytes, LocalNoList[MaxUsers - 1], sizeof(PackedLocalNoType));
  return LoadHighFirst(Bytes);
}

// NumberCmp of a stored number (Word) with a new one of EndBits / 4 digits
// (NewWord, in the same form), for numbers of the form the reader gives
// (digits, then end markers); an empty stored number gives NotEqual, as it
// takes no part in the dialling plan. The comparison comes down to the first
// position where the two differ: before the new number ends, an end marker
// there means the stored number begins the new one (Equal), anything else
// differs (NotEqual); at its end, the new number begins the stored one
// (PerhapsEqual) unless that ends too (Equal). Twelve equal digits are Equal.
static inline CmpNumberType WordCmp(std::uint64_t Word, std::uint64_t NewWord, unsigned EndBits) {
  // Four times that position; bit 15, set here, stops the count at twelve
  // when all twelve positions agree, whatever the bits below it hold.
  const unsigned SameBits = static_cast<unsigned>(__builtin_clzll((Word ^ NewWord) | 0x8000)) & ~3U;
  if (SameBits < EndBits && (Word << SameBits) >> 60 != EndMarker)
    return NotEqual; // the common case, kept to a few instructions
  // An empty stored number looks like an end marker at position 0 and is
  // sorted out only here, off the common path.
  if (Word >> 60 == EndMarker)
    return NotEqual;
  if (SameBits < EndBits || EndBits == 48 || (Word << EndBits) >> 60 == EndMarker)
    return Equal;
  return PerhapsEqual;
}

// Sets FoundSlot to the first slot before UserNo whose number conflicts
// with NewUsrNo, once CompareNumbers has found that one does: the plain
// way, since a conflict is an error, and rare. Its loops are tuned for
// the common case and keep no count of slots.
[[gnu::noinline]] static void FoundNumber(const std::uint8_t *NewUsrNo, int UserNo) {
  for (int i = 0; i < UserNo; ++i) {
    LocalNoType DBNo;
    UnpackNumber(DBNo, LocalNoList[i], 12);
    // Users without a local number take no part in the dialling plan.
    if (DBNo[0] != EndMarker && NewUsrNo[0] != EndMarker &&
        NumberCmp(DBNo, NewUsrNo, 12) != NotEqual) {
      FoundSlot = i;
      return;
    }
  }
}

// FindNumber without naming the slot: a function of its own, so that
// nothing around it changes how its loops compile.
[[gnu::noinline]] static FindNumberType CompareNumbers(const std::uint8_t *NewUsrNo, int UserNo) {
  CmpNumberType CmpRes = NotEqual;
  // Every user is compared with every user stored before it, so this loop is
  // where a conversion spends much of its time: numbers of the form the
  // reader gives are compared as words (WordCmp), anything else the plain way.
  const int Length = EndMarkedDigits(NewUsrNo, 12);
  if (Length > 0) {
    PackedLocalNoType NewPacked;
    PackNumber(NewPacked, NewUsrNo, 12);
    std::uint8_t NewBytes[sizeof(std::uint64_t)] = {};
    std::memcpy(NewBytes, NewPacked, sizeof NewPacked);
    const std::uint64_t NewWord = LoadHighFirst(NewBytes);
    const unsigned EndBits = 4 * static_cast<unsigned>(Length);
    // Quick tests pass over most stored numbers before WordCmp. Within the
    // new number's Length positions (Mask), a non-empty stored number
    // conflicts only when it agrees with the new one in all of them, or up
    // to an end marker at position 1 or later. Read as numbers, all these
    // lie from the new digits (Least) up to the new first digit followed by
    // an end marker and the highest values after it (Most); outside that
    // range nothing conflicts: this passes over every earlier number when
    // the numbers rise from user to user, and every empty slot. Within it,
    // a number that differs from the new one and holds no end marker there
    // cannot conflict either; that test is cheaper than WordCmp.
    const std::uint64_t Mask = ~std::uint64_t{0} << (64 - EndBits);
    const std::uint64_t Least = NewWord & Mask;
    const std::uint64_t Most =
        Length == 1 ? Least : (NewWord & ~(~std::uint64_t{0} >> 4)) | (0x0CFFFFFFFFFFFFFF & Mask);
    const std::uint64_t Nibbles = ~std::uint64_t{0} / 0xF; // 0x1111...1
    const std::uint64_t NibbleTops = Nibbles * 8 & Mask;   // 0x8888... within Mask
    const int Direct = UserNo < MaxUsers ? UserNo : MaxUsers - 1;
    int i = 0;
    // Unrolled, four slots share one round of the loop's bookkeeping.
#pragma GCC unroll 4
    while (CmpRes == NotEqual && i < Direct) {
      const std::uint64_t Word = NumberWord(i++);
      const std::uint64_t Head = Word & Mask;
      if (Head < Least || Head > Most)
        continue;
      // Zero nibbles of Ends are end markers of Word. The test can report
      // one where there is none (a borrow from below), never miss one.
      const std::uint64_t Ends = Word ^ Nibbles * EndMarker;
      if (Head != Least && ((Ends - Nibbles) & ~Ends & NibbleTops) == 0)
        continue;
      CmpRes = WordCmp(Word, NewWord, EndBits);
    }
    if (CmpRes == NotEqual && i < UserNo)
      CmpRes = WordCmp(LastNumberWord(), NewWord, EndBits);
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

// FindNumber, written out in StoreUserRecord, which every user passes
// through.
[[gnu::always_inline]] static inline FindNumberType SearchNumber(const std::uint8_t *NewUsrNo,
                                                                 int UserNo) {
  const FindNumberType Result = CompareNumbers(NewUsrNo, UserNo);
  if (Result != NotFound)
    FoundNumber(NewUsrNo, UserNo);
  return Result;
}

FindNumberType FindNumber(const std::uint8_t *NewUsrNo, int UserNo) {
  return SearchNumber(NewUsrNo, UserNo);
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

std::uint32_t IpeiEmc(const std::uint8_t *Packed) {
  return static_cast<std::uint32_t>(Packed[0] << 12 | Packed[1] << 4 | Packed[2] >> 4);
}

std::uint32_t IpeiPsn(const std::uint8_t *Packed) {
  return static_cast<std::uint32_t>((Packed[2] & 0x0F) << 16 | Packed[3] << 8 | Packed[4]);
}

void IpeiLabel(char *Label, std::uint32_t EMC, std::uint32_t PSN) {
  // Values beyond their digits (a stored PSN is at most 0xFFFFF) keep only
  // the low digits, so that the label always fits.
  (void)std::snprintf(Label, IpeiLabelSize, "%05u %07u %c", EMC % 100000, PSN % 10000000,
                      IpeiCheckChar(EMC, PSN));
}

Boolean FindLID(LIDType LID, int UserNo) {
  if (UserNo <= 0)
    return 0;
  const void *Hit = std::memchr(LIDList, LID, static_cast<std::size_t>(UserNo));
  if (!Hit)
    return 0;
  FoundSlot = static_cast<int>(static_cast<const LIDType *>(Hit) - LIDList);
  return 1;
}

// Eight bytes from p in the host's order, for tests of equality.
static inline std::uint64_t HostWord(const std::uint8_t *p) {
  std::uint64_t Word;
  std::memcpy(&Word, p, sizeof Word);
  return Word;
}

// True when a slot before UserNo holds Ipei.
static inline Boolean AnyIpei(const std::uint8_t *Ipei, int UserNo) {
  // Like the local numbers, every slot but the last is read with one 8-byte
  // load; the mask keeps the slot's five bytes, whatever the byte order.
  std::uint8_t Bytes[sizeof(std::uint64_t)] = {};
  std::memcpy(Bytes, Ipei, sizeof(IPEIType));
  const std::uint64_t Word = HostWord(Bytes);
  std::memset(Bytes, 0xFF, sizeof(IPEIType));
  const std::uint64_t Mask = HostWord(Bytes);
  const int Direct = UserNo < MaxUsers ? UserNo : MaxUsers - 1;
  const auto *Table = reinterpret_cast<const std::uint8_t *>(IPEIList);
#pragma GCC unroll 4
  for (int i = 0; i < Direct; ++i)
    if (((HostWord(Table + static_cast<unsigned>(i) * sizeof(IPEIType)) ^ Word) & Mask) == 0)
      return 1;
  return Direct < UserNo && std::memcmp(IPEIList[MaxUsers - 1], Ipei, sizeof(IPEIType)) == 0;
}

// Sets FoundSlot to the first slot before UserNo that holds Ipei, once
// AnyIpei has found one: a duplicate is an error, and rare, so the loop
// above keeps no count of where it stands.
[[gnu::noinline]] static Boolean FoundIpei(const std::uint8_t *Ipei, int UserNo) {
  for (int i = 0; i < UserNo; ++i)
    if (std::memcmp(IPEIList[i], Ipei, sizeof(IPEIType)) == 0) {
      FoundSlot = i;
      break;
    }
  return 1;
}

// FindIPEI, written out in StoreUserRecord, which every user passes through.
[[gnu::always_inline]] static inline Boolean SearchIpei(const std::uint8_t *Ipei, int UserNo) {
  return AnyIpei(Ipei, UserNo) && FoundIpei(Ipei, UserNo);
}

Boolean FindIPEI(const std::uint8_t *Ipei, int UserNo) { return SearchIpei(Ipei, UserNo); }

// ---------------------------------------------------------------- indexes of the stored users

// Every user is checked against all the users stored before it. Rather than
// scan the earlier slots for each new user, at a cost that grows with the
// square of the users, StoreUserRecord asks three indexes that it and
// FillEmptySlot keep of the slots they fill: the slot that holds each LID,
// a hash table of the IPEIs, and the dialling plan, a tree of the local
// numbers digit by digit. The first two name the lowest slot that holds a
// value, which is the slot a scan meets first, since the slots are filled
// from 0 up; an entry holds its slot + 1, so that a zeroed index is empty.
// The plan only tells whether a number conflicts: the scan then finds
// which slot decides, and how (a conflict is an error, and rare).
//
// The indexes are asked only while they hold exactly the slots before the
// one being stored, filled in order since ClearDatabase, and while no two
// local numbers conflict. A slot filled out of turn, a local number that is
// not of the reader's form (digits, then end markers) or a conflict between
// local numbers turns them off until the next ClearDatabase, and the scans
// (FindLID, FindIPEI, FindNumber) take over.
static int IndexedSlots; // slots 0 to IndexedSlots - 1 are indexed; -1: off

// The slot an entry names.
static inline int HeldSlot(std::uint8_t Entry) { return Entry - 1; }
static inline std::uint8_t Holding(int Slot) { return static_cast<std::uint8_t>(Slot + 1); }

static std::uint8_t LidHolder[256];

// The IPEIs by a hash of their five bytes, open addressing: a table twice
// the size of the slots always has room.
enum { IpeiHashSize = 2 * MaxUsers };
static std::uint8_t IpeiHolder[IpeiHashSize];

// The entry of the hash table that holds Ipei, or the empty one where it
// would go.
static std::uint8_t &IpeiEntry(const std::uint8_t *Ipei) {
  std::uint64_t Key = 0;
  for (std::size_t i = 0; i < sizeof(IPEIType); ++i)
    Key = Key << 8 | Ipei[i];
  // The top seven bits of a multiplicative hash, which spreads serial
  // numbers that differ only in their last digits.
  static_assert(IpeiHashSize == 1 << 7, "one entry for each value of seven bits");
  auto At = static_cast<unsigned>((Key * 0x9E3779B97F4A7C15) >> 57);
  while (IpeiHolder[At] != 0 &&
         std::memcmp(IPEIList[HeldSlot(IpeiHolder[At])], Ipei, sizeof(IPEIType)) != 0)
    At = (At + 1) & (IpeiHashSize - 1);
  return IpeiHolder[At];
}

// The dialling plan. Node 0 stands for the empty beginning, every other
// node for the digits on the way to it, which two numbers at least share.
// An entry of Next is 0 when no number goes on with that digit, a node, or
// PlanLeaf + slot when one number alone does: its further digits stand in
// its key, the packed number as a word (PlanKey). A leaf is split into
// nodes when a second number comes its way. With no conflict in the plan,
// every number ends in a leaf, and every node has a number beyond it.
enum : std::uint16_t { PlanLeaf = 0x8000 };
struct PlanNodeType {
  std::uint16_t Next[10];
};
static PlanNodeType Plan[1 + MaxUsers * 12]; // the nodes not yet made are zero
static unsigned PlanNodes = 1;
static std::uint64_t PlanKey[MaxUsers];

// Position k of a number's key.
static inline unsigned DigitAt(std::uint64_t Key, unsigned k) {
  return static_cast<unsigned>(Key >> (60 - 4 * k)) & 0x0F;
}

// True when a number of Length digits (1 to 12), Key, conflicts with a
// number in the plan; otherwise the plan takes it in for Slot.
static Boolean PlanConflict(std::uint64_t Key, unsigned Length, int Slot) {
  unsigned Node = 0;
  unsigned k = 0;
  std::uint16_t *Entry;
  for (;;) {
    if (k == Length)
      return 1; // a number goes on beyond the new one's end: it begins that number
    Entry = &Plan[Node].Next[DigitAt(Key, k++)];
    if (*Entry == 0 || (*Entry & PlanLeaf) != 0)
      break;
    Node = *Entry;
  }
  if (*Entry != 0) {
    // One number goes on here. The first position where the two differ is
    // an end marker of one of them when it begins the other; no position
    // differs when they are equal.
    const int Other = *Entry - PlanLeaf;
    const std::uint64_t Differ = PlanKey[Other] ^ Key;
    if (Differ == 0)
      return 1;
    const auto Part = static_cast<unsigned>(__builtin_clzll(Differ)) / 4;
    if (DigitAt(Key, Part) == EndMarker || DigitAt(PlanKey[Other], Part) == EndMarker)
      return 1;
    // Nodes for the digits the two share, the last where they part.
    for (;; ++k) {
      Node = PlanNodes++;
      *Entry = static_cast<std::uint16_t>(Node);
      if (k == Part)
        break;
      Entry = &Plan[Node].Next[DigitAt(Key, k)];
    }
    Plan[Node].Next[DigitAt(PlanKey[Other], Part)] = static_cast<std::uint16_t>(PlanLeaf + Other);
    Entry = &Plan[Node].Next[DigitAt(Key, Part)];
  }
  *Entry = static_cast<std::uint16_t>(PlanLeaf + Slot);
  PlanKey[Slot] = Key;
  return 0;
}

// Eight positions of an unpacked number, position 0 in the low byte, packed
// two to a byte as PackNumber packs them (for values up to 0x0F): position
// 2j and 2j + 1 into byte j, counted from the low end.
static inline std::uint32_t PackEight(std::uint64_t Positions) {
  const std::uint64_t Evens = 0x00FF00FF00FF00FF;
  std::uint64_t Pairs = (Positions & Evens) << 4 | (Positions >> 8 & Evens);
  Pairs = (Pairs | Pairs >> 8) & 0x0000FFFF0000FFFF;
  return static_cast<std::uint32_t>(Pairs | Pairs >> 16);
}

// The number of digits of a local number of the reader's form (digits,
// then end markers), or -1 for any other form. Key takes its twelve
// positions packed, position 0 in bits 63 to 60, as the plan keys them.
static int ReaderForm(const std::uint8_t *Number, std::uint64_t *Key) {
  const std::uint64_t Head = LoadLowFirst(Number, 8), Tail = LoadLowFirst(Number + 8, 4);
  if (((Head | Tail) & 0xF0F0F0F0F0F0F0F0) != 0)
    return -1; // a position wider than its nibble
  *Key =
      std::uint64_t{__builtin_bswap32(PackEight(Head))} << 32 | __builtin_bswap32(PackEight(Tail));
  // Marks in bit 3 of each position: the end markers (positions that are
  // zero once the end marker is taken away), and the values above 9.
  const std::uint64_t Nibbles = 0x1111111111110000, Marks = Nibbles * 8, Low3 = Nibbles * 7;
  const std::uint64_t Ends = *Key ^ Nibbles * EndMarker;
  const std::uint64_t EndMarks = ~(((Ends & Low3) + Low3) | Ends) & Marks;
  const std::uint64_t Over9 = *Key & (*Key << 1 | *Key << 2) & Marks;
  // No value above 9 but the end markers, and each end marker followed by
  // another one.
  if (Over9 != EndMarks || (EndMarks >> 4 & Marks & ~EndMarks) != 0)
    return -1;
  return EndMarks == 0 ? 12 : __builtin_clzll(EndMarks) / 4;
}

// True when a local number (not empty) equals the exchange code, begins it
// or is begun by it.
static inline Boolean ClashesWithExchCode(const std::uint8_t *LocalNo) {
  return ExchCode[0] != EndMarker && NumberCmp(ExchCode, LocalNo, 4) != NotEqual;
}

// The exchange code check of a user with a local number.
static void CheckExchCode(int UserNo) {
  if (ClashesWithExchCode(UserRecord.LocalNo))
    Report(MsgLocalNoExchCode, UserNo, RecordExchCode, 0);
}

// The local number check by the scan, which names the deciding slot.
static void ReportNumber(FindNumberType NumberFound, int Slot, int UserNo) {
  if (NumberFound == Found)
    Report(MsgDuplicateLocalNo, UserNo, RecordUser, Slot);
  else if (NumberFound == PerhapsFound)
    Report(MsgLocalNoPrefix, UserNo, RecordUser, Slot);
}
static void CheckNumberScanned(int UserNo) {
  const FindNumberType NumberFound = SearchNumber(UserRecord.LocalNo, UserNo);
  ReportNumber(NumberFound, FoundSlot, UserNo);
}

// The checks of UserRecord, with LID and a local number of Length digits
// (0: none) packed into Key, against the indexes, which take the user in
// for slot UserNo.
static void CheckIndexed(LIDType LID, std::uint64_t Key, int Length, int UserNo) {
  std::uint8_t &LidEntry = LidHolder[LID];
  if (LidEntry != 0) {
    FoundSlot = HeldSlot(LidEntry);
    Report(MsgDuplicateLid, UserNo, RecordUser, FoundSlot);
  } else {
    LidEntry = Holding(UserNo);
  }
  std::uint8_t &IpeiHeld = IpeiEntry(IPEI);
  if (IpeiHeld != 0) {
    FoundSlot = HeldSlot(IpeiHeld);
    Report(MsgDuplicateIpei, UserNo, RecordUser, FoundSlot);
  } else {
    IpeiHeld = Holding(UserNo);
  }
  ++IndexedSlots;
  if (Length > 0) {
    CheckExchCode(UserNo);
    if (PlanConflict(Key, static_cast<unsigned>(Length), UserNo)) {
      CheckNumberScanned(UserNo);
      IndexedSlots = -1;
    }
  }
}

void FindUserConflicts(LIDType LID, const std::uint8_t *Ipei, const std::uint8_t *LocalNo,
                       int UserNo, UserConflictsType *Conflicts) {
  Conflicts->LidSlot = FindLID(LID, UserNo) ? FoundSlot : -1;
  Conflicts->IpeiSlot = SearchIpei(Ipei, UserNo) ? FoundSlot : -1;
  Conflicts->ExchCodeClash = 0;
  Conflicts->Number = NotFound;
  Conflicts->NumberSlot = -1;
  if (LocalNo[0] == EndMarker)
    return; // no local number: no part in the dialling plan
  Conflicts->ExchCodeClash = ClashesWithExchCode(LocalNo);
  Conflicts->Number = SearchNumber(LocalNo, UserNo);
  if (Conflicts->Number != NotFound)
    Conflicts->NumberSlot = FoundSlot;
}

// The same checks by scanning the slots before UserNo.
static void CheckScanned(LIDType LID, int UserNo) {
  UserConflictsType Conflicts;
  FindUserConflicts(LID, IPEI, UserRecord.LocalNo, UserNo, &Conflicts);
  if (Conflicts.LidSlot >= 0)
    Report(MsgDuplicateLid, UserNo, RecordUser, Conflicts.LidSlot);
  if (Conflicts.IpeiSlot >= 0)
    Report(MsgDuplicateIpei, UserNo, RecordUser, Conflicts.IpeiSlot);
  if (Conflicts.ExchCodeClash)
    Report(MsgLocalNoExchCode, UserNo, RecordExchCode, 0);
  ReportNumber(Conflicts.Number, Conflicts.NumberSlot, UserNo);
  IndexedSlots = -1;
}

// Checks UserRecord against the users stored before it and stores it in its
// slot, errors or not, so that later users are checked against it as well.
void StoreUserRecord(int UserNo) {
  const DataRecordType &Rec = UserRecord;
  PackIPEI(IPEI, Rec.EMC, Rec.PSN);
  const LIDType LID = LidOf(Rec.IWU, Rec.Channel);
  std::uint64_t Key = 0;
  const int Length = ReaderForm(Rec.LocalNo, &Key);
  if (Length >= 0 && UserNo == IndexedSlots)
    CheckIndexed(LID, Key, Length, UserNo);
  else
    CheckScanned(LID, UserNo);

  LIDList[UserNo] = LID;
  std::memcpy(IPEIList[UserNo], IPEI, sizeof(IPEIType));
  std::memcpy(AC_UPIList[UserNo], Rec.AC, sizeof(AC_UPIType));
  std::memcpy(NameList[UserNo], Rec.Name, sizeof(NameType));
  if (Length >= 0) {
    StoreHighFirst(LocalNoList[UserNo], Key, sizeof(PackedLocalNoType)); // position 0 first
  } else {
    PackNumber(LocalNoList[UserNo], Rec.LocalNo, 12);
  }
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
  // The scans compare a user with the empty slots too, and so do the
  // indexes; an empty local number takes no part in the dialling plan.
  if (UserNo != IndexedSlots) {
    IndexedSlots = -1;
    return;
  }
  if (LidHolder[EmptyLID] == 0)
    LidHolder[EmptyLID] = Holding(UserNo);
  std::uint8_t &IpeiHeld = IpeiEntry(IPEIList[UserNo]);
  if (IpeiHeld == 0)
    IpeiHeld = Holding(UserNo);
  ++IndexedSlots;
}

void ClearDatabase() {
  std::memset(ExchCode, 0, sizeof ExchCode);
  std::memset(PackedCode, 0, sizeof PackedCode);
  RingMode = 0;
  std::memset(IWUData, 0, sizeof IWUData);
  std::memset(&UserRecord, 0, sizeof UserRecord);
  std::memset(LIDList, 0, sizeof LIDList);
  std::memset(IPEIList, 0, sizeof IPEIList);
  std::memset(AC_UPIList, 0, sizeof AC_UPIList);
  std::memset(NameList, 0, sizeof NameList);
  std::memset(LocalNoList, 0, sizeof LocalNoList);
  std::memset(StbTxtList, 0, sizeof StbTxtList);
  std::memset(PresTxtList, 0, sizeof PresTxtList);
  std::memset(IPEI, 0, sizeof IPEI);
  std::memset(LidHolder, 0, sizeof LidHolder);
  std::memset(IpeiHolder, 0, sizeof IpeiHolder);
  std::memset(Plan, 0, PlanNodes * sizeof(PlanNodeType));
  PlanNodes = 1;
  IndexedSlots = 0;
  Errors = 0;
  ch = 0;
  ParseSection = SectionLeadIn;
  ParseIndex = 0;
}

char IpeiCheckChar(std::uint32_t EMC, std::uint32_t PSN) {
  // The digits from the right: PSN's seven with weights 12 down to 6, then
  // EMC's five with weights 5 down to 1.
  unsigned Sum = 0;
  for (unsigned Weight = 12; Weight >= 6; --Weight, PSN /= 10)
    Sum += Weight * (PSN % 10);
  for (unsigned Weight = 5; Weight >= 1; --Weight, EMC /= 10)
    Sum += Weight * (EMC % 10);
  const unsigned Check = Sum % 11;
  return Check == 10 ? '*' : static_cast<char>('0' + Check);
}
