#pragma once

// Building the configured model back end.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/expected.hpp"
#include "llm/chat.hpp"

namespace quarn::llm {

// Talks to the Anthropic Messages API.
class AnthropicProvider final : public LlmProvider {
public:
    // Fails (Http, InvalidRequest) when the base URL names no host, or is
    // plain http to a host other than this machine: the key would travel in
    // clear.
    [[nodiscard]] static common::Expected<std::shared_ptr<AnthropicProvider>, LlmError> create(std::string api_key,
                                                                                               std::string base_url);
    [[nodiscard]] std::string_view name() const override { return "anthropic"; }
    [[nodiscard]] CompletionResult complete(const CompletionRequest& request) const override;

    [[nodiscard]] const std::string& base_url() const { return base_url_; }

private:
    // The URL a call requests.
    [[nodiscard]] static std::string endpoint(std::string_view base_url);
    AnthropicProvider(std::string api_key, std::string base_url)
        : api_key_(std::move(api_key)), base_url_(std::move(base_url)) {}
    std::string api_key_;
    std::string base_url_;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Talks to any OpenAI-compatible chat-completions API: openai, openrouter, ollama.
class OpenAiCompatProvider final : public LlmProvider {
public:
    // A present key is sent as a bearer token; the same base URL and
    // plain-http rules as Anthropic's apply (the plain-http one only with a
    // key).
    [[nodiscard]] static common::Expected<std::shared_ptr<OpenAiCompatProvider>, LlmError> create(
        std::string_view name, std::optional<std::string> api_key, std::string base_url, HeaderList extra_headers);

    [[nodiscard]] static common::Expected<std::shared_ptr<OpenAiCompatProvider>, LlmError> openai(std::string api_key);
    [[nodiscard]] static common::Expected<std::shared_ptr<OpenAiCompatProvider>, LlmError> openrouter(
        std::string api_key, std::optional<std::string> app_url, std::optional<std::string> app_title);
    [[nodiscard]] static common::Expected<std::shared_ptr<OpenAiCompatProvider>, LlmError> ollama(
        std::optional<std::string> base_url);

    [[nodiscard]] std::string_view name() const override { return name_; }
    [[nodiscard]] CompletionResult complete(const CompletionRequest& request) const override;

    [[nodiscard]] const std::string& base_url() const { return base_url_; }
    [[nodiscard]] const HeaderList& extra_headers() const { return extra_headers_; }

private:
    [[nodiscard]] static std::string endpoint(std::string_view base_url);
    OpenAiCompatProvider(std::string_view name, std::optional<std::string> api_key, std::string base_url,
                         HeaderList extra_headers)
        : name_(name),
          api_key_(std::move(api_key)),
          base_url_(std::move(base_url)),
          extra_headers_(std::move(extra_headers)) {}
    std::string name_;
    std::optional<std::string> api_key_;
    std::string base_url_;
    HeaderList extra_headers_;
};

// The member that carries the token limit in an OpenAI-compatible request:
// OpenAI's own API wants max_completion_tokens (its reasoning models refuse
// max_tokens); OpenRouter and Ollama read max_tokens.
enum class TokenLimitField { MaxTokens, MaxCompletionTokens };

// The request bodies, compact JSON; exposed for tests and benchmarks.
[[nodiscard]] std::string build_anthropic_request_body(const CompletionRequest& request);
[[nodiscard]] std::string build_openai_request_body(const CompletionRequest& request,
                                                    TokenLimitField limit = TokenLimitField::MaxTokens);

// Decoding of a 2xx body; a failure is an Http error of kind Decode (or
// InvalidResponse for an OpenAI answer without choices).
[[nodiscard]] CompletionResult decode_anthropic_response(std::string_view body);
[[nodiscard]] CompletionResult decode_openai_response(std::string_view body);

}  // namespace quarn::llm
