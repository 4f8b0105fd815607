/*
 * Recognizes two tools' reports of a test that failed after it had already finished: node's
 * asynchronous-activity diagnostic and go's late panic. Each reader takes the test's name and the
 * trimmed text it came from, and returns none when the text does not match. late_failure_result
 * then turns such a finding into a failed result, resolving the name through the expected-name map
 * and keeping the identifier in the caller's pool.
 */
#include "run/formats/late_failures.hpp"

#include "common/unicode.hpp"

namespace quarn::run {

std::optional<LateFailure> read_node_late_failure(std::string_view diagnostic) {
    constexpr std::string_view kEnded = " generated asynchronous activity after the test ended.";
    constexpr std::string_view kFail = "would have caused the test to fail";
    const std::string_view text = common::trim(diagnostic);
    std::string_view rest = text;
    if (rest.starts_with("Error: ")) {
        // Drops "Error: ", seven characters; the branch below drops "Warning: ", nine.
        rest.remove_prefix(7);
    } else if (rest.starts_with("Warning: ")) {
        rest.remove_prefix(9);
    } else {
        return std::nullopt;
    }
    if (!rest.starts_with("Test \"")) return std::nullopt;
    // Six characters: `Test "`.
    rest.remove_prefix(6);
    const std::size_t ended = rest.find(kEnded);
    // The fail phrase is searched only from the ended phrase onward, so a diagnostic missing
    // either phrase, or having them in the other order, is not taken.
    if (ended == std::string_view::npos || rest.find(kFail, ended) == std::string_view::npos) return std::nullopt;
    std::string_view named = rest.substr(0, ended);
    // The name, then its place (" at cart.test.js:3:1") where node gives one.
    if (!named.ends_with('"')) {
        const std::size_t at = named.rfind("\" at ");
        if (at == std::string_view::npos) return std::nullopt;
        named = named.substr(0, at + 1);
    }
    // Drops the closing quote, leaving the bare name.
    named.remove_suffix(1);
    // `Test ""` names no test and is rejected.
    if (named.empty()) return std::nullopt;
    // The message keeps the whole trimmed diagnostic, including its "Error: " or "Warning: "
    // prefix.
    return LateFailure{std::string(named), std::string(text)};
}

std::optional<LateFailure> find_go_late_failure(std::string_view output) {
    constexpr std::string_view kAfter = " in goroutine after ";
    constexpr std::string_view kCompleted = " has completed";
    // Fail is tried before Log, so when both panics appear, the Fail one is taken even if the Log
    // one comes first in the text.
    for (const std::string_view start : {std::string_view("panic: Fail"), std::string_view("panic: Log")}) {
        const std::size_t at = output.find(std::string(start) + std::string(kAfter));
        if (at == std::string_view::npos) continue;
        std::size_t end = output.find('\n', at);
        if (end == std::string_view::npos) end = output.size();
        const std::string_view line = common::trim(output.substr(at, end - at));
        // The line starts at the match itself, so skipping the prefix's length always lands just
        // after "after ".
        const std::string_view rest = line.substr(start.size() + kAfter.size());
        const std::size_t completed = rest.find(kCompleted);
        // A position of zero means no name stands before " has completed".
        if (completed == 0 || completed == std::string_view::npos) continue;
        const std::string_view name = rest.substr(0, completed);
        // A name with a space is not a test name, so the match is passed over.
        if (name.find(' ') != std::string_view::npos) continue;
        // go's own panic, raised in its testing package: not a text that
        // merely quotes one.
        if (output.find("testing.(*common).", end) == std::string_view::npos) continue;
        return LateFailure{std::string(name), std::string(line)};
    }
    return std::nullopt;
}

TestResult late_failure_result(LateFailure late, const ExpectedNameMap& map, common::SharedTextPool& names,
                               std::string& scratch) {
    TestResult failure;
    failure.status = TestStatus::Failed;
    failure.clause_id = map.share(resolve_clause_id(late.test, map, scratch), names);
    // The copy into the details must come before the next line, which moves the message.
    failure.edit_details().failure_message = late.message;
    failure.set_message(std::move(late.message));
    return failure;
}

}  // namespace quarn::run
