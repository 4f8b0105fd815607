#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "spec/model.hpp"

// Questions asked of a loaded spec tree, all answered by one SpecWalk.
namespace quarn::spec {

// Clause searches visit each section's clauses in order, each followed by its
// direct OTHERWISE fallbacks, then the subsections, depth first.
[[nodiscard]] const Clause* find_clause_exact(const std::vector<Section>& sections, std::string_view id);
[[nodiscard]] const Clause* find_clause_by_id(const std::vector<Section>& sections, std::string_view query);

// Loose match: the query pieces (the query split at "::") line up with the last
// parts of the lower-cased identifier, and every "_"-separated word of a piece
// occurs in its part. Pieces are not lower-cased here.
[[nodiscard]] bool clause_id_matches(std::string_view id, const std::vector<std::string>& query_pieces);

// Clause-list entries of the sections and their subsections; OTHERWISE
// fallbacks are not counted.
[[nodiscard]] std::size_t count_clauses(const std::vector<Section>& sections);
[[nodiscard]] std::size_t count_pending_clauses(const std::vector<Section>& sections);

// Appends the identifier of every clause-list entry of the sections and their
// subsections, in walk order; fallbacks are not visited.
void collect_clause_ids(const std::vector<Section>& sections, std::vector<std::string>& out);

struct ClauseSeverity {
    std::vector<std::string> otherwise_ids;  // direct fallbacks not pending; none for a fallback's own entry
    Severity severity = Severity::Required;
    // Every clause of the identifier is pending: the reports show none of its
    // results.
    bool pending = false;
    // The earlier clauses that are not pending and share the identifier (the
    // same fallback text under two parents, say): the reports show the
    // result under each of them, so each is judged by it as well.
    std::vector<ClauseSeverity> shared = {};
};

// Every clause and direct fallback of every spec; a later clause with the same
// identifier takes the entry's place and keeps the earlier one among its
// `shared`, except that a pending clause never replaces one that is not, and
// a pending one is dropped for any other.
[[nodiscard]] std::unordered_map<std::string, ClauseSeverity> collect_clause_severities(const std::vector<Spec>& specs);

}  // namespace quarn::spec
