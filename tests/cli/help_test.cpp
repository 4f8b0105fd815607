// The help screens, against golden files: they carry the fixed help texts,
// value names, defaults and possible values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/parse.hpp"

namespace quarn::cli {
namespace {

// `args` are the subcommand words placed between the program name and "--help".
struct HelpCase {
    std::string file;
    std::vector<std::string> args;
};

class HelpScreen : public ::testing::TestWithParam<HelpCase> {};

// Builds "quarn", the subcommand words, then "--help". Help makes `parse_command_line` return a
// `ParseExit` holding the screen text rather than a parsed command.
TEST_P(HelpScreen, MatchesGolden) {
    std::vector<std::string> args{"quarn"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    args.emplace_back("--help");
    auto outcome = parse_command_line(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome));
    const std::string& text = std::get<ParseExit>(outcome).stdout_text;

    const std::string path = std::string(QUARN_TEST_DATA_DIR) + "/help/" + GetParam().file;
    // With QUARN_UPDATE_GOLDEN set, the golden file is first overwritten with the current text, so
    // the comparison below passes; this regenerates the files.
    if (std::getenv("QUARN_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << "missing golden file " << path;
    std::ostringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(text, expected.str());
}

// One case per command and per nested subcommand, each with its own golden file.
INSTANTIATE_TEST_SUITE_P(
    Commands, HelpScreen,
    ::testing::Values(HelpCase{"quarn.txt", {}}, HelpCase{"init.txt", {"init"}}, HelpCase{"run.txt", {"run"}},
                      HelpCase{"generate.txt", {"generate"}}, HelpCase{"extract.txt", {"extract"}},
                      HelpCase{"check.txt", {"check"}}, HelpCase{"inspect.txt", {"inspect"}},
                      HelpCase{"diff.txt", {"diff"}}, HelpCase{"analyze.txt", {"analyze"}},
                      HelpCase{"analyze_survey.txt", {"analyze", "survey"}}, HelpCase{"debug.txt", {"debug"}},
                      HelpCase{"debug_blame.txt", {"debug", "blame"}},
                      HelpCase{"debug_bisect.txt", {"debug", "bisect"}}, HelpCase{"watch.txt", {"watch"}},
                      HelpCase{"view.txt", {"view"}}, HelpCase{"mcp.txt", {"mcp"}},
                      HelpCase{"mcp_serve.txt", {"mcp", "serve"}}, HelpCase{"mcp_install.txt", {"mcp", "install"}}),
    [](const ::testing::TestParamInfo<HelpCase>& info) {
        // The test name is the file name before its first dot, e.g. "debug_bisect.txt" gives
        // "debug_bisect".
        return info.param.file.substr(0, info.param.file.find('.'));
    });

}  // namespace
}  // namespace quarn::cli
