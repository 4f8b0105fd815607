#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/generator_config.hpp"
#include "gen/tool_support.hpp"
#include "llm/agent.hpp"
#include "llm/create_provider.hpp"

// Runs the agents of one generate or extract command: one provider for all,
// each agent on its own thread, at most max(parallelism, 1) at once, started
// in assignment order, results collected as they finish.
namespace quarn::gen {

enum class AgentStatus { Completed, MaxTurnsExceeded, Truncated, ContextExhausted, Errored };

// "completed", "max-turns-exceeded", "truncated", "context-exhausted", "errored".
[[nodiscard]] std::string_view to_text(AgentStatus status);

// The report of one agent.
struct AgentResult {
    std::string agent_id;  // empty for a task that failed unexpectedly
    std::vector<std::string> written;
    std::vector<std::pair<std::string, std::string>> write_errors;
    std::vector<std::string> errors;
    std::uint32_t turns = 0;
    llm::TokenUsage usage;
    AgentStatus status = AgentStatus::Errored;
    std::string unknown_stop_reason;  // the provider's word for a stop the loop does not know

    friend bool operator==(const AgentResult&, const AgentResult&) = default;
};

// How an agent's result is shown once the run ends, one block to be written
// whole so parallel output never splits it: "  [{label} {id}] {status}: N
// written, N write errors, N turns, N/N tokens (in/out)", then
// ", stop reason \"{word}\"" when the provider gave a word the loop does not
// know, a line per error and per write error, and with CacheLine::Shown the
// cached tokens when there are any.
enum class CacheLine { Hidden, Shown };
[[nodiscard]] std::string agent_result_text(const AgentResult& r, std::string_view label, CacheLine cache);

// Whether agents ran and every one of them ended in an error; an agent cut
// short by its turn limit, a truncated reply or a full context did not.
[[nodiscard]] bool every_agent_errored(const std::vector<AgentResult>& results);

// One agent's whole task, run on its own thread with the shared agent.
using AgentBody = std::function<AgentResult(const llm::Agent& agent)>;

// Builds the one provider of a run; replaceable so tests can count builds.
using ProviderFactory = std::function<std::shared_ptr<const llm::LlmProvider>(const config::GeneratorConfig&)>;

struct OrchestratorOptions {
    // The text in front of ": {what}" in the result of a task that threw.
    std::string failure_prefix = "agent task panicked";
    ProviderFactory make_provider = llm::create_provider;
    llm::Sleeper sleeper = llm::sleep_for_real;
};

// With no bodies returns at once without building a provider. A provider
// that cannot be built throws before any agent starts. A body that throws
// becomes an "errored" result with an empty identifier; the others go on.
[[nodiscard]] std::vector<AgentResult> run_agents(const config::GeneratorConfig& generator,
                                                  std::vector<AgentBody> bodies,
                                                  const OrchestratorOptions& options = {});

// Whether the agents write their progress lines (starting, finished,
// errored) as they run.
enum class Verbosity { Quiet, Verbose };

// How an agent kind names itself in its verbose lines: "agent" for
// generation, "extract agent" for extraction.
struct AgentLines {
    std::string_view label;
    Verbosity verbosity = Verbosity::Quiet;
};

// The common run of one agent: writes "  [{label} {id}] starting: {detail}"
// (verbose), runs the loop, copies the tool set's record (also after a failed
// run) and reports how it ended ("finished: ..." or "errored: ...", verbose).
[[nodiscard]] AgentResult run_agent_task(const llm::Agent& agent, llm::ToolSet& tools, const ToolSetState& state,
                                         const std::string& id, const std::string& starting_detail,
                                         const std::string& system_prompt, const std::string& first_message,
                                         const AgentLines& lines);

}  // namespace quarn::gen
