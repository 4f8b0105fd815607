/*
 * Checks that git log lines in the hash|subject|author|date shape parse into commits, and how
 * hashes are shortened.
 */
#include "analysis/commit.hpp"

#include <gtest/gtest.h>

#include "analysis/git.hpp"

namespace quarn::analysis {
namespace {

TEST(ParseLogLine, ReadsTheFourPartsAndHoldsTheDateInUtc) {
    const auto c = parse_log_line("abc123|Fix the thing|Ann Lee <ann@example.com>|2024-03-01T10:00:00+02:00");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->hash, "abc123");
    EXPECT_EQ(c->message, "Fix the thing");
    EXPECT_EQ(c->author, "Ann Lee <ann@example.com>");
    // 10:00 at +02:00 is 08:00 UTC on 2024-03-01.
    EXPECT_EQ(c->date.unix_seconds, 1709280000);  // 08:00Z
    EXPECT_EQ(c->date.offset_seconds, 0);
}

TEST(ParseLogLine, RejectsLinesThatDoNotSplitIntoAReadableDate) {
    const char* cases[] = {
        "",
        "abc|subject|author",
        "abc|subject|author|not a date",
        // A "|" in the subject shifts the parts, so the date fails to read.
        "abc|fix a|b|Ann <a@b>|2024-03-01T10:00:00Z",
    };
    for (const char* line : cases) EXPECT_FALSE(parse_log_line(line).has_value()) << line;
}

TEST(ParseLog, KeepsReadableLinesInOrder) {
    const auto commits = parse_log("h1|one|A <a@x>|2024-01-01T00:00:00Z\n"
                                   "garbage\n"
                                   "h2|two|B <b@x>|2024-01-02T00:00:00-05:00\n");
    // The unreadable line is dropped without stopping the parse.
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[0].hash, "h1");
    EXPECT_EQ(commits[1].hash, "h2");
}

TEST(ShortHash, TakesSevenCharactersOrTheWholeHash) {
    EXPECT_EQ(short_hash("0123456789abcdef"), "0123456");
    EXPECT_EQ(short_hash("abc"), "abc");
    // é takes two bytes in UTF-8, so the result is seven characters, fourteen bytes, and not seven
    // bytes.
    EXPECT_EQ(short_hash("ééééééééé"), "ééééééé");
}

}  // namespace
}  // namespace quarn::analysis
