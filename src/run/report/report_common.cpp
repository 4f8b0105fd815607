/*
 * Holds the helpers shared by the reports. These are the ReportCounts tallies and MUST coverage,
 * the search for failures that no clause showed, the choice of a result's message, severity names,
 * a spec's clauses in report order, and fixed-point number text.
 */
#include "run/report/report_common.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "spec/walk.hpp"

namespace quarn::run {

namespace {

// MUST, MUST NOT, MUST ALWAYS, MUST BY (not GIVEN or OTHERWISE).
bool is_must_class(spec::Keyword keyword) {
    using spec::Keyword;
    return keyword == Keyword::Must || keyword == Keyword::MustNot || keyword == Keyword::MustAlways ||
           keyword == Keyword::MustBy;
}

}  // namespace

void ReportCounts::add(spec::Keyword keyword, TestStatus status) {
    const bool must = is_must_class(keyword);
    // Every MUST-class clause counts toward the total whatever its status, so a skipped or failed
    // MUST lowers coverage.
    if (must) must_total += 1;
    switch (status) {
        case TestStatus::Passed:
            passed += 1;
            // A passing WONT clause counts both as passed and as confirmed absent.
            if (keyword == spec::Keyword::Wont) confirmed_absent += 1;
            if (must) must_passed += 1;
            break;
        case TestStatus::Failed: failed += 1; break;
        case TestStatus::Errored: errored += 1; break;
        case TestStatus::Skipped: skipped += 1; break;
    }
}

double ReportCounts::must_coverage_pct() const {
    // With no MUST clauses, coverage reads as full. For example, 3 passed of 4 gives 75.0.
    if (must_total == 0) return 100.0;
    return static_cast<double>(must_passed) / static_cast<double>(must_total) * 100.0;
}

std::vector<const TestResult*> ShownResults::unshown_failures(const std::vector<TestResult>& results) const {
    std::vector<const TestResult*> out;
    for (const TestResult& r : results) {
        if (r.status != TestStatus::Failed && r.status != TestStatus::Errored) continue;
        const std::size_t entry = index_.entry_of(r.clause_id);
        // An entry at or past the end of shown_ counts as not shown.
        if (entry >= shown_.size() || !shown_[entry]) out.push_back(&r);
    }
    return out;
}

const std::optional<std::string>& result_text(const TestResult& result) {
    // Prefers the message, else the failure message. The reference points into `result`, so it
    // lives only as long as the result does.
    return result.message() ? result.message() : result.details().failure_message;
}

std::string_view severity_text(spec::Keyword keyword) {
    switch (spec::keyword_severity(keyword)) {
        case spec::Severity::Required: return "required";
        case spec::Severity::Recommended: return "recommended";
        case spec::Severity::Optional: return "optional";
        case spec::Severity::NegativeConfirmation: return "negative_confirmation";
    }
    return "required";
}

std::vector<const spec::Clause*> collect_report_clauses(const spec::Spec& spec) {
    std::vector<const spec::Clause*> out;
    // Keeps only the walk events that carry a clause, in walk order, with nested fallbacks
    // included.
    for (const spec::WalkEvent& e : spec::SpecWalk(spec, {spec::Fallbacks::Nested})) {
        if (e.has_clause()) out.push_back(e.clause);
    }
    return out;
}

double duration_ms(const Duration& d) { return d.as_secs_f64() * 1000.0; }

std::string format_fixed(double value, int decimals) {
    // Whole numbers without to_chars: its first call with a precision reads
    // tables of its own, tens of microseconds that a report paid for its one
    // percentage. Below 2^52 the fraction is exact, so the tie is exact too.
    if (decimals == 0 && std::isfinite(value) && std::fabs(value) < 0x1p52) {
        const bool negative = std::signbit(value);
        const double magnitude = negative ? -value : value;
        auto whole = static_cast<std::uint64_t>(magnitude);
        const double fraction = magnitude - static_cast<double>(whole);
        // Rounds half to even. 2.5 becomes 2, 3.5 becomes 4, and -2.5 becomes "-2".
        if (fraction > 0.5 || (fraction == 0.5 && (whole & 1) != 0)) ++whole;
        return negative ? "-" + std::to_string(whole) : std::to_string(whole);
    }
    // to_chars with a precision rounds the exact binary value, ties to even.
    char buffer[400];
    // For example, 0.0625 with 3 decimals is an exact tie and comes out as "0.062".
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "inf";
    return std::string(buffer, end);
}

}  // namespace quarn::run
