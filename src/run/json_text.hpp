#pragma once

#include <string>
#include <string_view>

namespace quarn::run {

// The shortest decimal text that reads back as `value`, always with a fraction
// or an exponent: "0.0", "1500.0", "66.66666666666666", "1e16", "1.5e-7".
// Plain notation from 1e-5 up to below 1e16, exponent notation elsewhere.
[[nodiscard]] std::string format_json_double(double value);

// Appends `text` as a JSON string literal: quote and backslash escaped, the
// short escapes \b \t \n \f \r, other control characters as \u00xx, all else
// as UTF-8 (invalid bytes become U+FFFD).
void append_json_string(std::string& out, std::string_view text);

}  // namespace quarn::run
