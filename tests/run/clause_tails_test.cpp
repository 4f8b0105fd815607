#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/clause_tails.hpp"
#include "spec/parser.hpp"

namespace quarn::run {
namespace {

std::vector<spec::Spec> specs_of(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<spec::Spec> specs;
    for (const auto& [path, text] : files) {
        auto parsed = spec::MarkdownParser().parse_string(text, path);
        EXPECT_TRUE(parsed.has_value()) << path;
        if (parsed) specs.push_back(std::move(*parsed));
    }
    return specs;
}

// A name that is no clause's reaches the one clause it is a "::" tail of, or
// the one clause that is a tail of it; with none or several it stays.
TEST(SettleClauseTails, OneClauseOrNone) {
    const auto specs = specs_of({
        {"specs/auth.quarn.md", "# Auth\n\n## Login\n\n- **MUST** work\n  - **OTHERWISE** retry\n"
                                "- **SHOULD** log\n"},
        {"specs/billing.quarn.md", "# Billing\n\n## Pay\n\n- **MUST** charge\n  - **OTHERWISE** refund\n"},
        {"specs/other.quarn.md", "# Other\n\n## Pay\n\n- **MUST** charge\n  - **OTHERWISE** refund\n"},
    });
    struct Case {
        std::string id;
        std::string settled;
    };
    const Case cases[] = {
        {"auth::login::should_log", "auth::login::should_log"},
        {"login::should_log", "auth::login::should_log"},
        {"should_log", "auth::login::should_log"},
        {"login::otherwise_retry", "auth::login::otherwise_retry"},
        {"tests::auth::login::must_work", "auth::login::must_work"},
        {"crate::tests::login::should_log", "crate::tests::login::should_log"},  // a tail of it is no clause
        // Only at a "::": "g::should_log" ends the clause's text, not a segment.
        {"g::should_log", "g::should_log"},
        {"should_lo", "should_lo"},
        // Tails that two specs share reach neither.
        {"pay::must_charge", "pay::must_charge"},
        {"pay::otherwise_refund", "pay::otherwise_refund"},
        {"", ""},
    };
    std::vector<TestResult> results;
    for (const Case& c : cases) {
        TestResult r;
        r.clause_id = c.id;
        r.status = TestStatus::Failed;
        results.push_back(std::move(r));
    }
    std::size_t asked = 0;
    settle_clause_tails(results, specs, [&](std::string_view id) {
        ++asked;
        return id == "auth::login::should_log";
    });
    EXPECT_EQ(asked, std::size(cases) - 1) << "the empty identifier is nobody's";
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].clause_id, cases[i].settled) << cases[i].id;
}

// Results the caller knows as clauses never cost a walk of the specs.
TEST(SettleClauseTails, KnownIdentifiersAreLeftAlone) {
    const auto specs = specs_of({{"specs/a.quarn.md", "# A\n\n## B\n\n- **MUST** c\n"}});
    std::vector<TestResult> results(1);
    results[0].clause_id = "b::must_c";
    settle_clause_tails(results, specs, [](std::string_view) { return true; });
    EXPECT_EQ(results[0].clause_id, "b::must_c");
    settle_clause_tails(results, specs, [](std::string_view) { return false; });
    EXPECT_EQ(results[0].clause_id, "a::b::must_c");
}

}  // namespace
}  // namespace quarn::run
