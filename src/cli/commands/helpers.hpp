#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/args.hpp"
#include "config/config.hpp"
#include "run/report/report_common.hpp"
#include "spec/graph.hpp"
#include "spec/model.hpp"

// What the command handlers share: configuration and spec loading, the
// project root and default runner choices, clause lookup and counting.
namespace quarn::cli {

// `--config` as given (read as typed, no search), else discovery upwards from
// the working directory. Errors pass through unchanged.
[[nodiscard]] config::LoadedConfig load_config(const std::optional<std::filesystem::path>& config_path);

// The directory part of the configuration path: empty for a bare file name
// (joined paths stay relative to the working directory), "." for an empty path
// or a bare root.
[[nodiscard]] std::filesystem::path project_root(const std::filesystem::path& config_path);

// Every `[specs]` root joined to the project root and loaded as one graph.
// Throws quarn::Error "spec parse errors:\n  {}" with every error, one per
// line behind two blanks, when any spec has one.
[[nodiscard]] spec::SpecGraph load_specs(const config::Config& config, const std::filesystem::path& config_path);

// The first key of the runner map in its (unspecified) visiting order, "rust"
// when there is none.
[[nodiscard]] std::string first_runner_name(const config::Config& config);

// The first runner table's `test_dir` as written, else "quarn/quarn-gen",
// joined to the project root. No preset is consulted.
[[nodiscard]] std::filesystem::path default_test_dir(const config::Config& config,
                                                     const std::filesystem::path& config_path);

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
