#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "config/manifest.hpp"
#include "spec/graph.hpp"
#include "spec/model.hpp"

namespace quarn::cli {

// One clause whose generated test is missing or out of date.
struct StaleClause {
    std::string id;
    std::string text;
    std::string reason;  // "clause changed", "source changed" or "new clause"
    spec::Keyword keyword = spec::Keyword::Must;
    friend bool operator==(const StaleClause&, const StaleClause&) = default;
};

// The outcome for one spec.
struct SpecDiff {
    std::string label;  // the spec file's name, or the spec's name
    std::vector<StaleClause> stale;
    std::size_t total = 0;  // clauses compared
};

// Compares the non-pending clauses of `sections` (depth first; OTHERWISE
// fallbacks not included) with the manifest, appending the stale ones and
// counting every clause compared.
void diff_clauses(const std::vector<spec::Section>& sections, const config::Manifest& manifest,
                  std::vector<StaleClause>& stale, std::size_t& total);

[[nodiscard]] std::vector<SpecDiff> diff_specs(const spec::SpecGraph& graph, const config::Manifest& manifest);

// The text `quarn diff` prints on standard output.
[[nodiscard]] std::string render_diff(const std::vector<SpecDiff>& diffs);

}  // namespace quarn::cli
