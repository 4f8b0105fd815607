#pragma once

#include <optional>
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

// The first line that starts with "Bail out!" after its indentation (a
// subtest may bail out too), trimmed; none when the stream holds none.
[[nodiscard]] std::optional<std::string_view> find_tap_bail_out(std::string_view text);

}  // namespace quarn::run
