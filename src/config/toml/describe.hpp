#pragma once

#include <string>
#include <string_view>

#include <toml++/toml.h>

// How values and numbers appear inside reading messages.
namespace quarn::config::detail {

// "string \"x\"", "integer `5`", "floating point `1.0`", "boolean `true`",
// "sequence", "map". A date-time reads as a table without keys, so it is a map.
[[nodiscard]] std::string describe_value(const toml::node& node);

// The shortest text that reads back as `value`, in plain decimal notation and
// always with a decimal point: "50.0", "0.2", "1e300" as all its digits;
// "inf", "-inf" and "NaN" for the rest.
[[nodiscard]] std::string format_float(double value);

// The text in double quotes with backslash escapes for quotes, backslashes and
// control characters.
[[nodiscard]] std::string quote_debug(std::string_view text);

}  // namespace quarn::config::detail
