#pragma once

#include "cli/args.hpp"

namespace quarn::cli {

// Calls the one handler the parsed command selects and returns its exit
// status; the handler's quarn::Error passes through unchanged.
[[nodiscard]] int dispatch(const Cli& cli);

}  // namespace quarn::cli
