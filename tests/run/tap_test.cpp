#include <gtest/gtest.h>

#include "run/formats/tap.hpp"

namespace quarn::run {
namespace {

TEST(ParseTap, TestPointsDirectivesAndNoise) {
    const ExpectedNameMap map{{"test_a__b", "a::b"}};
    const std::string text =
        "TAP version 13\n"
        "1..6\n"
        "ok 1 - test_a__b\r\n"
        "not ok 2 - test_c # TODO later\n"
        "not ok 3 test_d # skip: slow\n"
        "not ok 4 - test_e # reason\n"
        "# a comment\n"
        "ok 5 -\n"
        "    ok 6 - test_sub__point\n"
        "  ---\n"
        "  message: boom\n"
        "  ...\n";
    const auto results = parse_tap(text, map);
    ASSERT_EQ(results.size(), 6u);

    EXPECT_EQ(results[0].clause_id, "a::b");
    EXPECT_EQ(results[0].status, TestStatus::Passed);
    EXPECT_FALSE(results[0].message());

    EXPECT_EQ(results[1].clause_id, "c");
    EXPECT_EQ(results[1].status, TestStatus::Skipped);
    EXPECT_EQ(results[1].message(), "TODO later");

    EXPECT_EQ(results[2].clause_id, "d");
    EXPECT_EQ(results[2].status, TestStatus::Skipped);
    EXPECT_EQ(results[2].message(), "skip: slow");

    EXPECT_EQ(results[3].clause_id, "e");
    EXPECT_EQ(results[3].status, TestStatus::Failed);
    EXPECT_EQ(results[3].message(), "test failed");
    EXPECT_FALSE(results[3].details().failure_message);

    EXPECT_EQ(results[4].clause_id, "");
    EXPECT_EQ(results[4].status, TestStatus::Passed);

    EXPECT_EQ(results[5].clause_id, "sub::point");
    EXPECT_EQ(results[5].status, TestStatus::Passed);
    for (const auto& r : results) EXPECT_EQ(r.duration, Duration{});
}

// node --test with describe(): the suite's own point closes its block of
// indented subtests and is no test of its own.
TEST(ParseTap, PointClosingIndentedSubtestsIsASuiteSummary) {
    const std::string text =
        "TAP version 13\n"
        "# Subtest: Cart\n"
        "    # Subtest: Totals\n"
        "        not ok 1 - test_a\n"
        "          ---\n"
        "          error: 'boom'\n"
        "          ...\n"
        "        1..1\n"
        "    not ok 1 - Totals\n"
        "    ok 2 - test_b\n"
        "    1..2\n"
        "not ok 1 - Cart\n"
        "ok 2 - test_c\n"
        "1..2\n";
    const auto results = parse_tap(text, {});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].clause_id, "a");
    EXPECT_EQ(results[0].status, TestStatus::Failed);
    EXPECT_EQ(results[1].clause_id, "b");
    EXPECT_EQ(results[2].clause_id, "c");
    EXPECT_EQ(results[2].status, TestStatus::Passed);
}

TEST(ParseTap, LinesThatAreNotTestPoints) {
    for (const char* line : {"ok", "not ok", "okay then", "ok 5", "not ok 6", "OK 1 - x", "Bail out!", ""}) {
        EXPECT_TRUE(parse_tap(line, {}).empty()) << line;
    }
}

TEST(ParseTap, LowerCaseDirectiveKeepsItsCase) {
    const auto results = parse_tap("ok 1 - test_x # Skip not on linux\n", {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, TestStatus::Skipped);
    EXPECT_EQ(results[0].message(), "Skip not on linux");
}

TEST(ParseTap, NoTrailingNewlineAndNoNumber) {
    const auto results = parse_tap("ok test_x__y", {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].clause_id, "x::y");
}

// Blanks around the parts of a point, ASCII or not, are trimmed alike; a
// point indented by a non-ASCII blank is still a point.
TEST(ParseTap, BlanksAroundThePartsAreTrimmed) {
    const std::string nbsp = "\u00a0";
    // Each point is indented at least as deeply as the one before it, so
    // none of them closes a block.
    const std::string text = "ok 1 -\ttest_a__b \t\n"
                             "ok 2 - " + nbsp + "test_c__d" + nbsp + "\n"
                             "ok 3 -" + nbsp + "\n"
                             "\tnot ok 4 -   test_e\r\n" +
                             nbsp + "ok 5 - test_f\n";
    const auto results = parse_tap(text, {});
    ASSERT_EQ(results.size(), 5u);
    const char* ids[] = {"a::b", "c::d", "", "e", "f"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(results[i].clause_id, ids[i]) << i;
    EXPECT_EQ(results[3].status, TestStatus::Failed);
}

}  // namespace
}  // namespace quarn::run
