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
const std::string User1 = "User 1 :0,1,00100 0000201 2,,Lodge,202,,,\n";

Result Check(const TempDir &Dir, std::vector<std::string> Args) {
  Args.insert(Args.begin(), "check");
  RunOptions Options;
  Options.program = VEMTOOL_BIN;
  Options.stderrFile = "stderr";
  return RunConverter(Dir, Args, Options);
}

// A case's exact output stands in tests/golden/check/NAME.out, NAME its
// name with "_" for what is not a letter or digit; UPDATE_GOLDEN=1 writes
// the files anew from what check prints, for review.
struct CheckCase {
  const char *name;
  std::string data;  // plan.dat
  std::string table; // appdbvem.ini, when not empty
  int status;
  std::vector<std::string> options = {};
};

std::string CaseName(const char *Name) {
  std::string Out;
  for (const char *c = Name; *c; ++c)
    Out += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return Out;
}

class CheckGolden : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckGolden, PrintsExactDiagnosticsAndStatus) {
  const CheckCase &C = GetParam();
  TempDir Dir;
  Dir.Write("plan.dat", C.data);
  if (!C.table.empty())
    Dir.Write("appdbvem.ini", C.table);
  std::vector<std::string> Args = {"plan"};
  Args.insert(Args.end(), C.options.begin(), C.options.end());
  Result R = Check(Dir, Args);
  const fs::path Golden = fs::u8path(GOLDEN_DIR "/check/" + CaseName(C.name) + ".out");
  if (std::getenv("UPDATE_GOLDEN")) {
    std::ofstream(Golden, std::ios::binary) << R.raw;
  }
  std::ifstream In(Golden, std::ios::binary);
  EXPECT_EQ(R.raw, std::string(std::istreambuf_iterator<char>(In), {}));
  EXPECT_EQ(R.status, C.status);
  EXPECT_EQ(Dir.Read("stderr"), "");
  // check writes nothing, not even the image of a good file.
  EXPECT_FALSE(Dir.Has("plan.vem"));
}

std::string Users65() {
  std::string Out = CheckHead();
  for (int i = 0; i < 65; ++i) {
    char Line[96];
    std::snprintf(Line, sizeof Line, "User %d :%d,%d,00100 %07d %c,,U%d,%d,,,\n", i, i / 8 % 8,
                  i % 8, 200 + i, LabelCheck(100, static_cast<unsigned>(200 + i)), i, 300 + i);
    Out += Line;
  }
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
                    std::string Out = "\xFF\xFE";
                    for (char c : CheckHead() + User0 + ";\n")
                      Out += std::string(1, c) + '\0';
                    return Out;
                  }(),
                  "", 1},
        CheckCase{"CR LF line ends: a place at the line end stays within the line",
                  [] {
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
        CheckCase{"warnings fail with --werror",
                  CheckHead() + "User 0 :0,0,00100 0000200 *,,Desk,201,,,\n;\n",
                  "",
                  1,
                  {"--werror"}}),

    [](const ::testing::TestParamInfo<CheckCase> &Info) { return CaseName(Info.param.name); });

TEST(Check, JsonCarriesPlacesIndexesAndNotes) {
  TempDir Dir;
  Dir.Write("plan.dat", CheckHead() + User0 + "User 1 :0,1,00100 0000201 2,,Lodge,20,,,\n" +
                            "User 2 :0,2,00100 0000202 3,,Store,203,,\n" +
                            "User 3 :0,9,00100 0000203 4,,Yard,304,,,\n;\n");
  Result R = Check(Dir, {"plan.dat", "--format", "json"});
  EXPECT_EQ(R.status, 1);
  const nlohmann::json Doc = nlohmann::json::parse(R.raw);
  EXPECT_EQ(Doc["file"], "plan.dat");
  EXPECT_EQ(Doc["converts"], false);
  EXPECT_EQ(Doc["errors"], 4);
  EXPECT_EQ(Doc["stops_at"], (nlohmann::json{{"line", 15}, {"column", 1}}));
  const nlohmann::json &List = Doc["diagnostics"];
  ASSERT_EQ(List.size(), 5u) << Doc.dump(2);
  EXPECT_EQ(List[0]["message"], "user 1 : Local number is part of other number");
  EXPECT_EQ(List[0]["user"], 1);
  EXPECT_EQ(List[0]["field"], "local number");
  EXPECT_EQ(List[0]["line"], 13);
  EXPECT_EQ(List[0]["column"], 40);
  EXPECT_EQ(List[1]["severity"], "note");
  EXPECT_EQ(List[1]["belongs_to"], (nlohmann::json{{"line", 13}, {"column", 40}}));
  EXPECT_EQ(List[1]["line"], 12);
  EXPECT_EQ(List[1]["column"], 35);
  EXPECT_EQ(List[3]["stops_conversion"], true);
  EXPECT_EQ(List[4]["message"], "user 3 : Invalid channel");
  EXPECT_EQ(List[4]["after_restart"], true);
  EXPECT_EQ(List[4]["field"], "channel");
}

TEST(Check, TroubleIsStatusTwo) {
  TempDir Dir;
  Result R = Check(Dir, {});
  EXPECT_EQ(R.status, 2);
  EXPECT_EQ(R.raw, "");
  EXPECT_EQ(Dir.Read("stderr").rfind("vemtool: f_app_db.dat: cannot open", 0), 0u)
      << Dir.Read("stderr");
  Dir.Write("plan.dat", std::string(64 * 1024 * 1024 + 1, ' '));
  R = Check(Dir, {"plan"});
  EXPECT_EQ(R.status, 2);
  EXPECT_EQ(Dir.Read("stderr"),
            "vemtool: plan.dat: too large for a data file: 67108865 bytes, more than 64 MiB\n");
}

// Up to the converter's first stop, check reports exactly the converter's
// messages in its order, and it passes the files the converter converts.
TEST(Check, AgreesWithTheConverter) {
  const std::string Base = CheckHead() + User0 + User1 +
                           "User 2 :1,3,00077 1048575 8,1234,Store,210,Stock,Store room,\n;\n";
  const std::string Inserts[] = {",", ";", ":", "x", " ", "\n", "9", "\xC3\xA9", "-", "\x1A"};
  std::mt19937 Random(20261212);
  TempDir Dir;
  for (int Round = 0; Round < 150; ++Round) {
    std::string Data = Base;
    for (int Edits = 1 + static_cast<int>(Random() % 3); Edits > 0; --Edits) {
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
    SCOPED_TRACE(Data);
    Dir.Write("plan.dat", Data);
    Result Converter = RunConverter(Dir, {"plan.dat"});
    (void)fs::remove(Dir / "plan.vem");
    Result Checked = Check(Dir, {"plan.dat", "--format", "json"});
    ASSERT_NE(Checked.status, 2) << Dir.Read("stderr");
    EXPECT_EQ(Checked.status == 0, Converter.status == 0);

    std::vector<std::string> Said;
    for (const std::string &Line : Report(Converter)) {
      if (Line == " *** Conversion failed" || Line.rfind(" *** Errors : ", 0) == 0 ||
          Line.rfind(" *** Output VEM file name", 0) == 0 || Line == " *** Conversion completed")
        continue;
      std::string Text = Line.substr(5);
      for (const char *Head : {"Error : ", "Conversion failed - ", "Error "})
        if (Text.rfind(Head, 0) == 0) {
          Text.erase(0, std::strlen(Head));
          break;
        }
      Said.push_back(Text);
    }
    std::vector<std::string> Found;
    const nlohmann::json Doc = nlohmann::json::parse(Checked.raw);
    for (const auto &D : Doc["diagnostics"]) {
      if (D["severity"] != "error" || D["after_restart"] == true)
        continue;
      std::string Text = D["message"];
      if (Text.find("Error reading input file") != std::string::npos)
        Text = "reading input file";
      const std::size_t Named = Text.find("Invalid character in");
      if (Named != std::string::npos)
        Text.erase(Text.rfind(": "));
      Found.push_back(Text);
    }
    EXPECT_EQ(Found, Said);
  }
}

} // namespace
