#pragma once

namespace quarn::config {

// How the MCP server talks to its client; written "stdio" and "sse" on the
// command line and in the [mcp] table.
enum class McpTransport { Stdio, Sse };

}  // namespace quarn::config
