#pragma once

// The throwing side of the LLM layer, for commands: the providers themselves
// hand errors back as values (llm/provider.hpp).

#include <memory>
#include <string>
#include <string_view>

#include "config/generator_config.hpp"
#include "llm/chat.hpp"

namespace quarn::llm {

// The provider the [generator] table selects. Throws quarn::Error (a missing
// key, a key bound for plain http off this machine, a client that cannot be
// built). Reads the environment; makes no network traffic.
[[nodiscard]] std::shared_ptr<const LlmProvider> create_provider(const config::GeneratorConfig& generator);

// Throws `error` as a quarn::Error whose nested chain holds its causes.
[[noreturn]] void raise(const LlmError& error);

}  // namespace quarn::llm
