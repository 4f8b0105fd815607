/*
 * Turns the console output of the cargo test harness into one result per "test NAME ... OUTCOME"
 * line. A first pass reads the "---- NAME stdout ----" sections that follow a "failures:" line and
 * keeps each failed test's printed output by name. The second pass reads every test line, turns
 * its outcome word into a status, and attaches that output to the test of the same name as its
 * message and failure text. The clause of each result is resolved from the printed name.
 */
#include "run/formats/cargo_test.hpp"

#include <map>
#include <optional>
#include <string>

#include "common/shared_text.hpp"
#include "common/unicode.hpp"
#include "run/formats/lines.hpp"

namespace quarn::run {

namespace {

constexpr std::string_view kHeaderStart = "---- ";
constexpr std::string_view kHeaderEnd = " stdout ----";

// Pass 1: the printed output of each failed test, by test name as printed.
std::map<std::string, std::string, std::less<>> collect_failure_output(
    const std::vector<std::string_view>& lines) {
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

    for (const std::string_view line : lines) {
        // A second "failures:" line opens the harness's list of failed names: the open section is
        // saved first, so the indented names that follow are skipped rather than appended to the
        // last test's output.
        if (common::trim(line) == "failures:") {
            if (current) save();
            in_failures = true;
            continue;
        }
        if (!in_failures) continue;
        if (line.size() >= 12 && line.starts_with(kHeaderStart) && line.ends_with(kHeaderEnd)) {
            if (current) save();
            const std::size_t inner = kHeaderStart.size() + kHeaderEnd.size();
            // "---- a::b stdout ----" gives "a::b"; a header with nothing between its two ends
            // gives an empty name.
            current = line.size() > inner
                          ? std::string(common::trim(line.substr(kHeaderStart.size(), line.size() - inner)))
                          : std::string();
            continue;
        }
        if (!current) continue;
        // The first "test result:" line reached while a section is open ends the pass, so the
        // output kept is what stood before it.
        if (line.size() > 11 && line.starts_with("test result:")) {
            save();
            return outputs;
        }
        buffer.append(line);
        buffer.push_back('\n');
    }
    if (current) save();
    return outputs;
}

constexpr std::string_view kIgnoredWithReason = "ignored, ";

TestStatus status_of(std::string_view outcome) {
    if (outcome == "ok") return TestStatus::Passed;
    if (outcome == "FAILED") return TestStatus::Failed;
    // #[ignore = "reason"] prints "ignored, reason".
    if (outcome == "ignored" || outcome.starts_with(kIgnoredWithReason)) return TestStatus::Skipped;
    // Any other outcome, including an empty one, counts as errored.
    return TestStatus::Errored;
}

}  // namespace

std::vector<TestResult> parse_cargo_test(std::string_view text, const ExpectedNameMap& map) {
    const std::vector<std::string_view> lines = split_lines(text);
    const auto outputs = collect_failure_output(lines);

    std::vector<TestResult> results;
    common::SharedTextPool names;
    std::string scratch;
    for (std::string_view line : lines) {
        line = common::trim(line);
        if (!line.starts_with("test ")) continue;
        const std::string_view rest = line.substr(5);
        // The outcome is whatever follows the last separator: "test a::b ... ok" gives name "a::b"
        // and outcome "ok".
        const std::size_t sep = rest.rfind(" ... ");
        if (sep == std::string_view::npos) continue;
        const std::string_view name = common::trim(rest.substr(0, sep));
        const std::string_view outcome = common::trim(rest.substr(sep + 5));

        TestResult result;
        result.status = status_of(outcome);
        std::optional<std::string> output;
        if (const auto it = outputs.find(name); it != outputs.end()) output = it->second;
        switch (result.status) {
            case TestStatus::Failed: result.set_message(output ? *output : "test failed"); break;
            case TestStatus::Errored: result.set_message("test errored"); break;
            case TestStatus::Skipped:
                if (outcome.starts_with(kIgnoredWithReason)) {
                    const std::string_view reason = common::trim(outcome.substr(kIgnoredWithReason.size()));
                    if (!reason.empty()) result.set_message(std::string(reason));
                }
                break;
            default: break;
        }
        if (output) result.edit_details().failure_message = std::move(output);
        // The scratch buffer is reused across lines, and the pool keeps one shared copy of each
        // resolved id.
        result.clause_id = names.add(resolve_clause_id(name, map, scratch));
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace quarn::run
