#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "run/report/options.hpp"
#include "run/result.hpp"
#include "spec/model.hpp"

// What the terminal, JUnit and JSON reports share.
namespace quarn::run {

// The summary counts of a report.
struct ReportCounts {
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    std::uint64_t errored = 0;
    std::uint64_t skipped = 0;
    std::uint64_t pending = 0;
    std::uint64_t confirmed_absent = 0;  // passed WONT clauses, also counted as passed
    std::uint64_t must_total = 0;
    std::uint64_t must_passed = 0;

    // Counts one clause that has a result.
    void add(spec::Keyword keyword, TestStatus status);
    // must_passed / must_total in percent; 100 without MUST-class results.
    [[nodiscard]] double must_coverage_pct() const;
};

// Which results a report shows under a clause, so that the failures it shows
// nowhere else are listed on their own: a report whose run fails never
// shows no failure.
class ShownResults {
public:
    explicit ShownResults(const ResultIndex& index) : index_(index), shown_(index.size(), false) {}
    // After `index.find(id, next)` found a result: its entry is shown.
    void found(std::size_t next) { shown_[next - 1] = true; }
    // The failed and errored results, in run order, of the ids no clause
    // showed: ids of no clause (or only of pending ones), whatever a test
    // tool named.
    [[nodiscard]] std::vector<const TestResult*> unshown_failures(const std::vector<TestResult>& results) const;

private:
    const ResultIndex& index_;
    std::vector<bool> shown_;
};

// The text a report gives a result: its message, else its failure message.
[[nodiscard]] const std::optional<std::string>& result_text(const TestResult& result);

// "required", "recommended", "optional", "negative_confirmation".
[[nodiscard]] std::string_view severity_text(spec::Keyword keyword);

// Every clause of a spec in report order: per section its clauses, each
// followed by its fallbacks (recursively), then its subsections.
[[nodiscard]] std::vector<const spec::Clause*> collect_report_clauses(const spec::Spec& spec);

// A duration in milliseconds: (seconds + nanoseconds / 1e9) * 1000.
[[nodiscard]] double duration_ms(const Duration& d);

// `value` with exactly `decimals` decimals, an exact tie going to the even digit.
[[nodiscard]] std::string format_fixed(double value, int decimals);

}  // namespace quarn::run
