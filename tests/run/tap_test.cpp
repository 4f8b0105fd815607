#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run/formats/tap.hpp"

namespace quarn::run {
namespace {

TEST(ParseTap, TestPointsDirectivesAndNoise) {
    const ExpectedNameMap map{{"test_a__b", "a::b"}};
    const std::string text = "TAP version 13\n"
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

// node --test's TAP (trimmed): a describe() suite says `type: 'suite'` in
// its YAML block and is no test of its own; the parent of t.test() subtests
// is the test itself and keeps its own verdict, and its subtests named after
// no clause are parts of it.
constexpr const char* kNodeSubtests = "TAP version 13\n"
                                      "# Subtest: Cart\n"
                                      "    # Subtest: test_shop__cart__must_add_items\n"
                                      "    ok 1 - test_shop__cart__must_add_items\n"
                                      "      ---\n"
                                      "      duration_ms: 2.968398\n"
                                      "      ...\n"
                                      "    # Subtest: memory\n"
                                      "        # Subtest: test_shop__cart__should_remember\n"
                                      "        not ok 1 - test_shop__cart__should_remember\n"
                                      "          ---\n"
                                      "          failureType: 'testCodeFailure'\n"
                                      "          error: 'forgotten'\n"
                                      "          stack: |-\n"
                                      "            type: 'suite'\n"
                                      "          ...\n"
                                      "        1..1\n"
                                      "    not ok 2 - memory\n"
                                      "      ---\n"
                                      "      duration_ms: 3.843839\n"
                                      "      type: 'suite'\n"
                                      "      failureType: 'subtestsFailed'\n"
                                      "      ...\n"
                                      "    1..2\n"
                                      "not ok 1 - Cart\n"
                                      "  ---\n"
                                      "  duration_ms: 9.653355\n"
                                      "  type: 'suite'\n"
                                      "  ...\n"
                                      "# Subtest: test_shop__checkout__must_take_payment\n"
                                      "    # Subtest: step one\n"
                                      "    ok 1 - step one\n"
                                      "      ---\n"
                                      "      duration_ms: 0.800979\n"
                                      "      ...\n"
                                      "    1..1\n"
                                      "not ok 2 - test_shop__checkout__must_take_payment\n"
                                      "  ---\n"
                                      "  duration_ms: 0.782183\n"
                                      "  failureType: 'testCodeFailure'\n"
                                      "  error: 'parent itself'\n"
                                      "  ...\n"
                                      "# Subtest: test_shop__checkout__must_refund\n"
                                      "    ok 1 - step one\n"
                                      "ok 3 - test_shop__checkout__must_refund\n"
                                      "# Subtest: Empty\n"
                                      "ok 4 - Empty\n"
                                      "  ---\n"
                                      "  type: \"suite\"\n"
                                      "  ...\n"
                                      "1..4\n";

struct Expected {
    std::string clause_id;
    TestStatus status;
};

void expect_results(const std::vector<TestResult>& results, const std::vector<Expected>& expected,
                    const std::string& what) {
    ASSERT_EQ(results.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(results[i].clause_id, expected[i].clause_id) << what << " #" << i;
        EXPECT_EQ(results[i].status, expected[i].status) << what << " #" << i;
    }
}

TEST(ParseTap, SubtestParentsAreTestsAndSuitesAreNot) {
    const ExpectedNameMap map{{"test_shop__cart__must_add_items", "shop::cart::must_add_items"},
                              {"test_shop__checkout__must_take_payment", "shop::checkout::must_take_payment"}};
    expect_results(parse_tap(kNodeSubtests, map),
                   {{"shop::cart::must_add_items", TestStatus::Passed},
                    {"shop::cart::should_remember", TestStatus::Failed},
                    {"shop::checkout::must_take_payment", TestStatus::Passed},
                    {"shop::checkout::must_take_payment", TestStatus::Failed},
                    {"step one", TestStatus::Passed},
                    {"shop::checkout::must_refund", TestStatus::Passed}},
                   "node");
}

// Whatever comes before it, a less indented point is read as a test: after
// a description-less "ok 5" as after any other point.
TEST(ParseTap, LessIndentedPointsAreReadLikeAnyOther) {
    const struct {
        const char* what;
        const char* text;
        std::vector<Expected> expected;
    } cases[] = {
        {"a point without description after an indented block",
         "    ok 1 - test_a__b__sub\n"
         "ok 5\n"
         "not ok 7 - test_a__b__must_c\n",
         {{"a::b::sub", TestStatus::Passed}, {"a::b::must_c", TestStatus::Failed}}},
        {"a parent without YAML",
         "    not ok 1 - test_a__b__sub\n"
         "not ok 2 - test_a__b__must_c\n"
         "ok 3 - test_a__b__must_d\n",
         {{"a::b::sub", TestStatus::Failed},
          {"a::b::must_c", TestStatus::Failed},
          {"a::b::must_d", TestStatus::Passed}}},
        {"a YAML block of other keys, and one never closed",
         "    ok 1 - test_a__b__sub\n"
         "ok 2 - test_a__b__must_c\n"
         "  ---\n"
         "  kind: 'suite'\n"
         "  ...\n"
         "not ok 3 - test_a__b__must_d\n"
         "  ---\n"
         "  error: 'x'\n"
         "ok 4 - test_a__b__must_e\n"
         "  type: 'suite'\n",
         {{"a::b::sub", TestStatus::Passed},
          {"a::b::must_c", TestStatus::Passed},
          {"a::b::must_d", TestStatus::Failed},
          {"a::b::must_e", TestStatus::Passed}}},
        {"a suite's block must belong to its point",
         "ok 1 - test_a__b__must_c\n"
         "---\n"
         "type: 'suite'\n"
         "...\n",
         {{"a::b::must_c", TestStatus::Passed}}},
    };
    for (const auto& c : cases) expect_results(parse_tap(c.text, {}), c.expected, c.what);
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
    const std::string text = "ok 1 -\ttest_a__b \t\n"
                             "ok 2 - " +
                             nbsp + "test_c__d" + nbsp +
                             "\n"
                             "ok 3 -" +
                             nbsp +
                             "\n"
                             "\tnot ok 4 -   test_e\r\n" +
                             nbsp + "ok 5 - test_f\n";
    const auto results = parse_tap(text, {});
    ASSERT_EQ(results.size(), 5u);
    const char* ids[] = {"a::b", "c::d", "", "e", "f"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(results[i].clause_id, ids[i]) << i;
    EXPECT_EQ(results[3].status, TestStatus::Failed);
}

// node --test: a suite point that failed on its own (a hook or the
// describe() body threw) is an errored result named by the suite; one that
// failed only because a test inside it did adds nothing.
TEST(ParseTap, SuitesThatFailOnTheirOwn) {
    const ExpectedNameMap map{{"test_shop__cart__must_close", "shop::cart::must_close"}};
    const auto suite = [](const std::string& name, const std::string& failure_type, const std::string& error) {
        return "# Subtest: " + name +
               "\n"
               "    ok 1 - inner\n"
               "      ---\n"
               "      duration_ms: 1\n"
               "      ...\n"
               "    1..1\n"
               "not ok 1 - " +
               name +
               "\n"
               "  ---\n"
               "  duration_ms: 2\n"
               "  type: 'suite'\n"
               "  location: '/x/a.test.js:3:1'\n"
               "  failureType: '" +
               failure_type +
               "'\n"
               "  error: " +
               error +
               "\n"
               "  code: 'ERR_TEST_FAILURE'\n"
               "  stack: |-\n"
               "    failureType: 'subtestsFailed'\n"
               "  ...\n";
    };
    struct Case {
        std::string text;
        std::string inner;             // the passing test inside, a part of a suite named after a clause
        std::vector<std::string> ids;  // after it
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {suite("test_shop__cart__must_close", "hookFailed", "'session left open'"),
         "shop::cart::must_close",
         {"shop::cart::must_close"},
         "hookFailed: session left open"},
        {suite("setup", "testCodeFailure", "'describe body'"), "inner", {"setup"}, "testCodeFailure: describe body"},
        {suite("setup", "hookFailed", "|-"), "inner", {"setup"}, "hookFailed"},
        {suite("memory", "subtestsFailed", "'1 subtest failed'"), "inner", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto results = parse_tap(c.text, map);
        ASSERT_EQ(results.size(), 1 + c.ids.size()) << c.text;
        EXPECT_EQ(results[0].clause_id, c.inner);
        EXPECT_EQ(results[0].status, TestStatus::Passed);
        for (std::size_t i = 0; i < c.ids.size(); ++i) {
            EXPECT_EQ(results[1 + i].clause_id, c.ids[i]);
            EXPECT_EQ(results[1 + i].status, TestStatus::Errored);
            EXPECT_EQ(results[1 + i].message(), c.message);
        }
    }
    // A passing suite adds nothing, whatever its block holds.
    std::string passing = suite("setup", "hookFailed", "'x'");
    passing.replace(passing.find("not ok 1"), 8, "ok 1");
    EXPECT_EQ(parse_tap(passing, map).size(), 1u);
}

// node --test: a describe() named after a clause is that clause's test; its
// tests, reported by their own titles, are parts of it, and its point gives
// the clause its verdict too, passing or failing with a test inside it. A
// suite named after no clause still adds nothing.
TEST(ParseTap, SuiteNamedAfterAClauseIsItsTest) {
    const ExpectedNameMap map{{"test_shop__cart__must_add_items", "shop::cart::must_add_items"}};
    const auto suite = [](const std::string& name, bool passed) {
        return "# Subtest: " + name + "\n    ok 1 - adds one\n    " + (passed ? "ok" : "not ok") +
               " 2 - adds two\n    1..2\n" + (passed ? "ok" : "not ok") + " 1 - " + name +
               "\n  ---\n  type: 'suite'\n" + (passed ? "" : "  failureType: 'subtestsFailed'\n") + "  ...\n1..1\n";
    };
    using enum TestStatus;
    const std::string add = "shop::cart::must_add_items";
    expect_results(parse_tap(suite("test_shop__cart__must_add_items", true), map),
                   {{add, Passed}, {add, Passed}, {add, Passed}}, "passed");
    expect_results(parse_tap(suite("test_shop__cart__must_add_items", false), map),
                   {{add, Passed}, {add, Failed}, {add, Failed}}, "failed");
    expect_results(parse_tap(suite("test_shop__cart__must_add_items in bulk", true), map),
                   {{add, Passed}, {add, Passed}, {add, Passed}}, "words");
    expect_results(parse_tap(suite("test_shop__cart__must_drop_items", true), map),
                   {{"adds one", Passed}, {"adds two", Passed}}, "no clause");
    expect_results(parse_tap(suite("Cart", false), map), {{"adds one", Passed}, {"adds two", Failed}}, "Cart");

    // A passing suite whose tests were skipped, or that held none, ran nothing.
    const std::string skipped = "# Subtest: test_shop__cart__must_add_items\n"
                                "    ok 1 - adds one # SKIP no db\n"
                                "    ok 2 - adds two\n"
                                "    1..2\n"
                                "ok 1 - test_shop__cart__must_add_items\n  ---\n  type: 'suite'\n  ...\n"
                                "ok 2 - test_shop__cart__must_add_items\n  ---\n  type: 'suite'\n  ...\n";
    const auto results = parse_tap(skipped, map);
    expect_results(results, {{add, Skipped}, {add, Passed}, {add, Skipped}, {add, Skipped}}, "skipped");
    EXPECT_EQ(results[2].message(), "SKIP no db");

    // A test inside it that reached a clause of its own keeps the suite's
    // verdict off the suite's clause; one that reached the same clause does not.
    const ExpectedNameMap two{{"test_shop__cart__must_add_items", "shop::cart::must_add_items"},
                              {"test_shop__cart__must_drop_items", "shop::cart::must_drop_items"}};
    const std::string nested = "# Subtest: Cart\n"
                               "    # Subtest: test_shop__cart__must_add_items\n"
                               "        not ok 1 - test_shop__cart__must_drop_items\n"
                               "        1..1\n"
                               "    not ok 1 - test_shop__cart__must_add_items\n"
                               "      ---\n      type: 'suite'\n      failureType: 'subtestsFailed'\n      ...\n"
                               "    # Subtest: test_shop__cart__must_add_items twice\n"
                               "        ok 1 - test_shop__cart__must_add_items again\n"
                               "        1..1\n"
                               "    ok 2 - test_shop__cart__must_add_items twice\n"
                               "      ---\n      type: 'suite'\n      ...\n"
                               "    1..2\n"
                               "not ok 1 - Cart\n  ---\n  type: 'suite'\n  failureType: 'subtestsFailed'\n  ...\n";
    expect_results(parse_tap(nested, two),
                   {{"shop::cart::must_drop_items", Failed},
                    {"shop::cart::must_add_items", Passed},
                    {"shop::cart::must_add_items", Passed}},
                   "nested");
}

// A point's YAML block ends only at a "..." of its own indentation: one
// further in is text of a value (node elides the lines of a long diff so),
// and so are the "ok", "not ok" and "Bail out!" lines after it. A bail-out
// outside the blocks, a subtest's too, is the stream's.
TEST(ReadTap, ValuesInsideABlockAreNoTestPointsNorABailOut) {
    const ExpectedNameMap map{{"test_shop__cart__should_remember", "shop::cart::should_remember"},
                              {"test_shop__cart__must_add", "shop::cart::must_add"}};
    const std::string failure = "not ok 1 - test_shop__cart__should_remember\n"
                                "  ---\n"
                                "  error: |-\n"
                                "    Expected values to be strictly equal:\n"
                                "      'ok 1 - check 1\\n' +\n"
                                "    ...\n"
                                "        'ok 9 - check 9'\n"
                                "  expected: |-\n"
                                "    ok 1 - check 1\n"
                                "    not ok 2 - test_shop__cart__must_add\n"
                                "    Bail out! disk full\n"
                                "  ...\n";
    using enum TestStatus;
    const TapReading quiet = read_tap(failure + "ok 2 - test_shop__cart__must_add\n1..2\n", map);
    expect_results(quiet.results, {{"shop::cart::should_remember", Failed}, {"shop::cart::must_add", Passed}}, "block");
    EXPECT_FALSE(quiet.cut_short);
    EXPECT_FALSE(quiet.bail_out);

    const struct {
        const char* line;
        const char* bail_out;
    } bails[] = {
        {"Bail out! disk full\n", "Bail out! disk full"},
        {"    Bail out!   disk full  \n", "Bail out!   disk full"},
    };
    for (const auto& b : bails) {
        EXPECT_EQ(read_tap(failure + b.line + "1..2\n", map).bail_out, std::string(b.bail_out)) << b.line;
    }
}

// The top level's plan ("1..N", before or after its points) held against
// the points that came; subtests' plans and points are theirs.
TEST(ReadTap, PlanShortfallIsACutShortRun) {
    struct Case {
        std::string text;
        std::optional<std::string> cut_short;
    };
    const Case cases[] = {
        {"1..2\nok 1 - a\nok 2 - b\n", std::nullopt},
        {"ok 1 - a\nok 2 - b\n1..2\n", std::nullopt},
        {"ok 1 - a\n", std::nullopt},
        {"1..0 # SKIP nothing here\n", std::nullopt},
        {"TAP version 13\n1..3\nok 1 - a\n", "its TAP plan promised 3 test points and 1 came"},
        {"1..1\n", "its TAP plan promised 1 test point and 0 came"},
        {"1..2\n    1..5\n    ok 1 - sub\nok 1 - a\n", "its TAP plan promised 2 test points and 1 came"},
        {"1..2\n    ok 1 - sub\n    ok 2 - sub\nok 1 - a\n", "its TAP plan promised 2 test points and 1 came"},
        {"1..1\n    1..3\n    ok 1 - sub\nok 1 - a\n", std::nullopt},
        {"1..2x\nok 1 - a\n", std::nullopt},
        {"# 1..9\nok 1 - a\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_tap(c.text, {}).cut_short, c.cut_short) << c.text;
}

// node's t.test(): a parent of no clause that failed only because a subtest
// did adds nothing to the subtests' own failures; one that failed on its
// own, one named after a clause, and one above no failure stay.
TEST(ReadTap, TestsFailedOnlyByASubtestAddNothing) {
    const ExpectedNameMap map{{"test_shop__cart__must_add_items", "shop::cart::must_add_items"}};
    const auto parent = [](const std::string& name, const std::string& inner_status, const std::string& failure) {
        return "# Subtest: " + name + "\n    # Subtest: step\n    " + inner_status +
               " 1 - step\n    1..1\nnot ok 1 - " + name + "\n  ---\n  failureType: '" + failure + "'\n  ...\n";
    };
    struct Case {
        std::string text;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {parent("Cart", "not ok", "subtestsFailed"), {"step"}},
        {parent("Cart", "not ok", "testCodeFailure"), {"step", "Cart"}},
        {parent("test_shop__cart__must_add_items", "not ok", "subtestsFailed"),
         {"shop::cart::must_add_items", "shop::cart::must_add_items"}},
        {parent("Cart", "ok", "subtestsFailed"), {"step", "Cart"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ids;
        for (const TestResult& r : read_tap(c.text, map).results) ids.push_back(r.clause_id.str());
        EXPECT_EQ(ids, c.ids) << c.text;
    }
}

// The tests inside a test or a describe() named after a clause that are
// named after no clause, however deep, are parts of that clause's test: a
// SHOULD's failing case is the SHOULD's, never a failure of no clause. A
// test inside it named after another clause keeps its own, and so do the
// tests inside one named after no clause.
TEST(ReadTap, TestsInsideAClausesTestAreItsParts) {
    const ExpectedNameMap map{{"test_shop__cart__should_remember", "shop::cart::should_remember"},
                              {"test_shop__cart__must_add", "shop::cart::must_add"}};
    const std::string text = "# Subtest: test_shop__cart__should_remember\n"
                             "    # Subtest: after a reload\n"
                             "    not ok 1 - after a reload\n"
                             "      ---\n      failureType: 'testCodeFailure'\n      error: 'forgotten'\n      ...\n"
                             "    # Subtest: across tabs\n"
                             "        # Subtest: in a private window\n"
                             "        not ok 1 - in a private window\n"
                             "        ok 2 - test_shop__cart__must_add\n"
                             "        1..2\n"
                             "    not ok 2 - across tabs\n"
                             "      ---\n      type: 'suite'\n      failureType: 'subtestsFailed'\n      ...\n"
                             "    ok 3 - on a phone # SKIP no phone\n"
                             "    1..3\n"
                             "not ok 1 - test_shop__cart__should_remember\n"
                             "  ---\n  failureType: 'subtestsFailed'\n  error: '2 subtests failed'\n  ...\n"
                             "# Subtest: Checkout\n"
                             "    not ok 1 - pays\n"
                             "    1..1\n"
                             "not ok 2 - Checkout\n"
                             "  ---\n  type: 'suite'\n  failureType: 'subtestsFailed'\n  ...\n"
                             "1..2\n";
    const std::string should = "shop::cart::should_remember";
    using enum TestStatus;
    expect_results(read_tap(text, map).results,
                   {{should, Failed},
                    {should, Failed},
                    {"shop::cart::must_add", Passed},
                    {should, Skipped},
                    {should, Failed},
                    {"pays", Failed}},
                   "node");
}

// node's describe() skipped whole: its point is kept apart, with its
// directive, for the tests inside it; a skipped test, a suite that ran and a
// skipped suite named after a clause are not.
TEST(ReadTap, SuitesSkippedWholeAreKeptApart) {
    const ExpectedNameMap map{{"test_shop__cart__must_add_items", "shop::cart::must_add_items"}};
    const std::string text = "# Subtest: Cart\n"
                             "    # Subtest: memory\n"
                             "    ok 1 - memory # SKIP later\n"
                             "      ---\n      duration_ms: 0.4\n      type: 'suite'\n      ...\n"
                             "    # Subtest: totals\n"
                             "        ok 1 - totals test # SKIP\n"
                             "    ok 2 - totals\n      ---\n      type: 'suite'\n      ...\n"
                             "    1..2\n"
                             "ok 1 - Cart\n  ---\n  type: 'suite'\n  ...\n"
                             "ok 2 - test_shop__cart__must_add_items # SKIP\n  ---\n  type: 'suite'\n  ...\n"
                             "ok 3 - Till # SKIP\n  ---\n  type: 'suite'\n  ...\n"
                             "1..3\n";
    const TapReading reading = read_tap(text, map);
    std::vector<std::pair<std::string, std::string>> suites;
    for (const TestResult& r : reading.skipped_suites) {
        EXPECT_EQ(r.status, TestStatus::Skipped);
        suites.emplace_back(r.clause_id.str(), r.message().value_or(""));
    }
    EXPECT_EQ(suites, (std::vector<std::pair<std::string, std::string>>{{"memory", "SKIP later"}, {"Till", "SKIP"}}));
    std::vector<std::string> ids;
    for (const TestResult& r : reading.results) ids.push_back(r.clause_id.str());
    EXPECT_EQ(ids, (std::vector<std::string>{"totals test", "shop::cart::must_add_items"}));
}

// Folding repeated passes keeps what a report reads: a pass that follows a
// pass of the same clause takes its place, and nothing else is folded
// (failures, skips, passes of another clause between).
TEST(ReadTap, RepeatedPassesFoldIntoTheLast) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, TestStatus>> folded;
    };
    using enum TestStatus;
    const Case cases[] = {
        {"ok 1 - a\nok 2 - a\nok 3 - a\n", {{"a", Passed}}},
        {"ok 1 - a\nnot ok 2 - a\nok 3 - a\nok 4 - a\n", {{"a", Passed}, {"a", Failed}, {"a", Passed}}},
        {"ok 1 - a\nok 2 - b\nok 3 - a\n", {{"a", Passed}, {"b", Passed}, {"a", Passed}}},
        {"ok 1 - a # SKIP x\nok 2 - a # SKIP x\nok 3 - a\n", {{"a", Skipped}, {"a", Skipped}, {"a", Passed}}},
        {"ok 1 - a\nok 2 - s\n  ---\n  type: 'suite'\n  ...\nok 3 - a\n", {{"a", Passed}}},
        {"ok 1 - a\n    ok 1 - a\nok 2 - b\n", {{"a", Passed}, {"b", Passed}}},
    };
    for (const Case& c : cases) {
        const std::vector<TestResult> all = read_tap(c.text, {}).results;
        const std::vector<TestResult> folded = read_tap(c.text, {}, RepeatedPasses::LastKept).results;
        std::vector<std::pair<std::string, TestStatus>> got;
        for (const TestResult& r : folded) got.emplace_back(r.clause_id.str(), r.status);
        EXPECT_EQ(got, c.folded) << c.text;
        // Each clause shows the same outcome either way.
        const ResultIndex from_all(all);
        const ResultIndex from_folded(folded);
        ASSERT_EQ(from_all.size(), from_folded.size()) << c.text;
        for (const auto& [id, shown] : from_all) {
            const TestResult* same = from_folded.find(id);
            ASSERT_NE(same, nullptr) << c.text << id;
            EXPECT_EQ(*same, *shown) << c.text << id;
        }
    }
}

// A stream read as it comes, cut anywhere, reads as the whole text does:
// lines split across pieces, CRLF ends, a last line without its line feed,
// YAML blocks, subtests and plans.
TEST(TapReader, PiecesCutAnywhereReadAsTheWholeText) {
    const ExpectedNameMap map{{"test_a__b", "a::b"}};
    std::string long_text = "TAP version 13\n1..500\n";
    for (int i = 1; i <= 500; ++i) {
        long_text += (i % 7 == 0 ? "not ok " : "ok ") + std::to_string(i) + " - test_a__b\r\n";
    }
    const std::string texts[] = {
        "ok 1 - test_a__b\r\nnot ok 2 - c # TODO later\r\nok 3 - d",
        "1..4\n    ok 1 - sub\n    1..1\nok 1 - test_a__b\n  ---\n  type: 'suite'\n  ...\nnot ok 2 - s\n"
        "  ---\n  type: 'suite'\n  failureType: 'hookFailed'\n  error: 'boom'\n  ...\n",
        "\n\n   \nok 1 -\nok\nnot ok 7\n1..9\n",
        "ok 1 - e\r",
        long_text,
    };
    for (const RepeatedPasses passes : {RepeatedPasses::Kept, RepeatedPasses::LastKept}) {
        for (const std::string& text : texts) {
            const TapReading whole = read_tap(text, map, passes);
            for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{64}}) {
                TapReader reader(map, passes);
                for (std::size_t at = 0; at < text.size(); at += piece) reader.feed(text.substr(at, piece));
                const TapReading read = reader.finish();
                EXPECT_EQ(read.results, whole.results) << piece << ": " << text.substr(0, 40);
                EXPECT_EQ(read.cut_short, whole.cut_short) << piece << ": " << text.substr(0, 40);
            }
        }
    }
}

}  // namespace
}  // namespace quarn::run
