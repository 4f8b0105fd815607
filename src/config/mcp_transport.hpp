#pragma once

#include <string_view>

namespace quarn::config {

// How the MCP server talks to its client; written "stdio" and "sse" on the
// command line and in the [mcp] table.
enum class McpTransport { Stdio, Sse };

[[nodiscard]] std::string_view to_text(McpTransport transport);

}  // namespace quarn::config
