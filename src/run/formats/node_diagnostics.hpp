#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn::run {

// node --test's diagnostic about a test that had already passed when
// something it started threw ("Error: Test \"test_x\" at cart.test.js:3:1
// generated asynchronous activity after the test ended. This activity
// created the error ... and would have caused the test to fail, but instead
// triggered an uncaughtException event.", "Warning: Test \"test_x\" …" in
// other versions): a TAP comment without its "#", or the text of a JUnit
// comment. Node reports the failure only as a failure of the file, under
// its path; the test's own point still passes.
struct LateFailure {
    std::string test;     // the test's name as node wrote it
    std::string message;  // the diagnostic, trimmed
};
[[nodiscard]] std::optional<LateFailure> read_node_late_failure(std::string_view diagnostic);

}  // namespace quarn::run
