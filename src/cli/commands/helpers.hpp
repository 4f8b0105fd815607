#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/args.hpp"
#include "config/project.hpp"
#include "run/report/report_common.hpp"
#include "spec/graph.hpp"
#include "spec/model.hpp"

// What the command handlers share: clause lookup and counting, report
// options. Loading the project is config/project.hpp's.
namespace quarn::cli {


// Clause searches visit each section's clauses in order, each followed by its
// direct OTHERWISE fallbacks, then the subsections, depth first.
[[nodiscard]] const spec::Clause* find_clause_exact(const std::vector<spec::Section>& sections,
                                                    std::string_view id);
[[nodiscard]] const spec::Clause* find_clause_by_id(const std::vector<spec::Section>& sections,
                                                    std::string_view query);

// Loose match: the query pieces (the query split at "::") line up with the last
// parts of the lower-cased identifier, and every "_"-separated word of a piece
// occurs in its part. Pieces are not lower-cased here.
[[nodiscard]] bool clause_id_matches(std::string_view id, const std::vector<std::string>& query_pieces);

// Clause-list entries of the sections and their subsections; OTHERWISE
// fallbacks are not counted.
[[nodiscard]] std::size_t count_clauses(const std::vector<spec::Section>& sections);
[[nodiscard]] std::size_t count_pending_clauses(const std::vector<spec::Section>& sections);

struct ClauseSeverity {
    std::vector<std::string> otherwise_ids;  // direct fallbacks; empty for a fallback's own entry
    spec::Severity severity = spec::Severity::Required;
};

// Every clause and direct fallback of every spec; a later clause with the same
// identifier replaces an earlier one.
[[nodiscard]] std::unordered_map<std::string, ClauseSeverity> collect_clause_severities(
    const std::vector<spec::Spec>& specs);

// The report options of `--quiet` and `--color`.
[[nodiscard]] run::ReportOptions report_options(const Cli& cli);

}  // namespace quarn::cli
