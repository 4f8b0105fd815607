#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "run/formats/lines.hpp"

namespace quarn::run {
namespace {

// The lazy walk finds exactly the lines that split_lines returns.
TEST(Lines, MatchesSplitLines) {
    const std::vector<std::string> texts = {
        "", "\n", "\n\n", "a", "a\n", "a\nb", "a\r\nb\r\n", "\r\n", "a\r", "a\r\r\n", "\rx\n\n y \n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::vector<std::string_view> walked;
        for (const std::string_view line : Lines(text)) walked.push_back(line);
        EXPECT_EQ(walked, split_lines(text));
    }
}

}  // namespace
}  // namespace quarn::run
