#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/helpers.hpp"
#include "common/error.hpp"

namespace {

using namespace quarn;

spec::Clause clause(std::string id, bool pending = false, spec::Severity severity = spec::Severity::Required) {
    spec::Clause c;
    c.id = std::move(id);
    c.pending = pending;
    c.severity = severity;
    return c;
}

// s::a: a1 (fallbacks f1, f2; f1 has its own fallback ff), a2; subsection s::a::b: b1; then s::c: c1.
std::vector<spec::Section> sample_sections() {
    spec::Clause f1 = clause("s::a::otherwise_f1", true, spec::Severity::Recommended);
    f1.otherwise.push_back(clause("s::a::otherwise_ff"));
    spec::Clause a1 = clause("s::a::must_a1");
    a1.otherwise = {f1, clause("s::a::otherwise_f2")};
    spec::Section b{"B", 3, "", {clause("s::a::b::must_b1", true)}, {}};
    spec::Section a{"A", 2, "", {a1, clause("s::a::should_a2", false, spec::Severity::Recommended)}, {b}};
    spec::Section c{"C", 2, "", {clause("s::c::must_c1")}, {}};
    return {a, c};
}

TEST(ClauseIdMatches, LinesPiecesUpWithTheLastParts) {
    struct Case {
        const char* id;
        std::vector<std::string> pieces;
        bool expected;
    };
    const Case cases[] = {
        {"auth::login::must_return_token", {"login", "must_token"}, true},
        {"auth::login::must_return_token", {"token"}, true},
        {"auth::login::must_return_token", {"a", "b", "c", "d"}, false},
        {"auth::login::must_return_token", {"auth", "must"}, false},  // auth lines up with login
        {"auth::login::must_return_token", {"login", "must_refresh"}, false},
        {"Auth::Login::MUST_Return", {"login", "must_return"}, true},  // the identifier is lower-cased
        {"auth::login::must_return", {"LOGIN", "must"}, false},        // the query is not
        {"ÉCOLE::x", {"école", "x"}, true},
        {"auth::login::must_return_token", {"must__token"}, true},  // an empty word occurs anywhere
        {"a::::b", {"", "b"}, true},                                 // empty parts count
        {"a::b", {""}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::clause_id_matches(c.id, c.pieces), c.expected) << c.id;
}

TEST(FindClause, ExactSearchSeesDirectFallbacksOnly) {
    const auto sections = sample_sections();
    ASSERT_NE(cli::find_clause_exact(sections, "s::a::otherwise_f2"), nullptr);
    EXPECT_EQ(cli::find_clause_exact(sections, "s::a::otherwise_f2")->id, "s::a::otherwise_f2");
    EXPECT_NE(cli::find_clause_exact(sections, "s::a::b::must_b1"), nullptr);
    EXPECT_EQ(cli::find_clause_exact(sections, "s::a::otherwise_ff"), nullptr);
    EXPECT_EQ(cli::find_clause_exact(sections, "S::A::MUST_A1"), nullptr);
}

TEST(FindClause, LooseSearchReturnsTheFirstInVisitingOrder) {
    const auto sections = sample_sections();
    const auto find = [&](std::string_view query) -> std::string {
        const spec::Clause* found = cli::find_clause_by_id(sections, query);
        return found ? found->id : "<none>";
    };
    // Visiting order: a1, f1, f2, a2, b1, c1.
    EXPECT_EQ(find("s"), "s::a::must_a1");
    EXPECT_EQ(find("otherwise"), "s::a::otherwise_f1");
    EXPECT_EQ(find("a::should"), "s::a::should_a2");
    EXPECT_EQ(find("1"), "s::a::must_a1");
    EXPECT_EQ(find("b::must"), "s::a::b::must_b1");
    EXPECT_EQ(find("c1"), "s::c::must_c1");
    EXPECT_EQ(find("otherwise_ff"), "<none>");
    EXPECT_EQ(find("nothing"), "<none>");
}

TEST(CountClauses, CountsListEntriesAndTheirPendingFlagsNotFallbacks) {
    const auto sections = sample_sections();
    EXPECT_EQ(cli::count_clauses(sections), 4u);
    EXPECT_EQ(cli::count_pending_clauses(sections), 1u);  // b1; the pending fallback f1 is not counted
    EXPECT_EQ(cli::count_clauses({}), 0u);
}

TEST(CollectClauseSeverities, ClausesAndDirectFallbacksLastOneWins) {
    spec::Spec first;
    first.sections = sample_sections();
    spec::Spec second;
    second.sections = {spec::Section{"C", 2, "", {clause("s::c::must_c1", false, spec::Severity::Optional)}, {}}};
    const auto map = cli::collect_clause_severities({first, second});

    EXPECT_EQ(map.size(), 6u);  // a1, f1, f2, a2, b1, c1; ff is a fallback of a fallback
    EXPECT_EQ(map.at("s::a::must_a1").otherwise_ids,
              (std::vector<std::string>{"s::a::otherwise_f1", "s::a::otherwise_f2"}));
    EXPECT_TRUE(map.at("s::a::otherwise_f1").otherwise_ids.empty());
    EXPECT_EQ(map.at("s::a::otherwise_f1").severity, spec::Severity::Recommended);
    EXPECT_FALSE(map.contains("s::a::otherwise_ff"));
    EXPECT_EQ(map.at("s::c::must_c1").severity, spec::Severity::Optional);
}

TEST(ReportOptions, QuietAndEachColorChoiceCarriedOver) {
    const std::pair<cli::ColorChoice, run::ColorChoice> cases[] = {
        {cli::ColorChoice::Auto, run::ColorChoice::Auto},
        {cli::ColorChoice::Always, run::ColorChoice::Always},
        {cli::ColorChoice::Never, run::ColorChoice::Never},
    };
    for (const auto& [given, expected] : cases) {
        cli::Cli c;
        c.color = given;
        c.quiet = given == cli::ColorChoice::Never;
        const run::ReportOptions options = cli::report_options(c);
        EXPECT_EQ(options.color, expected);
        EXPECT_EQ(options.quiet, c.quiet);
    }
}

}  // namespace
