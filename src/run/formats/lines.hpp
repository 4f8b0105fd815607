#pragma once

#include <string_view>
#include <vector>

namespace quarn::run {

// Splits result text into lines at line feeds; a carriage return before the
// line feed goes with it, and a final line feed starts no further line.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace quarn::run
