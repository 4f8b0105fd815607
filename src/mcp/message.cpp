#include "mcp/message.hpp"

#include <functional>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/json.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/resources.hpp"
#include "mcp/tools.hpp"

namespace quarn::mcp {

namespace {

constexpr std::int64_t kParseError = -32700;
constexpr std::int64_t kInvalidRequest = -32600;
constexpr std::int64_t kMethodNotFound = -32601;
constexpr std::int64_t kInvalidParams = -32602;
constexpr std::int64_t kInternalError = -32603;
constexpr std::int64_t kHandlerError = -32000;

}  // namespace

// The parser itself has no such limit, and the writer recurses.
bool nests_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

namespace {

Json success_response(const Json& id, Json result) {
    return Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

}  // namespace

std::optional<Json> parse_json_text(std::string_view text) {
    // The reader would skip a byte order mark; on the wire it is not JSON.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    if (nests_too_deep(text)) return std::nullopt;
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

namespace {

// Two-space pretty JSON without a final line feed. Throws when it cannot be
// rendered (out of memory, a value that has no JSON text).
std::string pretty_text(const Json& value) { return common::dump_json(value, common::JsonLayout::Pretty); }

}  // namespace

Json error_response(const Json& id, std::int64_t code, const std::string& message) {
    return Json{{"error", Json{{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

Json parse_error_response() { return error_response(nullptr, kParseError, "Parse error"); }

Json internal_error_response(const Json& id, std::string_view what, const std::exception& error) {
    const bool memory = dynamic_cast<const std::bad_alloc*>(&error) != nullptr ||
                        dynamic_cast<const std::length_error*>(&error) != nullptr;
    return error_response(id, kInternalError,
                          fmt::format("Internal error: {}: {}", what, memory ? "out of memory" : error.what()));
}

// The text is the whole answer, so a value that cannot be rendered is an
// internal error, never an empty success.
Json content_reply(const Json& id, const char* content_member, Json extra, const std::function<Json()>& handler) {
    Json value;
    try {
        value = handler();
    } catch (const std::bad_alloc& e) {
        return internal_error_response(id, "the result could not be built", e);
    } catch (const std::exception& e) {
        return error_response(id, kHandlerError, joined_error_chain(e));
    }
    try {
        extra["text"] = pretty_text(value);
        return success_response(id, Json{{content_member, Json::array({std::move(extra)})}});
    } catch (const std::exception& e) {
        return internal_error_response(id, "the reply could not be built", e);
    }
}

namespace {

Json handle_initialize(const Json& id) {
    return success_response(id, Json{{"capabilities", Json{{"resources", Json::object()}, {"tools", Json::object()}}},
                                     {"protocolVersion", "2024-11-05"},
                                     {"serverInfo", Json{{"name", "quarn"}, {"version", "0.1.0"}}}});
}

Json handle_tools_list(const Json& id) { return success_response(id, tool_definitions()); }

Json handle_resources_list(const Json& id) { return success_response(id, resource_definitions()); }

Json handle_tools_call(const Json& id, const Json& params, const ToolContext& context) {
    const Json* name = common::json_member(params, "name", common::JsonType::String);
    if (name == nullptr) return error_response(id, kInvalidParams, "Invalid params: missing tool name");
    const std::string& tool_name = name->get_ref<const std::string&>();
    const Tool* tool = find_tool(tool_name);
    if (tool == nullptr) return error_response(id, kInvalidParams, "Unknown tool: " + tool_name);
    const Json* given = common::json_member(params, "arguments");
    const Json arguments = given != nullptr ? *given : Json::object();
    return content_reply(id, "content", Json{{"type", "text"}}, [&] { return tool->handler(context, arguments); });
}

Json handle_resources_read(const Json& id, const Json& params, const ResourceContext& context) {
    const Json* uri_value = common::json_member(params, "uri", common::JsonType::String);
    if (uri_value == nullptr) return error_response(id, kInvalidParams, "Invalid params: missing resource URI");
    const std::string& uri = uri_value->get_ref<const std::string&>();
    std::string_view rest;
    const Resource* resource = find_resource(uri, rest);
    if (resource == nullptr) return error_response(id, kInvalidParams, "Unknown resource URI: " + uri);
    return content_reply(id, "contents", Json{{"mimeType", "application/json"}, {"uri", uri}},
                         [&] { return resource->reader(context, rest); });
}

// What a line holds, found by reading it once without building anything.
enum class LineKind { NotJson, NotAnObject, Object };

// The event reader's handler for that look. A message becomes a tree of
// values that costs many times its text when the values are small (an
// object of empty arrays costs some sixty times its size), so a message of
// more than kMaxMessageValues is refused before any of it is built; a line
// that is not an object (a batch, which is not taken) is answered without
// being built at all, however long.
class LineScan {
public:
    using Json = common::Json;

    [[nodiscard]] LineKind kind() const { return kind_; }

    bool null() { return value(); }
    bool boolean(bool /*unused*/) { return value(); }
    bool number_integer(Json::number_integer_t /*unused*/) { return value(); }
    bool number_unsigned(Json::number_unsigned_t /*unused*/) { return value(); }
    bool number_float(Json::number_float_t /*unused*/, const Json::string_t& /*unused*/) { return value(); }
    bool string(Json::string_t& /*unused*/) { return value(); }
    bool binary(Json::binary_t& /*unused*/) { return value(); }
    bool key(Json::string_t& /*unused*/) { return count(); }
    bool start_object(std::size_t /*unused*/) { return open(true); }
    bool start_array(std::size_t /*unused*/) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    template <class Exception>
    bool parse_error(std::size_t /*unused*/, const std::string& /*unused*/, const Exception& /*unused*/) {
        kind_ = LineKind::NotJson;
        return false;
    }

private:
    bool value() {
        if (depth_ == 0) kind_ = LineKind::NotAnObject;
        return count();
    }
    bool open(bool object) {
        if (depth_ == 0) kind_ = object ? LineKind::Object : LineKind::NotAnObject;
        if (++depth_ > kMaxNesting) return refuse();
        return count();
    }
    bool close() {
        --depth_;
        return true;
    }
    bool count() {
        if (kind_ == LineKind::Object && ++values_ > kMaxMessageValues) return refuse();
        return true;
    }
    bool refuse() {
        kind_ = LineKind::NotJson;
        return false;
    }

    LineKind kind_ = LineKind::NotJson;
    int depth_ = 0;
    std::size_t values_ = 0;
};

LineKind scan_line(std::string_view line) {
    // The reader would skip a byte order mark; on the wire it is not JSON.
    if (line.starts_with("\xEF\xBB\xBF")) return LineKind::NotJson;
    LineScan scan;
    if (!Json::sax_parse(line.begin(), line.end(), &scan)) return LineKind::NotJson;
    return scan.kind();
}

// What JSON-RPC allows as a request's id: a string or an integer (null only
// in a reply that could not find the id).
bool is_request_id(const Json& id) { return id.is_string() || id.is_number_integer(); }

}  // namespace

std::optional<Json> handle_message(std::string_view line, const ToolContext& tools, const ResourceContext& resources) {
    switch (scan_line(line)) {
        case LineKind::NotJson: return parse_error_response();
        case LineKind::NotAnObject: return error_response(nullptr, kInvalidRequest, "Invalid Request: missing method");
        case LineKind::Object: break;
    }
    const Json message = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    if (!message.is_object()) return parse_error_response();
    const Json* id_member = common::json_member(message, "id");
    if (id_member != nullptr && !is_request_id(*id_member)) {
        return error_response(nullptr, kInvalidRequest, "Invalid Request: id must be a string or an integer");
    }
    const Json id = id_member != nullptr ? *id_member : Json(nullptr);
    const Json* method_member = common::json_member(message, "method", common::JsonType::String);
    if (method_member == nullptr) return error_response(id, kInvalidRequest, "Invalid Request: missing method");
    const std::string& method = method_member->get_ref<const std::string&>();
    const Json* params_member = common::json_member(message, "params");
    if (params_member != nullptr && !params_member->is_object() && !params_member->is_array()) {
        return error_response(id, kInvalidRequest, "Invalid Request: params must be an object or an array");
    }
    const Json params = params_member != nullptr ? *params_member : Json::object();

    // A message without an id is a notification: never answered, and
    // nothing is run for it, as its result could reach no one. Clients send
    // notifications/cancelled on every time-out, some with an id.
    if (id_member == nullptr || method.starts_with("notifications/")) return std::nullopt;
    if (method == "initialize") return handle_initialize(id);
    if (method == "ping") return success_response(id, Json::object());
    if (method == "tools/list") return handle_tools_list(id);
    if (method == "tools/call") return handle_tools_call(id, params, tools);
    if (method == "resources/list") return handle_resources_list(id);
    if (method == "resources/read") return handle_resources_read(id, params, resources);
    return error_response(id, kMethodNotFound, "Method not found: " + method);
}

}  // namespace quarn::mcp
