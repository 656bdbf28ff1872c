// End-to-end cases: each states a data file (and, where it matters, a
// conversion table and the command line) and the exact lines, exit status
// and files the converter must produce.
#include "e2e_support.h"

#include <cctype>

using namespace e2e;

namespace {

// The two closing lines every successful run must print after the input file name line. Success
// cases of any size (no users, one user or 64 users) all expect exactly this text.
const char Completed[] = " *** Output VEM file name: f_app_db.vem\n *** Conversion completed";

// One golden case: the exact data file, the console lines expected after the name line, and the
// exit status. The cases use 2 where the input could not be read to its end and 1 for errors in
// the data.
struct Case {
  // Free text that is printed on failure and turned into a test name by CaseName.
  const char *name;
  // Written byte for byte as f_app_db.dat, so it may hold 0x1A, 0x00, carriage returns and bytes
  // above 0x7F.
  std::string data;
  std::string expect; // the lines after the input file name line
  // 0 makes Check demand an image of the fixed size. Any other value makes it demand that no image
  // file exists at all.
  int status;
};

// googletest finds this overload by argument-dependent lookup, so a failing parameter is shown by
// its name instead of as the raw bytes of the struct.
void PrintTo(const Case &C, std::ostream *Out) { *Out << C.name; }

// googletest accepts only letters, digits and underscores in parameter names, so the readable name
// goes through ShortName before use.
std::string CaseName(const testing::TestParamInfo<Case> &Info) {
  return ShortName(Info.param.name);
}

// Runs one case in a fresh directory and checks lines, status and image.
void Check(const Case &C) {
  // A fresh directory per check means an image left by an earlier case can never satisfy the size
  // or absence test below.
  TempDir Dir;
  Dir.Write("f_app_db.dat", C.data);
  // An empty argument list makes the converter use f_app_db.dat and f_app_db.vem, the names this
  // test writes and checks.
  Result R = RunConverter(Dir, {});
  // CR LF console line ends are required whatever the outcome, including failed and unreadable
  // runs.
  EXPECT_TRUE(R.crlf);
  // Streaming R.out on mismatch prints the whole console output next to the compared lines.
  EXPECT_EQ(Report(R), Lines(C.expect)) << R.out;
  EXPECT_EQ(R.status, C.status);
  // The image size does not depend on the number of users: an empty user list and 64 users both
  // expect it.
  if (C.status == 0)
    EXPECT_EQ(fs::file_size(Dir / "f_app_db.vem"), 6441u);
  else
    EXPECT_FALSE(Dir.Has("f_app_db.vem"));
}

// One fixture serves the Framing, Settings, Iwu, Users and Tables instantiations, which differ
// only by their name prefix.
class Golden : public testing::TestWithParam<Case> {};
TEST_P(Golden, Exact) { Check(GetParam()); }

// The closing lines of a run that failed on counted errors. For example, Failed(2) gives " ***
// Conversion failed" then " *** Errors : 2". Unreadable-input cases print no count and spell their
// lines out instead.
std::string Failed(int Count) {
  return " *** Conversion failed\n *** Errors : " + std::to_string(Count);
}

// Builds a file whose only user record, slot 0, is User, with exchange code "9" unless Exch is
// given.
std::string WithUser(const std::string &User, const std::string &Exch = "9") {
  return DataFile({User}, Exch);
}

// A user record with every field filled and valid. "Reception" is 9 characters, "Front desk"
// reaches the 10-character limit that an eleventh character breaks, and local number 201 does not
// overlap exchange code 9.
const std::string GoodUser = "0,0,01234 0123456 4,1234,Reception,201,Front desk,Main reception,";

// ---------------------------------------------------------------- framing

INSTANTIATE_TEST_SUITE_P(
    Framing, Golden,
    testing::Values(
        Case{"empty file", "", " *** Error reading input file\n *** Conversion failed", 2},
        Case{"no delimiter at all", "just a title\n",
             " *** Error reading input file\n *** Conversion failed", 2},
        Case{"comma in the lead-in", "Title, draft\n" + Head() + ";\n",
             " *** Error : Invalid file format\n *** Conversion failed", 1},
        Case{"semicolon in the lead-in", "Title; draft\n" + Head() + ";\n",
             " *** Error : Invalid file format\n *** Conversion failed", 1},
        Case{"empty lead-in and no users", ":9,:1," + IwuRecords() + ";", Completed, 0},
        Case{"carriage returns and bytes above 0x7F in the lead-in",
             "Ti\xE9tle\r\n\x80\xFF\r\r" + Head() + ";\n", Completed, 0},
        Case{"comma behind a carriage return in the lead-in", "Title\r,\n" + Head() + ";\n",
             " *** Error : Invalid file format\n *** Conversion failed", 1},
        Case{"0x1A in the lead-in ends the input", "Title\r\x1A" + Head() + ";\n",
             " *** Error reading input file\n *** Conversion failed", 2},
        Case{"ends after the last user without a semicolon", Head() + ":" + GoodUser + "\n",
             " *** Error reading input file\n *** Conversion failed", 2},
        Case{"0x1A inside a record ends the input",
             Head() + ":0,0,01234 01\x1A"
                      "23456 5,,,,,,\n;\n",
             " *** Error reading input file\n *** Conversion failed", 2},
        Case{"0x1A after the semicolon",
             Head() + ";\x1A"
                      "garbage",
             Completed, 0},
        Case{"0x1A ends the input even after value errors", Head("9", "1x") + "\x1A",
             " *** Error : Ringing mode - invalid file format\n"
             " *** Error reading input file\n *** Conversion failed",
             2},
        Case{"semicolon in place of IWU record 5",
             "Exchange code :9,\nRinging mode :1,\n" + IwuRecord(0) + IwuRecord(1) + IwuRecord(2) +
                 IwuRecord(3) + IwuRecord(4) + ";\n",
             " *** Conversion failed - mandatory IWU data is missing\n *** Errors : 1", 1},
        Case{"comma in a label before an IWU record",
             "Exchange code :9,\nRinging mode :1,\n" + IwuRecord(0) + IwuRecord(1) + IwuRecord(2) +
                 "IWU 3, card 3 :3, 0A, 00, 1F, 28, 01, 3C, 50, 64, 00, 01,\n" + IwuRecord(4) +
                 IwuRecord(5) + IwuRecord(6) + IwuRecord(7) + ";\n",
             " *** Error IWU 3 : Invalid file format\n *** Conversion failed\n *** Errors : 1", 1},
        Case{"comma after an empty record counts under the next slot",
             DataFile({UserLine(0), UserLine(1), UserLine(2), UserLine(3), "-, remark"}),
             " *** Error user 5 : Invalid file format\n *** Conversion failed\n *** Errors : 1", 1},
        Case{"blanks before the empty mark", DataFile({"   -", GoodUser}), Completed, 0},
        Case{"tab before a value is no blank", Head() + ":\t0,0,01234 0123456 4,,,,,,\n;\n",
             " *** Error user 0 : Invalid IWU\n *** Error user 0 : Invalid file format (IWU)\n"
             " *** Conversion failed\n *** Errors : 2",
             1}),
    CaseName);

// After the 64th user record the reading must end by itself. A final ';' is therefore not needed,
// and whatever follows raises no message.
TEST(Framing, SixtyFourUsersNeedNoSemicolonAndNothingAfterIsRead) {
  // Exchange code, ringing mode and the IWU records come first, as in every data file here.
  std::string Data = Head();
  // UserLine(i) for i from 0 to 63 gives 64 records that conflict with none of the others.
  for (int i = 0; i < 64; ++i)
    Data += ":" + UserLine(i) + "\n";
  // A 65th record with errors, a stray comma and no ";": never read.
  Check({"64 users", Data + ":9,9,xx,\n, ,", Completed, 0});
}

// Line ends must not reach the image. LF, CR LF and a stray CR inside a value must all give
// identical bytes.
TEST(Framing, CrLfAndLfFilesGiveTheSameImage) {
  // Mixes a full record, an empty mark and a third user, so slots 0, 1 and 2 are all exercised.
  std::string Lf = DataFile({GoodUser, "-", UserLine(9)});
  std::string CrLf;
  // Each '\n' becomes "\r\n"; no other byte changes.
  for (char c : Lf)
    CrLf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // A lone carriage return between two digits of one value vanishes too.
  std::string Stray = Lf;
  // The first "0A" becomes the three bytes 0, CR, A. The text must contain "0A": with npos,
  // replace throws std::out_of_range.
  Stray.replace(Stray.find("0A"), 2, "0\rA");

  // Three separate directories keep the three images apart so they can be compared byte for byte.
  TempDir A, B, C;
  A.Write("f_app_db.dat", Lf);
  B.Write("f_app_db.dat", CrLf);
  C.Write("f_app_db.dat", Stray);
  // ASSERT stops the test before the image comparison if any of the three runs failed and wrote no
  // image.
  ASSERT_EQ(RunConverter(A, {}).status, 0);
  ASSERT_EQ(RunConverter(B, {}).status, 0);
  ASSERT_EQ(RunConverter(C, {}).status, 0);
  EXPECT_EQ(A.ReadBytes("f_app_db.vem"), B.ReadBytes("f_app_db.vem"));
  EXPECT_EQ(A.ReadBytes("f_app_db.vem"), C.ReadBytes("f_app_db.vem"));
}

// The data file is read in blocks of 64 KB. A title that pushes the records
// across the first block's end, position by position, must change nothing:
// carriage returns, 0x00 bytes and record characters on either side of it.
TEST(Framing, BlockBoundariesChangeNothing) {
  // 1 << 16 = 65536, the block size named in the comment above.
  const std::size_t Block = 1 << 16;
  // The same three-record file as the previous test.
  std::string Lf = DataFile({GoodUser, "-", UserLine(9)});
  std::string CrLf;
  // CR LF form of the file; the records are compared against the LF reference image.
  for (char c : Lf)
    CrLf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The reference has no title at all, so any byte of the title that leaked into the image would
  // show.
  TempDir Reference;
  Reference.Write("f_app_db.dat", Lf);
  ASSERT_EQ(RunConverter(Reference, {}).status, 0);
  const Bytes Image = Reference.ReadBytes("f_app_db.vem");

  // Nine title lengths, from 65530 to 65538. At 65530 the four special bytes take positions
  // 65526–65529, and the block's end falls six bytes into the records. At 65538 they take
  // 65534–65537, and the boundary lies between "\r\n" and "\0\r".
  for (std::size_t Title = Block - 6; Title <= Block + 2; ++Title) {
    // Names the title length in any failure inside this iteration.
    SCOPED_TRACE(Title);
    std::string Lead(Title, 'T');
    // The explicit length 4 keeps the embedded 0x00; a plain literal would stop the string at it.
    Lead.replace(Title - 4, 4, std::string("\r\n\0\r", 4));
    TempDir Dir;
    // Title and CR LF records together, yet the image must equal the LF reference without a title.
    Dir.Write("f_app_db.dat", Lead + CrLf);
    Result R = RunConverter(Dir, {});
    // Printing R.out shows which message broke the run at this length.
    ASSERT_EQ(R.status, 0) << R.out;
    // Equal images mean neither the title nor the block boundary changed any converted value.
    EXPECT_EQ(Dir.ReadBytes("f_app_db.vem"), Image);
  }

  // The input ends at a block's end, or with a 0x1A right after it.
  for (const std::string &Tail : {std::string(), std::string("\x1A") + Lf}) {
    TempDir Dir;
    // 65536 'T' bytes hold no ':', ',' or ';', so no record can start inside the first block.
    Dir.Write("f_app_db.dat", std::string(Block, 'T') + Tail);
    Result R = RunConverter(Dir, {});
    // Both variants must fail as unreadable input, with no error count line.
    EXPECT_EQ(Report(R), Lines(" *** Error reading input file\n *** Conversion failed"));
    // Status 2 marks input that could not be read to its end.
    EXPECT_EQ(R.status, 2);
  }
}

// ---------------------------------------------------------------- exchange code and ringing mode

std::string Settings(const std::string &Text) { return Text + IwuRecords() + ";\n"; }

// Each case gives only the exchange code and ringing mode text, followed by valid IWU records and
// ';'. Labels before ':' may be empty, as in ":1234  ,:1,". A wrong or missing delimiter can cost
// two errors: a comma in the ringing mode label yields both the exchange code message and an
// invalid ringing mode.
INSTANTIATE_TEST_SUITE_P(
    Settings, Golden,
    testing::Values(
        Case{"four digits then blanks", Settings(":1234  ,:1,"), Completed, 0},
        Case{"five digits", Settings(":12345,:1,"),
             " *** Error : Exchange code - invalid file format\n *** Conversion failed\n"
             " *** Errors : 1",
             1},
        Case{"blank between digits", Settings(":12 34,:1,"),
             " *** Error : Invalid exchange code\n *** Conversion failed\n *** Errors : 1", 1},
        Case{"blank after fewer than four digits", Settings(":7 ,:1,"),
             " *** Error : Invalid exchange code\n *** Conversion failed\n *** Errors : 1", 1},
        Case{"line feed after the fourth digit", Settings(":1234\n,:1,"),
             " *** Error : Exchange code - invalid file format\n *** Conversion failed\n"
             " *** Errors : 1",
             1},
        Case{"comma in the label before the ringing mode",
             Settings("Exchange code :1,\nRinging, mode :1,\n"),
             " *** Error in input file - exchange code is missing or file format is wrong\n"
             " *** Conversion failed - invalid ringing mode\n *** Errors : 2",
             1},
        Case{"ringing mode 2", Settings(":1,:2,"),
             " *** Conversion failed - invalid ringing mode\n *** Errors : 1", 1},
        Case{"empty ringing mode", Settings(":1,:,"),
             " *** Conversion failed - invalid ringing mode\n *** Errors : 1", 1},
        Case{"blanks around the ringing mode", Settings(":1,: 0 ,"), Completed, 0},
        Case{"two ringing mode digits", Settings(":1,:10,"),
             " *** Error : Ringing mode - invalid file format\n *** Conversion failed\n"
             " *** Errors : 1",
             1},
        Case{"ringing mode without comma runs into IWU record 0",
             ":1,\nRinging mode :1\n:0, 0A, 00, 1F, 28, 01, 3C, 50, 64, 00, 01,\n" +
                 IwuRecords().substr(IwuRecords().find("IWU 1")) + ";\n",
             " *** Error : Ringing mode - invalid file format\n"
             " *** Error : Ringing mode - invalid file format\n" +
                 Failed(2),
             1},
        Case{"ringing mode followed by a semicolon", Settings(":1,:1;"),
             " *** Error : Ringing mode - invalid file format\n"
             " *** Conversion failed - mandatory IWU data is missing\n *** Errors : 2",
             1},
        Case{"commas in the label after the ringing mode", Settings(":1,:1,\nIWU, cards, follow\n"),
             " *** Error in input file - Ringing mode is missing or file format is wrong\n"
             " *** Error IWU 0 : Invalid file format\n *** Conversion failed\n *** Errors : 2",
             1}),
    CaseName);

// ---------------------------------------------------------------- IWU parameter records

std::string WithIwu0(const std::string &Record) {
  // Only IWU record 0 is under test. It ends at a line feed, while cards 1 to 7 come from
  // IwuRecord.
  std::string Data = "Exchange code :9,\nRinging mode :1,\nIWU 0 :" + Record + "\n";
  // Starts at 1 because record 0 is the one given as Record.
  for (int Card = 1; Card < 8; ++Card)
    Data += IwuRecord(Card);
  // The ';' follows the IWU records directly, so the file has no users.
  return Data + ";\n";
}

// Messages name the value by its position after the card number. For example, "G0" in the fifth
// value reports DialMode, and an empty ninth value reports DTFilter. A bad digit followed by
// another character adds a format message; one followed by a blank does not.
INSTANTIATE_TEST_SUITE_P(
    Iwu, Golden,
    testing::Values(
        Case{"records out of card order", WithIwu0("1, 0A, 00, 1F, 28, 01, 3C, 50, 64, 00, 01,"),
             " *** Error IWU 0 : Invalid IWU card no\n *** Conversion failed\n *** Errors : 1", 1},
        Case{"card number followed by a letter",
             WithIwu0("0x, 0A, 00, 1F, 28, 01, 3C, 50, 64, 00, 01,"),
             " *** Error IWU 0 : Invalid file format (IWU card no)\n *** Conversion failed\n"
             " *** Errors : 1",
             1},
        Case{"bad digit followed by a digit",
             WithIwu0("0, 0A, 00, 1F, 28, G0, 3C, 50, 64, 00, 01,"),
             " *** Error IWU 0 : Invalid DialMode\n *** Error IWU 0 : Invalid file format "
             "(DialMode)\n"
             " *** Conversion failed\n *** Errors : 2",
             1},
        Case{"bad digit followed by a blank",
             WithIwu0("0, 0A, 00, 1F, 28, G , 3C, 50, 64, 00, 01,"),
             " *** Error IWU 0 : Invalid DialMode\n *** Conversion failed\n *** Errors : 1", 1},
        Case{"single digit", WithIwu0("0, 5, 00, 1F, 28, 01, 3C, 50, 64, 00, 01,"),
             " *** Error IWU 0 : Invalid RingFreq\n *** Error IWU 0 : Invalid file format "
             "(RingFreq)\n"
             " *** Conversion failed\n *** Errors : 2",
             1},
        Case{"single digit then blanks", WithIwu0("0, 0A, 5 , 1F, 28, 01, 3C, 50, 64, 00, 01,"),
             " *** Error IWU 0 : Invalid RCMode\n *** Conversion failed\n *** Errors : 1", 1},
        Case{"blank between the digits", WithIwu0("0, 0A, 00, 0 F, 28, 01, 3C, 50, 64, 00, 01,"),
             " *** Error IWU 0 : Invalid RCTimgLB\n *** Error IWU 0 : Invalid file format "
             "(RCTimgLB)\n"
             " *** Conversion failed\n *** Errors : 2",
             1},
        Case{"three digits", WithIwu0("0, 0A, 00, 1F, 280, 01, 3C, 50, 64, 00, 01,"),
             " *** Error IWU 0 : Invalid file format (RCTimgEP)\n *** Conversion failed\n"
             " *** Errors : 1",
             1},
        Case{"empty value", WithIwu0("0, 0A, 00, 1F, 28, 01, 3C, 50, 64,, 01,"),
             " *** Error IWU 0 : Invalid DTFilter\n *** Error IWU 0 : Invalid file format "
             "(DTFilter)\n"
             " *** Conversion failed\n *** Errors : 2",
             1},
        Case{"nine values", WithIwu0("0, 0A, 00, 1F, 28, 01, 3C, 50, 64, 00,"),
             " *** Error IWU 0 : Invalid Suppressor\n"
             " *** Error IWU 0 : Invalid file format (Suppressor)\n *** Conversion failed\n"
             " *** Errors : 2",
             1},
        Case{"line break after the card number",
             WithIwu0("0,\n0A, 00, 1F, 28, 01, 3C, 50, 64, 00, 01,"),
             " *** Error IWU 0 : Invalid RingFreq\n *** Error IWU 0 : Invalid file format "
             "(RingFreq)\n"
             " *** Conversion failed\n *** Errors : 2",
             1},
        Case{"every member named", WithIwu0("0, x , x , x , x , x , x , x , x , x , x ,"),
             " *** Error IWU 0 : Invalid RingFreq\n *** Error IWU 0 : Invalid RCMode\n"
             " *** Error IWU 0 : Invalid RCTimgLB\n *** Error IWU 0 : Invalid RCTimgEP\n"
             " *** Error IWU 0 : Invalid DialMode\n *** Error IWU 0 : Invalid DTMFTimg\n"
             " *** Error IWU 0 : Invalid PulsTimg\n *** Error IWU 0 : Invalid PauseTime\n"
             " *** Error IWU 0 : Invalid DTFilter\n *** Error IWU 0 : Invalid Suppressor\n"
             " *** Conversion failed\n *** Errors : 10",
             1},
        Case{"format messages name their member",
             WithIwu0("0, 0A, 00, 1F, 28, 01, 3C, 50, 64, 00, 01x"),
             " *** Error IWU 0 : Invalid file format (Suppressor)\n *** Conversion failed\n"
             " *** Errors : 1",
             1},
        Case{"card number 8 in the last record",
             "Exchange code :9,\nRinging mode :1,\n" + IwuRecord(0) + IwuRecord(1) + IwuRecord(2) +
                 IwuRecord(3) + IwuRecord(4) + IwuRecord(5) + IwuRecord(6) +
                 "IWU 7 :8, 0A, 00, 1F, 28, 01, 3C, 50, 64, 00, 01,\n;\n",
             " *** Error IWU 7 : Invalid IWU card no\n *** Conversion failed\n *** Errors : 1", 1}),
    CaseName);

// The remaining format messages, one member at a time.
TEST(Iwu, EachMemberHasItsFormatMessage) {
  // One pass per member m, 0 to 9, in record order.
  for (int m = 0; m < 10; ++m) {
    // Built afresh for each m, so exactly one value is wrong per pass.
    std::string Values;
    // Ten values, all " 00," except " 00x," at position m. For m = 2 the record reads "0, 00, 00,
    // 00x, 00, …". The two digits are valid, so only the format message follows.
    for (int v = 0; v < 10; ++v)
      Values += v == m ? " 00x," : " 00,";
    // Member names in the order the values stand in a record, so Names[m] is the one broken at
    // position m.
    static const char *const Names[] = {"RingFreq", "RCMode",    "RCTimgLB", "RCTimgEP",
                                        "DialMode", "DTMFTimg",  "PulsTimg", "PauseTime",
                                        "DTFilter", "Suppressor"};
    // A failure names the member that was broken in this pass.
    SCOPED_TRACE(Names[m]);
    // "0," supplies a correct card number before the ten values, matching the record's slot 0.
    Check({"member", WithIwu0("0," + Values),
           std::string(" *** Error IWU 0 : Invalid file format (") + Names[m] +
               ")\n *** Conversion failed\n *** Errors : 1",
           1});
  }
}

// ---------------------------------------------------------------- user records

INSTANTIATE_TEST_SUITE_P(
    Users, Golden,
    testing::Values(
        Case{"IWU 8", WithUser("8,0,01234 0123456 4,,A,,,,"),
             " *** Error user 0 : Invalid IWU\n" + Failed(1), 1},
        Case{"IWU of two digits", WithUser("10,0,01234 0123456 4,,A,,,,"),
             " *** Error user 0 : Invalid file format (IWU)\n" + Failed(1), 1},
        Case{"record starting with a comma", WithUser(",0,01234 0123456 4,,A,,,,"),
             " *** Error user 0 : Invalid IWU\n *** Error user 0 : Invalid file format (IWU)\n" +
                 Failed(2),
             1},
        Case{"channel 9", WithUser("0,9,01234 0123456 4,,A,,,,"),
             " *** Error user 0 : Invalid channel\n" + Failed(1), 1},
        Case{"channel of two digits", WithUser("0,01,01234 0123456 4,,A,,,,"),
             " *** Error user 0 : Invalid file format (CH)\n" + Failed(1), 1},
        Case{"largest EMC and PSN", WithUser("0,0,65535 1048575 2,,A,,,,"), Completed, 0},
        Case{"EMC 65536", WithUser("0,0,65536 0123456 5,,A,,,,"),
             " *** Error user 0 : Invalid IPEI - EMC out of range\n" + Failed(1), 1},
        Case{"EMC starting with 7", WithUser("0,0,71234 0123456 5,,A,,,,"),
             " *** Error user 0 : Invalid IPEI (EMC)\n" + Failed(1), 1},
        Case{"PSN 1048576", WithUser("0,0,01234 1048576 5,,A,,,,"),
             " *** Error user 0 : Invalid IPEI - PSN out of range\n" + Failed(1), 1},
        Case{"PSN starting with 2", WithUser("0,0,01234 2000000 5,,A,,,,"),
             " *** Error user 0 : Invalid IPEI (PSN)\n" + Failed(1), 1},
        Case{"EMC one digit short shifts every later position",
             WithUser("0,0,1234 1234567 8,,A,,,,"),
             " *** Error user 0 : Invalid IPEI (EMC)\n"
             " *** Error user 0 : Invalid IPEI - space between EMC and PSN is missing\n"
             " *** Error user 0 : Invalid IPEI (PSN)\n *** Error user 0 : Invalid IPEI (PSN)\n"
             " *** Error user 0 : Invalid IPEI - space is missing\n"
             " *** Error user 0 : Invalid or missing check digit in IPEI\n" +
                 Failed(6),
             1},
        Case{"two check characters", WithUser("0,0,01234 0123456 55,,A,,,,"),
             " *** Error user 0 : Invalid file format (IPEI)\n" + Failed(1), 1},
        Case{"check character then blanks", WithUser("0,0,01234 0123456 *  ,,A,,,,"), Completed, 0},
        Case{"letter after two AC digits", WithUser("0,0,01234 0123456 4,12a,A,,,,"),
             " *** Error user 0 : Invalid AC\n" + Failed(1), 1},
        Case{"letter between AC digits", WithUser("0,0,01234 0123456 4,12a3,A,,,,"),
             " *** Error user 0 : Invalid AC\n"
             " *** Error user 0 : Invalid file format (Check length of AC)\n" +
                 Failed(2),
             1},
        Case{"nine AC digits", WithUser("0,0,01234 0123456 4,123456789,A,,,,"),
             " *** Error user 0 : Invalid file format (Check length of AC)\n" + Failed(1), 1},
        Case{"eight AC digits with blanks", WithUser("0,0,01234 0123456 4, 1234 5678 ,A,,,,"),
             Completed, 0},
        Case{"name of ten characters then blanks",
             WithUser("0,0,01234 0123456 4,,ABCDEFGHIJ  ,,,,"), Completed, 0},
        Case{"name of eleven characters", WithUser("0,0,01234 0123456 4,,ABCDEFGHIJK,,,,"),
             " *** Error user 0 : Invalid file format (Check length of Name)\n" + Failed(1), 1},
        Case{"tab inside the name", WithUser("0,0,01234 0123456 4,,AB\tCD,,,,"),
             " *** Error user 0 : Invalid character in name\n"
             " *** Error user 0 : Invalid file format (Check length of Name)\n" +
                 Failed(2),
             1},
        Case{"tab ending the name", WithUser("0,0,01234 0123456 4,,AB\t,,,,"),
             " *** Error user 0 : Invalid character in name\n" + Failed(1), 1},
        Case{"letter in the local number", WithUser("0,0,01234 0123456 4,,A,2x,,,"),
             " *** Error user 0 : Invalid local number\n" + Failed(1), 1},
        Case{"thirteen local number digits", WithUser("0,0,01234 0123456 4,,A,1234567890123,,,"),
             " *** Error user 0 : Invalid file format (Check length of LocalNo)\n" + Failed(1), 1},
        Case{"stand-by text with a byte in 0x80-0x9F", WithUser("0,0,01234 0123456 4,,A,,x\x85,,"),
             " *** Error user 0 : Invalid character in StandByText\n" + Failed(1), 1},
        Case{"stand-by text of eleven characters",
             WithUser("0,0,01234 0123456 4,,A,,ABCDEFGHIJK,,"),
             " *** Error user 0 : Invalid file format (Check length of StbTxt)\n" + Failed(1), 1},
        Case{"presentation text with a control byte", WithUser("0,0,01234 0123456 4,,A,,,x\x01,"),
             " *** Error user 0 : Invalid character in PresentationText\n" + Failed(1), 1},
        Case{"presentation text of 33 characters",
             WithUser("0,0,01234 0123456 4,,A,,,ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456,"),
             " *** Error user 0 : Invalid file format (Check length of PresTxt)\n" + Failed(1), 1},
        Case{"presentation text not closed before the line end",
             Head() + ":0,0,01234 0123456 4,,A,,,Main entrance\n;\n",
             " *** Error user 0 : Invalid character in PresentationText\n"
             " *** Error user 0 : Invalid file format (Check length of PresTxt)\n" +
                 Failed(2),
             1},
        Case{"colons, semicolons and high bytes in texts",
             WithUser("0,0,01234 0123456 4,,a:b;c,,\x7F\xA0\xFF,;:,"), Completed, 0},
        Case{"value errors in several records are all reported",
             DataFile({"8,0,01234 0123456 4,,A,,,,", "-", "0,9,01234 0123457 5,,A,,,,"}),
             " *** Error user 0 : Invalid IWU\n *** Error user 2 : Invalid channel\n"
             " *** Error user 2 : Duplicate IWU and Channel\n" +
                 Failed(3),
             1}),
    CaseName);

// ---------------------------------------------------------------- consistency between users

INSTANTIATE_TEST_SUITE_P(
    Tables, Golden,
    testing::Values(
        Case{"same IWU and channel in slots 2 and 5",
             DataFile({UserLine(0), UserLine(1), UserLine(2), UserLine(3), UserLine(4),
                       "0,2,01234 0999999 3,,X,,,,"}),
             " *** Error user 5 : Duplicate IWU and Channel\n" + Failed(1), 1},
        Case{"same IPEI", DataFile({UserLine(0), "1,1,01234 0100000 3,,X,,,,"}),
             " *** Error user 1 : Duplicate IPEI\n" + Failed(1), 1},
        Case{"all five messages in their order",
             DataFile({"0,0,01234 0100000 3,,A,123,,,", "0,0,01234 0100000 3,,B,12,,,"}, "1"),
             " *** Error user 0 : Local number equal to or part of exchange code\n"
             " *** Error user 1 : Duplicate IWU and Channel\n"
             " *** Error user 1 : Duplicate IPEI\n"
             " *** Error user 1 : Local number equal to or part of exchange code\n"
             " *** Error user 1 : Local number is part of other number\n" +
                 Failed(5),
             1},
        Case{"invalid IWU keeps the previous record's card",
             DataFile({"3,5,01234 0100000 3,,A,,,,", "x,5,01234 0100001 4,,B,,,,"}),
             " *** Error user 1 : Invalid IWU\n *** Error user 1 : Duplicate IWU and Channel\n" +
                 Failed(2),
             1},
        // 65535 + 1 and 1048575 + 1: the later digits add to the value left
        // by user 0, and the range tests see the sums.
        Case{"invalid first IPEI digits add to the previous record's values",
             DataFile({"0,0,65535 1048575 2,,A,,,,", "0,1,x0001 x000001 *,,B,,,,"}),
             " *** Error user 1 : Invalid IPEI (EMC)\n"
             " *** Error user 1 : Invalid IPEI - EMC out of range\n"
             " *** Error user 1 : Invalid IPEI (PSN)\n"
             " *** Error user 1 : Invalid IPEI - PSN out of range\n" +
                 Failed(4),
             1},
        Case{"invalid first IPEI digits can repeat the previous IPEI",
             DataFile({"0,0,01234 1000007 9,,A,,,,", "0,1,x0000 x000000 *,,B,,,,"}),
             " *** Error user 1 : Invalid IPEI (EMC)\n *** Error user 1 : Invalid IPEI (PSN)\n"
             " *** Error user 1 : Duplicate IPEI\n" +
                 Failed(3),
             1},
        Case{"empty record takes a slot and matches nothing",
             DataFile({"-", "0,0,01234 0100000 3,,A,5,,,", "-", "0,1,01234 0100001 4,,B,6,,,"}),
             Completed, 0},
        Case{"first conflicting slot decides",
             DataFile({"0,0,01234 0100000 3,,A,123,,,", "0,1,01234 0100001 4,,B,12,,,",
                       "0,2,01234 0100002 5,,C,12,,,"}),
             " *** Error user 1 : Local number is part of other number\n"
             " *** Error user 2 : Local number is part of other number\n" +
                 Failed(2),
             1}),
    CaseName);

// One dialling plan case: the exchange code, user 0's local number, user 1's local number and the
// message expected for user 1.
struct NumberCase {
  const char *exch, *stored, *local, *message; // message empty: no conflict
};

// Local numbers against the exchange code and against an earlier user.
TEST(Tables, DiallingPlanConflicts) {
  // A local number that begins with the exchange code conflicts ("91" with "9"), and so does one
  // that is a prefix of it ("9" with "91"); "19" does not. Against user 0, a longer number
  // starting with the stored one is reported as a duplicate ("123" after "12"). A shorter prefix
  // is "part of other number" ("1" after "12"). Empty codes or numbers conflict with nothing.
  // Twelve digits is the longest accepted.
  const NumberCase Cases[] = {
      {"9", "", "9", "Local number equal to or part of exchange code"},
      {"9", "", "91", "Local number equal to or part of exchange code"},
      {"9", "", "19", ""},
      {"91", "", "9", "Local number equal to or part of exchange code"},
      {"1234", "", "12345", "Local number equal to or part of exchange code"},
      {"1234", "", "1235", ""},
      {"", "", "9", ""},
      {"5", "12", "12", "Duplicate local number"},
      {"5", "12", "123", "Duplicate local number"},
      {"5", "12", "1", "Local number is part of other number"},
      {"5", "12", "13", ""},
      {"5", "", "13", ""},
      {"5", "123456789012", "123456789012", "Duplicate local number"},
  };
  // Each case is a separate two-user run in its own directory, through Check.
  for (const NumberCase &C : Cases) {
    // Failures name all three numbers of the case.
    SCOPED_TRACE(std::string("exchange ") + C.exch + ", stored " + C.stored + ", new " + C.local);
    // The two users differ in channel and IPEI, so only the local numbers can produce a message.
    std::string Data = DataFile({std::string("0,0,01234 0100000 3,,A,") + C.stored + ",,,",
                                 std::string("0,1,01234 0100001 4,,B,") + C.local + ",,,"},
                                C.exch);
    // A non-empty message means user 1 must fail with exactly that one error.
    if (*C.message)
      Check(
          {"number", Data, std::string(" *** Error user 1 : ") + C.message + "\n" + Failed(1), 1});
    else
      Check({"number", Data, Completed, 0});
  }
}

// ---------------------------------------------------------------- console

TEST(Console, BannerTableLineAndNameLine) {
  // Checks the console lines before the name line, first without a conversion table and then with
  // one.
  TempDir Dir;
  // A file with no users still converts, so status 0 is expected.
  Dir.Write("f_app_db.dat", DataFile({}));
  Result R = RunConverter(Dir, {});
  // Guards the indexed reads below against a shorter output.
  ASSERT_GE(R.lines.size(), BannerLines + 2);
  EXPECT_EQ(R.lines[0], " *** Application Database Converter");
  EXPECT_EQ(R.lines[1], " *** Converts datafile for CCFP Application Database");
  // The build date, written like "Jun 30 1997".
  const std::string Prefix = " *** Version ZOQ 4 - ";
  // rfind with position 0 can only match at the start, so this is a starts-with test.
  ASSERT_EQ(R.lines[2].rfind(Prefix, 0), 0u) << R.lines[2];
  const std::string Date = R.lines[2].substr(Prefix.size());
  // 'A' is an upper-case letter, 'a' a lower-case one and '9' a digit; any other mark is a blank.
  // "Jun 30 1997" fits.
  const std::string Shape = "Aaa 99 9999";
  ASSERT_EQ(Date.size(), Shape.size()) << Date;
  for (std::size_t i = 0; i < Shape.size(); ++i) {
    // The std::is* functions need a value representable as unsigned char; a plain char above 0x7F
    // would be negative.
    const unsigned char c = static_cast<unsigned char>(Date[i]);
    // Position 4 is the day's first digit. A one-digit day may be padded with a blank there, as in
    // "Jun  3 1997".
    const bool Fits = Shape[i] == 'A'   ? std::isupper(c)
                      : Shape[i] == 'a' ? std::islower(c)
                      : Shape[i] == '9' ? std::isdigit(c) || (i == 4 && c == ' ')
                                        : c == ' ';
    EXPECT_TRUE(Fits) << Date;
  }
  // Only the lead of this line is fixed.
  EXPECT_EQ(R.lines[3].rfind(" *** ", 0), 0u);
  EXPECT_EQ(R.lines[4], "");
  // Printed only when appdbvem.ini is absent from the working directory.
  EXPECT_EQ(R.lines[5], " *** appdbvem.ini not found - defaults used");
  EXPECT_EQ(R.lines[6], " *** Input data file name: f_app_db.dat");
  EXPECT_TRUE(R.crlf);
  EXPECT_EQ(R.status, 0);

  // With a table file present there is no table line at all.
  Dir.Write("appdbvem.ini", "");
  // An empty appdbvem.ini is enough to drop the table line, so the name line moves up from index 6
  // to 5.
  R = RunConverter(Dir, {});
  // One line fewer is guaranteed now that the table line is gone.
  ASSERT_GE(R.lines.size(), BannerLines + 1);
  EXPECT_EQ(R.lines[5], " *** Input data file name: f_app_db.dat");
}

// The counter never wraps: 70000 counted errors are reported as such.
TEST(Console, ErrorCountDoesNotWrap) {
  // Each comma after the header counts as a separate user error.
  TempDir Dir;
  // 70000 is above 65535; a 16-bit counter would have wrapped and shown 70000 − 65536 = 4464.
  Dir.Write("f_app_db.dat", Head() + std::string(70000, ',') + ";\n");
  Result R = RunConverter(Dir, {});
  // Banner lines, the table line and the name line, one line per error, and the two closing lines.
  ASSERT_EQ(R.lines.size(), BannerLines + 2 + 70000 + 2);
  // Only the first error line is checked; its slot is user 0.
  EXPECT_EQ(R.lines[BannerLines + 2], " *** Error user 0 : Invalid file format");
  EXPECT_EQ(R.lines.back(), " *** Errors : 70000");
  EXPECT_EQ(R.status, 1);
  // A run with counted errors writes no image.
  EXPECT_FALSE(Dir.Has("f_app_db.vem"));
}

} // namespace
