#pragma once

#include <string_view>
#include <vector>

#include "run/name_map.hpp"
#include "run/result.hpp"

namespace quarn::run {

// Reads what `jest --json` writes: one result per test of each test file,
// named by its own title ("passed", "failed", "pending" or "skipped" as a
// skip, "todo" as a skip with the message "todo", anything else errored),
// and for a file that failed without a failing test (it did not compile or
// import, or a hook threw) an errored result named by the file, with jest's
// message. Throws quarn::Error when the text is not such a document.
[[nodiscard]] std::vector<TestResult> parse_jest_json(std::string_view text, const ExpectedNameMap& map);

}  // namespace quarn::run
