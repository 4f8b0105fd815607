#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quarn::cli {

// The text the entry point writes for a failed command, given the error's
// message followed by its causes (as quarn::error_chain returns them):
// "Error: {message}\n", and when there are causes an empty line, "Caused by:"
// and one line per cause, indented by four blanks when there is one, numbered
// right-aligned in five columns when there are several. Further lines of a
// cause line up under the cause's first character.
[[nodiscard]] std::string format_error_report(const std::vector<std::string>& chain);

struct HandlerOutcome {
    int status = 0;
    std::string error_text;  // for standard error; empty unless something was thrown
};

// Runs a command handler and turns whatever it throws (quarn::Error or any
// other exception) into the error report and exit status 1.
[[nodiscard]] HandlerOutcome run_handler(const std::function<int()>& handler);

}  // namespace quarn::cli
