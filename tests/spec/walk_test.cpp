/*
 * Tests SpecWalk, the event stream over sections, clauses and fallbacks, and the queries over
 * section trees: exact and loose clause lookup, matching of identifier pieces, clause counts,
 * severity collection and identifier collection. sample_sections builds the small tree that most
 * tests share, and trace turns a walk into one string so each option set is checked against one
 * expected line. Clauses are made with the test_support editors set_id, set_otherwise and
 * add_fallback rather than by parsing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spec/queries.hpp"
#include "spec/walk.hpp"
#include "support/clause_edit.hpp"

namespace {

using quarn::test_support::add_fallback;
using quarn::test_support::set_id;
using quarn::test_support::set_otherwise;

using namespace quarn;
using spec::FallbackPlacement;
using spec::Fallbacks;
using spec::SpecWalk;
using spec::WalkEvent;
using ::testing::ElementsAre;

// Sets only the identifier, pending flag and severity; every other field keeps its default.
spec::Clause clause(std::string id, bool pending = false, spec::Severity severity = spec::Severity::Required) {
    spec::Clause c;
    set_id(c, std::move(id));
    c.pending = pending;
    c.severity = severity;
    return c;
}

// s::a: a1 (fallbacks f1, f2; f1 has its own fallback ff), a2; subsection s::a::b: b1; then s::c: c1.
std::vector<spec::Section> sample_sections() {
    // f1 is pending and Recommended, and holds its own fallback ff, which is a second fallback
    // level.
    spec::Clause f1 = clause("s::a::otherwise_f1", true, spec::Severity::Recommended);
    add_fallback(f1, clause("s::a::otherwise_ff"));
    spec::Clause a1 = clause("s::a::must_a1");
    set_otherwise(a1, {f1, clause("s::a::otherwise_f2")});
    // Section fields in order: title, depth, prose, clauses, subsections.
    spec::Section b{"B", 3, "", {clause("s::a::b::must_b1", true)}, {}};
    spec::Section a{"A", 2, "", {a1, clause("s::a::should_a2", false, spec::Severity::Recommended)}, {b}};
    spec::Section c{"C", 2, "", {clause("s::c::must_c1")}, {}};
    return {a, c};
}

// The events as text: "+A" and "-A" for a section, the last part of a
// clause's identifier, behind one ">" per fallback level.
std::string trace(SpecWalk walk) {
    // A fallback adds one '>' per level and then falls through to the clause branch. After rfind
    // the id is cut to its last part; with no ':' rfind gives npos, npos + 1 wraps to 0, and the
    // whole identifier is printed.
    std::string out;
    for (const WalkEvent& e : walk) {
        if (!out.empty()) out += ' ';
        switch (e.kind) {
            case WalkEvent::Kind::EnterSection: out += "+" + e.section->title; break;
            case WalkEvent::Kind::LeaveSection: out += "-" + e.section->title; break;
            case WalkEvent::Kind::Fallback:
                out.append(e.fallback_depth, '>');
                EXPECT_TRUE(e.parent != nullptr && !e.parent->otherwise().empty());
                [[fallthrough]];
            case WalkEvent::Kind::Clause: out += e.clause->id().substr(e.clause->id().rfind(':') + 1); break;
        }
    }
    return out;
}

TEST(SpecWalk, EventsInEachOrder) {
    const auto sections = sample_sections();
    struct Case {
        spec::WalkOptions options;
        const char* expected;
    };
    // The defaults give direct fallbacks only, each right after its clause. None drops fallbacks,
    // Nested adds deeper levels with more '>', and AfterAllClauses moves them after the section's
    // last clause but before its subsections.
    const Case cases[] = {
        {{}, "+A must_a1 >otherwise_f1 >otherwise_f2 should_a2 +B must_b1 -B -A +C must_c1 -C"},
        {{Fallbacks::None}, "+A must_a1 should_a2 +B must_b1 -B -A +C must_c1 -C"},
        {{Fallbacks::Nested},
         "+A must_a1 >otherwise_f1 >>otherwise_ff >otherwise_f2 should_a2 +B must_b1 -B -A +C must_c1 -C"},
        {{Fallbacks::Direct, FallbackPlacement::AfterAllClauses},
         "+A must_a1 should_a2 >otherwise_f1 >otherwise_f2 +B must_b1 -B -A +C must_c1 -C"},
        {{Fallbacks::Nested, FallbackPlacement::AfterAllClauses},
         "+A must_a1 should_a2 >otherwise_f1 >>otherwise_ff >otherwise_f2 +B must_b1 -B -A +C must_c1 -C"},
    };
    for (const auto& c : cases) EXPECT_EQ(trace(SpecWalk(sections, c.options)), c.expected);
    // No sections give no events; a section without clauses still gives its enter and leave
    // events.
    EXPECT_EQ(trace(SpecWalk(std::vector<spec::Section>{})), "");
    EXPECT_EQ(trace(SpecWalk(std::vector<spec::Section>{spec::Section{"E", 2, "", {}, {}}})), "+E -E");
}

// Walking a Spec puts its name at the front of path; walking bare sections gives titles only.
// depth always equals the count of open sections. Section A gives five events before its
// subsection (enter, a1, f1, f2, a2), B gives two and C two.
TEST(SpecWalk, PathAndOpenSectionsFollowTheWalk) {
    spec::Spec s;
    s.name = "Upload";
    s.sections = sample_sections();
    std::vector<std::string> seen;
    for (SpecWalk walk(s); walk.next();) {
        const WalkEvent& e = walk.event();
        ASSERT_FALSE(walk.sections().empty());
        EXPECT_EQ(walk.sections().back(), e.section);  // a clause's section is the innermost one
        EXPECT_EQ(walk.depth(), walk.sections().size());
        if (e.kind == WalkEvent::Kind::LeaveSection) continue;
        seen.push_back(std::to_string(walk.depth()) + " " + walk.path());
    }
    EXPECT_THAT(seen, ElementsAre("1 Upload > A", "1 Upload > A", "1 Upload > A", "1 Upload > A", "1 Upload > A",
                                  "2 Upload > A > B", "2 Upload > A > B", "1 Upload > C", "1 Upload > C"));

    SpecWalk bare(s.sections);
    // Stops at the first event at depth 2, the entry into B, so path names both open sections.
    while (bare.next() && bare.depth() < 2) {
    }
    EXPECT_EQ(bare.path(), "A > B");
}

// Builds 5000 sections, each holding one clause and the next as its only subsection; the walk must
// still report every enter, leave and the full depth.
TEST(SpecWalk, SectionsNestedDeeplyNeedNoStack) {
    // Built and torn down by hand: the model's own destructor recurses.
    constexpr int kDepth = 5000;
    std::vector<spec::Section> top(1);
    std::vector<spec::Section>* level = &top;
    for (int i = 0; i < kDepth; ++i) {
        (*level)[0].title = std::to_string(i);
        (*level)[0].clauses.push_back(clause("c" + std::to_string(i)));
        (*level)[0].subsections.resize(i + 1 < kDepth ? 1 : 0);
        level = &(*level)[0].subsections;
    }
    std::size_t enters = 0;
    std::size_t leaves = 0;
    std::size_t deepest = 0;
    for (SpecWalk walk(top); walk.next();) {
        enters += walk.event().kind == WalkEvent::Kind::EnterSection;
        leaves += walk.event().kind == WalkEvent::Kind::LeaveSection;
        deepest = std::max(deepest, walk.depth());
    }
    EXPECT_EQ(enters, static_cast<std::size_t>(kDepth));
    EXPECT_EQ(leaves, static_cast<std::size_t>(kDepth));
    EXPECT_EQ(deepest, static_cast<std::size_t>(kDepth));
    EXPECT_EQ(spec::count_clauses(top), static_cast<std::size_t>(kDepth));
    // The exact search reaches the clause of the innermost section.
    EXPECT_EQ(spec::find_clause_exact(top, "c4999")->id(), "c4999");
    // Innermost first, so no destructor goes deep.
    std::vector<std::vector<spec::Section>> chain;
    // Each level's vector is moved into chain, leaving its parent's subsections empty. Popping
    // from the back then destroys the innermost first, so no destructor has deeper sections left
    // to free.
    for (std::vector<spec::Section>* l = &top; !l->empty(); l = &chain.back()[0].subsections) {
        chain.push_back(std::move(*l));
    }
    while (!chain.empty()) chain.pop_back();
}

// Pieces line up with the identifier's last parts, the last piece with the last part, and there
// can be no more pieces than parts. A piece matches when its underscore-separated words appear in
// its part, as must_token in must_return_token.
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
        {"a::::b", {"", "b"}, true},                                // empty parts count
        {"a::b", {""}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(spec::clause_id_matches(c.id, c.pieces), c.expected) << c.id;
}

// Exact search is case-sensitive and reaches direct fallbacks such as f2, but not the second-level
// ff.
TEST(FindClause, ExactSearchSeesDirectFallbacksOnly) {
    const auto sections = sample_sections();
    ASSERT_NE(spec::find_clause_exact(sections, "s::a::otherwise_f2"), nullptr);
    EXPECT_EQ(spec::find_clause_exact(sections, "s::a::otherwise_f2")->id(), "s::a::otherwise_f2");
    EXPECT_NE(spec::find_clause_exact(sections, "s::a::b::must_b1"), nullptr);
    EXPECT_EQ(spec::find_clause_exact(sections, "s::a::otherwise_ff"), nullptr);
    EXPECT_EQ(spec::find_clause_exact(sections, "S::A::MUST_A1"), nullptr);
}

// The first clause in visiting order wins: "s" and "1" both give a1. ff is never visited, so it is
// not found though it exists.
TEST(FindClause, LooseSearchReturnsTheFirstInVisitingOrder) {
    const auto sections = sample_sections();
    const auto find = [&](std::string_view query) -> std::string {
        const spec::Clause* found = spec::find_clause_by_id(sections, query);
        return found ? found->id() : std::string("<none>");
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

// Only the four list clauses are counted, and of them only b1 is pending.
TEST(CountClauses, CountsListEntriesAndTheirPendingFlagsNotFallbacks) {
    const auto sections = sample_sections();
    EXPECT_EQ(spec::count_clauses(sections), 4u);
    EXPECT_EQ(spec::count_pending_clauses(sections), 1u);  // b1; the pending fallback f1 is not counted
    EXPECT_EQ(spec::count_clauses({}), 0u);
}

// Both specs hold s::c::must_c1, and the second, Optional entry replaces the first.
TEST(CollectClauseSeverities, ClausesAndDirectFallbacksLastOneWins) {
    spec::Spec first;
    first.sections = sample_sections();
    spec::Spec second;
    second.sections = {spec::Section{"C", 2, "", {clause("s::c::must_c1", false, spec::Severity::Optional)}, {}}};
    const auto map = spec::collect_clause_severities({first, second});

    EXPECT_EQ(map.size(), 6u);  // a1, f1, f2, a2, b1, c1; ff is a fallback of a fallback
    // f1 is pending: it excuses nothing, so it is not among a1's fallbacks.
    EXPECT_EQ(map.at("s::a::must_a1").otherwise_ids, (std::vector<std::string>{"s::a::otherwise_f2"}));
    EXPECT_TRUE(map.at("s::a::otherwise_f1").otherwise_ids.empty());
    EXPECT_EQ(map.at("s::a::otherwise_f1").severity, spec::Severity::Recommended);
    EXPECT_FALSE(map.contains("s::a::otherwise_ff"));
    EXPECT_EQ(map.at("s::c::must_c1").severity, spec::Severity::Optional);
    EXPECT_TRUE(map.at("s::a::b::must_b1").pending);
    EXPECT_TRUE(map.at("s::a::otherwise_f1").pending);
    EXPECT_FALSE(map.at("s::a::must_a1").pending);
    EXPECT_FALSE(map.at("s::a::otherwise_f2").pending);
}

// The reports show a result under any clause of its identifier that is not
// pending: a pending clause never takes the place of such a clause, and is
// replaced by one.
TEST(CollectClauseSeverities, AnIdentifierIsPendingOnlyWhenAllItsClausesAre) {
    // Both clauses share one identifier; the first keeps the default Required severity and the
    // second is Optional.
    const auto severities_of = [](bool first_pending, bool second_pending) {
        spec::Spec first;
        first.sections = {spec::Section{"C", 2, "", {clause("s::c::must_c1", first_pending)}, {}}};
        spec::Spec second;
        second.sections = {
            spec::Section{"C", 2, "", {clause("s::c::must_c1", second_pending, spec::Severity::Optional)}, {}}};
        return spec::collect_clause_severities({first, second}).at("s::c::must_c1");
    };
    struct Case {
        bool first_pending;
        bool second_pending;
        bool pending;
        spec::Severity severity;
        std::size_t shared;  // earlier clauses kept beside the entry
    };
    // The second spec wins unless only it is pending. When neither is pending, the earlier
    // Required clause is kept in shared; in every other case shared stays empty.
    const Case cases[] = {
        {false, false, false, spec::Severity::Optional, 1},
        {false, true, false, spec::Severity::Required, 0},
        {true, false, false, spec::Severity::Optional, 0},
        {true, true, true, spec::Severity::Optional, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pending: " << c.first_pending << ", " << c.second_pending);
        const spec::ClauseSeverity entry = severities_of(c.first_pending, c.second_pending);
        EXPECT_EQ(entry.pending, c.pending);
        EXPECT_EQ(entry.severity, c.severity);
        ASSERT_EQ(entry.shared.size(), c.shared);
        if (c.shared == 1) {
            EXPECT_EQ(entry.shared[0].severity, spec::Severity::Required);
        }
    }
}

// Depth-first: a section's own clauses come before its subsections' clauses, and fallbacks are
// skipped.
TEST(CollectClauseIds, SectionsDepthFirstWithoutFallbacks) {
    std::vector<std::string> ids;
    spec::collect_clause_ids(sample_sections(), ids);
    EXPECT_THAT(ids, ElementsAre("s::a::must_a1", "s::a::should_a2", "s::a::b::must_b1", "s::c::must_c1"));
}

}  // namespace
