#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/shared_text.hpp"
#include "common/time.hpp"

namespace quarn::run {

using common::Duration;

enum class TestStatus : std::uint8_t { Passed, Failed, Errored, Skipped };

struct TestDetails {
    std::optional<std::string> failure_message;
    std::optional<std::string> stack_trace;
    std::optional<std::uint64_t> iterations;    // inputs a MUST ALWAYS test exercised
    std::optional<Duration> measured_duration;  // time measured for a MUST BY clause
    friend bool operator==(const TestDetails&, const TestDetails&) = default;
};

// One test's outcome. A large run holds a million of these, most of them
// passing with nothing to say: the clause id is a slice of a buffer shared
// with the other results' ids, and the message and details, which only some
// results have, are held out of line.
class TestResult {
public:
    common::SharedText clause_id;
    Duration duration;
    TestStatus status = TestStatus::Passed;

    TestResult() = default;
    TestResult(const TestResult& other);
    TestResult(TestResult&&) noexcept = default;
    TestResult& operator=(const TestResult& other);
    TestResult& operator=(TestResult&&) noexcept = default;
    ~TestResult() = default;

    [[nodiscard]] const std::optional<std::string>& message() const;
    void set_message(std::optional<std::string> message);
    [[nodiscard]] const TestDetails& details() const;
    // The details to change, made on first use.
    [[nodiscard]] TestDetails& edit_details();

    friend bool operator==(const TestResult& a, const TestResult& b);

private:
    struct Notes {
        std::optional<std::string> message;
        TestDetails details;
        friend bool operator==(const Notes&, const Notes&) = default;
    };
    Notes& notes();
    static const Notes& no_notes();

    std::unique_ptr<Notes> notes_;  // none: no message and no details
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
// on a tie. Points into the results, which must outlive the index. One
// table of slots instead of a node per id: a report looks up every clause.
class ResultIndex {
public:
    using Entry = std::pair<std::string_view, const TestResult*>;

    explicit ResultIndex(const std::vector<TestResult>& results);

    // The result shown for `clause_id`; null when there is none.
    [[nodiscard]] const TestResult* find(std::string_view clause_id) const;
    // The same, for a caller that asks for ids in about the order in which
    // their results came (a report over the specs that the run followed):
    // `next`, the entry after the one found last, is compared first, and the
    // id is hashed only when it is not that one. Start it at 0.
    [[nodiscard]] const TestResult* find(std::string_view clause_id, std::size_t& next) const;
    // The position among the entries of `clause_id`'s entry; size() when
    // there is none.
    [[nodiscard]] std::size_t entry_of(std::string_view clause_id) const;
    // One entry a clause id, in the order the ids first came.
    class Iterator {
    public:
        explicit Iterator(const TestResult* const* at) : at_(at) {}
        [[nodiscard]] Entry operator*() const { return {(*at_)->clause_id.view(), *at_}; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        friend bool operator==(const Iterator&, const Iterator&) = default;

    private:
        const TestResult* const* at_;
    };
    [[nodiscard]] Iterator begin() const { return Iterator(entries_.data()); }
    [[nodiscard]] Iterator end() const { return Iterator(entries_.data() + entries_.size()); }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }

private:
    // The slot of `clause_id`, whose hash is `hash`: its entry's, or the
    // free one where it would go.
    [[nodiscard]] std::size_t slot_of(std::string_view clause_id, std::uint64_t hash) const;

    // The result shown for each id; the id is the result's own. A large
    // run's report holds one of these a clause: a pointer, and two slots of
    // eight bytes.
    std::vector<const TestResult*> entries_;
    // A power of two, at most half full; 0 when free, else the entry's
    // number plus one below the high half of the id's hash.
    std::vector<std::uint64_t> slots_;
};
[[nodiscard]] ResultIndex build_result_index(const std::vector<TestResult>& results);

// Passed < Skipped < Failed < Errored: of several outcomes of one test or
// one clause the strictest stands, so a clause passes only when all its
// results did.
[[nodiscard]] int strictness(TestStatus status);

// "Passed", "Failed", "Errored", "Skipped".
[[nodiscard]] std::string_view to_text(TestStatus status);

}  // namespace quarn::run
