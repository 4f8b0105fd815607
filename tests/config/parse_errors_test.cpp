// Golden texts of quarn.toml reading errors: data/parse_errors/<case>.toml must
// fail with exactly the text in <case>.err.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/read_error.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using quarn::config::Config;
using quarn::config::ConfigParseError;
using quarn::test_support::read_text;

// The data directory comes from the QUARN_TEST_DATA_DIR macro.
const fs::path kDir = fs::path(QUARN_TEST_DATA_DIR) / "parse_errors";

// Returns the stems of the .toml files, sorted so that the generated tests come in a stable order;
// an .err file without a .toml is ignored.
std::vector<std::string> case_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kDir)) {
        if (entry.path().extension() == ".toml") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ParseErrorGolden : public testing::TestWithParam<std::string> {};

// The recorded .err text must match what() byte for byte, newlines included.
TEST_P(ParseErrorGolden, FailsWithTheRecordedText) {
    const std::string text = read_text(kDir / (GetParam() + ".toml"));
    const std::string expected = read_text(kDir / (GetParam() + ".err"));
    try {
        (void)Config::parse(text);
        FAIL() << "parsed without error";
    } catch (const ConfigParseError& e) {
        EXPECT_EQ(e.what(), expected);
    }
}

// Each stem becomes the test name, so stems must be valid gtest test names.
INSTANTIATE_TEST_SUITE_P(Cases, ParseErrorGolden, testing::ValuesIn(case_names()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// Fails if cases vanish, for example when the directory has fewer than forty .toml files.
TEST(ParseErrorGoldenSet, HasCases) { EXPECT_GE(case_names().size(), 40u); }

}  // namespace
