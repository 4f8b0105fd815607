#pragma once

#include <string>
#include <string_view>

namespace quarn::gen {

// Model-supplied text made safe to show on a terminal: every C0 control
// character, DEL, C1 control (U+0080 to U+009F) and byte that is not UTF-8
// becomes U+FFFD, so it can neither end a line early nor move the cursor or
// recolour what follows.
[[nodiscard]] std::string terminal_safe(std::string_view text);

// Writes `line` and a line feed to standard error in one piece, so lines of
// parallel agents never interleave.
void print_err_line(std::string_view line);

}  // namespace quarn::gen
