#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::config {

// The LLM back end that answers the model calls; the first is the default.
// "anthropic", "openai", "openrouter" or "ollama" in quarn.toml.
enum class Provider { Anthropic, OpenAi, OpenRouter, Ollama };

// The endpoints used when a provider table names none. Anthropic's is an
// origin ("/v1/messages" is appended); the others end in their version path
// ("/chat/completions" is appended).
inline constexpr std::string_view kAnthropicDefaultBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kOpenAiDefaultBaseUrl = "https://api.openai.com/v1";
inline constexpr std::string_view kOpenRouterBaseUrl = "https://openrouter.ai/api/v1";
inline constexpr std::string_view kOllamaDefaultBaseUrl = "http://localhost:11434/v1";

// `[generator.tolerance]`: read and type-checked, used by nothing.
struct ToleranceConfig {
    double must_by_multiplier = 1.0;
    friend bool operator==(const ToleranceConfig&, const ToleranceConfig&) = default;
};

struct AnthropicConfig {
    std::string api_key_env = "ANTHROPIC_API_KEY";
    std::optional<std::string> base_url;
    friend bool operator==(const AnthropicConfig&, const AnthropicConfig&) = default;
};

struct OpenAiConfig {
    std::string api_key_env = "OPENAI_API_KEY";
    std::optional<std::string> base_url;
    friend bool operator==(const OpenAiConfig&, const OpenAiConfig&) = default;
};

// OpenRouter always goes to its public endpoint; `app_url` and `app_title`
// become the "HTTP-Referer" and "X-Title" headers when present.
struct OpenRouterConfig {
    std::string api_key_env = "OPENROUTER_API_KEY";
    std::optional<std::string> app_url;
    std::optional<std::string> app_title;
    friend bool operator==(const OpenRouterConfig&, const OpenRouterConfig&) = default;
};

// Ollama takes no API key.
struct OllamaConfig {
    std::optional<std::string> base_url;
    friend bool operator==(const OllamaConfig&, const OllamaConfig&) = default;
};

// `[generator]`: every key has a default, so an empty table is complete. The
// file holds only the names of the variables with the API keys, never a key.
struct GeneratorConfig {
    Provider provider = Provider::Anthropic;
    std::string model = "claude-sonnet-4-6";
    std::uint32_t max_turns = 50;
    std::uint32_t max_tokens_per_response = 8192;
    std::optional<float> temperature;
    std::size_t read_source_limit_bytes = 65536;
    std::uint32_t context_budget_tokens = 180000;
    std::uint32_t eviction_threshold_tokens = 130000;
    ToleranceConfig tolerance;
    std::size_t parallelism = 1;  // 0 behaves as 1 when agents run
    AnthropicConfig anthropic;
    OpenAiConfig openai;
    OpenRouterConfig openrouter;
    OllamaConfig ollama;

    friend bool operator==(const GeneratorConfig&, const GeneratorConfig&) = default;
};

}  // namespace quarn::config
