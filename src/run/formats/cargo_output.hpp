#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/name_map.hpp"
#include "run/result.hpp"

namespace quarn::run {

// Why the output shows a run cut short: a test binary that announced its
// tests ("running N tests") and ended without its "test result:" line (a
// test that ended the process, whatever its status); none when every binary
// finished.
[[nodiscard]] std::optional<std::string> find_cargo_cut_short(std::string_view text);

// Reads the console output of the cargo test harness: one result per
// "test NAME ... OUTCOME" line, with the printed output of failed tests from
// the harness's "failures:" report; the closing list of failed names (read
// only where the harness writes it, before a "test result:" line that
// reports failures) overrules what a test's own line seemed to say. `diagnostics`, cargo's standard error, names
// the test binaries that died: the test each was running when it died (its
// line has no outcome) is errored with that text. `one_at_a_time_uncaptured`:
// the run is known to have run each binary's tests one at a time with their
// output shown (as cargo's death lines also tell); the last test of a binary
// that ended without its "test result:" line is then passed only on the
// harness's word, which is not there. Never fails.
[[nodiscard]] std::vector<TestResult> parse_cargo_output(std::string_view text, const ExpectedNameMap& map,
                                                         std::string_view diagnostics = {},
                                                         bool one_at_a_time_uncaptured = false);

// Whether the words of a test command, "cargo test -- --test-threads=1
// --nocapture" or a test binary's own arguments, run its tests one at a time
// with their output shown: the harness then prints a test's name before the
// test runs, and what the test prints follows it on the line.
[[nodiscard]] bool runs_one_at_a_time_uncaptured(std::string_view command);

}  // namespace quarn::run
