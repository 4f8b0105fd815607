#include "run/formats/cargo_output.hpp"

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

// The printed output of each failed test in a block's "failures:" section,
// by test name.
std::map<std::string, std::string, std::less<>> collect_failure_output(const std::vector<std::string_view>& lines,
                                                                       const Block& block) {
    std::map<std::string, std::string, std::less<>> outputs;
    bool in_failures = false;
    std::optional<std::string> current;
    std::string buffer;

    const auto save = [&] {
        const std::string_view text = common::trim(buffer);
        if (!text.empty()) outputs.insert_or_assign(*current, std::string(text));
        buffer.clear();
        current.reset();
    };

    for (std::size_t i = block.begin; i < block.end; ++i) {
        const std::string_view line = lines[i];
        if (common::trim(line) == "failures:") {
            if (current) save();
            in_failures = true;
            continue;
        }
        if (!in_failures) continue;
        if (line.size() >= 12 && line.starts_with(kHeaderStart) && line.ends_with(kHeaderEnd)) {
            if (current) save();
            const std::size_t inner = kHeaderStart.size() + kHeaderEnd.size();
            current = line.size() > inner
                          ? std::string(without_should_panic(line.substr(kHeaderStart.size(), line.size() - inner)))
                          : std::string();
            continue;
        }
        if (!current) continue;
        if (line.size() > 11 && line.starts_with("test result:")) break;
        buffer.append(line);
        buffer.push_back('\n');
    }
    if (current) save();
    return outputs;
}

// The names in the closing "failures:" list: every test of the block that
// failed, whatever its own line seemed to say.
std::unordered_set<std::string_view> collect_failed_names(const std::vector<std::string_view>& lines,
                                                          const Block& block) {
    std::unordered_set<std::string_view> names;
    std::size_t last = block.end;
    for (std::size_t i = block.begin; i < block.end; ++i) {
        if (common::trim(lines[i]) == "failures:") last = i;
    }
    if (last == block.end) return names;
    for (std::size_t i = last + 1; i < block.end; ++i) {
        const std::string_view line = lines[i];
        const std::string_view name = common::trim(line);
        if (name.empty()) continue;
        // Not indented, or a test's output block: not the list of names.
        if (name.size() == line.size() || line.starts_with(kHeaderStart)) break;
        names.insert(without_should_panic(name));
    }
    return names;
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

TestStatus status_of(std::string_view outcome) {
    if (outcome == "ok") return TestStatus::Passed;
    if (outcome == "FAILED") return TestStatus::Failed;
    if (outcome == "ignored" || outcome.starts_with(kIgnoredWithReason)) return TestStatus::Skipped;
    return TestStatus::Errored;
}

}  // namespace

std::vector<TestResult> parse_cargo_output(std::string_view text, const ExpectedNameMap& map,
                                           std::string_view diagnostics) {
    const std::vector<std::string_view> lines = split_lines(text);
    const std::vector<std::string_view> deaths = binary_deaths(diagnostics);
    std::size_t next_death = 0;

    std::vector<TestResult> results;
    common::SharedTextPool names;
    std::string scratch;
    for (const Block& block : split_blocks(lines)) {
        const auto outputs = collect_failure_output(lines, block);
        const auto failed = collect_failed_names(lines, block);
        std::size_t i = block.begin;
        while (i < block.end) {
            const std::optional<TestLine> test = read_test_line(lines[i]);
            ++i;
            if (!test) continue;
            // Output printed by the test may stand between its name and its
            // outcome; a bare outcome line before the next test is cargo's.
            std::string_view outcome;
            for (; i < block.end; ++i) {
                const std::string_view line = common::trim(lines[i]);
                if (line == "failures:" || lines[i].starts_with("test result:") || read_test_line(lines[i])) break;
                if (is_outcome(line)) outcome = line;
            }
            if (outcome.empty()) outcome = outcome_at_line_end(test->rest, block.finished);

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
            result.clause_id = names.add(resolve_clause_id(test->name, map, scratch));
            results.push_back(std::move(result));
        }
    }
    return results;
}

}  // namespace quarn::run
