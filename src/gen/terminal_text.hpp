#pragma once

#include <string_view>

namespace quarn::gen {

// Writes `line` and a line feed to standard error in one piece, so lines of
// parallel agents never interleave.
void print_err_line(std::string_view line);

}  // namespace quarn::gen
