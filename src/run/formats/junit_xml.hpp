#pragma once

#include <string_view>
#include <vector>

#include "run/name_map.hpp"
#include "run/result.hpp"

namespace quarn::run {

// Reads the `testcase` elements of a JUnit XML document, in document order.
// Throws quarn::Error when the text is not well-formed XML. A document that
// simply stops between tags keeps the test cases completed before the cut;
// one that stops before any test case completed throws, as what it lost may
// have been a failure.
[[nodiscard]] std::vector<TestResult> parse_junit_xml(std::string_view text, const ExpectedNameMap& map);

// Seconds of a `time` attribute as a duration; zero when the text is not a
// plain decimal number or is negative, not finite or too large.
[[nodiscard]] Duration parse_junit_time(std::string_view text);

}  // namespace quarn::run
