/*
 * Sits between the wire formats and the HTTP layer. send_for_body posts a request and turns a
 * non-2xx answer into an Auth or Api error, and advised adds the retry advice read from the
 * response headers. Error bodies and decoded results both pass through redaction built on
 * secrets_of, which lists the secret header values the post carried, so a sent key does not reach
 * the screen. The remaining helpers size a request body before it is written, test and clean model
 * text, and map an error object sent inside a successful answer to an LlmError.
 */
#include "llm/wire.hpp"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/json.hpp"

#include "common/text.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"

namespace quarn::llm {

namespace {

// The keys `post` sends, as a service would echo them.
std::vector<std::string_view> secrets_of(const HttpPost& post) {
    // A secret sent as "Bearer <token>" is echoed by a service as the bare token, so only the part
    // after the prefix is matched.
    constexpr std::string_view kBearer = "Bearer ";
    std::vector<std::string_view> keys;
    for (const HttpHeader& header : post.headers) {
        if (!header.secret) continue;
        std::string_view key = header.value;
        if (key.starts_with(kBearer)) key.remove_prefix(kBearer.size());
        // Empty values are skipped so that no empty pattern is ever searched for.
        if (!key.empty()) keys.push_back(key);
    }
    return keys;
}

// An error body is shown to the user as it came, except for the key: a
// service that echoes the credential it refused must not put it on screen.
std::string without_secrets(std::string text, const HttpPost& post) {
    for (std::string_view key : secrets_of(post)) text = common::replace_all(text, key, "[redacted]");
    return text;
}

// retry-after-ms: a number of milliseconds, fractions allowed.
std::optional<std::chrono::milliseconds> parse_retry_after_ms(const std::string& value) {
    char* end = nullptr;
    const double ms = std::strtod(value.c_str(), &end);
    // Refuses text with no number, trailing characters, NaN, infinity or a negative value: "12ms"
    // stops strtod before the end and gives none.
    if (end == value.c_str() || *end != '\0' || !std::isfinite(ms) || ms < 0) return std::nullopt;
    // Huge values are capped at 24 * 365 hours, so the conversion below only ever sees values up
    // to 1e12.
    if (ms > 1e12) return std::chrono::hours(24 * 365);
    // Rounds up, so the wait is never shorter than asked: "1500.2" waits 1501 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(ms)));
}

// What the answer says about retrying it. The wait is read only where the
// providers send it: rate limits and overload.
LlmError advised(LlmError error, const HttpResponse& response) {
    std::optional<std::chrono::milliseconds> wait;
    if (response.status == 429 || response.status == 503 || response.status == 529) {
        if (auto ms = response.header("retry-after-ms")) wait = parse_retry_after_ms(*ms);
        // retry-after-ms takes precedence; retry-after is read only when retry-after-ms is absent
        // or does not parse.
        if (!wait) {
            if (auto after = response.header("retry-after")) {
                wait = parse_retry_after(*after, std::chrono::system_clock::now());
            }
        }
    }
    std::optional<bool> should_retry;
    // Any value other than exactly "true" or "false" leaves the advice unset.
    if (auto word = response.header("x-should-retry")) {
        if (*word == "true")
            should_retry = true;
        else if (*word == "false")
            should_retry = false;
    }
    return std::move(error.with_retry_advice(wait, should_retry));
}

}  // namespace

std::size_t estimated_body_size(const CompletionRequest& request) {
    // Fixed allowances cover the JSON around each piece: a 1000-byte system text and one 100-byte
    // text block give 256 + 1000 + 132 = 1388.
    std::size_t size = 256 + request.system.size();
    for (const ChatMessage& message : request.messages) {
        for (const ContentBlock& block : message.content) {
            if (const TextBlock* text = block.as_text())
                size += text->text.size() + 32;
            else if (const ToolResultBlock* result = block.as_tool_result())
                size += result->content.size() + 96;
            else
                size += 256;
        }
    }
    for (const ToolDefinition& tool : request.tools) size += tool.description.size() + 512;
    // An eighth is added for escaping, so 1388 becomes 1388 + 173 = 1561.
    return size + size / 8;  // escapes
}

common::Expected<std::string, LlmError> send_for_body(const HttpPost& post) {
    auto result = http_post(post);
    if (!result) return LlmError::Http(std::move(result).error());
    HttpResponse& response = result.value();
    // A 2xx body goes back as it came; only failing bodies are decoded and redacted.
    if (response.status >= 200 && response.status <= 299) return std::move(response.body);
    // Lossy decoding runs before redaction, so keys are matched in the same valid UTF-8 text that
    // is shown.
    std::string text = without_secrets(common::decode_utf8_lossy(response.body), post);
    // Auth errors carry no retry advice; every other status goes through advised.
    if (response.status == 401 || response.status == 403) return LlmError::Auth(std::move(text));
    return advised(LlmError::Api(static_cast<std::uint16_t>(response.status), std::move(text)), response);
}

namespace {

// The shortest key that is also removed from model text and tool inputs; shorter keys are removed
// only from errors and stop words.
constexpr std::size_t kShortestRedactedInContent = 20;

void redact(std::string& text, std::string_view key) {
    // Checking with find first avoids rebuilding a string that does not hold the key.
    if (text.find(key) != std::string::npos) text = common::replace_all(text, key, "[redacted]");
}

// Every string of `value`, member names too. Answers are bounded in depth
// before they get here.
void redact(Json& value, std::string_view key) {
    if (value.is_string()) {
        redact(value.get_ref<std::string&>(), key);
    } else if (value.is_array()) {
        for (Json& item : value) redact(item, key);
    } else if (value.is_object()) {
        bool renamed = false;
        // Values are redacted in place first. nlohmann::json keys cannot be edited in place, so a
        // key that holds the secret forces the object to be rebuilt below from the already
        // redacted values.
        for (auto it = value.begin(); it != value.end(); ++it) {
            redact(it.value(), key);
            renamed = renamed || it.key().find(key) != std::string::npos;
        }
        if (!renamed) return;
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            std::string name = it.key();
            redact(name, key);
            out[name] = std::move(it.value());
        }
        value = std::move(out);
    }
}

}  // namespace

CompletionResult without_secrets(CompletionResult result, const HttpPost& post) {
    for (std::string_view key : secrets_of(post)) {
        // A failed result only has its error texts redacted, once for each key.
        if (!result) {
            result.error().redact(key);
            continue;
        }
        StopReason& stop = result.value().stop_reason;
        redact(stop.other, key);
        redact(stop.refusal, key);
        // What the model wrote is redacted only for a key long enough to be a
        // secret: placeholders for local servers ("EMPTY", "x") are common
        // words of code. Thinking blocks go back unchanged (they are signed)
        // and are never shown.
        if (key.size() < kShortestRedactedInContent) continue;
        // Only text and tool-use blocks are changed; blocks of every other kind pass through as
        // they are.
        for (ContentBlock& block : result.value().content) {
            if (auto* text = std::get_if<TextBlock>(&block.value)) redact(text->text, key);
            if (auto* use = std::get_if<ToolUseBlock>(&block.value)) redact(use->input, key);
        }
    }
    return result;
}

}  // namespace quarn::llm

namespace quarn::llm {

bool is_blank_text(std::string_view text) {
    // Valid text is trimmed directly; otherwise the lossily decoded copy is trimmed, so trim only
    // ever sees valid UTF-8.
    if (common::is_valid_utf8(text)) return common::trim(text).empty();
    const std::string checked = common::decode_utf8_lossy(text);
    return common::trim(checked).empty();
}

std::string without_controls(std::string_view text) {
    // After decoding, every multibyte sequence is well formed, so the two-byte check for C1
    // controls can look at raw bytes.
    std::string checked = common::decode_utf8_lossy(text);
    std::string out;
    out.reserve(checked.size());
    const auto* data = reinterpret_cast<const unsigned char*>(checked.data());
    for (std::size_t i = 0; i < checked.size(); ++i) {
        const unsigned char c = data[i];
        if (common::is_control_byte(c)) {
            // For example, "a\tb\x01" becomes "a b?".
            out += c == '\n' || c == '\t' ? ' ' : '?';
        } else if (c == 0xC2 && i + 1 < checked.size() && data[i + 1] >= 0x80 && data[i + 1] <= 0x9F) {
            out += '?';  // C1 controls: U+0080 to U+009F
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

LlmError reported_error(const Json& error) {
    std::string message;
    if (error.is_object()) {
        // The message comes from a string "message" member or from a bare string; anything else
        // falls back to the dumped JSON.
        auto text = error.find("message");
        if (text != error.end() && text->is_string()) message = text->get<std::string>();
    } else if (error.is_string()) {
        message = error.get<std::string>();
    }
    if (message.empty()) message = common::dump_json(error);
    if (error.is_object()) {
        auto code = error.find("code");
        if (code != error.end() && code->is_number_integer()) {
            const std::int64_t status = code->get<std::int64_t>();
            // {"code": 429, "message": "slow"} gives Api(429, "slow").
            if (status >= 400 && status <= 599) return LlmError::Api(static_cast<std::uint16_t>(status), message);
        }
    }
    // A missing code, or one outside 400 to 599 such as {"code": 200}, gives an invalid response
    // that quotes the message or the dumped object.
    return LlmError::InvalidResponse("the provider reported an error: " + message);
}

}  // namespace quarn::llm
