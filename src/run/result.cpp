#include "run/result.hpp"

#include <algorithm>

namespace quarn::run {

TestResult::TestResult(const TestResult& other)
    : clause_id(other.clause_id),
      duration(other.duration),
      status(other.status),
      notes_(other.notes_ ? std::make_unique<Notes>(*other.notes_) : nullptr) {}

TestResult& TestResult::operator=(const TestResult& other) {
    if (this != &other) *this = TestResult(other);
    return *this;
}

const TestResult::Notes& TestResult::no_notes() {
    static const Notes none;
    return none;
}

const std::optional<std::string>& TestResult::message() const { return notes_ ? notes_->message : no_notes().message; }

void TestResult::set_message(std::optional<std::string> message) {
    if (!message && !notes_) return;
    notes().message = std::move(message);
}

const TestDetails& TestResult::details() const { return notes_ ? notes_->details : no_notes().details; }

TestDetails& TestResult::edit_details() { return notes().details; }

TestResult::Notes& TestResult::notes() {
    if (!notes_) notes_ = std::make_unique<Notes>();
    return *notes_;
}

bool operator==(const TestResult& a, const TestResult& b) {
    const TestResult::Notes& a_notes = a.notes_ ? *a.notes_ : TestResult::no_notes();
    const TestResult::Notes& b_notes = b.notes_ ? *b.notes_ : TestResult::no_notes();
    return a.clause_id == b.clause_id && a.status == b.status && a.duration == b.duration && a_notes == b_notes;
}

namespace {

std::size_t count_status(const std::vector<TestResult>& results, TestStatus status) {
    return static_cast<std::size_t>(std::count_if(
        results.begin(), results.end(), [status](const TestResult& r) { return r.status == status; }));
}

}  // namespace

std::size_t RunResult::passed_count() const { return count_status(results, TestStatus::Passed); }
std::size_t RunResult::failed_count() const { return count_status(results, TestStatus::Failed); }
std::size_t RunResult::errored_count() const { return count_status(results, TestStatus::Errored); }

namespace {

// Passed < Skipped < Failed < Errored: a clause passes only when all its
// results did.
int strictness(TestStatus status) {
    switch (status) {
        case TestStatus::Passed: return 0;
        case TestStatus::Skipped: return 1;
        case TestStatus::Failed: return 2;
        case TestStatus::Errored: return 3;
    }
    return 3;
}

}  // namespace

ResultIndex build_result_index(const std::vector<TestResult>& results) {
    ResultIndex index;
    index.reserve(results.size());
    for (const TestResult& r : results) {
        // Several results for one clause (pytest's parametrised cases, a test
        // and its subtests): the clause shows the strictest, the later one on
        // a tie.
        auto [it, inserted] = index.try_emplace(std::string_view(r.clause_id), &r);
        if (!inserted && strictness(r.status) >= strictness(it->second->status)) it->second = &r;
    }
    return index;
}

const TestResult* find_result(const ResultIndex& index, std::string_view clause_id) {
    const auto it = index.find(clause_id);
    return it == index.end() ? nullptr : it->second;
}

const char* status_name(TestStatus status) {
    switch (status) {
        case TestStatus::Passed: return "Passed";
        case TestStatus::Failed: return "Failed";
        case TestStatus::Errored: return "Errored";
        case TestStatus::Skipped: return "Skipped";
    }
    return "Passed";
}

}  // namespace quarn::run
