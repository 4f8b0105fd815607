#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/time.hpp"

namespace quarn::run {

using common::Duration;

enum class TestStatus { Passed, Failed, Errored, Skipped };

struct TestDetails {
    std::optional<std::string> failure_message;
    std::optional<std::string> stack_trace;
    std::optional<std::uint64_t> iterations;        // inputs a MUST ALWAYS test exercised
    std::optional<Duration> measured_duration;      // time measured for a MUST BY clause
    friend bool operator==(const TestDetails&, const TestDetails&) = default;
};

struct TestResult {
    std::string clause_id;
    TestStatus status = TestStatus::Passed;
    std::optional<std::string> message;
    Duration duration;
    TestDetails details;
    friend bool operator==(const TestResult&, const TestResult&) = default;
};

struct RunResult {
    std::vector<TestResult> results;
    Duration total_duration;

    [[nodiscard]] std::size_t passed_count() const;
    [[nodiscard]] std::size_t failed_count() const;
    [[nodiscard]] std::size_t errored_count() const;
    friend bool operator==(const RunResult&, const RunResult&) = default;
};

// Clause id -> its result: of several results with the same id the
// strictest (Errored, Failed, Skipped, Passed in that order), the later one
// on a tie. Points into the results, which must outlive the index.
using ResultIndex = std::unordered_map<std::string_view, const TestResult*>;
[[nodiscard]] ResultIndex build_result_index(const std::vector<TestResult>& results);
[[nodiscard]] const TestResult* find_result(const ResultIndex& index, std::string_view clause_id);

// "Passed", "Failed", "Errored", "Skipped".
[[nodiscard]] const char* status_name(TestStatus status);

}  // namespace quarn::run
