#include <fmt/format.h>

#include "config/generator_config.hpp"
#include "llm/http.hpp"
#include "llm/provider.hpp"
#include "llm/strict_json.hpp"
#include "llm/wire.hpp"

namespace quarn::llm {

namespace {

std::string join_lines(const std::vector<std::string>& pieces) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += '\n';
        out += pieces[i];
    }
    return out;
}

Json role_entry(const char* role, Json content) {
    Json entry = Json::object();
    entry["content"] = std::move(content);
    entry["role"] = role;
    return entry;
}

void append_assistant(Json& messages, const ChatMessage& message) {
    std::vector<std::string> pieces;
    Json calls = Json::array();
    for (const ContentBlock& block : message.content) {
        if (const TextBlock* text = block.as_text()) {
            pieces.push_back(text->text);
        } else if (const ToolUseBlock* use = block.as_tool_use()) {
            Json function = Json::object();
            function["arguments"] = dump_compact(use->input);
            function["name"] = use->name;
            Json call = Json::object();
            call["function"] = std::move(function);
            call["id"] = use->id;
            call["type"] = "function";
            calls.push_back(std::move(call));
        } else {
            pieces.emplace_back();
        }
    }
    std::string joined = join_lines(pieces);
    Json entry = role_entry("assistant", joined.empty() ? Json(nullptr) : Json(std::move(joined)));
    if (!calls.empty()) entry["tool_calls"] = std::move(calls);
    messages.push_back(std::move(entry));
}

void append_user(Json& messages, const ChatMessage& message) {
    std::vector<std::string> pending;
    bool produced = false;
    auto flush = [&] {
        if (pending.empty()) return;
        messages.push_back(role_entry("user", join_lines(pending)));
        pending.clear();
        produced = true;
    };
    for (const ContentBlock& block : message.content) {
        if (const TextBlock* text = block.as_text()) {
            pending.push_back(text->text);
            continue;
        }
        flush();
        if (const ToolResultBlock* result = block.as_tool_result()) {
            Json entry = role_entry("tool", result->content);
            entry["tool_call_id"] = result->tool_use_id;
            messages.push_back(std::move(entry));
        } else if (const ToolUseBlock* use = block.as_tool_use()) {
            messages.push_back(role_entry(
                "user", fmt::format("[unexpected tool_use in user message: id={} name={} input={}]", use->id,
                                    use->name, dump_compact(use->input))));
        }
        produced = true;
    }
    flush();
    if (!produced) messages.push_back(role_entry("user", ""));
}

}  // namespace

std::string build_openai_request_body(const CompletionRequest& request) {
    Json body = Json::object();
    body["max_tokens"] = request.max_tokens;
    Json messages = Json::array();
    messages.push_back(role_entry("system", request.system));
    for (const ChatMessage& message : request.messages) {
        if (message.role == Role::Assistant) {
            append_assistant(messages, message);
        } else {
            append_user(messages, message);
        }
    }
    body["messages"] = std::move(messages);
    body["model"] = request.model;
    if (request.temperature) body["temperature"] = temperature_json(*request.temperature);
    if (!request.tools.empty()) {
        Json tools = Json::array();
        for (const ToolDefinition& tool : request.tools) {
            Json function = Json::object();
            function["description"] = tool.description;
            function["name"] = tool.name;
            function["parameters"] = tool.input_schema;
            Json entry = Json::object();
            entry["function"] = std::move(function);
            entry["type"] = "function";
            tools.push_back(std::move(entry));
        }
        body["tools"] = std::move(tools);
    }
    return dump_compact(body);
}

namespace {

StopReason openai_stop(const std::optional<std::string>& reason) {
    if (!reason || *reason == "stop") return StopReason::EndTurn();
    if (*reason == "tool_calls") return StopReason::ToolUse();
    if (*reason == "length") return StopReason::MaxTokens();
    return StopReason::Other(*reason);
}

LlmError decode_error(std::string detail) {
    return LlmError::Http(HttpError{HttpError::Kind::Decode, "error decoding response body", {std::move(detail)}});
}

// Arguments that are not JSON reach the tool as {"_raw_arguments": text}.
Json read_arguments(const std::string& text) {
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return Json::object({{"_raw_arguments", text}});
    return parsed;
}

}  // namespace

CompletionResult decode_openai_response(std::string_view body) {
    StrictJson doc;
    std::string parse_error;
    if (!parse_strict(body, doc, parse_error)) return decode_error(parse_error);
    try {
        FieldReader root(doc, doc.root, "the response");
        Json& choices = root.required("choices");
        if (!choices.is_array()) throw DecodeError{"invalid type for `choices`: expected an array"};

        // Every choice must decode, though only the first is used.
        struct Choice {
            std::optional<std::string> content;
            std::optional<std::string> finish_reason;
            std::vector<ToolUseBlock> calls;
        };
        std::vector<Choice> decoded;
        for (Json& item : choices) {
            FieldReader choice(doc, item, "a choice");
            FieldReader message(doc, choice.required("message"), "`message`");
            Choice c;
            c.finish_reason = choice.take_optional_string("finish_reason");
            c.content = message.take_optional_string("content");
            Json* calls = message.find("tool_calls");
            if (calls != nullptr && !calls->is_null()) {
                if (!calls->is_array()) throw DecodeError{"invalid type for `tool_calls`: expected an array"};
                for (Json& call_json : *calls) {
                    FieldReader call(doc, call_json, "a tool call");
                    std::string id = call.take_string("id");
                    FieldReader function(doc, call.required("function"), "`function`");
                    std::string name = function.take_string("name");
                    std::string arguments = function.take_string("arguments");
                    c.calls.push_back(ToolUseBlock{std::move(id), std::move(name), read_arguments(arguments)});
                }
            }
            decoded.push_back(std::move(c));
        }
        TokenUsage usage;
        Json* usage_json = root.find("usage");
        if (usage_json != nullptr && !usage_json->is_null()) {
            FieldReader reader(doc, *usage_json, "`usage`");
            usage.input_tokens = reader.required_u32("prompt_tokens");
            usage.output_tokens = reader.required_u32("completion_tokens");
        }
        if (decoded.empty()) return LlmError::InvalidResponse("response had no choices");

        Choice& first = decoded.front();
        CompletionResponse response;
        if (first.content && !first.content->empty()) {
            response.content.push_back(ContentBlock::Text(std::move(*first.content)));
        }
        for (ToolUseBlock& call : first.calls) response.content.push_back(ContentBlock{std::move(call)});
        response.stop_reason = openai_stop(first.finish_reason);
        response.usage = usage;
        return response;
    } catch (const DecodeError& e) {
        return decode_error(e.message);
    }
}

Result<std::shared_ptr<OpenAiCompatProvider>, LlmError> OpenAiCompatProvider::create(
    std::string_view name, std::optional<std::string> api_key, std::string base_url, HeaderList extra_headers) {
    if (api_key) {
        if (auto refused = check_key_transport(base_url)) return *refused;
    }
    return std::shared_ptr<OpenAiCompatProvider>(
        new OpenAiCompatProvider(name, std::move(api_key), std::move(base_url), std::move(extra_headers)));
}

Result<std::shared_ptr<OpenAiCompatProvider>, LlmError> OpenAiCompatProvider::openai(std::string api_key) {
    return create("openai", std::move(api_key), std::string(config::kOpenAiDefaultBaseUrl), {});
}

Result<std::shared_ptr<OpenAiCompatProvider>, LlmError> OpenAiCompatProvider::openrouter(
    std::string api_key, std::optional<std::string> app_url, std::optional<std::string> app_title) {
    HeaderList headers;
    if (app_url) headers.emplace_back("HTTP-Referer", std::move(*app_url));
    if (app_title) headers.emplace_back("X-Title", std::move(*app_title));
    return create("openrouter", std::move(api_key), std::string(config::kOpenRouterBaseUrl), std::move(headers));
}

Result<std::shared_ptr<OpenAiCompatProvider>, LlmError> OpenAiCompatProvider::ollama(
    std::optional<std::string> base_url) {
    return create("ollama", std::nullopt, base_url ? std::move(*base_url) : std::string(config::kOllamaDefaultBaseUrl),
                  {});
}

CompletionResult OpenAiCompatProvider::complete(CompletionRequest request) const {
    if (api_key_) {
        if (auto refused = check_key_transport(base_url_)) return *refused;
    }
    HttpPost post;
    post.url = join_endpoint(base_url_, "/chat/completions");
    post.headers.push_back({"content-type", "application/json", false});
    if (api_key_) post.headers.push_back({"Authorization", "Bearer " + *api_key_, true});
    for (const auto& [name, value] : extra_headers_) post.headers.push_back({name, value, false});
    post.body = build_openai_request_body(request);
    auto body = send_for_body(post);
    if (!body) return std::move(body).error();
    return decode_openai_response(body.value());
}

}  // namespace quarn::llm
