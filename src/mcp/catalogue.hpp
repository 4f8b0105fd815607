#pragma once

#include <nlohmann/json.hpp>

// What the server tells a coding agent about its tools and resources. The
// texts are read by the agent's model, so they stay exactly as they are.
namespace quarn::mcp {

// {"tools": [...nine definitions...]}, a new value on each call.
[[nodiscard]] nlohmann::json tool_definitions();

// {"resources": [...five entries...]}, a new value on each call.
[[nodiscard]] nlohmann::json resource_definitions();

}  // namespace quarn::mcp
