/*
 * Holds test outcomes and the index reports use to find one by clause id. A TestResult keeps its
 * message and details in a Notes object made only on first write; until then the readers return a
 * shared empty one, and copies duplicate the notes. ResultIndex is an open-addressing table: each
 * slot packs the high 32 bits of the id's hash with the entry number plus one, and entries_ points
 * at the one result kept per id, the strictest with the later one winning a tie.
 */
#include "run/result.hpp"

#include <algorithm>
#include <functional>

#include "common/error.hpp"
#include "common/text_hash.hpp"

namespace quarn::run {

// Deep copy: the copy gets its own Notes, never a shared pointer.
TestResult::TestResult(const TestResult& other)
    : clause_id(other.clause_id),
      duration(other.duration),
      status(other.status),
      notes_(other.notes_ ? std::make_unique<Notes>(*other.notes_) : nullptr) {}

TestResult& TestResult::operator=(const TestResult& other) {
    // Builds a full copy first, then move-assigns it, so a failed copy leaves this result
    // unchanged.
    if (this != &other) *this = TestResult(other);
    return *this;
}

// A single shared empty Notes, so the readers can return references without making one.
const TestResult::Notes& TestResult::no_notes() {
    static const Notes none;
    return none;
}

const std::optional<std::string>& TestResult::message() const { return notes_ ? notes_->message : no_notes().message; }

void TestResult::set_message(std::optional<std::string> message) {
    // Clearing a message that was never set makes no Notes.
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
    // A result without Notes compares equal to one whose Notes are empty.
    const TestResult::Notes& a_notes = a.notes_ ? *a.notes_ : TestResult::no_notes();
    const TestResult::Notes& b_notes = b.notes_ ? *b.notes_ : TestResult::no_notes();
    return a.clause_id == b.clause_id && a.status == b.status && a.duration == b.duration && a_notes == b_notes;
}

namespace {

std::size_t count_status(const std::vector<TestResult>& results, TestStatus status) {
    return static_cast<std::size_t>(
        std::count_if(results.begin(), results.end(), [status](const TestResult& r) { return r.status == status; }));
}

}  // namespace

std::size_t RunResult::passed_count() const { return count_status(results, TestStatus::Passed); }
std::size_t RunResult::failed_count() const { return count_status(results, TestStatus::Failed); }
std::size_t RunResult::errored_count() const { return count_status(results, TestStatus::Errored); }

int strictness(TestStatus status) {
    switch (status) {
        case TestStatus::Passed: return 0;
        case TestStatus::Skipped: return 1;
        case TestStatus::Failed: return 2;
        case TestStatus::Errored: return 3;
    }
    // Reached only for a value outside the enum; such a value is treated as the strictest.
    return 3;
}

namespace {

// The low 32 bits of a slot hold the entry number; the high 32 bits hold the high half of the
// hash.
constexpr std::uint64_t kEntryBits = 0xFFFFFFFFu;

// The entry number plus one that `slot` holds; 0 when it is free.
std::size_t entry_in(std::uint64_t slot) { return static_cast<std::size_t>(slot & kEntryBits); }

}  // namespace

ResultIndex::ResultIndex(const std::vector<TestResult>& results) {
    // Entry numbers plus one must fit in the low 32 bits, with 0 kept for a free slot.
    if (results.size() >= kEntryBits) throw Error("too many results to index");
    // The smallest power of two that is at least 16 and at least twice the results: 100 results
    // give 256 slots. This keeps the table at most half full, so every probe reaches a free slot.
    std::size_t capacity = 16;
    while (capacity < results.size() * 2) capacity *= 2;
    slots_.assign(capacity, 0);
    entries_.reserve(results.size());
    for (const TestResult& r : results) {
        // Several results for one clause (pytest's parametrised cases, a test
        // and its subtests): the clause shows the strictest, the later one on
        // a tie.
        const std::string_view id = r.clause_id;
        const std::uint64_t hash = common::text_hash(id);
        const std::size_t slot = slot_of(id, hash);
        // Same id seen before: the new result replaces the kept one when it is at least as strict.
        // Passed then Failed keeps Failed, Failed then Passed keeps Failed, and Failed then Failed
        // keeps the later one.
        if (const std::size_t entry = entry_in(slots_[slot]); entry != 0) {
            const TestResult*& shown = entries_[entry - 1];
            if (strictness(r.status) >= strictness(shown->status)) shown = &r;
            continue;
        }
        entries_.push_back(&r);
        // entries_.size() is now the new entry's index plus one.
        slots_[slot] = (hash & ~kEntryBits) | entries_.size();
    }
}

std::size_t ResultIndex::slot_of(std::string_view clause_id, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    // Linear probing; it ends because at least half of the slots are free.
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t held = slots_[slot];
        const std::size_t entry = entry_in(held);
        if (entry == 0) return slot;
        // The stored half of the hash is compared first, so most slots holding other ids are
        // passed over without comparing strings.
        if ((held & ~kEntryBits) == (hash & ~kEntryBits) && entries_[entry - 1]->clause_id.view() == clause_id) {
            return slot;
        }
    }
}

const TestResult* ResultIndex::find(std::string_view clause_id) const {
    std::size_t no_guess = entries_.size();
    return find(clause_id, no_guess);
}

const TestResult* ResultIndex::find(std::string_view clause_id, std::size_t& next) const {
    // Ids are unique among the entries, so a match here is the entry the
    // hash would find.
    if (next < entries_.size() && entries_[next]->clause_id.view() == clause_id) return entries_[next++];
    // The guess missed, so the id is hashed; `next` is left alone when there is no entry.
    const std::size_t entry = entry_in(slots_[slot_of(clause_id, common::text_hash(clause_id))]);
    if (entry == 0) return nullptr;
    next = entry;  // entries count from 1 in the slots: this is the one after
    return entries_[entry - 1];
}

std::size_t ResultIndex::entry_of(std::string_view clause_id) const {
    const std::size_t entry = entry_in(slots_[slot_of(clause_id, common::text_hash(clause_id))]);
    // Absent ids give size(), one past the last entry, so the result can serve directly as an end
    // position.
    return entry == 0 ? entries_.size() : entry - 1;
}

ResultIndex build_result_index(const std::vector<TestResult>& results) { return ResultIndex(results); }

std::string_view to_text(TestStatus status) {
    switch (status) {
        case TestStatus::Passed: return "Passed";
        case TestStatus::Failed: return "Failed";
        case TestStatus::Errored: return "Errored";
        case TestStatus::Skipped: return "Skipped";
    }
    // Reached only for a value outside the enum.
    return "Passed";
}

}  // namespace quarn::run
