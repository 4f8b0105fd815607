#include <gtest/gtest.h>

#include <string>
#include <vector>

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
        ASSERT_NE(index.find("x::y"), nullptr);
        EXPECT_EQ(index.find("x::y")->message(), c.shown);
        EXPECT_EQ(index.find("other")->message(), "o");
    }
}

// The lookup that tries the entry after the last one found gives what the
// plain lookup gives, in the results' order or any other, with ids that are
// missing, repeated or shown through a stricter later result.
TEST(ResultIndex, LookupInOrderFindsWhatAnyLookupFinds) {
    using S = TestStatus;
    const std::vector<TestResult> results = {result("a", S::Passed, "a1"), result("b", S::Passed, "b1"),
                                             result("a", S::Failed, "a2"), result("c", S::Skipped, "c1"),
                                             result("d", S::Passed, "d1")};
    const ResultIndex index = build_result_index(results);
    const std::vector<std::vector<std::string>> orders = {
        {"a", "b", "c", "d"},      {"d", "c", "b", "a"},      {"a", "a", "b", "x", "c", "d", "d"},
        {"x", "b", "c", "a", "d"}, {"c", "d", "a", "b", "c"}, {}};
    for (const auto& order : orders) {
        std::size_t next = 0;
        for (const std::string& id : order) {
            EXPECT_EQ(index.find(id, next), index.find(id)) << id;
        }
    }
    std::size_t next = 0;
    EXPECT_EQ(index.find("a", next)->message(), "a2");
    EXPECT_EQ(index.find("x", next), nullptr);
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

// Every id is found among many (the table grows past its first size and
// probes past taken slots), ids it never saw are not, and its entries are
// the ids once each in the order they first came.
TEST(ResultIndex, FindsEveryIdAndListsEachOnce) {
    std::vector<TestResult> results;
    for (int i = 0; i < 1000; ++i) results.push_back(result("s::c" + std::to_string(i), TestStatus::Passed, ""));
    results.push_back(result("", TestStatus::Failed, "no id"));
    results.push_back(result("s::c7", TestStatus::Failed, "again"));
    const ResultIndex index = build_result_index(results);
    for (int i = 0; i < 1000; ++i) {
        const TestResult* r = index.find("s::c" + std::to_string(i));
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(r->clause_id, "s::c" + std::to_string(i));
    }
    EXPECT_EQ(index.find("s::c7")->message(), "again");
    EXPECT_EQ(index.find("")->message(), "no id");
    EXPECT_EQ(index.find("s::c1000"), nullptr);
    EXPECT_EQ(index.find("s::c"), nullptr);

    ASSERT_EQ(index.size(), 1001u);
    std::size_t n = 0;
    for (const auto& [id, r] : index) {
        EXPECT_EQ(id, r->clause_id.view());
        EXPECT_EQ(id, n < 1000 ? "s::c" + std::to_string(n) : std::string());
        ++n;
    }
    EXPECT_EQ(build_result_index({}).find("x"), nullptr);
}

}  // namespace
}  // namespace quarn::run
