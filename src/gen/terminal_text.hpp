#pragma once

#include <string>
#include <string_view>

#include "common/text.hpp"

namespace quarn::gen {

using common::terminal_safe;

// Writes `line` and a line feed to standard error in one piece, so lines of
// parallel agents never interleave.
void print_err_line(std::string_view line);

}  // namespace quarn::gen
