/*
 * Runs `quarn analyze survey` on a one-spec project with a two-function Python file. JSON goes to
 * stdout and text goes to stderr, and a missing path or a project without sources reports nothing
 * with status 0.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_util.hpp"

namespace quarn::e2e {
namespace {

// search_paths makes the survey scan src, where refund.py lies.
constexpr const char* kConfig = "[project]\nname = \"shop\"\n\n[generator]\n\n[context]\nsearch_paths = [\"src\"]\n";

void write_project(const TempDir& dir) {
    dir.write("quarn.toml", kConfig);
    dir.write("quarn/pay.quarn.md", "# Pay\n\nsource: src/pay\n\n## Refunds\n\n- **MUST** issue refund within a day\n");
    dir.write("src/pay/refund.py", "def issue_refund(x):\n    pass\n\ndef _audit_log(x):\n    pass\n");
}

TEST(AnalyzeSurvey, JsonListsUncoveredFunctionsOnStandardOutput) {
    TempDir dir;
    write_project(dir);
    const RunResult r = dir.run({"--config", "quarn.toml", "--json", "analyze", "survey"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The name's underscores become spaces, so the leading one of "_audit_log" doubles the space
    // after "handle".
    EXPECT_EQ(r.out,
              "{\n  \"uncovered\": [\n"
              "    {\"file\": \"src/pay/refund.py\", \"line\": 4, \"description\": \"public function `_audit_log` has "
              "no corresponding spec clause\", \"suggested_clause\": \"MUST handle  audit log correctly\", "
              "\"suggested_spec\": \"quarn/pay.quarn.md\"}\n"
              "  ]\n}\n");
}

TEST(AnalyzeSurvey, TextGoesToStandardErrorAndAMissingPathFindsNothing) {
    TempDir dir;
    write_project(dir);
    RunResult r = dir.run({"--config", "quarn.toml", "analyze", "survey"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Found 1 uncovered behaviors:\n\n"
                     "  \x1b[1mquarn/pay.quarn.md\x1b[0m\n"
                     "    src/pay/refund.py:4 - public function `_audit_log` has no corresponding spec clause\n"
                     "      Suggested: \x1b[33mMUST handle  audit log correctly\x1b[0m\n");
    // No --config here: the project is found by discovery, and a path that does not exist is not
    // an error.
    r = dir.run({"analyze", "survey", "no/such/path"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "No uncovered behaviors found.\n");
}

TEST(AnalyzeSurvey, NoSourcesGiveTheEmptyDocument) {
    TempDir dir;
    dir.write("quarn.toml", "[project]\nname = \"x\"\n\n[generator]\n");
    const RunResult r = dir.run({"--json", "analyze", "survey"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Even with nothing to report, the document keeps its "uncovered" array, empty.
    EXPECT_EQ(r.out, "{\n  \"uncovered\": [\n  ]\n}\n");
}

}  // namespace
}  // namespace quarn::e2e
