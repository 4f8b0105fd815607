#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mcp/state.hpp"

// JSON-RPC 2.0 as the MCP server speaks it: one message in, at most one reply
// out. Every failure becomes an error reply; nothing here touches a stream.
namespace quarn::mcp {

using Json = nlohmann::json;

// Deeper nesting than this fails to parse.
inline constexpr int kMaxNesting = 127;

// More values than this in one message (each scalar, key, array and object
// counts one) fail to parse: it would cost many times its text as a tree.
inline constexpr std::size_t kMaxMessageValues = 100'000;

// Whether arrays and objects nest more than kMaxNesting deep, counted outside
// strings (whether the text is JSON at all is not checked).
[[nodiscard]] bool nests_too_deep(std::string_view text);

// Parses exactly one JSON text (white space around it allowed). None when the
// text is not JSON, has anything after the value, nests arrays and objects
// more than kMaxNesting deep, or starts with a byte order mark.
[[nodiscard]] std::optional<Json> parse_json_text(std::string_view text);

// Handles one trimmed, non-empty line. A line that is not one JSON text, or
// nests more than kMaxNesting deep, or holds more than kMaxMessageValues, is a
// parse error; one that is not an object (a batch too) is an invalid request,
// as is an id that is not a string or an integer, or params that are neither
// an object nor an array. None when no reply may be sent: for a message
// without an id (a notification) and for every method under "notifications/".
[[nodiscard]] std::optional<Json> handle_message(std::string_view line, const ToolContext& tools,
                                                 const ResourceContext& resources);

[[nodiscard]] Json error_response(const Json& id, std::int64_t code, const std::string& message);
// The reply to a line that is not one JSON message (id null).
[[nodiscard]] Json parse_error_response();
// -32603 "Internal error: {what}: {reason}", the reason taken from `error`
// ("out of memory" for an allocation failure).
[[nodiscard]] Json internal_error_response(const Json& id, std::string_view what, const std::exception& error);
// Runs `handler` and answers with its value as pretty JSON text: the one
// element of `content_member` ("content" or "contents"), `extra`'s members
// beside "text". A handler that throws gets -32000 with its error chain; a
// value that cannot be rendered, or memory running out, gets -32603.
[[nodiscard]] Json content_reply(const Json& id, const char* content_member, Json extra,
                                 const std::function<Json()>& handler);

}  // namespace quarn::mcp
