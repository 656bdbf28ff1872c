// End-to-end checks of the image bytes: the complete image of the bundled
// example, the records that never change, how each field is packed, and the
// conversion table's effect on the text fields.
#include "e2e_support.h"

using namespace e2e;

namespace {

// Converts Data (with an optional conversion table) and returns the image;
// fails the test when the conversion does not complete.
Bytes Convert(const std::string &Data, const std::string *Ini = nullptr) {
  // Each call gets a fresh directory, so a table written for one case never reaches the next.
  TempDir Dir;
  Dir.Write("f_app_db.dat", Data);
  if (Ini)
    Dir.Write("appdbvem.ini", *Ini);
  // No arguments are passed; the data file and the table are placed under the fixed names the
  // converter looks for in its working directory.
  Result R = RunConverter(Dir, {});
  EXPECT_EQ(R.status, 0) << R.out;
  // EXPECT rather than ASSERT lets the caller go on after a failed run. A missing image then reads
  // as no bytes, and RecordBytes and SlotBytes return empty vectors, so every later comparison
  // fails instead of reading out of range.
  return Dir.ReadBytes("f_app_db.vem");
}

TEST(Image, ExampleMatchesTheReviewedImage) {
  TempDir Dir;
  fs::copy_file(fs::path(EXAMPLES_DIR) / "f_app_db.dat", Dir / "f_app_db.dat");
  Result R = RunConverter(Dir, {});
  ASSERT_EQ(R.status, 0) << R.out;
  // Report keeps only the lines after the input file line, so the banner above it is not compared.
  EXPECT_EQ(Report(R), Lines(" *** Output VEM file name: f_app_db.vem\n *** Conversion completed"));

  std::ifstream Golden(fs::path(GOLDEN_DIR) / "f_app_db.vem", std::ios::binary);
  Bytes Expected((std::istreambuf_iterator<char>(Golden)), {});
  // 6441 is the end of the last record: offset 5922, plus a seven-byte header, plus 512 data
  // bytes.
  ASSERT_EQ(Expected.size(), 6441u);
  EXPECT_EQ(Dir.ReadBytes("f_app_db.vem"), Expected);
}

TEST(Image, RecordsWithoutUsers) {
  // With no user lines every user table keeps its fill byte; the exchange code "12" appears as
  // data of the exchange code record.
  Bytes Image = Convert(DataFile({}, "12"));
  ASSERT_EQ(Image.size(), 6441u);
  EXPECT_EQ(Bytes(Image.begin(), Image.begin() + 2), Hex("0C 00"));
  // Each record is a seven-byte header followed by its data. Untouched user tables are filled with
  // 0xFF, the three text tables with blanks and the local number table with 0xCC.
  EXPECT_EQ(RecordBytes(Image, RecLID), Concat(Hex("06 40 00 00 06 00 00"), Repeat(0xFF, 64)));
  EXPECT_EQ(RecordBytes(Image, RecIPEI), Concat(Hex("47 40 01 40 06 00 00"), Repeat(0xFF, 320)));
  EXPECT_EQ(RecordBytes(Image, RecAC), Concat(Hex("88 00 01 80 07 00 00"), Repeat(0xFF, 256)));
  EXPECT_EQ(RecordBytes(Image, RecName), Concat(Hex("0A 80 02 80 08 00 00"), Repeat(0x20, 640)));
  EXPECT_EQ(RecordBytes(Image, RecLocalNo), Concat(Hex("8C 80 01 00 0B 00 00"), Repeat(0xCC, 384)));
  EXPECT_EQ(RecordBytes(Image, RecStbTxt), Concat(Hex("0E 80 02 80 0C 00 00"), Repeat(0x20, 640)));
  EXPECT_EQ(RecordBytes(Image, RecPresTxt),
            Concat(Hex("38 00 08 00 30 00 00"), Repeat(0x20, 2048)));
  // "12" takes the first data byte, and the unused second digit position is padded with C.
  EXPECT_EQ(RecordBytes(Image, RecExchCode), Hex("EF 02 00 00 0F 00 00 12 CC"));
  EXPECT_EQ(RecordBytes(Image, RecRingMode), Hex("63 01 00 52 0F 00 00 01"));
  EXPECT_EQ(RecordBytes(Image, RecFill1), Concat(Hex("85 80 05 80 00 00 00"), Repeat(0xFF, 1408)));
  EXPECT_EQ(RecordBytes(Image, RecFill2), Concat(Hex("40 00 02 00 3E 00 00"), Repeat(0xFF, 512)));
}

TEST(Image, ExchangeCodeAndRingingMode) {
  struct {
    std::string exch, ring, record8, record10;
  } const Cases[] = {
      {"", "0", "A9 02 00 00 0F 00 00 CC CC", "62 01 00 52 0F 00 00 00"},
      {"  7", "1", "59 02 00 00 0F 00 00 7C CC", "63 01 00 52 0F 00 00 01"},
      {"0", "1", "E9 02 00 00 0F 00 00 0C CC", "63 01 00 52 0F 00 00 01"},
      {"1234", " 0 ", "57 02 00 00 0F 00 00 12 34", "62 01 00 52 0F 00 00 00"},
  };
  // Across the cases only the first header byte and the data change. The exchange code is
  // left-aligned in two bytes padded with C nibbles, so "  7" loses its blanks and gives 7C CC,
  // and an empty code gives CC CC. The ringing mode " 0 " is accepted with its blanks and stored
  // as 00.
  for (const auto &C : Cases) {
    SCOPED_TRACE("exchange code '" + C.exch + "'");
    Bytes Image = Convert("Exchange code :" + C.exch + ",\nRinging mode :" + C.ring + ",\n" +
                          IwuRecords() + ";\n");
    EXPECT_EQ(RecordBytes(Image, RecExchCode), Hex(C.record8));
    EXPECT_EQ(RecordBytes(Image, RecRingMode), Hex(C.record10));
  }
}

TEST(Image, IwuParametersAreStoredAsRead) {
  // Card 0 carries bytes that a text-mode writer would mangle; card 1 is
  // written in lower case; a carriage return inside a value vanishes.
  std::string Data = "Exchange code :9,\nRinging mode :1,\n" +
                     IwuRecord(0, "0A, 0D, 1A, FF, 39, 00, 01, 10, 7f, a0,") +
                     IwuRecord(1, "0a,00,1f,28,01,3c,50,64,00,01,") +
                     IwuRecord(2, " 0\rA ,00,1F,28,01,3C,50,64,00,01 ,");
  // The remaining cards use the default values, so the file holds all eight IWU records.
  for (int Card = 3; Card < 8; ++Card)
    Data += IwuRecord(Card);
  Bytes Image = Convert(Data + ";\n");
  Bytes Record = RecordBytes(Image, RecIWU);
  // Seven header bytes plus eight cards of ten bytes each.
  ASSERT_EQ(Record.size(), 87u);
  EXPECT_EQ(Bytes(Record.begin() + 7, Record.begin() + 17), Hex("0A 0D 1A FF 39 00 01 10 7F A0"));
  // Cards 1 and 2 must read the same as the default card. Lower-case hex is accepted, and in card
  // 2 the carriage return inside " 0\rA " is dropped along with the blanks, leaving 0A.
  for (int Card = 1; Card < 8; ++Card)
    EXPECT_EQ(Bytes(Record.begin() + 7 + Card * 10, Record.begin() + 17 + Card * 10),
              Hex("0A 00 1F 28 01 3C 50 64 00 01"))
        << "card " << Card;
}

TEST(Image, UserFieldsArePackedIntoTheirSlots) {
  Bytes Image = Convert(DataFile({
      "-",
      "3,5,01234 0012345 2,1234,Reception,2 01,Standby,Main entrance,",
      "7,7,65535 1048575 2,12345, ABCD,123456789012,,,",
      "0,0,00000 0000000 0,1 2 3 4 5 6 7 8,,,x,y,",
  }));
  // Slot 0 is empty, slot 4 onwards are left over.
  EXPECT_EQ(SlotBytes(Image, RecLID, 0, 1), Hex("FF"));
  // Each LID byte equals the first field times eight plus the second: "3,5" gives 29, 0x1D, and
  // "7,7" gives 63, 0x3F.
  EXPECT_EQ(SlotBytes(Image, RecLID, 1, 1), Hex("1D"));
  EXPECT_EQ(SlotBytes(Image, RecLID, 2, 1), Hex("3F"));
  EXPECT_EQ(SlotBytes(Image, RecLID, 3, 1), Hex("00"));
  EXPECT_EQ(SlotBytes(Image, RecLID, 4, 1), Hex("FF"));

  // The IPEI takes five bytes, EMC in the upper 20 bits and PSN in the lower 20. So 1234 (0x4D2)
  // and 12345 (0x3039) give 00 4D 20 30 39, and the largest values, 65535 and 1048575, give 0F FF
  // FF FF FF.
  EXPECT_EQ(SlotBytes(Image, RecIPEI, 1, 5), Hex("00 4D 20 30 39"));
  EXPECT_EQ(SlotBytes(Image, RecIPEI, 2, 5), Hex("0F FF FF FF FF"));
  EXPECT_EQ(SlotBytes(Image, RecIPEI, 3, 5), Hex("00 00 00 00 00"));
  EXPECT_EQ(SlotBytes(Image, RecIPEI, 4, 5), Hex("FF FF FF FF FF"));

  EXPECT_EQ(SlotBytes(Image, RecAC, 0, 4), Hex("FF FF FF FF"));
  // The access code is right-aligned in four bytes, with F filling the unused leading nibbles; in
  // slot 3 the blanks between the digits are skipped.
  EXPECT_EQ(SlotBytes(Image, RecAC, 1, 4), Hex("FF FF 12 34"));
  EXPECT_EQ(SlotBytes(Image, RecAC, 2, 4), Hex("FF F1 23 45"));
  EXPECT_EQ(SlotBytes(Image, RecAC, 3, 4), Hex("12 34 56 78"));

  auto Text = [](const std::string &S) { return Bytes(S.begin(), S.end()); };
  // Text fields are padded with blanks to ten bytes, and a leading blank, as in " ABCD", is kept.
  EXPECT_EQ(SlotBytes(Image, RecName, 1, 10), Text("Reception "));
  EXPECT_EQ(SlotBytes(Image, RecName, 2, 10), Text(" ABCD     "));
  EXPECT_EQ(SlotBytes(Image, RecName, 3, 10), Text("          "));

  EXPECT_EQ(SlotBytes(Image, RecLocalNo, 0, 6), Hex("CC CC CC CC CC CC"));
  // The local number is left-aligned and padded with C; "2 01" drops its blank to give the digits
  // 2, 0 and 1.
  EXPECT_EQ(SlotBytes(Image, RecLocalNo, 1, 6), Hex("20 1C CC CC CC CC"));
  EXPECT_EQ(SlotBytes(Image, RecLocalNo, 2, 6), Hex("12 34 56 78 90 12"));
  EXPECT_EQ(SlotBytes(Image, RecLocalNo, 3, 6), Hex("CC CC CC CC CC CC"));

  EXPECT_EQ(SlotBytes(Image, RecStbTxt, 1, 10), Text("Standby   "));
  EXPECT_EQ(SlotBytes(Image, RecStbTxt, 3, 10), Text("x         "));
  // The presentation text slot is 32 bytes, padded with blanks like the shorter texts.
  EXPECT_EQ(SlotBytes(Image, RecPresTxt, 1, 32), Text("Main entrance" + std::string(19, ' ')));
  EXPECT_EQ(SlotBytes(Image, RecPresTxt, 3, 32), Text("y" + std::string(31, ' ')));
}

TEST(Image, ReplacesAnOlderImageWhole) {
  TempDir Dir;
  Dir.Write("f_app_db.dat", DataFile({}));
  // The existing file is longer than a new image, so the size check below shows that it was
  // truncated, not overwritten in place.
  Dir.Write("f_app_db.vem", std::string(10000, 'x'));
  ASSERT_EQ(RunConverter(Dir, {}).status, 0);
  Bytes Image = Dir.ReadBytes("f_app_db.vem");
  ASSERT_EQ(Image.size(), 6441u);
  EXPECT_EQ(RecordBytes(Image, RecFill2), Concat(Hex("40 00 02 00 3E 00 00"), Repeat(0xFF, 512)));
}

// ---------------------------------------------------------------- conversion table

struct TableCase {
  const char *name;
  // The text written as appdbvem.ini for this case.
  std::string ini;
  std::string nameField; // as written in the data file
  std::string stored;    // the ten bytes expected in the name slot
};

TEST(ConversionTable, ChangesTheStoredTextBytes) {
  std::string Remarks;
  // 255 remark lines, so the line after them is the 256th piece of the table.
  for (int i = 0; i < 255; ++i)
    Remarks += "# remark\n";
  // Each piece maps an old byte value to a new one. As these cases show, pieces apply to the
  // original bytes only, a later piece for the same value overrides an earlier one, and the new
  // value keeps its low eight bits. An old value is not reduced the same way, and reading stops at
  // a 0x1A byte.
  const TableCase Cases[] = {
      {"empty table", "", "AB", "AB        "},
      {"later piece wins", "65 A 97\n66 B 99\n65 B 98\n", "AB", "bc        "},
      {"middle item unused", "65 x 97\n", "A", "a         "},
      {"no blanks", "65A97\n", "A", "a         "},
      {"signs", "+65 A +97\n", "A", "a         "},
      {"low eight bits", "65 A 353\n66 B -1\n67 C 99999999999999999999\n", "ABC",
       "a\xFF\xFF       "},
      {"carriage returns dropped", "65 A 97\r\n", "A", "a         "},
      {"0x1A ends the table",
       "65 A 97\n\x1A"
       "66 B 98\n",
       "AB", "aB        "},
      {"not chained", "65 A 66\n66 B 67\n", "AB", "BC        "},
      {"comma still ends the field", "44 , 65\n", "A", "A         "},
      {"a byte mapped to a comma", "66 B 44\n", "ABC", "A,C       "},
      {"typed blanks only", "32 x 95\n", "A B", "A_B       "},
      {"control byte made valid", "9 t 126\n", "A\tB", "A~B       "},
      // Each of these old values has the low eight bits of "A".
      {"old value outside the table", "321 A 97\n-191 A 97\n100000000000000000065 A 97\n", "A",
       "A         "},
      {"incomplete and remark lines", "65\n# 66 B 98\n67 C\n\n68 D 100 trailing words\n", "ABCD",
       "ABCd      "},
      {"tail of a long line is a piece of its own", "65 A 97 xxxxxxxxxxxxxxxxxxxxx66 B 98\n", "AB",
       "ab        "},
      {"256th piece counts", Remarks + "65 A 97\n", "A", "a         "},
      {"257th piece is not read", Remarks + "#\n65 A 97\n", "A", "A         "},
  };
  for (const TableCase &C : Cases) {
    SCOPED_TRACE(C.name);
    // Every case stores its field in the name slot of user 0, with the other texts left empty.
    Bytes Image = Convert(DataFile({"0,0,01234 0123456 4,," + C.nameField + ",,,,"}), &C.ini);
    EXPECT_EQ(SlotBytes(Image, RecName, 0, 10), Bytes(C.stored.begin(), C.stored.end()));
  }
}

TEST(ConversionTable, AppliesToEveryTextFieldOnly) {
  // Digits and the framing pass untouched; the three texts are converted.
  std::string Ini = "49 x 50\n65 A 97\n";
  // "49 x 50" maps '1' to '2', yet LID, IPEI, access code and local number are built from the
  // unconverted digits; the empty second argument leaves the exchange code empty.
  Bytes Image = Convert(DataFile({"1,1,01111 0111111 5,11,A1,11,A1,A1,"}, ""), &Ini);
  // "1,1" gives 1 times 8 plus 1, which is 9.
  EXPECT_EQ(SlotBytes(Image, RecLID, 0, 1), Hex("09"));
  // EMC 1111 is 0x457 and PSN 111111 is 0x1B207, packed as 00 45 71 B2 07.
  EXPECT_EQ(SlotBytes(Image, RecIPEI, 0, 5), Hex("00 45 71 B2 07"));
  EXPECT_EQ(SlotBytes(Image, RecAC, 0, 4), Hex("FF FF FF 11"));
  EXPECT_EQ(SlotBytes(Image, RecLocalNo, 0, 6), Hex("11 CC CC CC CC CC"));
  // "A1" becomes "a2" in each of the three text fields.
  const std::string Stored = "a2";
  EXPECT_EQ(SlotBytes(Image, RecName, 0, 2), Bytes(Stored.begin(), Stored.end()));
  EXPECT_EQ(SlotBytes(Image, RecStbTxt, 0, 2), Bytes(Stored.begin(), Stored.end()));
  EXPECT_EQ(SlotBytes(Image, RecPresTxt, 0, 2), Bytes(Stored.begin(), Stored.end()));
}

TEST(ConversionTable, ExampleTableHoldsOnlyItsEntries) {
  std::ifstream In(fs::path(EXAMPLES_DIR) / "appdbvem.ini", std::ios::binary);
  const std::string Ini((std::istreambuf_iterator<char>(In)), {});
  // The three bytes 0xC4, 0xE4 and 0xDF come out as "[{~", while " A1#" stays as written.
  Bytes Image = Convert(DataFile({"0,0,01234 0123456 4,,\xC4\xE4\xDF A1#,,,,"}), &Ini);
  const std::string Stored = "[{~ A1#   ";
  EXPECT_EQ(SlotBytes(Image, RecName, 0, 10), Bytes(Stored.begin(), Stored.end()));
}

TEST(ConversionTable, MappingIntoTheInvalidRangeIsReported) {
  TempDir Dir;
  Dir.Write("appdbvem.ini", "65 97\n"); // the middle item takes the "9": 65 becomes 7
  Dir.Write("f_app_db.dat", DataFile({"0,0,01234 0123456 4,,A,,A,A,"}));
  Result R = RunConverter(Dir, {});
  EXPECT_EQ(Report(R), Lines(" *** Error user 0 : Invalid character in name\n"
                             " *** Error user 0 : Invalid character in StandByText\n"
                             " *** Error user 0 : Invalid character in PresentationText\n"
                             " *** Conversion failed\n *** Errors : 3"));
  // Each text field is reported once for user 0, and the failed conversion exits with status 1.
  EXPECT_EQ(R.status, 1);
}

} // namespace
