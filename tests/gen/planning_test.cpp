/*
 * Tests the steps that plan test generation. collect_clauses_for_generation turns a spec graph
 * into one candidate group per section that has clauses. select_stale_clauses picks the clauses
 * the manifest shows as missing or changed. to_assignment_clause converts a clause into the text
 * form given to agents, and target_language picks the test language from the config's runner.
 * plan_generation_batches drops groups with nothing stale and deals the rest round robin into at
 * most the wanted number of assignments. The helpers reduce results to lists of paths and ids so
 * that gmock matchers can compare them in order.
 */
#include "gen/planning.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/clause_edit.hpp"
#include "support/spec_builders.hpp"

namespace quarn::gen {
namespace {

using quarn::test_support::set_condition;
using quarn::test_support::set_otherwise;
using quarn::test_support::set_temporal;

namespace fs = std::filesystem;
using spec::Keyword;
using test_util::clause;
using test_util::entry;
using test_util::make_spec;
using test_util::pending;
using test_util::section;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Gives the section paths in the groups' order, so ElementsAre also checks the ordering.
std::vector<std::string> paths_of(const std::vector<CandidateGroup>& groups) {
    std::vector<std::string> out;
    for (const auto& g : groups) out.push_back(g.section_path);
    return out;
}

std::vector<std::string> ids_of(const std::vector<const spec::Clause*>& clauses) {
    std::vector<std::string> out;
    for (const auto* c : clauses) out.emplace_back(c->id());
    return out;
}

// A section gets a group only if it holds clauses itself; prose-only "Tokens" has none, but its
// subsection "Refresh" does. Paths join spec and section names with " > " in document order. Each
// group takes its spec's source paths, and Billing has none.
TEST(CollectClausesForGeneration, OneGroupPerSectionWithClauses) {
    spec::SpecGraph graph;
    graph.specs.push_back(make_spec(
        "Auth", "quarn/auth.quarn.md",
        {section("Login", {clause("auth::login::must_a", Keyword::Must, "a")},
                 {section("Lockout", {clause("auth::login::lockout::must_b", Keyword::Must, "b")})}),
         // prose only: no group of its own, but its subsection counts
         section("Tokens", {}, {section("Refresh", {clause("auth::tokens::refresh::may_c", Keyword::May, "c")})})},
        {"src/auth.rs", "src/token.rs"}));
    graph.specs.push_back(make_spec("Billing", "quarn/billing.quarn.md",
                                    {section("Invoices", {clause("billing::invoices::must_d", Keyword::Must, "d")})}));

    const auto groups = collect_clauses_for_generation(graph);
    EXPECT_THAT(paths_of(groups),
                ElementsAre("Auth > Login", "Auth > Login > Lockout", "Auth > Tokens > Refresh", "Billing > Invoices"));
    // Groups point at the clauses inside graph rather than holding copies, so the graph must
    // outlive the groups.
    EXPECT_EQ(groups[0].clauses.front(), &graph.specs[0].sections[0].clauses[0]);
    EXPECT_THAT(groups[2].source_paths, ElementsAre("src/auth.rs", "src/token.rs"));
    EXPECT_TRUE(groups[3].source_paths.empty());
    for (const auto& g : groups) EXPECT_TRUE(g.conditions.empty());
}

// A clause is stale when the manifest lacks it (must_new), holds another hash (must_changed), or
// has an entry built with a second argument (must_src) even though the hash matches. A pending
// clause is never chosen, not even under Force::Yes, which only adds the up-to-date must_fresh.
TEST(SelectStaleClauses, KeepsMissingAndChangedNeverPending) {
    const auto fresh = clause("s::a::must_fresh", Keyword::Must, "fresh", "1111111111111111");
    const auto changed = clause("s::a::must_changed", Keyword::Must, "changed", "2222222222222222");
    const auto unseen = clause("s::a::must_new", Keyword::Must, "new", "3333333333333333");
    const auto sourced = clause("s::a::must_src", Keyword::Must, "src", "4444444444444444");
    const auto parked = pending(clause("s::a::must_later", Keyword::Must, "later", "5555555555555555"));
    config::Manifest manifest;
    manifest.entries.emplace(fresh.id(), entry(fresh.content_hash));
    manifest.entries.emplace(changed.id(), entry("ffffffffffffffff"));
    manifest.entries.emplace(sourced.id(), entry(sourced.content_hash, "abc"));
    manifest.entries.emplace(parked.id(), entry("ffffffffffffffff"));
    const std::vector<const spec::Clause*> all = {&fresh, &changed, &unseen, &sourced, &parked};

    EXPECT_THAT(ids_of(select_stale_clauses(all, Force::No, manifest)),
                ElementsAre("s::a::must_changed", "s::a::must_new", "s::a::must_src"));
    EXPECT_THAT(ids_of(select_stale_clauses(all, Force::Yes, manifest)),
                ElementsAre("s::a::must_fresh", "s::a::must_changed", "s::a::must_new", "s::a::must_src"));
}

// Duration is {seconds, nanoseconds}. Whole seconds print as "5s" and "120s", and {1, 500'000'000}
// prints as "1.5s". Durations under a second switch to milliseconds, so 200'000'000 ns prints as
// "200ms" and 1'250'000 ns as "1.25ms". Zero prints as "0ns", an invariant as "MUST ALWAYS", and
// no temporal part gives no text.
TEST(ToAssignmentClause, TemporalText) {
    using common::Duration;
    struct Case {
        std::optional<spec::Temporal> temporal;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {spec::Temporal::invariant(), "MUST ALWAYS"},
        {spec::Temporal::deadline_of(Duration{5, 0}), "MUST BY 5s"},
        {spec::Temporal::deadline_of(Duration{120, 0}), "MUST BY 120s"},
        {spec::Temporal::deadline_of(Duration{1, 500'000'000}), "MUST BY 1.5s"},
        {spec::Temporal::deadline_of(Duration{0, 200'000'000}), "MUST BY 200ms"},
        {spec::Temporal::deadline_of(Duration{0, 1'250'000}), "MUST BY 1.25ms"},
        {spec::Temporal::deadline_of(Duration{0, 0}), "MUST BY 0ns"},
    };
    for (const auto& c : cases) {
        auto cl = clause("s::a::must_by_x", Keyword::MustBy, "x");
        set_temporal(cl, c.temporal);
        EXPECT_EQ(to_assignment_clause(cl).temporal, c.text);
    }
}

// The keyword becomes its written form ("MUST NOT"). Fallback clauses under otherwise go through
// the same conversion, keeping their own keyword, hash and condition.
TEST(ToAssignmentClause, CopiesFieldsAndConvertsFallbacksRecursively) {
    auto cl = clause("s::a::must_x", Keyword::MustNot, "leak", "aaaaaaaaaaaaaaaa");
    set_condition(cl, "a user is logged in");
    cl.add_hint("assert!(x);");
    auto fb = clause("s::a::otherwise_y", Keyword::Otherwise, "log it", "bbbbbbbbbbbbbbbb");
    set_condition(fb, "a user is logged in");
    set_otherwise(cl, {fb});

    const AssignmentClause a = to_assignment_clause(cl);
    EXPECT_EQ(a.id, "s::a::must_x");
    EXPECT_EQ(a.keyword, "MUST NOT");
    EXPECT_EQ(a.text, "leak");
    EXPECT_EQ(a.condition, "a user is logged in");
    EXPECT_EQ(a.content_hash, "aaaaaaaaaaaaaaaa");
    EXPECT_THAT(a.hints, ElementsAre("assert!(x);"));
    ASSERT_EQ(a.otherwise.size(), 1u);
    EXPECT_EQ(a.otherwise[0].keyword, "OTHERWISE");
    EXPECT_EQ(a.otherwise[0].content_hash, "bbbbbbbbbbbbbbbb");
    EXPECT_EQ(a.otherwise[0].condition, "a user is logged in");
}

config::RunnerConfig runner_with_preset(std::optional<std::string> preset) {
    config::RunnerConfig r;
    r.preset = std::move(preset);
    return r;
}

// With no runner the language is "rust". A runner's preset wins over its table name when the
// preset is known. Known names are lowercased or expanded ("Go" to "go", "ts" to "typescript"). An
// unknown preset such as "java" falls back to the name, so "custom" stays "custom".
TEST(TargetLanguage, PresetOfTheFirstRunnerElseItsName) {
    struct Case {
        std::optional<std::pair<std::string, std::optional<std::string>>> runner;
        std::string language;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "rust"},
        {{{"python", std::nullopt}}, "python"},
        {{{"Go", std::nullopt}}, "go"},
        {{{"ts", std::nullopt}}, "typescript"},
        {{{"backend", "python"}}, "python"},  // the preset, not the table's name
        {{{"rust", "python"}}, "python"},
        {{{"web", "TypeScript"}}, "typescript"},
        {{{"custom", std::nullopt}}, "custom"},
        {{{"custom", "java"}}, "custom"},  // no such preset
    };
    for (const auto& c : cases) {
        config::Config cfg;
        // Each case's config holds at most one runner, so that runner is the first.
        if (c.runner) cfg.runner.emplace(c.runner->first, runner_with_preset(c.runner->second));
        EXPECT_EQ(target_language(cfg), c.language) << (c.runner ? c.runner->first : "(none)");
    }
}

// Five sections with one clause each, none generated yet.
struct FiveGroups : ::testing::Test {
    spec::SpecGraph graph;
    std::vector<CandidateGroup> groups;
    config::Config cfg;
    config::Manifest manifest;

    // Builds X, whose five sections S0 to S4 each have one clause with no manifest entry and so
    // are stale. Y's one clause is recorded with its hash. That gives six candidate groups, of
    // which five are stale.
    FiveGroups() {
        std::vector<spec::Section> sections;
        for (int i = 0; i < 5; ++i) {
            const std::string n = std::to_string(i);
            sections.push_back(section("S" + n, {clause("x::s" + n + "::must_" + n, Keyword::Must, n)}));
        }
        graph.specs.push_back(make_spec("X", "quarn/x.quarn.md", std::move(sections), {"src/a", "src/b"}));
        // Y's only clause is up to date in `manifest`; its sources still count.
        graph.specs.push_back(
            make_spec("Y", "quarn/y.quarn.md",
                      {section("Done", {clause("y::done::must_z", Keyword::Must, "z", "7777777777777777")})},
                      {"src/b", "src/c"}));
        manifest.entries.emplace("y::done::must_z", entry("7777777777777777"));
        groups = collect_clauses_for_generation(graph);
    }

    // Runs the planner with the given agent count and without forcing, and returns each
    // assignment's section paths.
    std::vector<std::vector<std::string>> plan_shape(std::size_t wanted) const {
        std::vector<std::vector<std::string>> shape;
        for (const auto& a : plan_generation_batches(groups, manifest, {"/p/quarn.toml", cfg}, "/p/quarn/quarn-gen",
                                                     wanted, Force::No)) {
            shape.emplace_back();
            for (const auto& g : a.groups) shape.back().push_back(g.section_path);
        }
        return shape;
    }
};

// The stale groups are dealt round robin: with 2 agents, group i goes to agent i mod 2, giving S0,
// S2, S4 and S1, S3. Asking for 8 agents gives 5, one per group and none empty. Asking for 0
// behaves like asking for 1: a single assignment with every group.
TEST_F(FiveGroups, DealsRoundRobinIntoAtMostTheWantedAgents) {
    using Shape = std::vector<std::vector<std::string>>;
    EXPECT_EQ(plan_shape(2), (Shape{{"X > S0", "X > S2", "X > S4"}, {"X > S1", "X > S3"}}));
    EXPECT_EQ(plan_shape(8).size(), 5u);
    EXPECT_EQ(plan_shape(0), (Shape{{"X > S0", "X > S1", "X > S2", "X > S3", "X > S4"}}));
    EXPECT_EQ(plan_shape(1), plan_shape(0));
}

// Ids count up from agent_0, and the project root is the config file's directory ("/p" from
// "/p/quarn.toml"). Source paths are the union of all candidate groups, Y's src/c included, with
// the shared src/b listed once.
TEST_F(FiveGroups, AssignmentsCarryTheirContext) {
    cfg.runner.emplace("backend", runner_with_preset("python"));
    const auto plan =
        plan_generation_batches(groups, manifest, {"/p/quarn.toml", cfg}, "/p/quarn/quarn-gen", 2, Force::No);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].id, "agent_0");
    EXPECT_EQ(plan[1].id, "agent_1");
    for (const auto& a : plan) {
        EXPECT_EQ(a.project_root, "/p");
        EXPECT_EQ(a.config_path, "/p/quarn.toml");
        EXPECT_EQ(a.test_dir, "/p/quarn/quarn-gen");
        EXPECT_EQ(a.target_language, "python");
        // The sources of every candidate group, also of those with nothing stale.
        EXPECT_THAT(a.source_paths, UnorderedElementsAre("src/a", "src/b", "src/c"));
    }
}

// Once every clause is recorded with its hash, nothing is planned. Force::Yes deals all six groups
// into the four wanted agents.
TEST_F(FiveGroups, NothingStaleGivesNoAssignmentUnlessForced) {
    for (const auto& g : groups) {
        for (const auto* c : g.clauses) manifest.entries.emplace(c->id(), entry(c->content_hash));
    }
    EXPECT_TRUE(
        plan_generation_batches(groups, manifest, {"quarn.toml", cfg}, "quarn/quarn-gen", 4, Force::No).empty());
    const auto forced =
        plan_generation_batches(groups, manifest, {"quarn.toml", cfg}, "quarn/quarn-gen", 4, Force::Yes);
    ASSERT_EQ(forced.size(), 4u);            // six groups, four agents
    EXPECT_EQ(forced[0].project_root, ".");  // a bare file name: the working directory
}

TEST(PlanGenerationBatches, GroupsWithNothingStaleAreDroppedBeforeDealing) {
    spec::SpecGraph graph;
    graph.specs.push_back(
        make_spec("X", "x.quarn.md",
                  {section("Done", {clause("x::done::must_a", Keyword::Must, "a", "1111111111111111")}),
                   section("Parked", {pending(clause("x::parked::must_b", Keyword::Must, "b"))}),
                   section("Todo", {clause("x::todo::must_c", Keyword::Must, "c"),
                                    clause("x::todo::must_d", Keyword::Must, "d")})}));
    config::Manifest manifest;
    manifest.entries.emplace("x::done::must_a", entry("1111111111111111"));
    const auto plan =
        plan_generation_batches(collect_clauses_for_generation(graph), manifest, {"quarn.toml", {}}, "t", 3, Force::No);
    ASSERT_EQ(plan.size(), 1u);
    ASSERT_EQ(plan[0].groups.size(), 1u);
    EXPECT_EQ(plan[0].groups[0].section_path, "X > Todo");
    ASSERT_EQ(plan[0].groups[0].clauses.size(), 2u);
    EXPECT_EQ(plan[0].groups[0].clauses[1].id, "x::todo::must_d");
}

}  // namespace
}  // namespace quarn::gen
