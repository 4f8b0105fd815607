// Golden files: each data/parse/<name>.quarn.md parses (under the name
// "specs/<name>.quarn.md") to exactly data/parse/<name>.expected.
// QUARN_UPDATE_GOLDEN=1 rewrites the expected files; review the diff.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "spec/parser.hpp"
#include "spec_dump.hpp"
#include "support/temp_dir.hpp"

namespace quarn::spec {
namespace {

namespace fs = std::filesystem;
using quarn::test_support::read_text;

// Every file not ending in .quarn.md is skipped. The stem, the name less that suffix, names the
// expected file. In update mode the dump is written and that fixture is not compared.
TEST(ParseGolden, EveryFixtureMatchesItsExpectedDump) {
    const fs::path dir = fs::path(QUARN_TEST_DATA_DIR) / "parse";
    const bool update = std::getenv("QUARN_UPDATE_GOLDEN") != nullptr;
    const MarkdownParser parser;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".quarn.md")) continue;
        ++count;
        const std::string stem = name.substr(0, name.size() - std::string(".quarn.md").size());
        const std::string actual = testing::dump(parser.parse_string(read_text(entry.path()), "specs/" + name));
        const fs::path expected_path = dir / (stem + ".expected");
        if (update) {
            std::ofstream(expected_path, std::ios::binary) << actual;
            continue;
        }
        // ASSERT ends the whole test at the first fixture without an expected file; an update run
        // creates it.
        ASSERT_TRUE(fs::exists(expected_path)) << expected_path;
        EXPECT_EQ(actual, read_text(expected_path)) << "fixture " << name;
    }
    // With a wrong data directory no fixture is found and nothing is compared, which this lower
    // bound catches.
    EXPECT_GE(count, 8);
}

}  // namespace
}  // namespace quarn::spec
