#pragma once

#include "common/json.hpp"

// What the server tells a coding agent about its tools and resources. The
// texts are read by the agent's model, so they stay exactly as they are.
namespace quarn::mcp {

// {"tools": [...]}: the definition of every registered tool, in order; a new
// value on each call.
[[nodiscard]] common::Json tool_definitions();

// {"resources": [...five entries...]}, a new value on each call.
[[nodiscard]] common::Json resource_definitions();

}  // namespace quarn::mcp
