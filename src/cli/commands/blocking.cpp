#include "cli/commands/blocking.hpp"

#include "run/report/report_common.hpp"

namespace quarn::cli {

namespace {

bool is_failure(const run::TestResult& r) {
    return r.status == run::TestStatus::Failed || r.status == run::TestStatus::Errored;
}

// `longer` ends with "::" followed by `shorter`.
bool ends_at_boundary(std::string_view longer, std::string_view shorter) {
    return longer.size() > shorter.size() + 2 && longer.ends_with(shorter) &&
           longer.substr(longer.size() - shorter.size() - 2, 2) == "::";
}

bool tail_match(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return false;
    return ends_at_boundary(a, b) || ends_at_boundary(b, a);
}

std::string_view spec_part(std::string_view id) { return id.substr(0, id.find("::")); }

bool severity_blocks(spec::Severity severity, FailOnShould fail_on_should) {
    switch (severity) {
        case spec::Severity::Required: return true;
        case spec::Severity::Recommended:
        case spec::Severity::Optional: return fail_on_should == FailOnShould::Yes;
        case spec::Severity::NegativeConfirmation: return false;
    }
    return true;
}

// A passing result of the fallback itself: its exact identifier, or a result
// identifier that belongs (by the same matching) to this fallback and to no
// clause outside the fallback's spec.
bool fallback_passed(const std::string& fallback, const SeverityMap& severities, const run::ResultIndex& results_map) {
    if (const run::TestResult* own = results_map.find(fallback)) {
        if (own->status == run::TestStatus::Passed) return true;
    }
    for (const auto& [id, result] : results_map) {
        if (result->status != run::TestStatus::Passed || id == fallback || !tail_match(id, fallback)) continue;
        const auto owners = matching_clauses(id, severities);
        bool ours = false;
        bool same_spec = true;
        for (const auto& [owner, severity] : owners) {
            ours = ours || *owner == fallback;
            same_spec = same_spec && spec_part(*owner) == spec_part(fallback);
        }
        if (ours && same_spec) return true;
    }
    return false;
}

}  // namespace

std::vector<std::pair<const std::string*, const ClauseSeverity*>> matching_clauses(std::string_view result_id,
                                                                                   const SeverityMap& severities) {
    std::vector<std::pair<const std::string*, const ClauseSeverity*>> out;
    if (result_id.empty()) return out;
    if (const auto it = severities.find(std::string(result_id)); it != severities.end()) {
        out.emplace_back(&it->first, &it->second);
        return out;
    }
    for (const auto& [id, severity] : severities) {
        if (tail_match(result_id, id)) out.emplace_back(&id, &severity);
    }
    return out;
}

bool has_blocking_failure(const std::vector<run::TestResult>& results, const SeverityMap& severities,
                          const run::ResultIndex& results_map, FailOnShould fail_on_should) {
    for (const run::TestResult& result : results) {
        if (!is_failure(result)) continue;
        const auto clauses = matching_clauses(result.clause_id, severities);
        if (clauses.empty()) return true;
        for (const auto& [id, entry] : clauses) {
            bool excused = false;
            for (const std::string& fallback : entry->otherwise_ids) {
                if (fallback_passed(fallback, severities, results_map)) {
                    excused = true;
                    break;
                }
            }
            if (!excused && severity_blocks(entry->severity, fail_on_should)) return true;
        }
    }
    return false;
}

std::vector<const run::TestResult*> unmatched_failures(const std::vector<run::TestResult>& results,
                                                       const SeverityMap& severities) {
    std::vector<const run::TestResult*> out;
    for (const run::TestResult& result : results) {
        if (is_failure(result) && matching_clauses(result.clause_id, severities).empty()) out.push_back(&result);
    }
    return out;
}

std::string describe_unmatched_failures(const std::vector<const run::TestResult*>& failures) {
    if (failures.empty()) return {};
    std::string out = "Failed or errored results that match no clause (they fail the run):\n";
    for (const run::TestResult* r : failures) {
        out += r->status == run::TestStatus::Failed ? "  failed  " : "  errored ";
        out += r->clause_id.empty() ? std::string_view("(no clause identifier)") : r->clause_id.view();
        out += '\n';
        const std::optional<std::string>& text = run::result_text(*r);
        if (!text) continue;
        std::string_view rest = *text;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            out += "      ";
            out += rest.substr(0, end);
            out += '\n';
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    return out;
}

}  // namespace quarn::cli
