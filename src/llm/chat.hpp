#pragma once

// The provider-neutral vocabulary of one model call: the request with its
// conversation, tools and prompt-cache hints, the response, the error of the
// LLM layer and the interface every model back end implements.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/expected.hpp"
#include "common/json.hpp"

namespace quarn::llm {

// Generic JSON values (tool inputs, schemas): objects keep their keys in
// ascending byte order, so every text written from them is sorted too.
using Json = common::Json;

enum class Role { User, Assistant };

struct TextBlock {
    std::string text;
    friend bool operator==(const TextBlock&, const TextBlock&) = default;
};

struct ToolUseBlock {
    std::string id;    // the provider's identifier of the call
    std::string name;  // the tool's name
    Json input;        // the call's arguments, normally an object
    friend bool operator==(const ToolUseBlock&, const ToolUseBlock&) = default;
};

struct ToolResultBlock {
    std::string tool_use_id;  // the id of the ToolUse it answers
    std::string content;
    bool is_error = false;
    friend bool operator==(const ToolResultBlock&, const ToolResultBlock&) = default;
};

// A block of the model's answer that only the provider understands (the
// Anthropic thinking and redacted_thinking blocks): kept as received and sent
// back unchanged in its place, never shown.
struct OpaqueBlock {
    Json value;  // the block's JSON object as it came
    friend bool operator==(const OpaqueBlock&, const OpaqueBlock&) = default;
};

// One of Text, ToolUse, ToolResult, Opaque (variant index in that order).
struct ContentBlock {
    std::variant<TextBlock, ToolUseBlock, ToolResultBlock, OpaqueBlock> value;

    static ContentBlock Text(std::string text) { return {TextBlock{std::move(text)}}; }
    static ContentBlock ToolUse(std::string id, std::string name, Json input) {
        return {ToolUseBlock{std::move(id), std::move(name), std::move(input)}};
    }
    static ContentBlock ToolResult(std::string tool_use_id, std::string content, bool is_error) {
        return {ToolResultBlock{std::move(tool_use_id), std::move(content), is_error}};
    }

    [[nodiscard]] const TextBlock* as_text() const { return std::get_if<TextBlock>(&value); }
    [[nodiscard]] const ToolUseBlock* as_tool_use() const { return std::get_if<ToolUseBlock>(&value); }
    [[nodiscard]] const ToolResultBlock* as_tool_result() const { return std::get_if<ToolResultBlock>(&value); }
    [[nodiscard]] ToolResultBlock* as_tool_result() { return std::get_if<ToolResultBlock>(&value); }
    [[nodiscard]] const OpaqueBlock* as_opaque() const { return std::get_if<OpaqueBlock>(&value); }

    friend bool operator==(const ContentBlock&, const ContentBlock&) = default;
};

struct ChatMessage {
    Role role = Role::User;
    std::vector<ContentBlock> content;
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

struct ToolDefinition {
    std::string name;  // lower snake case
    std::string description;
    Json input_schema;  // a JSON Schema object
    friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;
};

struct CompletionRequest {
    std::string model;
    std::string system;  // sent even when empty
    std::vector<ChatMessage> messages;
    std::vector<ToolDefinition> tools;
    std::uint32_t max_tokens = 0;
    std::optional<float> temperature;
    // The message whose last block carries a cache marker; past the end marks nothing.
    std::optional<std::size_t> cache_breakpoint;
    bool cache_system = false;
    bool cache_tools = false;
    friend bool operator==(const CompletionRequest&, const CompletionRequest&) = default;
};

// Why the model stopped. Refused: the model declined or a filter withheld
// the answer; ContextWindowExceeded: the conversation no longer fits the
// model. Other carries a word this client does not know.
struct StopReason {
    enum class Kind { EndTurn, ToolUse, MaxTokens, StopSequence, Refused, ContextWindowExceeded, Other };
    Kind kind = Kind::EndTurn;
    std::string other;    // Other and Refused: the provider's own word
    std::string refusal;  // Refused: the model's refusal text, when it gave one

    static StopReason EndTurn() { return {Kind::EndTurn, {}, {}}; }
    static StopReason ToolUse() { return {Kind::ToolUse, {}, {}}; }
    static StopReason MaxTokens() { return {Kind::MaxTokens, {}, {}}; }
    static StopReason StopSequence() { return {Kind::StopSequence, {}, {}}; }
    static StopReason Refused(std::string word, std::string text = {}) {
        return {Kind::Refused, std::move(word), std::move(text)};
    }
    static StopReason ContextWindowExceeded() { return {Kind::ContextWindowExceeded, {}, {}}; }
    static StopReason Other(std::string word) { return {Kind::Other, std::move(word), {}}; }
    friend bool operator==(const StopReason&, const StopReason&) = default;
};

struct TokenUsage {
    std::uint32_t input_tokens = 0;
    std::uint32_t output_tokens = 0;
    std::uint32_t cache_read_input_tokens = 0;
    std::uint32_t cache_creation_input_tokens = 0;
    friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

struct CompletionResponse {
    std::vector<ContentBlock> content;  // Text and ToolUse blocks only
    StopReason stop_reason;
    TokenUsage usage;
    friend bool operator==(const CompletionResponse&, const CompletionResponse&) = default;
};

// What went wrong inside the HTTP client. The kind decides retrying: time-outs,
// connection failures and failures to send before any response are passing.
struct HttpError {
    enum class Kind {
        Timeout,         // the 300 s limit, anywhere in the exchange
        Connect,         // name resolution, TCP connect, TLS handshake
        Send,            // failed while sending, before a status line arrived
        InvalidRequest,  // bad URL, header name or value; refused before sending
        Redirect,        // a 3xx answer: never followed
        Body,            // reading the body after the status line
        Decode,          // a 2xx body that is not the expected JSON
        TooLarge,        // a body over the size bound; refused before reading it all
        Other,
    };
    Kind kind = Kind::Other;
    std::string message;              // the client's own text
    std::vector<std::string> causes;  // deeper causes, outermost first
    friend bool operator==(const HttpError&, const HttpError&) = default;
};

// The error of the LLM layer.
class LlmError {
public:
    enum class Kind { Http, Api, Auth, Serialization, InvalidResponse, Other };

    static LlmError Http(HttpError error);
    static LlmError Api(std::uint16_t status, std::string body);
    static LlmError Auth(std::string body);
    static LlmError Serialization(std::string json_error);
    static LlmError InvalidResponse(std::string text);
    // A general error: its message and its own chain of causes.
    static LlmError Other(std::string message, std::vector<std::string> causes = {});

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::uint16_t status() const { return status_; }  // Api only
    // The carried text: Api/Auth body, InvalidResponse text, JSON error, Other message.
    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] const HttpError* http() const { return kind_ == Kind::Http ? &http_ : nullptr; }

    // Api only: what the answer's headers said about retrying. `retry_after`
    // comes from retry-after-ms or retry-after on 429, 503 and 529;
    // `should_retry` from x-should-retry.
    [[nodiscard]] std::optional<std::chrono::milliseconds> retry_after() const { return retry_after_; }
    [[nodiscard]] std::optional<bool> should_retry() const { return should_retry_; }
    LlmError& with_retry_advice(std::optional<std::chrono::milliseconds> retry_after, std::optional<bool> should_retry);
    // A remark added to the display form in parentheses, e.g. why retrying stopped.
    LlmError& with_note(std::string note);
    // Every text it carries with `secret` replaced by "[redacted]".
    LlmError& redact(std::string_view secret);

    // Display form, e.g. "provider returned status 429: slow down".
    [[nodiscard]] std::string text() const;
    // The chain below the display form, outermost first.
    [[nodiscard]] std::vector<std::string> causes() const;
    // Diagnostic form naming the variant, e.g. `Api { status: 429, message: "x" }`.
    [[nodiscard]] std::string debug() const;

    [[nodiscard]] bool is_retryable() const;

    friend bool operator==(const LlmError&, const LlmError&) = default;

private:
    static LlmError with_message(Kind kind, std::string message);

    Kind kind_ = Kind::Other;
    std::uint16_t status_ = 0;
    std::string message_;
    std::vector<std::string> causes_;  // Other only
    HttpError http_;
    std::optional<std::chrono::milliseconds> retry_after_;
    std::optional<bool> should_retry_;
    std::string note_;
};

using CompletionResult = common::Expected<CompletionResponse, LlmError>;

// A model back end. One object serves every agent of a command at once:
// implementations hold only values fixed at construction and take no lock.
class LlmProvider {
public:
    virtual ~LlmProvider() = default;
    // "anthropic", "openai", "openrouter" or "ollama".
    [[nodiscard]] virtual std::string_view name() const = 0;
    // Exactly one HTTP exchange, blocking the calling thread; no retry.
    [[nodiscard]] virtual CompletionResult complete(const CompletionRequest& request) const = 0;
};

}  // namespace quarn::llm
