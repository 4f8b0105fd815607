#pragma once

#include <cstdint>
#include <optional>

#include "config/mcp_transport.hpp"
#include "mcp/state.hpp"

// The serve loop: one JSON-RPC message per input line, at most one reply line
// per message, each written whole and flushed before the next line is read.
// A line longer than kMaxLineBytes (mcp/line_reader.hpp) is not kept: it is
// answered as a parse error and the next line read.
namespace quarn::mcp {

inline constexpr std::uint16_t kDefaultPort = 19877;

// Serves on standard input and output until the input ends. While it runs,
// file descriptor 0 is /dev/null and 1 is standard error, so neither a child
// process nor a stray write can touch the protocol stream. Throws quarn::Error
// on a read or write failure, a line that is not UTF-8, the sse transport, or
// a bisect stopped by a signal.
void run_server(const McpServer& server, config::McpTransport transport, std::optional<std::uint16_t> port);

// The loop over explicit descriptors.
void serve(const McpServer& server, int in_fd, int out_fd);

}  // namespace quarn::mcp
