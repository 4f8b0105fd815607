#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn::common {

// Splits a command line into words the way a POSIX shell would quote them,
// without expanding anything. Throws quarn::Error on an unterminated quote or
// a trailing backslash.
[[nodiscard]] std::vector<std::string> split_shell_words(std::string_view line);

}  // namespace quarn::common
