/*
 * Tests for the survey and debug report renderers, checking their exact JSON and terminal text.
 * The helpers below build the inputs: `behavior` makes an uncovered-behavior record the way the
 * scanner words one, and `commit` makes a commit whose message and author need escaping. The JSON
 * renderers must escape quotes, backslashes and newlines so that a blame or bisect record stays on
 * one line. The text renderers add terminal escape codes and leave out sections whose data is
 * absent.
 */
#include <gtest/gtest.h>

#include "analysis/debug_report.hpp"
#include "analysis/survey_report.hpp"

namespace quarn::analysis {
namespace {

// Only the file, line, function name and spec vary; the description and suggested clause follow
// the fixed wording that the scanner produces for a public function.
UncoveredBehavior behavior(const std::string& file, std::size_t line, const std::string& name,
                           const std::string& spec) {
    UncoveredBehavior b;
    b.file = file;
    b.line = line;
    b.description = "public function `" + name + "` has no corresponding spec clause";
    b.suggested_clause = "MUST handle " + name + " correctly";
    b.suggested_spec = spec;
    return b;
}

TEST(SurveyReport, JsonHasOneRecordALineAndEscapes) {
    // An empty list still prints the array's brackets on their own lines.
    EXPECT_EQ(render_survey_json({}), "{\n  \"uncovered\": [\n  ]\n}\n");
    // The paths hold a quote and a backslash, so the expected output shows `"` written as `\"` and
    // `\` as `\\`. Each record takes one line, with a comma after every record but the last.
    const auto out = render_survey_json(
        {behavior("src/a\"b.rs", 3, "f", "quarn/a.quarn.md"), behavior("src\\c.rs", 10, "g", "quarn/c.quarn.md")});
    EXPECT_EQ(out,
              "{\n  \"uncovered\": [\n"
              "    {\"file\": \"src/a\\\"b.rs\", \"line\": 3, \"description\": \"public function `f` has no "
              "corresponding spec clause\", \"suggested_clause\": \"MUST handle f correctly\", \"suggested_spec\": "
              "\"quarn/a.quarn.md\"},\n"
              "    {\"file\": \"src\\\\c.rs\", \"line\": 10, \"description\": \"public function `g` has no "
              "corresponding spec clause\", \"suggested_clause\": \"MUST handle g correctly\", \"suggested_spec\": "
              "\"quarn/c.quarn.md\"}\n"
              "  ]\n}\n");
}

// The second spec is spelled "quarn//a.quarn.md" but gets no heading of its own, so a change of
// spec is judged by path components, not by raw text. The heading keeps the first spelling.
TEST(SurveyReport, TextShowsAHeadingWheneverTheSpecChanges) {
    EXPECT_EQ(render_survey_text({}), "No uncovered behaviors found.\n");
    const auto out =
        render_survey_text({behavior("a.rs", 1, "f", "quarn/a.quarn.md"), behavior("b.rs", 2, "g", "quarn//a.quarn.md"),
                            behavior("c.rs", 3, "h", "quarn/c.quarn.md")});
    EXPECT_EQ(out, "Found 3 uncovered behaviors:\n\n"
                   "  \x1b[1mquarn/a.quarn.md\x1b[0m\n"
                   "    a.rs:1 - public function `f` has no corresponding spec clause\n"
                   "      Suggested: \x1b[33mMUST handle f correctly\x1b[0m\n"
                   "    b.rs:2 - public function `g` has no corresponding spec clause\n"
                   "      Suggested: \x1b[33mMUST handle g correctly\x1b[0m\n"
                   "  \x1b[1mquarn/c.quarn.md\x1b[0m\n"
                   "    c.rs:3 - public function `h` has no corresponding spec clause\n"
                   "      Suggested: \x1b[33mMUST handle h correctly\x1b[0m\n");
}

// The date is parsed at +02:00 and its offset is then zeroed; the bisect text shows 08:00:00
// +00:00, so the stored instant is 10:00 minus two hours. The message ends in a backslash and
// holds quotes, which tests escaping.
CommitInfo commit() {
    CommitInfo c;
    c.hash = "0123456789abcdef";
    c.message = "Say \"hi\"\\";
    c.author = "Dev <dev@x>";
    c.date = *common::parse_rfc3339("2024-03-01T10:00:00+02:00");
    c.date.offset_seconds = 0;
    return c;
}

TEST(DebugReport, BlameJsonIsOneEscapedLine) {
    BlameResult b;
    b.clause_id = "a::b";
    b.narrative = "line one\nline \"two\"";
    // An absent commit and an absent fix render as JSON null, and the narrative's newline becomes
    // `\n`.
    EXPECT_EQ(render_blame_json(b),
              "{\"clause_id\": \"a::b\", \"narrative\": \"line one\\nline \\\"two\\\"\", \"likely_commit\": null, "
              "\"suggested_fix\": null}\n");
    b.likely_commit = commit();
    b.suggested_fix = "look";
    // The commit object carries only the hash, message and author; the date is left out of the
    // JSON.
    EXPECT_EQ(render_blame_json(b),
              "{\"clause_id\": \"a::b\", \"narrative\": \"line one\\nline \\\"two\\\"\", \"likely_commit\": "
              "{\"hash\": \"0123456789abcdef\", \"message\": \"Say \\\"hi\\\"\\\\\", \"author\": \"Dev <dev@x>\"}, "
              "\"suggested_fix\": \"look\"}\n");
}

TEST(DebugReport, BlameText) {
    BlameResult b;
    b.clause_id = "a::b";
    b.narrative = "N";
    // With no commit and no fix, the text ends right after the narrative.
    EXPECT_EQ(render_blame_text(b), "\x1b[1mBlame: a::b\x1b[0m\n\nN\n");
    b.likely_commit = commit();
    // Blame text prints the hash as stored, while bisect text below cuts it to seven characters
    // ("0123456").
    b.likely_commit->hash = "abc";
    b.suggested_fix = "F";
    EXPECT_EQ(render_blame_text(b),
              "\x1b[1mBlame: a::b\x1b[0m\n\nN\n\nLikely commit: \x1b[33mabc\x1b[0m Say \"hi\"\\ (Dev <dev@x>)\n"
              "\nSuggested fix: F\n");
}

TEST(DebugReport, BisectJsonAndText) {
    // The aggregate order is clause id, breaking commit, diff summary.
    BisectResult b{"a::b", commit(), " f | 1 +\n 1 file changed"};
    EXPECT_EQ(render_bisect_json(b),
              "{\"clause_id\": \"a::b\", \"breaking_commit\": {\"hash\": \"0123456789abcdef\", \"message\": "
              "\"Say \\\"hi\\\"\\\\\", \"author\": \"Dev <dev@x>\"}, \"diff_summary\": \" f | 1 +\\n 1 file "
              "changed\"}\n");
    EXPECT_EQ(render_bisect_text(b), "\x1b[1mBisect result for a::b\x1b[0m\n\n"
                                     "Breaking commit: \x1b[31m0123456\x1b[0m\n"
                                     "  Message: Say \"hi\"\\\n"
                                     "  Author:  Dev <dev@x>\n"
                                     "  Date:    2024-03-01 08:00:00 +00:00\n"
                                     "\nDiff summary:\n f | 1 +\n 1 file changed\n");
    // An empty diff summary drops the whole "Diff summary" section, heading included.
    b.diff_summary.clear();
    EXPECT_EQ(render_bisect_text(b).find("Diff summary"), std::string::npos);
}

TEST(DebugReport, CommitDateShowsAFractionOnlyWhenThereIsOne) {
    // A half second prints as three digits (".500"); a whole second prints no fraction. A non-UTC
    // offset such as -05:30 is shown as written.
    EXPECT_EQ(commit_date_text(*common::parse_rfc3339("2024-03-01T08:00:00.5Z")), "2024-03-01 08:00:00.500 +00:00");
    EXPECT_EQ(commit_date_text(*common::parse_rfc3339("1999-12-31T23:59:59-05:30")), "1999-12-31 23:59:59 -05:30");
}

}  // namespace
}  // namespace quarn::analysis
