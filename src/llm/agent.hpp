#pragma once

// The tool-calling agent loop and what the tool sets and orchestrators share
// with it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/expected.hpp"
#include "config/generator_config.hpp"
#include "llm/chat.hpp"

namespace quarn::llm {

struct AgentConfig {
    std::string model;
    std::optional<float> temperature;
    std::uint32_t max_turns = 50;
    std::uint32_t max_tokens_per_response = 8192;
    std::uint32_t context_budget_tokens = 180000;
    std::uint32_t eviction_threshold_tokens = 130000;
    std::size_t keep_recent_tool_results = 4;
    std::uint32_t max_retries = 5;
    std::chrono::nanoseconds retry_initial_delay = std::chrono::seconds(1);
    std::chrono::nanoseconds retry_max_delay = std::chrono::seconds(60);
    bool cache_system = true;
    bool cache_tools = true;

    // The settings both orchestrators use: the [generator] values plus the
    // fixed ones above.
    [[nodiscard]] static AgentConfig from_generator(const config::GeneratorConfig& generator);

    friend bool operator==(const AgentConfig&, const AgentConfig&) = default;
};

// The result of one tool call, handed back to the model.
struct ToolOutput {
    std::string content;
    bool is_error = false;

    static ToolOutput success(std::string content) { return {std::move(content), false}; }
    static ToolOutput error(std::string message) { return {std::move(message), true}; }
    friend bool operator==(const ToolOutput&, const ToolOutput&) = default;
};

// An agent's tools, as the loop sees them.
class ToolSet {
public:
    virtual ~ToolSet() = default;
    // Read once at the start of a run; does not change during it.
    [[nodiscard]] virtual std::vector<ToolDefinition> definitions() const = 0;
    // Runs one tool. Never throws: every failure, an unknown name included,
    // is an error ToolOutput.
    virtual ToolOutput call(const std::string& name, const Json& input) = 0;
};

// Why a run ended; the agent tasks rely on this order.
enum class AgentStop { Completed, MaxTurnsExceeded, Truncated, ContextExhausted };

struct AgentOutcome {
    std::optional<std::string> final_text;
    std::uint32_t turns = 0;
    AgentStop stop = AgentStop::Completed;
    TokenUsage usage;
    // The provider's word for a stop the loop does not know (a Completed run),
    // controls replaced, for the agent's line; empty otherwise.
    std::string unknown_stop_reason;
    friend bool operator==(const AgentOutcome&, const AgentOutcome&) = default;
};

struct AgentError {
    LlmError error;              // of the last attempt
    std::uint32_t attempts = 0;  // model calls made for the failing turn

    // "agent loop failed after {attempts} attempt(s): {error text}"
    [[nodiscard]] std::string text() const;
    friend bool operator==(const AgentError&, const AgentError&) = default;
};

// Waits between retries; replaced in tests so the back-off ladder runs instantly.
using Sleeper = std::function<void(std::chrono::nanoseconds)>;
void sleep_for_real(std::chrono::nanoseconds wait);

// One agent: its settings and the provider it shares with the other agents.
// A run happens on the calling thread; retry waits sleep that thread.
// A response that stops with a refusal or a content filter ends the run as an
// AgentError (an Other error naming the reason); one that stops for tool use
// without a tool call ends it as Completed.
struct Agent {
    AgentConfig config;
    std::shared_ptr<const LlmProvider> provider;
    Sleeper sleeper = sleep_for_real;

    // Holds the conversation until the model ends its turn, a limit is reached
    // or a model call fails for good. The tool set stays the caller's.
    [[nodiscard]] common::Expected<AgentOutcome, AgentError> run(ToolSet& tools, const std::string& system_prompt,
                                                                 const std::string& first_user_message) const;

    // One model call, repeated with a doubling wait while it fails in a
    // passing way, at most max_retries + 1 calls. A wait the provider asks
    // for (retry-after) replaces that step of the ladder; one longer than
    // retry_max_delay ends the retries. `attempts`, when given, gets the
    // number of calls made.
    [[nodiscard]] common::Expected<CompletionResponse, AgentError> complete_with_retry(
        const CompletionRequest& request, std::uint32_t* attempts = nullptr) const;
};

// Replaces the contents of all but the newest `keep` tool results with a short
// marker; results elided before are left as they are.
void elide_old_tool_results(std::vector<ChatMessage>& conversation, std::size_t keep);

}  // namespace quarn::llm
