#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/name_map.hpp"
#include "run/result.hpp"
#include "run/runner.hpp"

namespace quarn::run {

// What a TAP stream holds: its test points, and whether it stopped short of
// its plan ("1..N" at the top level promising more points than came).
struct TapReading {
    std::vector<TestResult> results;
    std::optional<std::string> cut_short;  // "its TAP plan promised 3 test points and 1 came"
};

// The test points as parse_tap reads them, with the plan held against them.
// With RepeatedPasses::LastKept a passing point that follows a passing one
// of the same clause takes its place.
[[nodiscard]] TapReading read_tap(std::string_view text, const ExpectedNameMap& map,
                                  RepeatedPasses passes = RepeatedPasses::Kept);

// Reads the test points ("ok"/"not ok" lines, indented subtests and their
// parents included) of Test Anything Protocol output. A point whose YAML
// block says `type: 'suite'` (node's describe()) yields nothing unless the
// suite failed on its own (a hook or its body threw), which is an errored
// result named by the suite; a point without a description yields nothing. Never fails: other lines yield nothing.
[[nodiscard]] std::vector<TestResult> parse_tap(std::string_view text, const ExpectedNameMap& map);

// The first line that starts with "Bail out!" after its indentation (a
// subtest may bail out too), trimmed; none when the stream holds none.
[[nodiscard]] std::optional<std::string_view> find_tap_bail_out(std::string_view text);

}  // namespace quarn::run
