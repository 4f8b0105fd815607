/*
 * Builds LlmError values through named constructors that each set a kind and its payload, then
 * turns them into user text, a chain of causes, debug text and a retry decision. The chaining
 * methods with_retry_advice, with_note and redact return the same object, so they can follow a
 * constructor in one expression. redact must run before text() or causes() is shown, since those
 * read the stored strings directly.
 */
#include <fmt/format.h>

#include "llm/chat.hpp"

#include "common/text.hpp"

namespace quarn::llm {

// An Http error keeps the transport error whole and leaves message_ empty, so text(), causes() and
// debug() read http_ for this kind.
LlmError LlmError::Http(HttpError error) {
    LlmError e;
    e.kind_ = Kind::Http;
    e.http_ = std::move(error);
    return e;
}

// Shared by every kind whose payload is a single string.
LlmError LlmError::with_message(Kind kind, std::string message) {
    LlmError e;
    e.kind_ = kind;
    e.message_ = std::move(message);
    return e;
}

LlmError LlmError::Api(std::uint16_t status, std::string body) {
    LlmError e = with_message(Kind::Api, std::move(body));
    e.status_ = status;
    return e;
}

LlmError LlmError::Auth(std::string body) { return with_message(Kind::Auth, std::move(body)); }

LlmError LlmError::Serialization(std::string json_error) {
    return with_message(Kind::Serialization, std::move(json_error));
}

LlmError LlmError::InvalidResponse(std::string text) { return with_message(Kind::InvalidResponse, std::move(text)); }

LlmError LlmError::Other(std::string message, std::vector<std::string> causes) {
    LlmError e = with_message(Kind::Other, std::move(message));
    e.causes_ = std::move(causes);
    return e;
}

// Both values are overwritten, so passing nullopt clears earlier advice; should_retry is read only
// for the Api kind in is_retryable.
LlmError& LlmError::with_retry_advice(std::optional<std::chrono::milliseconds> retry_after,
                                      std::optional<bool> should_retry) {
    retry_after_ = retry_after;
    should_retry_ = should_retry;
    return *this;
}

LlmError& LlmError::with_note(std::string note) {
    note_ = std::move(note);
    return *this;
}

// Replaces every occurrence of the secret in each stored string that text() or causes() can show,
// including the nested transport error; an empty secret leaves the error unchanged.
LlmError& LlmError::redact(std::string_view secret) {
    if (secret.empty()) return *this;
    auto hide = [secret](std::string& text) { text = common::replace_all(text, secret, "[redacted]"); };
    hide(message_);
    hide(note_);
    for (std::string& cause : causes_) hide(cause);
    hide(http_.message);
    for (std::string& cause : http_.causes) hide(cause);
    return *this;
}

// Kind prefix, payload, then any note in parentheses: Api 429 with message "slow down" and note
// "attempt 2" gives "provider returned status 429: slow down (attempt 2)".
std::string LlmError::text() const {
    std::string text;
    switch (kind_) {
        case Kind::Http: text = "HTTP transport error: " + http_.message; break;
        case Kind::Api: text = fmt::format("provider returned status {}: {}", status_, message_); break;
        case Kind::Auth: text = "authentication error: " + message_; break;
        case Kind::Serialization: text = "serialization error: " + message_; break;
        case Kind::InvalidResponse: text = "invalid response from provider: " + message_; break;
        case Kind::Other: text = message_; break;
    }
    if (!note_.empty()) text += " (" + note_ + ")";
    return text;
}

// An Http error lists its own message first, then its causes; Api, Auth and InvalidResponse give
// none.
std::vector<std::string> LlmError::causes() const {
    switch (kind_) {
        case Kind::Http: {
            std::vector<std::string> chain{http_.message};
            chain.insert(chain.end(), http_.causes.begin(), http_.causes.end());
            return chain;
        }
        case Kind::Serialization: return {message_};
        case Kind::Other: return causes_;
        case Kind::Api:
        case Kind::Auth:
        case Kind::InvalidResponse: return {};
    }
    // Reached only for a kind value outside the enumerators.
    return {};
}

// {:?} prints the text quoted and escaped; note and causes are left out.
std::string LlmError::debug() const {
    switch (kind_) {
        case Kind::Http: return fmt::format("Http({:?})", http_.message);
        case Kind::Api: return fmt::format("Api {{ status: {}, message: {:?} }}", status_, message_);
        case Kind::Auth: return fmt::format("Auth({:?})", message_);
        case Kind::Serialization: return fmt::format("Serialization({:?})", message_);
        case Kind::InvalidResponse: return fmt::format("InvalidResponse({:?})", message_);
        case Kind::Other: return fmt::format("Other({:?})", message_);
    }
    return {};
}

// Api advice wins over status: 503 with no advice retries, 404 does not, 503 with should_retry
// false does not. Only Timeout, Connect and Send transport failures retry; any other HttpError
// kind fails at once.
bool LlmError::is_retryable() const {
    switch (kind_) {
        case Kind::Api:
            if (should_retry_) return *should_retry_;
            return status_ == 408 || status_ == 409 || status_ == 429 || status_ >= 500;
        case Kind::Http:
            return http_.kind == HttpError::Kind::Timeout || http_.kind == HttpError::Kind::Connect ||
                   http_.kind == HttpError::Kind::Send;
        case Kind::Auth:
        case Kind::Serialization:
        case Kind::InvalidResponse:
        case Kind::Other: return false;
    }
    return false;
}

}  // namespace quarn::llm
