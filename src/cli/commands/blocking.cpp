#include "cli/commands/blocking.hpp"

#include "run/report/report_common.hpp"

namespace quarn::cli {

namespace {

bool is_failure(const run::TestResult& r) {
    return r.status == run::TestStatus::Failed || r.status == run::TestStatus::Errored;
}

bool severity_blocks(spec::Severity severity, FailOnShould fail_on_should) {
    switch (severity) {
        case spec::Severity::Required: return true;
        case spec::Severity::Recommended:
        case spec::Severity::Optional: return fail_on_should == FailOnShould::Yes;
        case spec::Severity::NegativeConfirmation: return false;
    }
    return true;
}

// A passing result of the fallback itself. Results reach their clause by one
// mapping, done when the run's results were read; here, as in the reports,
// a clause is found by its exact identifier. A pending fallback, which the
// reports show as pending whatever its test did, excuses nothing: it is in
// no clause's list, and an identifier of pending clauses only shows none.
bool fallback_passed(const std::string& fallback, const SeverityMap& severities, const run::ResultIndex& results_map) {
    if (const auto it = severities.find(fallback); it != severities.end() && it->second.pending) return false;
    const run::TestResult* own = results_map.find(fallback);
    return own != nullptr && own->status == run::TestStatus::Passed;
}

// A failure of one clause blocks unless a fallback of that same clause passed.
bool clause_blocks(const ClauseSeverity& clause, const SeverityMap& severities, const run::ResultIndex& results_map,
                   FailOnShould fail_on_should) {
    for (const std::string& fallback : clause.otherwise_ids) {
        if (fallback_passed(fallback, severities, results_map)) return false;
    }
    return severity_blocks(clause.severity, fail_on_should);
}

}  // namespace

const ClauseSeverity* clause_of(std::string_view result_id, const SeverityMap& severities) {
    if (result_id.empty()) return nullptr;
    const auto it = severities.find(std::string(result_id));
    // The reports show a pending clause's results under no clause.
    return it == severities.end() || it->second.pending ? nullptr : &it->second;
}

bool has_blocking_failure(const std::vector<run::TestResult>& results, const SeverityMap& severities,
                          const run::ResultIndex& results_map, FailOnShould fail_on_should) {
    for (const run::TestResult& result : results) {
        if (!is_failure(result)) continue;
        const ClauseSeverity* entry = clause_of(result.clause_id, severities);
        if (entry == nullptr) return true;
        // Every clause the result is shown under is judged by it.
        if (clause_blocks(*entry, severities, results_map, fail_on_should)) return true;
        for (const ClauseSeverity& other : entry->shared) {
            if (clause_blocks(other, severities, results_map, fail_on_should)) return true;
        }
    }
    return false;
}

std::vector<const run::TestResult*> unmatched_failures(const std::vector<run::TestResult>& results,
                                                       const SeverityMap& severities) {
    std::vector<const run::TestResult*> out;
    for (const run::TestResult& result : results) {
        if (is_failure(result) && clause_of(result.clause_id, severities) == nullptr) out.push_back(&result);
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
