/*
 * Checks the JSON views of the MCP layer. It covers the order in which walk_clauses visits a
 * spec's clauses, and how summaries, test results, audit findings, parse errors, uncovered
 * behaviors and manifest entries become objects. The expected strings show keys in sorted order,
 * unset optional fields as null, and enums by their names.
 */
#include "mcp/views.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "support/clause_edit.hpp"

namespace quarn::mcp {
namespace {

using quarn::test_support::set_id;
using quarn::test_support::set_otherwise;

// Builds a clause with the given id and fallback clauses through the test-support setters.
spec::Clause clause(const std::string& id, std::vector<spec::Clause> otherwise = {}) {
    spec::Clause c;
    set_id(c, id);
    set_otherwise(c, std::move(otherwise));
    return c;
}

// Reduces a walk to ids so a whole visiting order fits in one assertion.
std::vector<std::string> ids(const std::vector<const spec::Clause*>& clauses) {
    std::vector<std::string> out;
    for (const spec::Clause* c : clauses) out.emplace_back(c->id());
    return out;
}

TEST(WalkClauses, ClausesThenTheirFallbacksThenSubsections) {
    spec::Section section;
    section.clauses = {clause("A", {clause("A1", {clause("A1x")}), clause("A2")}), clause("B", {clause("B1")})};
    spec::Section sub;
    sub.clauses = {clause("C", {clause("C1")})};
    section.subsections = {sub};
    spec::Section only_subsections;
    only_subsections.subsections = {sub};

    spec::Spec s;
    s.name = "S";
    s.source_path = "specs/s.quarn.md";
    s.sections = {section, only_subsections};
    // Each section yields its top-level clauses (A, B), then their direct fallbacks (A1, A2, B1),
    // then its subsections' clauses. A1x, a fallback of a fallback, is not visited. The section
    // holding only a subsection adds C and C1 again, giving 9.
    EXPECT_EQ(ids(walk_clauses(s)), (std::vector<std::string>{"A", "B", "A1", "A2", "B1", "C", "C1", "C", "C1"}));
    // Walking a list of specs concatenates the walks: 9 + 9 = 18.
    EXPECT_EQ(walk_clauses(std::vector<spec::Spec>{s, s}).size(), 18u);
    // clauses counts the whole walk (9), while sections counts only the two top-level sections.
    EXPECT_EQ(spec_summary_to_json(s).dump(), R"({"clauses":9,"name":"S","path":"specs/s.quarn.md","sections":2})");
    EXPECT_EQ(spec_summary_to_json(spec::Spec{}).dump(), R"({"clauses":0,"name":"","path":"","sections":0})");
}

TEST(Views, RecordsAsSortedObjects) {
    run::TestResult result;
    result.clause_id = "a::b";
    result.status = run::TestStatus::Errored;
    // 1 s plus 999'900'000 ns is 1999.9 ms, and duration_ms shows 1999, so the fraction is
    // dropped, not rounded up.
    result.duration = common::Duration{1, 999'900'000};
    EXPECT_EQ(test_result_to_json(result).dump(),
              R"({"clause_id":"a::b","duration_ms":1999,"message":null,"status":"Errored"})");

    analysis::AuditFinding finding;
    finding.kind = analysis::FindingKind::Gap;
    finding.description = "d";
    EXPECT_EQ(finding_to_json(finding).dump(),
              R"({"clauses":[],"confidence":null,"description":"d","kind":"Gap","suggestion":null})");
    finding.confidence = 0.5;
    finding.suggestion = "s";
    finding.clauses = {"x", "y"};
    EXPECT_EQ(finding_to_json(finding).dump(),
              R"({"clauses":["x","y"],"confidence":0.5,"description":"d","kind":"Gap","suggestion":"s"})");

    EXPECT_EQ(parse_error_to_json(spec::ParseError{"f.quarn.md", 0, "failed to read file: x"}).dump(),
              R"({"line":0,"message":"failed to read file: x"})");

    analysis::UncoveredBehavior behavior{"src/a.py", 3, "d", "c", spec::Keyword::MustNot, "quarn/a.quarn.md"};
    EXPECT_EQ(uncovered_to_json(behavior).dump(),
              R"({"description":"d","file":"src/a.py","line":3,"suggested_clause":"c",)"
              R"("suggested_keyword":"MustNot","suggested_spec":"quarn/a.quarn.md"})");
}

TEST(Views, ManifestTimestampsCarryAFractionOnlyWhenThereIsOne) {
    // With zero nanos the timestamp has no fractional part; 250'000'000 nanos below add ".250".
    config::ManifestEntry entry{"h", "", common::Timestamp{1'700'000'000, 0, 0}, "agent"};
    EXPECT_EQ(manifest_entry_to_json("a::b", entry).dump(),
              R"({"clause_hash":"h","clause_id":"a::b","generated_at":"2023-11-14T22:13:20+00:00",)"
              R"("model":"agent","source_hash":""})");
    entry.generated_at.nanos = 250'000'000;
    EXPECT_EQ(manifest_entry_to_json("a::b", entry)["generated_at"], "2023-11-14T22:13:20.250+00:00");
}

}  // namespace
}  // namespace quarn::mcp
