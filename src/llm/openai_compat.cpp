/*
 * Turns a CompletionRequest into an OpenAI-style chat-completions JSON body, decodes such an
 * answer back into a CompletionResponse, and wraps both in a provider that posts to the base URL
 * joined with /chat/completions. The body writer emits the system prompt, then each message
 * through write_assistant or write_user, with keys in alphabetical order throughout. The decoder
 * parses with parse_strict so repeated keys fail, reads fields through FieldReader whose
 * DecodeError is caught once at the end, and looks only at the first choice. complete checks the
 * endpoint, sends, and passes whatever comes back through without_secrets.
 */
#include <fmt/format.h>

#include "common/json.hpp"
#include "common/json_writer.hpp"

#include "config/generator_config.hpp"
#include "llm/http.hpp"
#include "llm/provider.hpp"
#include "llm/strict_json.hpp"
#include "llm/wire.hpp"

namespace quarn::llm {

namespace {

using common::JsonLayout;
using common::JsonWriter;

constexpr JsonLayout kCompact = JsonLayout::Compact;

// An empty piece still gets its separator: {"a", "", "b"} gives "a\n\nb"; no pieces give an empty
// string.
std::string join_lines(const std::vector<std::string_view>& pieces) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += '\n';
        out += pieces[i];
    }
    return out;
}

// "content" is written before "role" to keep the alphabetical key order.
void role_entry(JsonWriter& w, std::string_view role, std::string_view content) {
    w.begin_object(kCompact).field("content", content).field("role", role).end_object();
}

// Text blocks are joined by newlines into one content string; a tool result adds an empty piece,
// so it shows as a blank line; each tool use becomes an entry of tool_calls in block order.
void write_assistant(JsonWriter& w, const ChatMessage& message) {
    std::vector<std::string_view> pieces;
    bool has_calls = false;
    for (const ContentBlock& block : message.content) {
        if (const TextBlock* text = block.as_text()) {
            pieces.emplace_back(text->text);
        } else if (block.as_tool_use() != nullptr) {
            has_calls = true;
        } else if (block.as_tool_result() != nullptr) {
            pieces.emplace_back();
        }  // another provider's opaque blocks mean nothing here
    }
    const std::string joined = join_lines(pieces);
    w.begin_object(kCompact).key("content");
    // A turn with no text, such as one made only of tool calls, sends content as null rather than
    // "".
    if (joined.empty()) {
        w.value(nullptr);
    } else {
        w.value(std::string_view(joined));
    }
    w.field("role", "assistant");
    if (has_calls) {
        w.key("tool_calls").begin_array(kCompact);
        for (const ContentBlock& block : message.content) {
            const ToolUseBlock* use = block.as_tool_use();
            if (use == nullptr) continue;
            w.begin_object(kCompact).key("function").begin_object(kCompact);
            // The tool input is sent as JSON text inside a string, not as a nested object.
            w.field("arguments", std::string_view(common::dump_json(use->input)));
            w.field("name", std::string_view(use->name)).end_object();
            w.field("id", std::string_view(use->id)).field("type", "function").end_object();
        }
        w.end_array();
    }
    w.end_object();
}

// Runs of text blocks merge into one user entry, and each tool result becomes its own "tool"
// entry; flushing before each non-text block keeps the order. [text a, text b, result r, text c]
// gives user "a\nb", tool r, user "c". Opaque blocks are skipped without a flush, so text on both
// sides of one merges.
void write_user(JsonWriter& w, const ChatMessage& message) {
    std::vector<std::string_view> pending;
    bool produced = false;
    auto flush = [&] {
        if (pending.empty()) return;
        role_entry(w, "user", join_lines(pending));
        pending.clear();
        produced = true;
    };
    for (const ContentBlock& block : message.content) {
        if (const TextBlock* text = block.as_text()) {
            pending.emplace_back(text->text);
            continue;
        }
        if (block.as_opaque() != nullptr) continue;
        flush();
        if (const ToolResultBlock* result = block.as_tool_result()) {
            w.begin_object(kCompact).field("content", std::string_view(result->content)).field("role", "tool");
            w.field("tool_call_id", std::string_view(result->tool_use_id)).end_object();
        } else if (const ToolUseBlock* use = block.as_tool_use()) {
            // A tool use in a user turn is kept as descriptive user text rather than dropped.
            role_entry(w, "user",
                       fmt::format("[unexpected tool_use in user message: id={} name={} input={}]", use->id, use->name,
                                   common::dump_json(use->input)));
        }
        produced = true;
    }
    flush();
    // A message that produced no entry, being empty or only opaque blocks, still yields one empty
    // user entry, so no turn disappears.
    if (!produced) role_entry(w, "user", "");
}

}  // namespace

std::string build_openai_request_body(const CompletionRequest& request, TokenLimitField limit) {
    std::string out;
    // The estimate only presizes the buffer; the writer grows it as needed.
    out.reserve(estimated_body_size(request));
    JsonWriter w(out);
    // Both names sort before "messages".
    w.begin_object(kCompact).field(limit == TokenLimitField::MaxCompletionTokens ? "max_completion_tokens"
                                                                                 : "max_tokens",
                                   request.max_tokens);
    w.key("messages").begin_array(kCompact);
    // The system prompt always goes first, even when empty.
    role_entry(w, "system", request.system);
    for (const ChatMessage& message : request.messages) {
        if (message.role == Role::Assistant) {
            write_assistant(w, message);
        } else {
            write_user(w, message);
        }
    }
    w.end_array();
    w.field("model", std::string_view(request.model));
    // Written only when set, widened to double for the writer.
    if (request.temperature) w.field("temperature", static_cast<double>(*request.temperature));
    // The tools key is left out entirely when there are no tools.
    if (!request.tools.empty()) {
        w.key("tools").begin_array(kCompact);
        for (const ToolDefinition& tool : request.tools) {
            w.begin_object(kCompact).key("function").begin_object(kCompact);
            w.field("description", std::string_view(tool.description)).field("name", std::string_view(tool.name));
            w.key("parameters");
            common::write_json(w, tool.input_schema);
            w.end_object().field("type", "function").end_object();
        }
        w.end_array();
    }
    w.end_object();
    return out;
}

namespace {

// No finish reason and "stop" both end the turn; an unknown reason is kept as Other with its text.
StopReason openai_stop(const std::optional<std::string>& reason) {
    if (!reason || *reason == "stop") return StopReason::EndTurn();
    if (*reason == "tool_calls") return StopReason::ToolUse();
    if (*reason == "length") return StopReason::MaxTokens();
    if (*reason == "content_filter") return StopReason::Refused(*reason);
    return StopReason::Other(*reason);
}

// Arguments that are not JSON reach the tool as {"_raw_arguments": text};
// arguments nested too deep fail the decode like any deep answer.
Json read_arguments(std::string text, const std::string& path) {
    // Only a depth failure escalates; any other parse failure takes the fallback below with the
    // original text.
    auto parsed = parse_strict(text);
    if (parsed) return std::move(parsed->root);
    if (parsed.error().too_deep) throw DecodeError{path + ": " + parsed.error().message};
    return Json::object({{"_raw_arguments", std::move(text)}});
}

}  // namespace

CompletionResult decode_openai_response(std::string_view body) {
    auto parsed = parse_strict(body);
    // A body that is not strict JSON, including one with repeated keys' parse errors or too deep
    // nesting, becomes InvalidResponse with the parser's message.
    if (!parsed) return decode_error(parsed.error().message);
    StrictJson& doc = *parsed;
    try {
        FieldReader root(doc, doc.root, "");
        // OpenRouter answers some failures with 200 {"error": {"code": N, ...}}.
        if (Json* error = root.find("error"); error != nullptr && !error->is_null()) return reported_error(*error);
        Json& choices = root.required("choices");
        if (!choices.is_array()) throw DecodeError{"choices: expected an array, got " + json_kind(choices)};

        // Every choice must decode, though only the first is used.
        struct Choice {
            std::optional<std::string> content;
            std::optional<std::string> refusal;
            std::optional<std::string> finish_reason;
            std::vector<ToolUseBlock> calls;
            std::optional<Json> error;
        };
        std::vector<Choice> decoded;
        // Paths grow per element, such as "choices[1].message.tool_calls[0].function.name", so an
        // error names the exact field.
        for (Json& item : choices) {
            FieldReader choice(doc, item, element_path("choices", decoded.size()));
            Choice c;
            c.finish_reason = choice.take_optional_string("finish_reason");
            if (Json* error = choice.find("error"); error != nullptr && !error->is_null()) c.error = std::move(*error);
            // A choice that ended in an error may come without a message.
            Json* message_json = choice.find("message");
            // A message is skipped only when it is absent and the choice shows an error by either
            // a non-null error or finish_reason "error".
            if (message_json == nullptr && (c.error || c.finish_reason == "error")) {
                decoded.push_back(std::move(c));
                continue;
            }
            // Otherwise the message is required; a null or non-object message fails with "expected
            // an object".
            FieldReader message(doc, choice.required("message"), choice.path("message"));
            c.content = message.take_optional_string("content");
            c.refusal = message.take_optional_string("refusal");
            Json* calls = message.find("tool_calls");
            if (calls != nullptr && !calls->is_null()) {
                const std::string calls_path = message.path("tool_calls");
                if (!calls->is_array()) {
                    throw DecodeError{calls_path + ": expected an array, got " + json_kind(*calls)};
                }
                // Each call needs string id, function.name and function.arguments; any other type
                // fails the whole decode.
                for (Json& call_json : *calls) {
                    FieldReader call(doc, call_json, element_path(calls_path, c.calls.size()));
                    std::string id = call.take_string("id");
                    FieldReader function(doc, call.required("function"), call.path("function"));
                    std::string name = function.take_string("name");
                    std::string arguments = function.take_string("arguments");
                    c.calls.push_back(ToolUseBlock{std::move(id), std::move(name),
                                                   read_arguments(std::move(arguments), function.path("arguments"))});
                }
            }
            decoded.push_back(std::move(c));
        }
        // Usage is optional, but when present both counts are required; a null count reads as 0.
        TokenUsage usage;
        Json* usage_json = root.find("usage");
        if (usage_json != nullptr && !usage_json->is_null()) {
            FieldReader reader(doc, *usage_json, "usage");
            usage.input_tokens = reader.required_count("prompt_tokens");
            usage.output_tokens = reader.required_count("completion_tokens");
        }
        // Checked after the loop, so an empty choices array gives InvalidResponse rather than a
        // decode error.
        if (decoded.empty()) return LlmError::InvalidResponse("response had no choices");

        Choice& first = decoded.front();
        // An error in the first choice wins over any content it has.
        if (first.error) return reported_error(*first.error);
        if (first.finish_reason == "error") {
            return LlmError::InvalidResponse("the answer ended with finish_reason \"error\" and no error detail");
        }
        CompletionResponse response;
        // An empty content string adds no text block.
        if (first.content && !first.content->empty()) {
            response.content.push_back(ContentBlock::Text(std::move(*first.content)));
        }
        const bool has_calls = !first.calls.empty();
        for (ToolUseBlock& call : first.calls) response.content.push_back(ContentBlock{std::move(call)});
        response.stop_reason = openai_stop(first.finish_reason);
        // A non-empty refusal overrides the finish reason, with control characters removed;
        // otherwise tool calls force ToolUse unless the finish reason was already a refusal.
        if (first.refusal && !first.refusal->empty()) {
            response.stop_reason = StopReason::Refused("refusal", without_controls(*first.refusal));
        } else if (has_calls && response.stop_reason.kind != StopReason::Kind::Refused) {
            // Some servers say "stop" with tool calls: the calls decide.
            response.stop_reason = StopReason::ToolUse();
        }
        response.usage = usage;
        return response;
    } catch (const DecodeError& e) {
        return decode_error(e.message);
    }
}

namespace {

constexpr std::string_view kCompletionsPath = "/chat/completions";

}  // namespace

std::string OpenAiCompatProvider::endpoint(std::string_view base_url) {
    return join_endpoint(base_url, kCompletionsPath);
}

common::Expected<std::shared_ptr<OpenAiCompatProvider>, LlmError> OpenAiCompatProvider::create(
    std::string_view name, std::optional<std::string> api_key, std::string base_url, HeaderList extra_headers) {
    // Checking at construction makes a bad base URL fail before any request; whether a key is
    // present decides if plain http to a remote host is refused.
    auto checked = check_endpoint(base_url, endpoint(base_url), api_key ? CarriesKey::Yes : CarriesKey::No);
    if (!checked) return std::move(checked).error();
    // Constructed with new because the constructor is private, which std::make_shared cannot
    // reach.
    return std::shared_ptr<OpenAiCompatProvider>(
        new OpenAiCompatProvider(name, std::move(api_key), std::move(base_url), std::move(extra_headers)));
}

common::Expected<std::shared_ptr<OpenAiCompatProvider>, LlmError> OpenAiCompatProvider::openai(std::string api_key) {
    return create("openai", std::move(api_key), std::string(config::kOpenAiDefaultBaseUrl), {});
}

common::Expected<std::shared_ptr<OpenAiCompatProvider>, LlmError> OpenAiCompatProvider::openrouter(
    std::string api_key, std::optional<std::string> app_url, std::optional<std::string> app_title) {
    HeaderList headers;
    // Each header is added only when its value was given.
    if (app_url) headers.emplace_back("HTTP-Referer", std::move(*app_url));
    if (app_title) headers.emplace_back("X-Title", std::move(*app_title));
    return create("openrouter", std::move(api_key), std::string(config::kOpenRouterBaseUrl), std::move(headers));
}

common::Expected<std::shared_ptr<OpenAiCompatProvider>, LlmError> OpenAiCompatProvider::ollama(
    std::optional<std::string> base_url) {
    // With no key, plain http to any host passes the check; only the base URL's host is required.
    return create("ollama", std::nullopt, base_url ? std::move(*base_url) : std::string(config::kOllamaDefaultBaseUrl),
                  {});
}

CompletionResult OpenAiCompatProvider::complete(const CompletionRequest& request) const {
    HttpPost post;
    post.url = endpoint(base_url_);
    // Checked again before every send; a failure returns before any header holding the key is
    // built.
    auto checked = check_endpoint(base_url_, post.url, api_key_ ? CarriesKey::Yes : CarriesKey::No);
    if (!checked) return std::move(checked).error();
    post.headers.push_back({"content-type", "application/json", false});
    // Marked secret so the bearer value is never quoted in a transport error.
    if (api_key_) post.headers.push_back({"Authorization", "Bearer " + *api_key_, true});
    for (const auto& [name, value] : extra_headers_) post.headers.push_back({name, value, false});
    // Only a provider named "openai" gets max_completion_tokens; every other name gets max_tokens.
    post.body = build_openai_request_body(request, name_ == "openai" ? TokenLimitField::MaxCompletionTokens
                                                                     : TokenLimitField::MaxTokens);
    auto body = send_for_body(post);
    // Transport failures and decoded results both pass through without_secrets with the post that
    // was sent.
    if (!body) return without_secrets(std::move(body).error(), post);
    return without_secrets(decode_openai_response(body.value()), post);
}

}  // namespace quarn::llm
