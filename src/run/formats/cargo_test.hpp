#pragma once

#include <string_view>
#include <vector>

#include "run/name_map.hpp"
#include "run/result.hpp"

namespace quarn::run {

// Reads the console output of the cargo test harness: one result per
// "test NAME ... OUTCOME" line, with the printed output of failed tests from
// the "failures:" section. Never fails.
[[nodiscard]] std::vector<TestResult> parse_cargo_test(std::string_view text,
                                                       const ExpectedNameMap& map);

}  // namespace quarn::run
