/*
 * Turns the records of the spec, run, analysis and manifest modules into the JSON objects the MCP
 * tools return, and walks a spec's clauses in one fixed order. Both walk_clauses overloads go
 * through append_clauses, which keeps only the walk events that carry a clause. duration_ms and
 * timestamp_text give every tool's timing fields the same units and format. The clause pointers
 * returned point into the specs and are valid only while those specs live.
 */
#include "mcp/views.hpp"

#include <cmath>

#include "common/json.hpp"
#include "common/path_text.hpp"
#include "spec/walk.hpp"

namespace quarn::mcp {

namespace {

// Direct fallbacks only, placed after all of a section's own clauses; tool counts and status
// totals depend on this order and depth.
constexpr spec::WalkOptions kClauseOrder{spec::Fallbacks::Direct, spec::FallbackPlacement::AfterAllClauses};

void append_clauses(const spec::Spec& spec, std::vector<const spec::Clause*>& out) {
    for (const spec::WalkEvent& event : spec::SpecWalk(spec.sections, kClauseOrder)) {
        if (event.has_clause()) out.push_back(event.clause);
    }
}

// An absent text becomes JSON null, so the key is always present.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::uint64_t duration_ms(const common::Duration& duration) {
    // Whole milliseconds by truncation: 2 s and 999,999,999 ns give 2000 + 999 = 2999.
    return duration.secs * 1000 + duration.nanos / 1'000'000;
}

std::string timestamp_text(const common::Timestamp& timestamp) {
    return common::format_rfc3339_utc(timestamp, common::UtcSuffix::PlusZero);
}

Json test_result_to_json(const run::TestResult& result) {
    return Json{{"clause_id", result.clause_id.str()},
                {"duration_ms", duration_ms(result.duration)},
                {"message", optional_text(result.message())},
                {"status", run::to_text(result.status)}};
}

Json uncovered_to_json(const analysis::UncoveredBehavior& behavior) {
    return Json{{"description", behavior.description},
                {"file", common::path_text(behavior.file)},
                {"line", behavior.line},
                {"suggested_clause", behavior.suggested_clause},
                {"suggested_keyword", std::string(spec::keyword_name(behavior.suggested_keyword))},
                {"suggested_spec", common::path_text(behavior.suggested_spec)}};
}

Json spec_summary_to_json(const spec::Spec& spec) {
    return Json{{"clauses", walk_clauses(spec).size()},
                {"name", spec.name},
                {"path", common::path_text(spec.source_path)},
                {"sections", spec.sections.size()}};
}

Json finding_to_json(const analysis::AuditFinding& finding) {
    Json confidence = nullptr;
    // JSON has no NaN or infinity, so a confidence that is not finite is written as null, the same
    // as an absent one.
    if (finding.confidence && std::isfinite(*finding.confidence)) confidence = *finding.confidence;
    return Json{{"clauses", finding.clauses},
                {"confidence", std::move(confidence)},
                {"description", finding.description},
                {"kind", analysis::to_text(finding.kind)},
                {"suggestion", optional_text(finding.suggestion)}};
}

Json parse_error_to_json(const spec::ParseError& error) {
    return Json{{"line", error.line}, {"message", error.message}};
}

Json manifest_entry_to_json(const std::string& clause_id, const config::ManifestEntry& entry) {
    return Json{{"clause_hash", entry.clause_hash},
                {"clause_id", clause_id},
                {"generated_at", timestamp_text(entry.generated_at)},
                {"model", entry.model},
                {"source_hash", entry.source_hash}};
}

std::vector<const spec::Clause*> walk_clauses(const spec::Spec& spec) {
    std::vector<const spec::Clause*> out;
    append_clauses(spec, out);
    return out;
}

std::vector<const spec::Clause*> walk_clauses(const std::vector<spec::Spec>& specs) {
    std::vector<const spec::Clause*> out;
    // Clauses are concatenated spec by spec, in the vector's order.
    for (const spec::Spec& spec : specs) append_clauses(spec, out);
    return out;
}

}  // namespace quarn::mcp
