#pragma once

#include <string_view>

namespace quarn::common {

// Whether `which` would find `program`: a name with a "/" must itself be an
// executable regular file; any other name is looked for in each directory of
// PATH (an empty entry is the current directory). No PATH finds nothing.
// Answered in-process, without starting `which`.
[[nodiscard]] bool program_on_path(std::string_view program);

}  // namespace quarn::common
