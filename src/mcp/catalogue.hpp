#pragma once

#include <nlohmann/json_fwd.hpp>

// What the server tells a coding agent about its tools and resources. The
// texts are read by the agent's model, so they stay exactly as they are.
namespace quarn::mcp {

using Json = nlohmann::json;

// {"tools": [...]}: the definition of every registered tool, in order; a new
// value on each call.
[[nodiscard]] Json tool_definitions();

// {"resources": [...]}: the catalogue entry of every registered resource, in
// order; a new value on each call.
[[nodiscard]] Json resource_definitions();

}  // namespace quarn::mcp
