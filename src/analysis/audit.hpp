#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spec/model.hpp"

namespace quarn::analysis {

enum class FindingKind { Contradiction, Gap, Ambiguity, Redundancy };

// "Contradiction", "Gap", "Ambiguity", "Redundancy".
[[nodiscard]] std::string_view to_text(FindingKind kind);

// One audit result.
struct AuditFinding {
    FindingKind kind = FindingKind::Contradiction;
    std::string description;
    std::vector<std::string> clauses;  // identifiers, in the order the rule names them
    std::optional<std::string> suggestion;
    std::optional<double> confidence;  // 0 to 1
    friend bool operator==(const AuditFinding&, const AuditFinding&) = default;
};

// The five rule-based checks over the specs: deadline conflicts, conflicting
// invariants, network clauses without fallback, redundant clauses (one
// finding per group of near-identical clauses, naming them all) and
// overlapping GIVEN conditions, in that order. Cannot fail.
[[nodiscard]] std::vector<AuditFinding> run_audit(const std::vector<spec::Spec>& specs);

// Appends the clauses of `sections` in audit order: each non-pending clause
// followed by its OTHERWISE clauses, then the subsections.
void group_audit_clauses(const std::vector<spec::Section>& sections, std::vector<const spec::Clause*>& list);

}  // namespace quarn::analysis
