#include "run/formats/tap.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/shared_text.hpp"
#include "common/unicode.hpp"
#include "run/formats/late_failures.hpp"
#include "run/formats/lines.hpp"

namespace quarn::run {

namespace {

bool starts_with_ascii_upper(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool visible_ascii(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > ' ' && byte < 0x80;
}

// common::trim_start and common::trim, without the call for the usual text
// that starts (and ends) with a visible ASCII character.
std::string_view trim_leading(std::string_view text) {
    if (!text.empty() && visible_ascii(text.front())) return text;
    return common::trim_start(text);
}

std::string_view trim_both(std::string_view text) {
    if (!text.empty() && visible_ascii(text.front()) && visible_ascii(text.back())) return text;
    return common::trim(text);
}

// The value of a YAML line "key: value" without its quotes; none when the
// line holds another key.
std::optional<std::string_view> yaml_value(std::string_view yaml_line, std::string_view key) {
    if (yaml_line.size() <= key.size() || !yaml_line.starts_with(key) || yaml_line[key.size()] != ':') {
        return std::nullopt;
    }
    std::string_view value = common::trim(yaml_line.substr(key.size() + 1));
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// "1..N" (a plan, perhaps with a directive after it): N.
std::optional<std::size_t> plan_count(std::string_view line) {
    if (!line.starts_with("1..")) return std::nullopt;
    std::size_t count = 0;
    std::size_t i = 3;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        if (count > (std::size_t{1} << 48)) return std::nullopt;
        count = count * 10 + static_cast<std::size_t>(line[i] - '0');
    }
    if (i == 3) return std::nullopt;
    const std::string_view rest = line.substr(i);
    if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t' && rest.front() != '#') return std::nullopt;
    return count;
}

// The test point last read, held until the lines after it show whether its
// YAML block ("---" indented deeper than the point, up to "...") says
// `type: 'suite'`: node writes that for a describe(), whose point only sums
// up the tests inside it, unless the suite failed on its own (a hook or the
// describe() body threw: a `failureType` other than "subtestsFailed").
class PendingPoint {
public:
    enum class State { None, AfterPoint, InBlock };

    [[nodiscard]] State state() const { return state_; }

    void hold(TestResult result, std::size_t indent) {
        result_ = std::move(result);
        indent_ = indent;
        suite_ = false;
        failure_type_.clear();
        error_.clear();
        state_ = State::AfterPoint;
    }

    // Whether the line after the point opens its block.
    bool opens_block(std::string_view trimmed, std::size_t indent) {
        if (indent <= indent_ || common::trim(trimmed) != "---") return false;
        block_indent_ = indent;
        state_ = State::InBlock;
        return true;
    }

    // A line inside the block; false when the line is past it (a block
    // never closed ends where its indentation does) and is read on its own.
    // Only a "..." at the block's own indentation ends it: one further in is
    // text of a value (node's diff of two long texts elides lines so), and
    // the lines after it, "ok 3 - x" among them, are that value's too.
    bool take_block_line(std::string_view trimmed, std::size_t indent) {
        if (indent == block_indent_ && common::trim(trimmed) == "...") {
            state_ = State::None;
            return true;
        }
        if (!trimmed.empty() && indent < block_indent_) return false;
        if (indent != block_indent_) return true;
        if (const auto type = yaml_value(trimmed, "type")) {
            suite_ = *type == "suite";
        } else if (const auto failure = yaml_value(trimmed, "failureType")) {
            failure_type_ = *failure;
        } else if (const auto error = yaml_value(trimmed, "error")) {
            if (*error != "|-" && *error != "|" && *error != ">-" && *error != ">") error_ = *error;
        }
        return true;
    }

    // Adds the point unless its block named it a suite that failed, if at
    // all, only because a test inside it did. A suite named after a clause
    // is that clause's test all the same when no test inside it reached
    // another clause: its tests are reported by their own titles only, and
    // its point is the one verdict that names it.
    void flush(std::vector<TestResult>& results, RepeatedPasses passes, const ExpectedNameMap& map) {
        state_ = State::None;
        if (!result_) return;
        // The points inside this one came after the last point as shallow.
        while (!levels_.empty() && levels_.back().indent > indent_) levels_.pop_back();
        const std::size_t inside_from = levels_.empty() ? 0 : levels_.back().results_end;
        const auto inside = results.begin() + static_cast<std::ptrdiff_t>(std::min(inside_from, results.size()));
        // A test or describe() named after a clause is that clause's test
        // with every test inside it named after none (node's t.test()
        // subtests, a suite's its): their results are the clause's. A
        // failure there is never one of no clause, which would fail the
        // run whatever the clause's severity.
        if (map.holds_own_test_name(result_->clause_id.view())) {
            for (auto inner = inside; inner != results.end(); ++inner) {
                if (!map.holds_own_test_name(inner->clause_id.view())) inner->clause_id = result_->clause_id;
            }
        }
        if (suite_ && result_->status == TestStatus::Failed && !failure_type_.empty() &&
            failure_type_ != "subtestsFailed") {
            result_->status = TestStatus::Errored;
            std::string message = error_.empty() ? failure_type_ : fmt::format("{}: {}", failure_type_, error_);
            result_->edit_details().failure_message = message;
            result_->set_message(std::move(message));
            suite_ = false;
        }
        if (suite_ && map.holds_own_test_name(result_->clause_id.view())) {
            const std::string_view id = result_->clause_id.view();
            suite_ = std::any_of(inside, results.end(), [&](const TestResult& inner) {
                return inner.clause_id.view() != id && map.holds_own_test_name(inner.clause_id.view());
            });
            if (!suite_) take_strictest_inside(inside, results.end());
        }
        if (suite_ && result_->status == TestStatus::Skipped) {
            // A describe() skipped whole reports none of the tests inside it.
            skipped_suites_.push_back(*result_);
        }
        // A test of no clause that failed only because a subtest did
        // (node's t.test()) sums up its subtests too: each failure inside it
        // is a result of its own already.
        if (!suite_ && result_->status == TestStatus::Failed && failure_type_ == "subtestsFailed" &&
            !map.holds_own_test_name(result_->clause_id.view())) {
            suite_ = std::any_of(inside, results.end(), [](const TestResult& inner) {
                return inner.status == TestStatus::Failed || inner.status == TestStatus::Errored;
            });
        }
        if (!suite_) {
            if (passes == RepeatedPasses::LastKept && result_->status == TestStatus::Passed && !results.empty() &&
                results.back().status == TestStatus::Passed && results.back().clause_id == result_->clause_id) {
                results.back() = std::move(*result_);
            } else {
                results.push_back(std::move(*result_));
            }
        }
        if (!levels_.empty() && levels_.back().indent == indent_) {
            levels_.back().results_end = results.size();
        } else {
            levels_.push_back({indent_, results.size()});
        }
        result_.reset();
    }

    [[nodiscard]] std::vector<TestResult> take_skipped_suites() { return std::move(skipped_suites_); }

private:
    // A passing suite only sums up the tests inside it: one skipped there
    // makes the clause's verdict a skip, as does a suite with no test at all.
    void take_strictest_inside(std::vector<TestResult>::const_iterator from,
                               std::vector<TestResult>::const_iterator to) {
        if (from == to && result_->status == TestStatus::Passed) {
            result_->status = TestStatus::Skipped;
            result_->set_message("no test ran in it");
            return;
        }
        for (auto inner = from; inner != to; ++inner) {
            if (strictness(inner->status) <= strictness(result_->status)) continue;
            result_->status = inner->status;
            result_->set_message(inner->message());
        }
    }

    struct Level {
        std::size_t indent;
        std::size_t results_end;  // the results' size after the last point of this indentation
    };

    std::optional<TestResult> result_;
    std::vector<Level> levels_;  // shallowest first
    std::vector<TestResult> skipped_suites_;
    std::size_t indent_ = 0;
    std::size_t block_indent_ = 0;
    bool suite_ = false;
    std::string failure_type_;
    std::string error_;
    State state_ = State::None;
};

}  // namespace

struct TapReader::State {
    State(const ExpectedNameMap& m, RepeatedPasses p) : map(m), passes(p) {}
    const ExpectedNameMap& map;
    RepeatedPasses passes;
    std::vector<TestResult> results;
    std::size_t top_points = 0;
    std::optional<std::size_t> planned;
    std::optional<std::string> bail_out;
    common::SharedTextPool names;
    std::string scratch;
    PendingPoint pending;
    StreamLines lines;  // of feed()
    // Failures node tells of in a comment only, of tests whose points passed.
    std::vector<TestResult> late_failures;
};

TapReader::TapReader(const ExpectedNameMap& map, RepeatedPasses passes)
    : state_(std::make_unique<State>(map, passes)) {}

TapReader::~TapReader() = default;

void TapReader::reserve(std::size_t points) { state_->results.reserve(points); }

std::size_t TapReader::size() const { return state_->results.size(); }

void TapReader::feed(std::string_view bytes) {
    state_->lines.feed(bytes, [this](std::string_view whole, bool) {
        if (whole.ends_with('\r')) whole.remove_suffix(1);
        line(whole);
    });
}

void TapReader::line(std::string_view line) {
    State& st = *state_;
    const std::size_t full_size = line.size();
    line = trim_leading(line);
    const std::size_t indent = full_size - line.size();
    // The top level's points and plans, held against each other at the end.
    if (indent == 0) {
        if (line.starts_with("ok ") || line.starts_with("not ok ")) {
            ++st.top_points;
        } else if (const auto count = plan_count(line)) {
            st.planned = st.planned.value_or(0) + *count;
            // A stream read as it comes is not counted first: a plan ahead
            // of the points sizes the results once instead (within reason:
            // a plan may promise anything).
            constexpr std::size_t kMostReserved = std::size_t{1} << 20;
            if (st.results.empty()) st.results.reserve(std::min(*st.planned, kMostReserved));
        }
    }
    // Every test point is a result, the parent of subtests (node's t.test())
    // included: its own verdict is the clause's. Only a describe() suite
    // named after no clause adds none.
    PendingPoint& pending = st.pending;
    if (pending.state() == PendingPoint::State::InBlock) {
        if (pending.take_block_line(line, indent)) {
            if (pending.state() == PendingPoint::State::None) pending.flush(st.results, st.passes, st.map);
            return;
        }
        pending.flush(st.results, st.passes, st.map);
    } else if (pending.state() == PendingPoint::State::AfterPoint) {
        if (pending.opens_block(line, indent)) return;
        pending.flush(st.results, st.passes, st.map);
    }
    // A subtest may bail out too; a "Bail out!" inside a point's block is
    // text of its values.
    if (!st.bail_out && line.starts_with("Bail out!")) st.bail_out = std::string(trim_both(line));
    if (line.size() <= 2) return;
    if (line.starts_with("# ")) {
        if (auto late = read_node_late_failure(line.substr(2))) {
            st.late_failures.push_back(late_failure_result(std::move(*late), st.map, st.names, st.scratch));
        }
        return;
    }

    bool passing = false;
    if (line.starts_with("ok ")) {
        passing = true;
        line.remove_prefix(3);
    } else if (line.starts_with("not ok ")) {
        line.remove_prefix(7);
    } else {
        return;
    }

    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    std::string_view rest = line.substr(digits);
    if (rest.empty()) return;
    rest = trim_leading(rest);
    if (rest.starts_with('-')) rest = trim_leading(rest.substr(1));

    TestResult result;
    std::string_view description = rest;
    bool skipped = false;
    if (const std::size_t hash = rest.find(" # "); hash != std::string_view::npos) {
        description = rest.substr(0, hash);
        const std::string_view directive = common::trim(rest.substr(hash + 3));
        if (starts_with_ascii_upper(directive, "SKIP") || starts_with_ascii_upper(directive, "TODO")) {
            skipped = true;
            result.status = TestStatus::Skipped;
            result.set_message(std::string(directive));
        }
    }
    description = trim_both(description);
    if (!skipped) {
        result.status = passing ? TestStatus::Passed : TestStatus::Failed;
        if (!passing) result.set_message("test failed");
    }
    result.clause_id = st.map.share(resolve_clause_id(description, st.map, st.scratch), st.names);
    pending.hold(std::move(result), indent);
}

TapReading TapReader::finish() {
    State& st = *state_;
    st.lines.finish([this](std::string_view last, bool) { line(last); });
    st.pending.flush(st.results, st.passes, st.map);
    TapReading reading;
    if (st.planned && st.top_points < *st.planned) {
        reading.cut_short = fmt::format("its TAP plan promised {} test point{} and {} came", *st.planned,
                                        *st.planned == 1 ? "" : "s", st.top_points);
    }
    reading.results = std::move(st.results);
    std::move(st.late_failures.begin(), st.late_failures.end(), std::back_inserter(reading.results));
    reading.skipped_suites = st.pending.take_skipped_suites();
    reading.bail_out = std::move(st.bail_out);
    return reading;
}

TapReading read_tap(std::string_view text, const ExpectedNameMap& map, RepeatedPasses passes) {
    TapReader reader(map, passes);
    // Sized once from a count of the test points: a large output would
    // otherwise leave the vector up to twice the size it needs.
    std::size_t points = 0;
    for (std::string_view line : Lines(text)) {
        line = trim_leading(line);
        if (line.starts_with("ok ") || line.starts_with("not ok ")) ++points;
    }
    reader.reserve(points);
    for (const std::string_view line : Lines(text)) reader.line(line);
    return reader.finish();
}

std::vector<TestResult> parse_tap(std::string_view text, const ExpectedNameMap& map) {
    return read_tap(text, map).results;
}

}  // namespace quarn::run
