#pragma once

#include <string_view>
#include <vector>

#include "run/name_map.hpp"
#include "run/result.hpp"

namespace quarn::run {

// Reads the test points ("ok"/"not ok" lines, indented subtests and their
// parents included) of Test Anything Protocol output. A point whose YAML
// block says `type: 'suite'` (node's describe()) and a point without a
// description yield nothing. Never fails: other lines yield nothing.
[[nodiscard]] std::vector<TestResult> parse_tap(std::string_view text, const ExpectedNameMap& map);

}  // namespace quarn::run
