// A model answer taken as the agent loop takes it: decoded by each provider's
// decoder, its tool calls run, and the next request encoded in both wire
// forms from the conversation that now holds it. Deep tool inputs must end
// as a decode error for that call, never as a crash in the encoders.
#include <memory>

#include "common/error.hpp"
#include "common/json.hpp"
#include "fuzz_common.hpp"
#include "llm/agent.hpp"
#include "llm/provider.hpp"

namespace {

using namespace quarn::llm;

class Echo : public ToolSet {
public:
    std::vector<ToolDefinition> definitions() const override { return {{"read", "Read", Json{{"type", "object"}}}}; }
    ToolOutput call(const std::string& name, const Json& input) override {
        return ToolOutput::success(name + quarn::common::dump_json(input));
    }
};

// Answers the first call with the fuzzed body, decoded the way `decode` does,
// and ends the run on the second; every request is encoded as the clients do.
class OneAnswer : public LlmProvider {
public:
    OneAnswer(std::string_view body, bool anthropic) : body_(body), anthropic_(anthropic) {}
    std::string_view name() const override { return "fuzz"; }
    CompletionResult complete(const CompletionRequest& request) const override {
        (void)build_anthropic_request_body(request);
        (void)build_openai_request_body(request, TokenLimitField::MaxTokens);
        (void)build_openai_request_body(request, TokenLimitField::MaxCompletionTokens);
        if (calls_++ > 0) return CompletionResponse{{ContentBlock::Text("end")}, StopReason::EndTurn(), {}};
        CompletionResult result = anthropic_ ? decode_anthropic_response(body_) : decode_openai_response(body_);
        if (!result) (void)result.error().text();
        return result;
    }

private:
    std::string_view body_;
    bool anthropic_;
    mutable int calls_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = QUARN_FUZZ_TEXT(data, size);
    for (bool anthropic : {true, false}) {
        Agent agent;
        agent.provider = std::make_shared<OneAnswer>(body, anthropic);
        agent.config.max_turns = 3;
        agent.config.max_retries = 0;
        agent.sleeper = [](std::chrono::nanoseconds) {};
        Echo tools;
        try {
            auto outcome = agent.run(tools, "system", "first");
            if (!outcome) (void)outcome.error().text();
        } catch (const quarn::Error&) {
        }
    }
    return 0;
}
