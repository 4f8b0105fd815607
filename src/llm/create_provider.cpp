#include "llm/create_provider.hpp"

#include <cstdlib>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/utf8.hpp"
#include "llm/http.hpp"
#include "llm/provider.hpp"

namespace quarn::llm {

namespace {

std::string missing_api_key_error(std::string_view variable) {
    return fmt::format("{} not set; export it or change provider in quarn.toml", variable);
}

[[noreturn]] void raise_chain(const std::vector<std::string>& chain, std::size_t index) {
    if (index + 1 == chain.size()) throw Error(chain[index]);
    try {
        raise_chain(chain, index + 1);
    } catch (...) {
        std::throw_with_nested(Error(chain[index]));
    }
}

// The value of the key variable; a value that is not UTF-8 counts as unset.
std::string read_key(const std::string& variable) {
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr || !common::is_valid_utf8(value)) throw Error(missing_api_key_error(variable));
    return value;
}

// A client that cannot be made is a configuration error (a base URL without
// a host, or a key bound for plain http off this machine), told in one line.
template <class P>
std::shared_ptr<const LlmProvider> unwrap(common::Expected<std::shared_ptr<P>, LlmError> result) {
    if (!result) {
        if (const HttpError* refused = result.error().http()) throw Error(refused->message);
        raise(result.error());
    }
    return std::move(result).value();
}

}  // namespace

void raise(const LlmError& error) {
    std::vector<std::string> chain{error.text()};
    for (auto& cause : error.causes()) chain.push_back(cause);
    raise_chain(chain, 0);
}

std::shared_ptr<const LlmProvider> create_provider(const config::GeneratorConfig& generator) {
    // A client is made before the agents' threads start: libcurl is loaded
    // and set up here, and a libcurl that cannot be loaded fails the command.
    init_http();
    switch (generator.provider) {
        case config::Provider::Anthropic: {
            const auto& table = generator.anthropic;
            std::string key = read_key(table.api_key_env);
            std::string base_url = table.base_url.value_or(std::string(config::kAnthropicDefaultBaseUrl));
            return unwrap(AnthropicProvider::create(std::move(key), std::move(base_url)));
        }
        case config::Provider::OpenAi: {
            const auto& table = generator.openai;
            std::string key = read_key(table.api_key_env);
            if (table.base_url) {
                return unwrap(OpenAiCompatProvider::create("openai", std::move(key), *table.base_url, {}));
            }
            return unwrap(OpenAiCompatProvider::openai(std::move(key)));
        }
        case config::Provider::OpenRouter: {
            const auto& table = generator.openrouter;
            std::string key = read_key(table.api_key_env);
            return unwrap(OpenAiCompatProvider::openrouter(std::move(key), table.app_url, table.app_title));
        }
        case config::Provider::Ollama: return unwrap(OpenAiCompatProvider::ollama(generator.ollama.base_url));
    }
    throw Error("unknown provider");
}

}  // namespace quarn::llm
