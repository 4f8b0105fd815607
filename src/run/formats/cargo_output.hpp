#pragma once

#include <string_view>
#include <vector>

#include "run/name_map.hpp"
#include "run/result.hpp"

namespace quarn::run {

// Reads the console output of the cargo test harness: one result per
// "test NAME ... OUTCOME" line, with the printed output of failed tests from
// the "failures:" section; the closing list of failed names overrules what a
// test's own line seemed to say. `diagnostics`, cargo's standard error, names
// the test binaries that died: the test each was running when it died (its
// line has no outcome) is errored with that text. Never fails.
[[nodiscard]] std::vector<TestResult> parse_cargo_output(std::string_view text, const ExpectedNameMap& map,
                                                         std::string_view diagnostics = {});

}  // namespace quarn::run
