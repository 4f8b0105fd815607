/*
 * Table-driven checks of two text helpers. replace_all substitutes each non-overlapping occurrence
 * of a pattern, scanning left to right. strip_ansi removes terminal escape sequences, including
 * cut-off and unterminated ones.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace quarn::common {
namespace {

// An empty pattern leaves the text as it is rather than inserting between characters, and an empty
// replacement deletes each match.
TEST(ReplaceAll, ScansLeftToRightWithoutOverlapsOrRescanning) {
    const struct {
        const char *text, *from, *to, *expected;
    } cases[] = {
        {"a::b::c", "::", "__", "a__b__c"},
        {"a___b", "__", "::", "a::_b"},               // leftmost match wins, no overlap
        {"{x}{x}", "{x}", "{x}{x}", "{x}{x}{x}{x}"},  // replacements are not rescanned
        {"none here", "::", "__", "none here"},
        {"", "::", "__", ""},
        {"::", "::", "", ""},
        {"abc", "", "x", "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(replace_all(c.text, c.from, c.to), c.expected) << c.text;
}

TEST(StripAnsi, RemovesEverySequenceAndStrayEscape) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"plain \u2713 text", "plain \u2713 text"},
        {"\x1b[31mred\x1b[0m and \x1b[1;38;5;208mbold\x1b[m", "red and bold"},
        {"\x1b[2K\x1b[1Gline", "line"},
        {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
        {"\x1b]0;title\aafter", "after"},
        {"\x1b(Bcharset", "charset"},
        {"\x1b"
         "7saved\x1b"
         "8",
         "saved"},
        {"cut\x1b", "cut"},
        {"cut\x1b[12", "cut"},
        {"\x1b]unterminated", ""},
        {"\x1b\x1b[0mx", "x"},
    };
    for (const auto& c : cases) {
        const std::string out = strip_ansi(c.text);
        EXPECT_EQ(out, c.expected) << c.text;
        // Besides matching the expected text, no escape byte may remain in any output, so a
        // partial sequence is dropped through the end of input rather than left behind.
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << c.text;
    }
}

}  // namespace
}  // namespace quarn::common
