/*
 * Maps each Provider to its quarn.toml spelling; a value outside the enumerators falls back to
 * "anthropic", the default.
 */
#include "config/generator_config.hpp"

namespace quarn::config {

std::string_view to_text(Provider provider) {
    switch (provider) {
        case Provider::Anthropic: return "anthropic";
        case Provider::OpenAi: return "openai";
        case Provider::OpenRouter: return "openrouter";
        case Provider::Ollama: return "ollama";
    }
    return "anthropic";
}

}  // namespace quarn::config
