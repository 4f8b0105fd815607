#include <fmt/format.h>

#include "common/json.hpp"
#include "common/json_writer.hpp"

#include "llm/http.hpp"
#include "llm/provider.hpp"
#include "llm/strict_json.hpp"
#include "llm/wire.hpp"

namespace quarn::llm {

namespace {

using common::JsonLayout;
using common::JsonWriter;

constexpr JsonLayout kCompact = JsonLayout::Compact;

// "cache_control" sorts before every other key of the objects that carry it.
void cache_marker(JsonWriter& w) {
    w.key("cache_control").begin_object(kCompact).field("type", "ephemeral").end_object();
}

// The API refuses text blocks that are empty or only white space.
bool written(const ContentBlock& block) {
    const TextBlock* text = block.as_text();
    return text == nullptr || !is_blank_text(text->text);
}

void write_block(JsonWriter& w, const ContentBlock& block, bool marked) {
    if (const OpaqueBlock* opaque = block.as_opaque()) {
        // Sent back exactly as it came: the API checks thinking blocks' signatures.
        common::write_json(w, opaque->value);
        return;
    }
    w.begin_object(kCompact);
    if (marked) cache_marker(w);
    if (const TextBlock* text = block.as_text()) {
        w.field("text", std::string_view(text->text)).field("type", "text");
    } else if (const ToolUseBlock* use = block.as_tool_use()) {
        w.field("id", std::string_view(use->id)).key("input");
        common::write_json(w, use->input);
        w.field("name", std::string_view(use->name)).field("type", "tool_use");
    } else if (const ToolResultBlock* result = block.as_tool_result()) {
        w.field("content", std::string_view(result->content));
        if (result->is_error) w.field("is_error", true);
        w.field("tool_use_id", std::string_view(result->tool_use_id)).field("type", "tool_result");
    }
    w.end_object();
}

}  // namespace

std::string build_anthropic_request_body(const CompletionRequest& request) {
    std::string out;
    out.reserve(estimated_body_size(request));
    JsonWriter w(out);
    w.begin_object(kCompact).field("max_tokens", request.max_tokens);

    w.key("messages").begin_array(kCompact);
    for (std::size_t i = 0; i < request.messages.size(); ++i) {
        const ChatMessage& message = request.messages[i];
        const bool marked = request.cache_breakpoint == i;
        // The marker goes on the last block written that can carry one.
        std::size_t marker_at = message.content.size();
        if (marked) {
            for (std::size_t j = message.content.size(); j-- > 0;) {
                if (written(message.content[j]) && message.content[j].as_opaque() == nullptr) {
                    marker_at = j;
                    break;
                }
            }
        }
        w.begin_object(kCompact).key("content").begin_array(kCompact);
        for (std::size_t j = 0; j < message.content.size(); ++j) {
            if (written(message.content[j])) write_block(w, message.content[j], j == marker_at);
        }
        w.end_array().field("role", message.role == Role::User ? "user" : "assistant").end_object();
    }
    w.end_array();

    w.field("model", std::string_view(request.model));
    w.key("system").begin_array(kCompact).begin_object(kCompact);
    if (request.cache_system) cache_marker(w);
    w.field("text", std::string_view(request.system)).field("type", "text").end_object().end_array();

    if (request.temperature) w.field("temperature", static_cast<double>(*request.temperature));

    if (!request.tools.empty()) {
        w.key("tools").begin_array(kCompact);
        for (std::size_t i = 0; i < request.tools.size(); ++i) {
            const ToolDefinition& tool = request.tools[i];
            w.begin_object(kCompact);
            if (request.cache_tools && i + 1 == request.tools.size()) cache_marker(w);
            w.field("description", std::string_view(tool.description)).key("input_schema");
            common::write_json(w, tool.input_schema);
            w.field("name", std::string_view(tool.name)).end_object();
        }
        w.end_array();
    }
    w.end_object();
    return out;
}

namespace {

StopReason anthropic_stop(const std::optional<std::string>& reason, const std::vector<ContentBlock>& content) {
    if (!reason || *reason == "end_turn") return StopReason::EndTurn();
    if (*reason == "tool_use") return StopReason::ToolUse();
    if (*reason == "max_tokens") return StopReason::MaxTokens();
    if (*reason == "stop_sequence") return StopReason::StopSequence();
    if (*reason == "model_context_window_exceeded") return StopReason::ContextWindowExceeded();
    if (*reason == "refusal") {
        std::string said;
        for (const ContentBlock& block : content) {
            const TextBlock* text = block.as_text();
            if (text == nullptr || is_blank_text(text->text)) continue;
            if (!said.empty()) said += ' ';
            said += text->text;
        }
        return StopReason::Refused(*reason, without_controls(said));
    }
    return StopReason::Other(*reason);
}

}  // namespace

CompletionResult decode_anthropic_response(std::string_view body) {
    auto parsed = parse_strict(body);
    if (!parsed) return decode_error(parsed.error().message);
    StrictJson& doc = *parsed;
    try {
        FieldReader root(doc, doc.root, "");
        // An error reported in a 200 answer, recognised by its shape.
        if (Json* error = root.find("error");
            error != nullptr && !error->is_null() && root.find("content") == nullptr) {
            return reported_error(*error);
        }
        Json& content = root.required("content");
        if (!content.is_array()) throw DecodeError{"content: expected an array, got " + json_kind(content)};
        std::optional<std::string> stop = root.take_optional_string("stop_reason");
        FieldReader usage(doc, root.required("usage"), "usage");

        CompletionResponse response;
        std::size_t index = 0;
        for (Json& item : content) {
            FieldReader block(doc, item, element_path("content", index++));
            std::string type = block.take_string("type");
            if (type == "text") {
                response.content.push_back(ContentBlock::Text(block.take_string("text")));
            } else if (type == "tool_use") {
                std::string id = block.take_string("id");
                std::string name = block.take_string("name");
                response.content.push_back(
                    ContentBlock::ToolUse(std::move(id), std::move(name), std::move(block.required("input"))));
            } else if (type == "thinking" || type == "redacted_thinking") {
                // Kept whole, signature included, to go back in its place.
                item["type"] = std::move(type);
                response.content.push_back(ContentBlock{OpaqueBlock{std::move(item)}});
            }
        }
        response.stop_reason = anthropic_stop(stop, response.content);
        response.usage.input_tokens = usage.required_count("input_tokens");
        response.usage.output_tokens = usage.required_count("output_tokens");
        response.usage.cache_creation_input_tokens = usage.count("cache_creation_input_tokens");
        response.usage.cache_read_input_tokens = usage.count("cache_read_input_tokens");
        return response;
    } catch (const DecodeError& e) {
        return decode_error(e.message);
    }
}

namespace {

constexpr std::string_view kMessagesPath = "/v1/messages";

}  // namespace

std::string AnthropicProvider::endpoint(std::string_view base_url) { return join_endpoint(base_url, kMessagesPath); }

common::Expected<std::shared_ptr<AnthropicProvider>, LlmError> AnthropicProvider::create(std::string api_key,
                                                                                         std::string base_url) {
    if (auto checked = check_endpoint(base_url, endpoint(base_url), CarriesKey::Yes); !checked) {
        return std::move(checked).error();
    }
    return std::shared_ptr<AnthropicProvider>(new AnthropicProvider(std::move(api_key), std::move(base_url)));
}

CompletionResult AnthropicProvider::complete(const CompletionRequest& request) const {
    HttpPost post;
    post.url = endpoint(base_url_);
    if (auto checked = check_endpoint(base_url_, post.url, CarriesKey::Yes); !checked) {
        return std::move(checked).error();
    }
    post.headers = {
        {"x-api-key", api_key_, true},
        {"anthropic-version", "2023-06-01", false},
        {"content-type", "application/json", false},
    };
    post.body = build_anthropic_request_body(request);
    auto body = send_for_body(post);
    if (!body) return without_secrets(std::move(body).error(), post);
    return without_secrets(decode_anthropic_response(body.value()), post);
}

}  // namespace quarn::llm
