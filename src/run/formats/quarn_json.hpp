#pragma once

#include <string_view>

#include "run/result.hpp"

namespace quarn::run {

// Reads a whole `RunResult` written as quarn-json, strictly: one JSON value,
// known keys at most once, integers never given as floats; each record also
// as an array of its field values. Throws quarn::Error "failed to parse
// quarn-json output: {} at line {} column {}" with nothing partial.
[[nodiscard]] RunResult parse_quarn_json(std::string_view text);

}  // namespace quarn::run
