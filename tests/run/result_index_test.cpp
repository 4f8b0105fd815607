#include <gtest/gtest.h>

#include "run/result.hpp"

namespace quarn::run {
namespace {

TestResult result(const std::string& id, TestStatus status, const std::string& message) {
    TestResult r;
    r.clause_id = id;
    r.status = status;
    r.set_message(message);
    return r;
}

// Several results for one clause (parametrised cases): the strictest shows,
// the later one on a tie; other clauses are untouched.
TEST(ResultIndex, StrictestResultOfAClauseWins) {
    using S = TestStatus;
    struct Case {
        std::vector<std::pair<S, std::string>> results;
        std::string shown;
    };
    const Case cases[] = {
        {{{S::Passed, "a"}, {S::Failed, "b"}, {S::Passed, "c"}}, "b"},
        {{{S::Failed, "a"}, {S::Errored, "b"}, {S::Failed, "c"}}, "b"},
        {{{S::Skipped, "a"}, {S::Passed, "b"}}, "a"},
        {{{S::Passed, "a"}, {S::Passed, "b"}}, "b"},
        {{{S::Failed, "a"}, {S::Failed, "b"}}, "b"},
    };
    for (const Case& c : cases) {
        std::vector<TestResult> results{result("other", S::Passed, "o")};
        for (const auto& [status, message] : c.results) results.push_back(result("x::y", status, message));
        const ResultIndex index = build_result_index(results);
        ASSERT_NE(find_result(index, "x::y"), nullptr);
        EXPECT_EQ(find_result(index, "x::y")->message(), c.shown);
        EXPECT_EQ(find_result(index, "other")->message(), "o");
    }
}

// Messages and details live out of line: a copy owns its own, and a result
// that never had any equals one whose were set and cleared.
TEST(TestResultValue, CopiesOwnTheirMessageAndDetails) {
    TestResult original = result("a::b", TestStatus::Failed, "boom");
    original.edit_details().failure_message = "trace";
    TestResult copy = original;
    copy.set_message("other");
    copy.edit_details().iterations = 3;
    EXPECT_EQ(original.message(), "boom");
    EXPECT_EQ(original.details(), (TestDetails{"trace", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_NE(copy, original);
    copy = original;
    EXPECT_EQ(copy, original);

    TestResult plain;
    TestResult cleared;
    cleared.set_message("x");
    cleared.edit_details().iterations = 1;
    EXPECT_NE(plain, cleared);
    cleared.set_message(std::nullopt);
    cleared.edit_details() = {};
    EXPECT_EQ(plain, cleared);
    EXPECT_FALSE(plain.message());
    EXPECT_EQ(plain.details(), TestDetails{});
}

}  // namespace
}  // namespace quarn::run
