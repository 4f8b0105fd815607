#include <fmt/format.h>

#include "llm/http.hpp"
#include "llm/provider.hpp"
#include "llm/strict_json.hpp"
#include "llm/wire.hpp"

namespace quarn::llm {

namespace {

const Json& cache_marker() {
    static const Json marker = Json::object({{"type", "ephemeral"}});
    return marker;
}

Json block_json(const ContentBlock& block) {
    Json out = Json::object();
    if (const TextBlock* text = block.as_text()) {
        out["text"] = text->text;
        out["type"] = "text";
    } else if (const ToolUseBlock* use = block.as_tool_use()) {
        out["id"] = use->id;
        out["input"] = use->input;
        out["name"] = use->name;
        out["type"] = "tool_use";
    } else if (const ToolResultBlock* result = block.as_tool_result()) {
        out["content"] = result->content;
        if (result->is_error) out["is_error"] = true;
        out["tool_use_id"] = result->tool_use_id;
        out["type"] = "tool_result";
    }
    return out;
}

}  // namespace

std::string build_anthropic_request_body(const CompletionRequest& request) {
    Json body = Json::object();
    body["max_tokens"] = request.max_tokens;

    Json messages = Json::array();
    for (std::size_t i = 0; i < request.messages.size(); ++i) {
        const ChatMessage& message = request.messages[i];
        Json content = Json::array();
        for (const ContentBlock& block : message.content) content.push_back(block_json(block));
        if (request.cache_breakpoint == i && !content.empty()) content.back()["cache_control"] = cache_marker();
        Json entry = Json::object();
        entry["content"] = std::move(content);
        entry["role"] = message.role == Role::User ? "user" : "assistant";
        messages.push_back(std::move(entry));
    }
    body["messages"] = std::move(messages);
    body["model"] = request.model;

    Json system = Json::object();
    system["text"] = request.system;
    system["type"] = "text";
    if (request.cache_system) system["cache_control"] = cache_marker();
    body["system"] = Json::array({std::move(system)});

    if (request.temperature) body["temperature"] = temperature_json(*request.temperature);

    if (!request.tools.empty()) {
        Json tools = Json::array();
        for (const ToolDefinition& tool : request.tools) {
            Json entry = Json::object();
            entry["description"] = tool.description;
            entry["input_schema"] = tool.input_schema;
            entry["name"] = tool.name;
            tools.push_back(std::move(entry));
        }
        if (request.cache_tools) tools.back()["cache_control"] = cache_marker();
        body["tools"] = std::move(tools);
    }
    return dump_compact(body);
}

namespace {

StopReason anthropic_stop(const std::optional<std::string>& reason) {
    if (!reason || *reason == "end_turn") return StopReason::EndTurn();
    if (*reason == "tool_use") return StopReason::ToolUse();
    if (*reason == "max_tokens") return StopReason::MaxTokens();
    if (*reason == "stop_sequence") return StopReason::StopSequence();
    return StopReason::Other(*reason);
}

std::uint32_t optional_count(const FieldReader& usage, const std::string& key) {
    const Json* value = usage.find(key);
    return value == nullptr ? 0 : as_u32(*value, key);
}

LlmError decode_error(std::string detail) {
    return LlmError::Http(HttpError{HttpError::Kind::Decode, "error decoding response body", {std::move(detail)}});
}

}  // namespace

CompletionResult decode_anthropic_response(std::string_view body) {
    StrictJson doc;
    std::string parse_error;
    if (!parse_strict(body, doc, parse_error)) return decode_error(parse_error);
    try {
        FieldReader root(doc, doc.root, "the response");
        Json& content = root.required("content");
        if (!content.is_array()) throw DecodeError{"invalid type for `content`: expected an array"};
        std::optional<std::string> stop = root.take_optional_string("stop_reason");
        FieldReader usage(doc, root.required("usage"), "`usage`");

        CompletionResponse response;
        for (Json& item : content) {
            FieldReader block(doc, item, "a content block");
            std::string type = block.take_string("type");
            if (type == "text") {
                response.content.push_back(ContentBlock::Text(block.take_string("text")));
            } else if (type == "tool_use") {
                std::string id = block.take_string("id");
                std::string name = block.take_string("name");
                response.content.push_back(
                    ContentBlock::ToolUse(std::move(id), std::move(name), std::move(block.required("input"))));
            }
        }
        response.stop_reason = anthropic_stop(stop);
        response.usage.input_tokens = usage.required_u32("input_tokens");
        response.usage.output_tokens = usage.required_u32("output_tokens");
        response.usage.cache_creation_input_tokens = optional_count(usage, "cache_creation_input_tokens");
        response.usage.cache_read_input_tokens = optional_count(usage, "cache_read_input_tokens");
        return response;
    } catch (const DecodeError& e) {
        return decode_error(e.message);
    }
}

Result<std::shared_ptr<AnthropicProvider>, LlmError> AnthropicProvider::create(std::string api_key,
                                                                              std::string base_url) {
    if (auto refused = check_key_transport(base_url)) return *refused;
    return std::shared_ptr<AnthropicProvider>(new AnthropicProvider(std::move(api_key), std::move(base_url)));
}

CompletionResult AnthropicProvider::complete(CompletionRequest request) const {
    if (auto refused = check_key_transport(base_url_)) return *refused;
    HttpPost post;
    post.url = join_endpoint(base_url_, "/v1/messages");
    post.headers = {
        {"x-api-key", api_key_, true},
        {"anthropic-version", "2023-06-01", false},
        {"content-type", "application/json", false},
    };
    post.body = build_anthropic_request_body(request);
    auto body = send_for_body(post);
    if (!body) return std::move(body).error();
    return decode_anthropic_response(body.value());
}

}  // namespace quarn::llm
