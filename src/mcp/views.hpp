#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "analysis/audit.hpp"
#include "analysis/survey.hpp"
#include "common/time.hpp"
#include "config/manifest.hpp"
#include "run/result.hpp"
#include "spec/model.hpp"

// How the records of the other modules become the JSON objects of the MCP
// tools and resources. Objects sort their keys; enumerations are written by
// their names ("MustNot"), never by their labels.
namespace quarn::mcp {

using Json = nlohmann::json;

[[nodiscard]] Json test_result_to_json(const run::TestResult& result);
[[nodiscard]] Json uncovered_to_json(const analysis::UncoveredBehavior& behavior);
[[nodiscard]] Json spec_summary_to_json(const spec::Spec& spec);
[[nodiscard]] Json finding_to_json(const analysis::AuditFinding& finding);
[[nodiscard]] Json parse_error_to_json(const spec::ParseError& error);
[[nodiscard]] Json manifest_entry_to_json(const std::string& clause_id, const config::ManifestEntry& entry);

// Every clause of the specs, spec by spec and section by section: a section's
// own clauses, then the direct fallbacks of each of them, then the same for
// every subsection. Fallbacks of fallbacks are not reached.
[[nodiscard]] std::vector<const spec::Clause*> walk_clauses(const std::vector<spec::Spec>& specs);
[[nodiscard]] std::vector<const spec::Clause*> walk_clauses(const spec::Spec& spec);

// Whole milliseconds, the remainder dropped.
[[nodiscard]] std::uint64_t duration_ms(const common::Duration& duration);
// RFC 3339 in UTC with the offset "+00:00".
[[nodiscard]] std::string timestamp_text(const common::Timestamp& timestamp);

}  // namespace quarn::mcp
