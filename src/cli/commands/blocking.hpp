#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "run/result.hpp"
#include "spec/queries.hpp"

// The exit decision of a test run: which failed or errored results block.
namespace quarn::cli {

using spec::ClauseSeverity;
using SeverityMap = std::unordered_map<std::string, ClauseSeverity>;

// The severity-map entry of a result's clause: the entry of its exact
// identifier (the run mapped every name to its clause when it read the
// results, as the reports see them); null for none, an empty identifier or
// an identifier whose clauses are all pending (the reports show its results
// under no clause).
[[nodiscard]] const ClauseSeverity* clause_of(std::string_view result_id, const SeverityMap& severities);

enum class FailOnShould { No, Yes };

// Whether any failed or errored result blocks: one that matches no clause,
// or one with a clause of its identifier (any of them, when several share
// it) that is not excused by a passing result of one of its own OTHERWISE
// fallbacks (one that is not pending) and whose severity blocks (Required
// always; Recommended and Optional with --fail-on-should;
// NegativeConfirmation never).
[[nodiscard]] bool has_blocking_failure(const std::vector<run::TestResult>& results, const SeverityMap& severities,
                                        const run::ResultIndex& results_map, FailOnShould fail_on_should);

// The failed or errored results, in order, that match no clause.
[[nodiscard]] std::vector<const run::TestResult*> unmatched_failures(const std::vector<run::TestResult>& results,
                                                                     const SeverityMap& severities);

// The lines that name those results on standard error after the report;
// empty when there are none.
[[nodiscard]] std::string describe_unmatched_failures(const std::vector<const run::TestResult*>& failures);

}  // namespace quarn::cli
