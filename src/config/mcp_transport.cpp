/*
 * Gives each McpTransport its textual spelling; any other value reads as "stdio".
 */
#include "config/mcp_transport.hpp"

namespace quarn::config {

std::string_view to_text(McpTransport transport) {
    switch (transport) {
        case McpTransport::Stdio: return "stdio";
        case McpTransport::Sse: return "sse";
    }
    return "stdio";
}

}  // namespace quarn::config
