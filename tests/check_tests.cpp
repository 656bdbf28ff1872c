// End-to-end tests of vemtool check: each case states its data file and the
// exact diagnostics, and check is held to the converter's own messages on
// a set of generated files.
#include "e2e_support.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

using namespace e2e;

namespace {

// Exchange code 9, ringing mode 1 and the eight IWU records: lines 1 to 11.
std::string CheckHead() {
  std::string Out = "Plan\nExchange code :9,\nRinging mode :1,\n";
  for (int Card = 0; Card < 8; ++Card)
    Out += IwuRecord(Card);
  return Out;
}

// Two users with right check characters, from line 12 on.
const std::string User0 = "User 0 :0,0,00100 0000200 1,,Desk,201,,,\n";
// User 1 differs from User 0 in its channel, PSN, check character, label and local number; cases
// below build a conflict by changing one of these fields back towards User 0's values.
const std::string User1 = "User 1 :0,1,00100 0000201 2,,Lodge,202,,,\n";

// The "check" subcommand is put in front here, so callers pass only data file names and options.
Result Check(const TempDir &Dir, std::vector<std::string> Args) {
  Args.insert(Args.begin(), "check");
  return RunVemtool(Dir, Args);
}

// A case's exact output stands in tests/golden/check/NAME.out, NAME its
// name with "_" for what is not a letter or digit; UPDATE_GOLDEN=1 writes
// the files anew from what check prints, for review.
struct CheckCase {
  // Used twice: CaseName turns it into the golden file's name and ShortName turns it into the test
  // name.
  const char *name;
  std::string data;  // plan.dat
  std::string table; // appdbvem.ini, when not empty
  // Expected exit status: 0 for a clean file or one with warnings only, 1 when there are errors or
  // when --werror is given with warnings.
  int status;
  // Appended after the data file argument "plan"; empty for most cases.
  std::vector<std::string> options = {};
};

// Each byte that is not an ASCII letter or digit becomes one '_'. For example, "PSN out of range,
// at its digits" becomes "PSN_out_of_range__at_its_digits", because the comma and the space after
// it each turn into '_'.
std::string CaseName(const char *Name) {
  std::string Out;
  for (const char *c = Name; *c; ++c)
    Out += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return Out;
}

// Each CheckCase in the Values list below runs Exact once.
class CheckGolden : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckGolden, Exact) {
  const CheckCase &C = GetParam();
  TempDir Dir;
  Dir.Write("plan.dat", C.data);
  // With no table text, no appdbvem.ini exists, and check reports "conversion table (none)".
  if (!C.table.empty())
    Dir.Write("appdbvem.ini", C.table);
  std::vector<std::string> Args = {"plan"};
  Args.insert(Args.end(), C.options.begin(), C.options.end());
  Result R = Check(Dir, Args);
  // The file name comes only from the case's name, so two cases whose names map to the same
  // CaseName would share one golden file.
  const fs::path Golden = fs::u8path(GOLDEN_DIR "/check/" + CaseName(C.name) + ".out");
  // Any value of the variable turns this on, including "0" or an empty value. The golden file is
  // then written before it is read, so the comparison below always passes, and only status, stderr
  // and the absent image are checked.
  if (std::getenv("UPDATE_GOLDEN")) {
    // The temporary ofstream is flushed and closed at the end of this statement, before In opens
    // the file.
    std::ofstream(Golden, std::ios::binary) << R.out;
  }
  std::ifstream In(Golden, std::ios::binary);
  // The file is read byte for byte. A missing golden file reads as the empty string, so the case
  // passes only if check printed nothing.
  EXPECT_EQ(R.out, std::string(std::istreambuf_iterator<char>(In), {}));
  EXPECT_EQ(R.status, C.status);
  EXPECT_EQ(Dir.Read("stderr"), "");
  // check writes nothing, not even the image of a good file.
  EXPECT_FALSE(Dir.Has("plan.vem"));
}

// 65 users, numbered 0 to 64, on IWU i/8%8 and channel i%8. User 64 lands on IWU 0, channel 0, the
// same as user 0, so an expected status of 0 shows that the 65th user is never compared.
std::string Users65() {
  std::string Out = CheckHead();
  for (int i = 0; i < 65; ++i) {
    // The longest line, user 64, is about 42 characters, well within the 96-byte buffer.
    char Line[96];
    std::snprintf(Line, sizeof Line, "User %d :%d,%d,00100 %07d %c,,U%d,%d,,,\n", i, i / 8 % 8,
                  i % 8, 200 + i, LabelCheck(100, static_cast<unsigned>(200 + i)), i, 300 + i);
    Out += Line;
  }
  // The ";" line ends the list of users.
  return Out + ";\n";
}

INSTANTIATE_TEST_SUITE_P(
    Check, CheckGolden,
    ::testing::Values(
        CheckCase{"clean", CheckHead() + User0 + User1 + ";\n", "", 0},
        CheckCase{"PSN out of range, at its digits",
                  CheckHead() + "User 0 :0,0,00100 1048576 1,,Desk,201,,,\n;\n", "", 1},
        CheckCase{"a conflict gets a note at the earlier user's value",
                  CheckHead() + User0 + "User 1 :0,1,00100 0000201 2,,Lodge,20,,,\n;\n", "", 1},
        CheckCase{"a note points back past 100 KB of label text, 100 KB into the file",
                  CheckHead() + std::string(100000, 'x') + "\n" + User0 + std::string(100000, 'y') +
                      "\n" + "User 1 :0,1,00100 0000201 2,,Lodge,20,,,\n;\n",
                  "", 1},
        CheckCase{"duplicate IWU and channel, and IPEI",
                  CheckHead() + User0 + "User 1 :0,0,00100 0000200 1,,Lodge,202,,,\n;\n", "", 1},
        CheckCase{"a missing last comma: the converter stops, check reads on at the next line",
                  CheckHead() + User0 + "User 1 :0,1,00100 0000201 2,,Lodge,202,,\n" +
                      "User 2 :0,2,00100 2000202 3,,Store,203,,,\n;\n",
                  "", 1},
        CheckCase{"a comma in the title: the rest of the line is passed over",
                  "Plan, head office\n" + CheckHead().substr(5) +
                      "User 0 :0,9,00100 0000200 1,,"
                      "Desk,201,,,\n;\n",
                  "", 1},
        CheckCase{"the input ends before the records do", CheckHead() + User0, "", 1},
        CheckCase{"a wrong check character converts, with a warning",
                  CheckHead() + "User 0 :0,0,00100 0000200 *,,Desk,201,,,\n;\n", "", 0},
        CheckCase{"users after the 64th are not read", Users65(), "", 0},
        CheckCase{"a name typed as UTF-8",
                  CheckHead() + "User 0 :0,0,00100 0000200 1,,R\xC3\xA9"
                                "ception,201,,,\n;\n",
                  "", 0},
        CheckCase{"UTF-8 longer than the field",
                  CheckHead() + "User 0 :0,0,00100 0000200 1,,G\xC3\xA4ste-B\xC3\xBCro,201,,,\n;\n",
                  "", 1},
        CheckCase{"an invalid character is named",
                  CheckHead() + "User 0 :0,0,00100 0000200 1,,De\x01sk,201,,,\n;\n", "", 1},
        CheckCase{"conversion table lines that change nothing", CheckHead() + User0 + ";\n",
                  "# remarks pass\n65 A 97\n300 A 1\n65 x\n\n  12\n", 0},
        CheckCase{"a semicolon in a label ends the list of users early",
                  CheckHead() + "Users; (IWU and channel)\n" + User0 + User1 + ";\n", "", 0},
        CheckCase{"table entries that store what a data file cannot hold",
                  CheckHead() + "User 0 :0,0,00100 0000200 1,,Store,201,,,\n;\n",
                  "83 S 44\n84 T 300\n# handset type 4, see manual 101 e 69\n", 0},
        CheckCase{"a file saved as UTF-16",
                  [] {
                    // The FF FE byte order mark, followed by every byte of the ASCII data with a
                    // NUL after it, gives valid UTF-16LE.
                    std::string Out = "\xFF\xFE";
                    for (char c : CheckHead() + User0 + ";\n")
                      Out += std::string(1, c) + '\0';
                    return Out;
                  }(),
                  "", 1},
        CheckCase{"CR LF line ends: a place at the line end stays within the line",
                  [] {
                    // Every LF becomes CR LF, including those in CheckHead. User 1's line lacks
                    // its last comma, so its error falls at the line end, just before the CR.
                    std::string Out;
                    for (char c :
                         CheckHead() + User0 + "User 1 :0,1,00100 0000201 2,,Lodge,202,,\n;\n")
                      Out += c == '\n' ? std::string("\r\n") : std::string(1, c);
                    return Out;
                  }(),
                  "", 1},
        CheckCase{"columns in characters after UTF-8 letters",
                  CheckHead() + "User 0 :0,0,00100 0000200 1,,R\xC3\xA9"
                                "ception,20x,,,\n;\n",
                  "",
                  1,
                  {"--column-unit", "char"}},
        CheckCase{"without source lines",
                  CheckHead() + User0 + "User 1 :0,1,00100 0000201 2,,Lodge,2011,,,\n;\n",
                  "",
                  1,
                  {"--no-source"}},
        CheckCase{"a lost colon after a label costs one error, not a cascade",
                  "Plan\nExchange code 9,\nRinging mode :1,\n" + IwuRecords() + User0 + ";\n", "",
                  1},
        CheckCase{"a record broken over two lines gives its own errors only",
                  CheckHead() + User0 + "User 1 :0,1,00100\n 0000201 2,,Lodge,202,,,\n" +
                      "User 2 :0,2,00100 0000202 3,,Store,203,,,\n;\n",
                  "", 1},
        CheckCase{"the end of the input found while passing a broken record is after the stop",
                  CheckHead() + User0 + "User 1 :0,1,00100 0000201 2,,Lod\x01ge,202,,, \x1A\n;\n",
                  "", 1},
        CheckCase{"warnings fail with --werror",
                  CheckHead() + "User 0 :0,0,00100 0000200 *,,Desk,201,,,\n;\n",
                  "",
                  1,
                  {"--werror"}}),

    [](const ::testing::TestParamInfo<CheckCase> &Info) { return ShortName(Info.param.name); });

// User 1 has local number 20, which begins user 0's 201. User 2 lacks its last comma and stops
// conversion. User 3 has channel 9, which is reported after the stop.
TEST(Check, JsonCarriesSpansCodesAndRelatedNotes) {
  TempDir Dir;
  Dir.Write("plan.dat", CheckHead() + User0 + "User 1 :0,1,00100 0000201 2,,Lodge,20,,,\n" +
                            "User 2 :0,2,00100 0000202 3,,Store,203,,\n" +
                            "User 3 :0,9,00100 0000203 4,,Yard,304,,,\n;\n");
  Result R = Check(Dir, {"plan.dat", "--format", "json"});
  EXPECT_EQ(R.status, 1);
  // ordered_json keeps keys in the order they appear in the output, so the key-order checks below
  // test check's own order; plain json would sort them.
  const nlohmann::ordered_json Doc = nlohmann::ordered_json::parse(R.out);
  // One documented key order, null where there is no value.
  std::vector<std::string> Keys;
  for (const auto &Item : Doc.items())
    Keys.push_back(Item.key());
  EXPECT_EQ(Keys, (std::vector<std::string>{"files", "errors", "warnings", "status"}));
  EXPECT_EQ(Doc["status"], 1);
  ASSERT_EQ(Doc["files"].size(), 1u);
  const auto &File = Doc["files"][0];
  Keys.clear();
  for (const auto &Item : File.items())
    Keys.push_back(Item.key());
  EXPECT_EQ(Keys,
            (std::vector<std::string>{"file", "diagnostics", "not_shown", "errors", "warnings",
                                      "converts", "restarts", "stops_at", "table", "error"}));
  EXPECT_EQ(File["file"], "plan.dat");
  EXPECT_EQ(File["converts"], false);
  EXPECT_EQ(File["errors"], 4);
  // No appdbvem.ini was written, so table is null rather than absent.
  EXPECT_EQ(File["table"], nullptr);
  EXPECT_EQ(File["stops_at"], (nlohmann::ordered_json{{"line", 15}, {"column", 1}}));
  const auto &List = File["diagnostics"];
  // The full document is printed on failure to show which diagnostics differ.
  ASSERT_EQ(List.size(), 4u) << Doc.dump(2);
  // The conflict at the typed number, its note at the number it conflicts with.
  EXPECT_EQ(List[0], nlohmann::ordered_json::parse(R"J({"file": "plan.dat", "line": 13,
      "column": 36, "end_line": 13, "end_column": 38, "severity": "error",
      "code": "local-number-prefix",
      "message": "Local number is part of other number (no local number may begin another)",
      "user": 1, "iwu": null, "field": "local number", "after_stop": false,
      "stops_conversion": false, "related": [{"file": "plan.dat", "line": 12, "column": 35,
      "end_column": 38, "message": "user 0 has local number 201, which 20 begins"}]
})J"));
  // List[1] is not inspected here; only its count toward the four errors is checked.
  EXPECT_EQ(List[2]["code"], "presentation-text-format");
  EXPECT_EQ(List[2]["stops_conversion"], true);
  EXPECT_EQ(List[3]["message"], "Invalid channel");
  EXPECT_EQ(List[3]["code"], "invalid-channel");
  // User 3's bad channel lies past stops_at, so it is marked after_stop.
  EXPECT_EQ(List[3]["after_stop"], true);
  EXPECT_EQ(List[3]["field"], "channel");
}

// Several files in one run, each reported, the status the worst of them;
// "-" is standard input; a file that cannot be read is in the document too.
TEST(Check, SeveralFilesStandardInputAndTrouble) {
  TempDir Dir;
  Dir.Write("good.dat", CheckHead() + User0 + ";\n");
  // Channel 9 gives the one error. Column 11 follows from "User 0 :0," being 10 characters long.
  Dir.Write("bad.dat", CheckHead() + "User 0 :0,9,00100 0000200 1,,Desk,201,,,\n;\n");
  // "good" and "bad" get ".dat" appended. Each file's summary line follows its own diagnostics, in
  // argument order.
  Result R = Check(Dir, {"good", "bad", "--no-source"});
  EXPECT_EQ(R.status, 1);
  EXPECT_EQ(R.out, "good.dat: 0 errors, 0 warnings; conversion table (none)\n"
                   "bad.dat:12:11: error: user 0 : Invalid channel [invalid-channel]\n"
                   "bad.dat: 1 error, 0 warnings; conversion table (none)\n");

  // A file that cannot be opened raises the run's status to 2, above the 1 that errors would give.
  R = Check(Dir, {"good", "missing", "--format", "json"});
  EXPECT_EQ(R.status, 2);
  const nlohmann::json Doc = nlohmann::json::parse(R.out);
  ASSERT_EQ(Doc["files"].size(), 2u);
  EXPECT_EQ(Doc["files"][0]["converts"], true);
  EXPECT_EQ(Doc["files"][1]["file"], "missing.dat");
  // rfind with position 0 tests for a prefix; the rest of the message is not pinned.
  EXPECT_EQ(Doc["files"][1]["error"].get<std::string>().rfind("cannot open", 0), 0u);
  EXPECT_EQ(Doc["status"], 2);

  RunOptions FromStdin;
  FromStdin.stdinFile = "bad.dat";
  // "-" reads standard input, which is fed from bad.dat; diagnostics then name the file "<stdin>".
  const Result Piped = RunVemtool(Dir, {"check", "-", "--no-source"}, FromStdin);
  EXPECT_EQ(Piped.status, 1);
  EXPECT_EQ(Piped.out, "<stdin>:12:11: error: user 0 : Invalid channel [invalid-channel]\n"
                       "<stdin>: 1 error, 0 warnings; conversion table (none)\n");
}

TEST(Check, TroubleIsStatusTwo) {
  TempDir Dir;
  // With no argument the default f_app_db.dat is read. Its absence ends the run with status 2, a
  // message on stderr, and nothing on stdout.
  Result R = Check(Dir, {});
  EXPECT_EQ(R.status, 2);
  EXPECT_EQ(R.out, "");
  EXPECT_EQ(Dir.Read("stderr").rfind("vemtool: f_app_db.dat: cannot open", 0), 0u)
      << Dir.Read("stderr");
  // 64 * 1024 * 1024 + 1 = 67108865 bytes, one byte over the limit, which is refused with status
  // 2.
  Dir.Write("plan.dat", std::string(64 * 1024 * 1024 + 1, ' '));
  R = Check(Dir, {"plan"});
  EXPECT_EQ(R.status, 2);
  EXPECT_EQ(Dir.Read("stderr"),
            "vemtool: plan.dat: too large for a data file: 67108865 bytes, more than 64 MiB\n");
}

// An empty argument is the empty name, which both programs read as ".dat";
// only a missing argument means the default f_app_db.dat.
TEST(Check, EmptyNameReadsDotDatAsTheConverterDoes) {
  TempDir Dir;
  Dir.Write(".dat", CheckHead() + User0 + ";\n");
  Dir.Write("f_app_db.dat", CheckHead() + "User 0 :0,9,00100 0000200 1,,Desk,201,,,\n;\n");
  // The empty argument reads ".dat", which is good, so the bad f_app_db.dat is not touched.
  Result R = Check(Dir, {""});
  EXPECT_EQ(R.status, 0);
  EXPECT_EQ(R.out, ".dat: 0 errors, 0 warnings; conversion table (none)\n");
  // Only an option is given and no name, so the default f_app_db.dat is read, with its channel 9
  // error.
  R = Check(Dir, {"--no-source"});
  EXPECT_EQ(R.status, 1);
  EXPECT_EQ(R.out, "f_app_db.dat:12:11: error: user 0 : Invalid channel [invalid-channel]\n"
                   "f_app_db.dat: 1 error, 0 warnings; conversion table (none)\n");
  // The converter picks the same ".dat" and writes ".vem" beside it.
  R = RunConverter(Dir, {""});
  EXPECT_EQ(R.status, 0);
  EXPECT_TRUE(Dir.Has(".vem"));
  EXPECT_FALSE(Dir.Has("f_app_db.vem"));
}

// Up to the converter's first stop, check reports exactly the converter's
// messages in its order, and it passes the files the converter converts.
TEST(Check, AgreesWithTheConverter) {
  const std::string Base = CheckHead() + User0 + User1 +
                           "User 2 :1,3,00077 1048575 8,1234,Store,210,Stock,Store room,\n;\n";
  // In the replace branch only the first byte of an entry is used, so "\xC3\xA9" then puts a lone
  // 0xC3 into the file.
  const std::string Inserts[] = {",", ";", ":", "x", " ", "\n", "9", "\xC3\xA9", "-", "\x1A"};
  // The seed is fixed, so each run edits the same 150 files and a failing round can be reproduced.
  std::mt19937 Random(20261212);
  TempDir Dir;
  for (int Round = 0; Round < 150; ++Round) {
    std::string Data = Base;
    for (int Edits = 1 + static_cast<int>(Random() % 3); Edits > 0; --Edits) {
      // Edit positions start at 5, so the "Plan\n" title line is never changed.
      const std::size_t At = 5 + Random() % (Data.size() - 5);
      switch (Random() % 3) {
      case 0:
        Data.erase(At, 1);
        break;
      case 1:
        Data.insert(At, Inserts[Random() % std::size(Inserts)]);
        break;
      default:
        Data[At] = Inserts[Random() % std::size(Inserts)][0];
      }
    }
    // On failure the edited file itself is printed.
    SCOPED_TRACE(Data);
    Dir.Write("plan.dat", Data);
    Result Converter = RunConverter(Dir, {"plan.dat"});
    (void)fs::remove(Dir / "plan.vem");
    Result Checked = Check(Dir, {"plan.dat", "--format", "json"});
    // Status 2 means check could not run at all, so the round is stopped with check's stderr.
    ASSERT_NE(Checked.status, 2) << Dir.Read("stderr");
    // Check passes a file exactly when the converter converts it.
    EXPECT_EQ(Checked.status == 0, Converter.status == 0);

    // Each of the converter's lines as its record and what it says; check's
    // message begins with the same words (it may add a hint).
    std::vector<std::string> Said;
    for (const std::string &Line : Report(Converter)) {
      if (Line == " *** Conversion failed" || Line.rfind(" *** Errors : ", 0) == 0 ||
          Line.rfind(" *** Output VEM file name", 0) == 0 || Line == " *** Conversion completed")
        continue;
      // Drops the five characters " *** " that begin each converter line.
      std::string Text = Line.substr(5), Record;
      const std::size_t Colon = Text.find(" : ");
      if (Colon != std::string::npos) {
        Record = Text.substr(0, Colon);
        // A leading "Error " is removed from the record part. A line such as " *** Error : input
        // file not found" leaves the bare word "Error", which is cleared, giving "|input file not
        // found".
        Record.erase(0, Record.rfind("Error ", 0) == 0 ? 6 : 0);
        if (Record == "Error")
          Record.clear();
        Text.erase(0, Colon + 3);
      } else if (Text.find(" - ") != std::string::npos && Text.rfind("Error reading", 0) != 0) {
        Text.erase(0, Text.find(" - ") + 3);
      }
      Said.push_back(Record + "|" + Text);
    }
    std::vector<std::string> Found;
    const nlohmann::json Doc = nlohmann::json::parse(Checked.out);
    for (const auto &D : Doc["files"][0]["diagnostics"]) {
      // The converter stops at its first stop, so only check's errors before the stop have
      // counterparts.
      if (D["severity"] != "error" || D["after_stop"] == true)
        continue;
      std::string Record = D["user"].is_number()  ? "user " + std::to_string(D["user"].get<int>())
                           : D["iwu"].is_number() ? "IWU " + std::to_string(D["iwu"].get<int>())
                                                  : "";
      std::string Text = D["message"];
      // Check's own wording for an input that ends early is replaced with the converter's one line
      // for it.
      if (D["code"] == "input-ended")
        Text = "Error reading input file";
      Found.push_back(Record + "|" + Text);
    }
    ASSERT_EQ(Found.size(), Said.size());
    // A line that names no record may still be about one ("mandatory IWU
    // data is missing" of the card that is due).
    for (std::size_t i = 0; i < Found.size(); ++i) {
      // When the converter's line names no record (it begins with '|'), check's record part is
      // dropped. For example, "IWU 3|text" against "|text" compares "|text".
      const std::string Own = Said[i][0] == '|' ? Found[i].substr(Found[i].find('|')) : Found[i];
      // A prefix match allows check to add a hint after the converter's words.
      EXPECT_EQ(Own.rfind(Said[i], 0), 0u) << Found[i] << "\n" << Said[i];
    }
  }
}

} // namespace
