// End-to-end tests of vemtool's results, held to whole files: each case
// states its command line and status, and its exact standard output and
// standard error stand in tests/golden/vemtool/NAME.out. The inputs are
// the bundled example, converted with its conversion table, and images and
// data files made from it. UPDATE_GOLDEN=1 writes the files anew from what
// vemtool prints, for review.
#include "e2e_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace e2e;

namespace {

struct ToolCase {
  const char *name;
  std::vector<std::string> args;
  int status;
};

std::string ReadFile(const std::string &Path) {
  std::ifstream In(fs::u8path(Path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), {});
}

std::string Replace(std::string Text, const std::string &From, const std::string &To) {
  std::size_t At = Text.find(From);
  EXPECT_NE(At, std::string::npos) << From;
  if (At != std::string::npos)
    Text.replace(At, From.size(), To);
  return Text;
}

// The work directory of every case:
//   f_app_db.dat, appdbvem.ini, f_app_db.vem  the example and its image
//   other.dat, other.vem   the example with user 1 renamed and moved to slot 2,
//                          user 6's local number changed and a user added
//                          in slot 5, IWU 3's ring frequency changed
//   broken.dat             the example with two mistakes
//   damaged.vem            the image with one data byte changed
void MakeInputs(const TempDir &Dir) {
  const std::string Example = ReadFile(EXAMPLES_DIR "/f_app_db.dat");
  Dir.Write("f_app_db.dat", Example);
  Dir.Write("appdbvem.ini", ReadFile(EXAMPLES_DIR "/appdbvem.ini"));
  ASSERT_EQ(RunConverter(Dir, {}).status, 0);

  std::string Other = Replace(
      Example, "User 1 :0,1,01234 0123457 5,5678,Porter,202,Lodge,Porter's lodge,", "User 1 :-");
  Other = Replace(Other, "User 2 :-",
                  "User 2 :0,1,01234 0123457 5,5678,Doorman,202,Lodge,Porter's lodge,");
  Other = Replace(Other, "User 5 :-", "User 5 :5,2,00412 0000100 7,,Annex,303,,,");
  Other = Replace(Other, "Workshop,302,", "Workshop,305,");
  Other = Replace(Other, "IWU 3 :3, 0a,", "IWU 3 :3, 0b,");
  Dir.Write("other.dat", Other);
  ASSERT_EQ(RunConverter(Dir, {"other"}).status, 0);

  std::string Broken = Replace(Example, "Porter,202,", "Porter,20x,");
  Broken = Replace(Broken, "User 3 :1,3,", "User 3 :0,0,");
  Dir.Write("broken.dat", Broken);

  std::string Image = Dir.Read("f_app_db.vem");
  Image[Image.size() - 1] = static_cast<char>(Image.back() ^ 0x01);
  Dir.Write("damaged.vem", Image);
}

class ToolGolden : public testing::TestWithParam<ToolCase> {};

TEST_P(ToolGolden, Exact) {
  const ToolCase &C = GetParam();
  TempDir Dir;
  MakeInputs(Dir);
  Result R = RunVemtool(Dir, C.args);
  std::string Got = R.out;
  const std::string Errors = Dir.Read("stderr");
  if (!Errors.empty())
    Got += "--- standard error\n" + Errors;

  const fs::path Golden = fs::u8path(GOLDEN_DIR "/vemtool/" + std::string(C.name) + ".out");
  if (std::getenv("UPDATE_GOLDEN"))
    std::ofstream(Golden, std::ios::binary) << Got;
  ASSERT_TRUE(fs::exists(Golden)) << Golden << " is missing: run with UPDATE_GOLDEN=1";
  EXPECT_EQ(Got, ReadFile(Golden.u8string()));
  EXPECT_EQ(R.status, C.status);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ToolGolden,
    testing::Values(ToolCase{"info", {"info", "f_app_db.vem"}, 0},
                    ToolCase{"info_damaged", {"info", "damaged.vem"}, 1},
                    ToolCase{"dump_text", {"dump", "f_app_db.vem"}, 0},
                    ToolCase{"dump_json", {"dump", "--format", "json", "f_app_db.vem"}, 0},
                    ToolCase{"dump_csv", {"dump", "--format", "csv", "f_app_db.vem"}, 0},
                    ToolCase{"export_ihex", {"export", "--format", "ihex", "f_app_db.vem"}, 0},
                    ToolCase{"export_srec", {"export", "--format", "srec", "f_app_db.vem"}, 0},
                    ToolCase{"decompile", {"decompile", "f_app_db.vem"}, 0},
                    ToolCase{"diff_text", {"diff", "f_app_db.vem", "other.vem"}, 1},
                    ToolCase{
                        "diff_json", {"diff", "--format", "json", "f_app_db.vem", "other.vem"}, 1},
                    ToolCase{"diff_data_files", {"diff", "f_app_db.dat", "other.dat"}, 1},
                    ToolCase{"diff_equal", {"diff", "f_app_db.dat", "f_app_db.vem"}, 0},
                    ToolCase{"check_json", {"check", "--format", "json", "broken.dat"}, 1},
                    ToolCase{"usage_bad_format", {"dump", "--format", "xml", "f_app_db.vem"}, 2},
                    ToolCase{"usage_no_command", {}, 2}),
    [](const testing::TestParamInfo<ToolCase> &Info) { return std::string(Info.param.name); });

} // namespace
