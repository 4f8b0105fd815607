#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/manifest.hpp"
#include "config/project.hpp"
#include "gen/assignment.hpp"
#include "spec/graph.hpp"
#include "spec/model.hpp"

// Planning of generation agents: which clauses need a test, and how the
// sections holding them are dealt out to a number of agents.
namespace quarn::gen {

// One section's clauses before the staleness filter. The clauses point into
// the spec graph, which must outlive the group.
struct CandidateGroup {
    std::string section_path;  // "Spec > Section > Subsection"
    std::vector<const spec::Clause*> clauses;
    std::vector<std::string> conditions;  // left empty: GIVEN text travels per clause
    std::vector<std::string> source_paths;
};

[[nodiscard]] std::vector<CandidateGroup> collect_clauses_for_generation(const spec::SpecGraph& graph);

enum class Force { No, Yes };

// The non-pending clauses whose test is missing or stale (every non-pending
// clause with Force::Yes), in order.
[[nodiscard]] std::vector<const spec::Clause*> select_stale_clauses(const std::vector<const spec::Clause*>& clauses,
                                                                    Force force, const config::Manifest& manifest);

[[nodiscard]] AssignmentClause to_assignment_clause(const spec::Clause& clause);

// The language the agents write tests in: the preset of the first runner
// table (its `preset` key, or its name when that names a preset), else the
// table's name; "rust" without runner tables.
[[nodiscard]] std::string target_language(const config::Config& config);

// Deals the stale clauses of `groups`, section by section and round-robin,
// into at most max(wanted_agents, 1) assignments. Empty when nothing is stale.
[[nodiscard]] std::vector<GenerateAssignment> plan_generation_batches(const std::vector<CandidateGroup>& groups,
                                                                      const config::Manifest& manifest,
                                                                      const config::LoadedConfig& loaded,
                                                                      const std::filesystem::path& test_dir,
                                                                      std::size_t wanted_agents, Force force);

}  // namespace quarn::gen
