#include "run/formats/cargo_output.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>

#include "common/shared_text.hpp"
#include "common/unicode.hpp"
#include "run/formats/lines.hpp"

namespace quarn::run {

namespace {

constexpr std::string_view kHeaderStart = "---- ";
constexpr std::string_view kHeaderEnd = " stdout ----";
constexpr std::string_view kSeparator = " ... ";
constexpr std::string_view kShouldPanic = " - should panic";
constexpr std::string_view kIgnoredWithReason = "ignored, ";
constexpr std::string_view kBinaryDied = "process didn't exit successfully";

// One test binary's part of the output, from its "running N tests" line to
// its "test result:" line. A binary that died never printed the latter.
struct Block {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool finished = false;
};

// "running 3 tests", "running 1 test".
bool is_running_line(std::string_view line) {
    line = common::trim(line);
    if (!line.starts_with("running ")) return false;
    line.remove_prefix(8);
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    line.remove_prefix(digits);
    return digits > 0 && (line == " test" || line == " tests");
}

std::vector<Block> split_blocks(const std::vector<std::string_view>& lines) {
    std::vector<Block> blocks;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_running_line(lines[i])) {
            if (i > begin) blocks.push_back({begin, i, false});
            begin = i;
        } else if (lines[i].starts_with("test result:")) {
            blocks.push_back({begin, i + 1, true});
            begin = i + 1;
        }
    }
    if (begin < lines.size()) blocks.push_back({begin, lines.size(), false});
    return blocks;
}

// #[should_panic] tests are announced as "NAME - should panic" and named
// without it everywhere else.
std::string_view without_should_panic(std::string_view name) {
    if (name.ends_with(kShouldPanic)) name.remove_suffix(kShouldPanic.size());
    return common::trim(name);
}

struct TestLine {
    std::string_view name;
    std::string_view rest;  // what follows the name: the outcome, or printed output first
};

// "test NAME ... REST". The name ends at the first separator: with
// --nocapture the test's own output follows it on the line. A line cut just
// after the separator ("test x ..." and nothing) has an empty rest.
std::optional<TestLine> read_test_line(std::string_view line) {
    line = common::trim_start(line);
    if (!line.starts_with("test ")) return std::nullopt;
    line.remove_prefix(5);
    if (const std::size_t sep = line.find(kSeparator); sep != std::string_view::npos) {
        return TestLine{without_should_panic(line.substr(0, sep)), line.substr(sep + kSeparator.size())};
    }
    const std::string_view cut = common::trim_end(line);
    if (!cut.ends_with(" ...")) return std::nullopt;
    return TestLine{without_should_panic(cut.substr(0, cut.size() - 4)), {}};
}

bool is_outcome(std::string_view text) {
    return text == "ok" || text == "FAILED" || text == "ignored" || text.starts_with(kIgnoredWithReason);
}

// The outcome at the end of a test line: all of the rest, the part after
// its last separator, or, in a binary that finished, the word that ends it
// (output printed without a line feed runs into the outcome). Empty: none.
std::string_view outcome_at_line_end(std::string_view rest, bool finished) {
    rest = common::trim(rest);
    if (is_outcome(rest)) return rest;
    if (const std::size_t sep = rest.rfind(kSeparator); sep != std::string_view::npos) {
        const std::string_view last = common::trim(rest.substr(sep + kSeparator.size()));
        if (is_outcome(last)) return last;
    }
    if (finished) {
        for (const std::string_view word : {"FAILED", "ignored", "ok"}) {
            if (rest.ends_with(word)) return word;
        }
    }
    return {};
}

// Where the harness's closing report of a block lies: the captured output
// of the failed tests ("failures:" then "---- NAME stdout ----" sections),
// then the list of their names ("failures:" then indented names), right
// before a "test result:" line that reports failures. A test's own output
// may print the same words (with --nocapture it stands among the test
// lines), so the report is found backwards from the result line, and only
// where that line says it is there.
struct HarnessReport {
    std::size_t begin = 0;       // first line of the report; the block's end when it has none
    std::size_t names_from = 0;  // the "failures:" line that opens the list of names
    std::unordered_set<std::string_view> failed;
};

bool is_output_header(std::string_view line) {
    return line.size() >= 12 && line.starts_with(kHeaderStart) && line.ends_with(kHeaderEnd);
}

std::string_view header_name(std::string_view line) {
    const std::size_t inner = kHeaderStart.size() + kHeaderEnd.size();
    return line.size() > inner ? without_should_panic(line.substr(kHeaderStart.size(), line.size() - inner))
                               : std::string_view();
}

HarnessReport find_harness_report(const std::vector<std::string_view>& lines, const Block& block) {
    HarnessReport report;
    report.begin = block.end;
    report.names_from = block.end;
    if (!block.finished || block.end == block.begin) return report;
    const std::size_t result_line = block.end - 1;
    if (!lines[result_line].starts_with("test result: FAILED")) return report;
    std::size_t i = result_line;
    while (i > block.begin && common::trim(lines[i - 1]).empty()) --i;
    std::size_t names_end = i;
    while (i > block.begin) {
        const std::string_view line = lines[i - 1];
        const std::string_view name = common::trim(line);
        if (name.empty() || name.size() == line.size()) break;
        --i;
    }
    const bool listed = i < names_end && i > block.begin && common::trim(lines[i - 1]) == "failures:";
    if (listed) {
        report.names_from = i - 1;
        for (std::size_t n = i; n < names_end; ++n) report.failed.insert(without_should_panic(common::trim(lines[n])));
        report.begin = report.names_from;
    } else {
        report.names_from = result_line;
    }
    // The captured output before the list: the last "failures:" line whose
    // next non-blank line is the output header of a failed test.
    for (std::size_t at = report.names_from; at-- > block.begin;) {
        if (common::trim(lines[at]) != "failures:") continue;
        std::size_t next = at + 1;
        while (next < report.names_from && common::trim(lines[next]).empty()) ++next;
        if (next < report.names_from && is_output_header(lines[next]) &&
            (!listed || report.failed.contains(header_name(lines[next])))) {
            report.begin = at;
            break;
        }
    }
    return report;
}

// The printed output of each failed test in the harness's report, by name.
std::map<std::string, std::string, std::less<>> collect_failure_output(const std::vector<std::string_view>& lines,
                                                                       const HarnessReport& report) {
    std::map<std::string, std::string, std::less<>> outputs;
    std::optional<std::string> current;
    std::string buffer;

    const auto save = [&] {
        const std::string_view text = common::trim(buffer);
        if (!text.empty()) outputs.insert_or_assign(*current, std::string(text));
        buffer.clear();
        current.reset();
    };

    for (std::size_t i = report.begin; i < report.names_from; ++i) {
        const std::string_view line = lines[i];
        if (is_output_header(line)) {
            if (current) save();
            current = std::string(header_name(line));
            continue;
        }
        if (!current) continue;
        buffer.append(line);
        buffer.push_back('\n');
    }
    if (current) save();
    return outputs;
}

// "process didn't exit successfully: `…` (signal: 6, SIGABRT: …)", one per
// test binary that died, in the order in which they ran.
std::vector<std::string_view> binary_deaths(std::string_view diagnostics) {
    std::vector<std::string_view> deaths;
    for (const std::string_view line : Lines(diagnostics)) {
        const std::size_t at = line.find(kBinaryDied);
        if (at != std::string_view::npos) deaths.push_back(common::trim(line.substr(at)));
    }
    return deaths;
}

// Whether the command in a death line ("… `BINARY ARGS` (signal: …)") ran
// the binary's tests one at a time with their output uncaptured; cargo
// hands every test binary the same arguments.
bool ran_uncaptured_one_at_a_time(std::string_view death) {
    const std::size_t open = death.find('`');
    const std::size_t close = open == std::string_view::npos ? open : death.find('`', open + 1);
    if (close == std::string_view::npos) return false;
    return runs_one_at_a_time_uncaptured(death.substr(open + 1, close - open - 1));
}

TestStatus status_of(std::string_view outcome) {
    if (outcome == "ok") return TestStatus::Passed;
    if (outcome == "FAILED") return TestStatus::Failed;
    if (outcome == "ignored" || outcome.starts_with(kIgnoredWithReason)) return TestStatus::Skipped;
    return TestStatus::Errored;
}

}  // namespace

bool runs_one_at_a_time_uncaptured(std::string_view command) {
    bool uncaptured = false;
    bool one_thread = false;
    std::string_view previous;
    while (!command.empty()) {
        const std::size_t space = command.find_first_of(" \t");
        const std::string_view word = command.substr(0, space);
        if (word == "--nocapture" || word == "RUST_TEST_NOCAPTURE=1") uncaptured = true;
        if (word == "--test-threads=1" || (previous == "--test-threads" && word == "1") ||
            word == "RUST_TEST_THREADS=1") {
            one_thread = true;
        }
        if (!word.empty()) previous = word;
        command.remove_prefix(space == std::string_view::npos ? command.size() : space + 1);
    }
    return uncaptured && one_thread;
}

std::optional<std::string> find_cargo_cut_short(std::string_view text) {
    const std::vector<std::string_view> lines = split_lines(text);
    for (const Block& block : split_blocks(lines)) {
        if (block.finished || block.begin >= block.end || !is_running_line(lines[block.begin])) continue;
        return std::string("a test binary ended without its \"test result:\" line");
    }
    return std::nullopt;
}

std::vector<TestResult> parse_cargo_output(std::string_view text, const ExpectedNameMap& map,
                                           std::string_view diagnostics, bool one_at_a_time_uncaptured) {
    const std::vector<std::string_view> lines = split_lines(text);
    const std::vector<std::string_view> deaths = binary_deaths(diagnostics);
    std::size_t next_death = 0;
    // A binary that ended with status 0 (a test called exit) leaves no death
    // line to tell how its tests ran: the command may.
    const bool uncaptured_one_at_a_time =
        one_at_a_time_uncaptured || std::any_of(deaths.begin(), deaths.end(), [](std::string_view death) {
            return ran_uncaptured_one_at_a_time(death);
        });

    std::vector<TestResult> results;
    common::SharedTextPool names;
    std::string scratch;
    for (const Block& block : split_blocks(lines)) {
        const HarnessReport report = find_harness_report(lines, block);
        const auto outputs = collect_failure_output(lines, report);
        const auto& failed = report.failed;
        // The test lines end where the harness's report begins.
        const std::size_t tests_end = report.begin;
        const bool cut_short = !block.finished && block.begin < block.end && is_running_line(lines[block.begin]);
        std::size_t i = block.begin;
        while (i < tests_end) {
            const std::optional<TestLine> test = read_test_line(lines[i]);
            ++i;
            if (!test) continue;
            // Output printed by the test may stand between its name and its
            // outcome; a bare outcome line before the next test is cargo's.
            std::string_view outcome;
            for (; i < tests_end; ++i) {
                const std::string_view line = common::trim(lines[i]);
                if (lines[i].starts_with("test result:") || read_test_line(lines[i])) break;
                if (is_outcome(line)) outcome = line;
            }
            const std::string_view at_line_end = outcome_at_line_end(test->rest, block.finished);
            if (outcome.empty()) outcome = at_line_end;
            // Without the harness's closing list to tell, a failure at the end
            // of the test's line stands: on several threads the line is the
            // harness's whole and an "ok" after it another test's output.
            if (!block.finished && at_line_end == "FAILED") outcome = at_line_end;
            // The binary died before its result line, during its last test:
            // run one at a time, a test's name is printed before it runs, and
            // with --nocapture an "ok" after it may be the test's own output.
            // Only a failure is believed there.
            if (cut_short && uncaptured_one_at_a_time && i >= tests_end && outcome != "FAILED") outcome = {};

            TestResult result;
            std::optional<std::string> output;
            if (const auto it = outputs.find(test->name); it != outputs.end()) output = it->second;
            if (failed.contains(test->name)) {
                result.status = TestStatus::Failed;
            } else if (outcome.empty() && !block.finished) {
                // The binary died during this test.
                result.status = TestStatus::Errored;
                const std::string message =
                    next_death < deaths.size()
                        ? std::string(deaths[next_death++])
                        : std::string("the test binary ended before the test reported an outcome");
                result.set_message(message);
                if (!output) output = message;
            } else {
                result.status = status_of(outcome);
            }
            switch (result.status) {
                case TestStatus::Failed: result.set_message(output ? *output : "test failed"); break;
                case TestStatus::Errored:
                    if (!result.message()) result.set_message("test errored");
                    break;
                case TestStatus::Skipped:
                    if (outcome.starts_with(kIgnoredWithReason)) {
                        const std::string_view reason = common::trim(outcome.substr(kIgnoredWithReason.size()));
                        if (!reason.empty()) result.set_message(std::string(reason));
                    }
                    break;
                default: break;
            }
            if (output) result.edit_details().failure_message = std::move(output);
            result.clause_id = map.share(resolve_clause_id(test->name, map, scratch), names);
            results.push_back(std::move(result));
        }
    }
    return results;
}

}  // namespace quarn::run
