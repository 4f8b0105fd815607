#pragma once

#include <string>
#include <string_view>

namespace quarn::config {

// `text` escaped for the inside of a TOML basic string: `"`, `\` and control
// characters escaped, everything else kept as it is.
[[nodiscard]] std::string escape_toml_basic(std::string_view text);

}  // namespace quarn::config
