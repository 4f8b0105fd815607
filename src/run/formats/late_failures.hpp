#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/shared_text.hpp"
#include "run/name_map.hpp"
#include "run/result.hpp"

namespace quarn::run {

// A test that failed after it ended: its tool reports it as it ended
// (passed) and names it only in a diagnostic.
struct LateFailure {
    std::string test;     // the test's name as the tool wrote it
    std::string message;  // the diagnostic, trimmed
};

// node --test's diagnostic about a test that had already passed when
// something it started threw ("Error: Test \"test_x\" at cart.test.js:3:1
// generated asynchronous activity after the test ended. This activity
// created the error ... and would have caused the test to fail, but instead
// triggered an uncaughtException event.", "Warning: Test \"test_x\" …" in
// other versions): a TAP comment without its "#", or the text of a JUnit
// comment. Node reports the failure only as a failure of the file, under
// its path; the test's own point still passes.
[[nodiscard]] std::optional<LateFailure> read_node_late_failure(std::string_view diagnostic);

// go's panic when a test fails or logs after it completed ("panic: Fail in
// goroutine after Test_x has completed", "panic: Log in goroutine after
// Test_x has completed: …"), found in the output of the test that was
// running then, which go fails in its place, with the stack of go's testing
// package after it: the test it names, and the panic's line. None without
// it.
[[nodiscard]] std::optional<LateFailure> find_go_late_failure(std::string_view output);

// The failure of the test `late` names, its identifier resolved through
// `map` (`scratch` reused) and kept in `names`.
[[nodiscard]] TestResult late_failure_result(LateFailure late, const ExpectedNameMap& map,
                                             common::SharedTextPool& names, std::string& scratch);

}  // namespace quarn::run
