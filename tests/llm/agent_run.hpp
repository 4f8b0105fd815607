#pragma once

// One agent against the fake model server, as the agent-loop tests run it.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/agent.hpp"
#include "llm/provider.hpp"
#include "support/fake_model_server.hpp"

namespace quarn::llm::testing {

// Records every call and answers it with a fixed text; "fail" fails.
class RecordingTools : public ToolSet {
public:
    std::vector<std::pair<std::string, Json>> calls;

    std::vector<ToolDefinition> definitions() const override {
        return {{"read", "Read a file", Json{{"type", "object"}}}, {"fail", "Always fails", Json{{"type", "object"}}}};
    }
    ToolOutput call(const std::string& name, const Json& input) override {
        calls.emplace_back(name, input);
        if (name == "fail") return ToolOutput::error("it failed");
        return ToolOutput::success("content of call " + std::to_string(calls.size()));
    }
};

enum class Wire { Anthropic, OpenAi };

// An agent speaking `wire` to a scripted server ("openai" for the
// OpenAI-compatible one unless another name is given); retry waits are
// recorded, not slept.
struct AgentRun {
    AgentRun(Wire wire, const char* script, std::string_view name = "openai")
        : AgentRun(wire, quarn::testing::parse_script(nlohmann::json::parse(script)), name) {}
    AgentRun(Wire wire, const std::string& script, std::string_view name = "openai")
        : AgentRun(wire, script.c_str(), name) {}
    AgentRun(Wire wire, std::vector<quarn::testing::ScriptStep> script, std::string_view name = "openai")
        : server(std::move(script)) {
        if (wire == Wire::Anthropic) {
            agent.provider = AnthropicProvider::create("sk-test", server.base_url()).value();
        } else {
            agent.provider = OpenAiCompatProvider::create(name, std::string("sk-test"), server.base_url(), {}).value();
        }
        agent.config.model = "m";
        agent.config.max_turns = 10;
        agent.config.max_tokens_per_response = 100;
        agent.config.context_budget_tokens = 1000;
        agent.config.eviction_threshold_tokens = 800;
        agent.sleeper = [this](std::chrono::nanoseconds wait) { waits.push_back(wait); };
    }
    common::Expected<AgentOutcome, AgentError> run() { return agent.run(tools, "system prompt", "first message"); }
    nlohmann::json body(std::size_t i) const { return server.requests().at(i).body_json(); }
    std::string raw(std::size_t i) const { return server.requests().at(i).body; }

    quarn::testing::FakeModelServer server;
    Agent agent;
    RecordingTools tools;
    std::vector<std::chrono::nanoseconds> waits;
};

}  // namespace quarn::llm::testing
