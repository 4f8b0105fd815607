#include "llm/agent.hpp"

#include <algorithm>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "llm/wire.hpp"

namespace quarn::llm {

AgentConfig AgentConfig::from_generator(const config::GeneratorConfig& generator) {
    AgentConfig config;
    config.model = generator.model;
    config.temperature = generator.temperature;
    config.max_turns = generator.max_turns;
    config.max_tokens_per_response = generator.max_tokens_per_response;
    config.context_budget_tokens = generator.context_budget_tokens;
    config.eviction_threshold_tokens = generator.eviction_threshold_tokens;
    return config;
}

std::string AgentError::text() const {
    return fmt::format("agent loop failed after {} attempt(s): {}", attempts, error.text());
}

void sleep_for_real(std::chrono::nanoseconds wait) { std::this_thread::sleep_for(wait); }

namespace {

std::string seconds_text(std::chrono::nanoseconds wait) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
    return fmt::format("{}.{:03} s", ms / 1000, ms % 1000);
}

}  // namespace

common::Expected<CompletionResponse, AgentError> Agent::complete_with_retry(const CompletionRequest& request,
                                                                            std::uint32_t* attempts_made) const {
    std::uint32_t attempts = 0;
    std::chrono::nanoseconds wait = config.retry_initial_delay;
    for (;;) {
        ++attempts;
        if (attempts_made != nullptr) *attempts_made = attempts;
        CompletionResult result = provider->complete(request);
        if (result) return std::move(result).value();
        LlmError& error = result.error();
        if (!error.is_retryable() || attempts > config.max_retries) return AgentError{std::move(error), attempts};
        std::chrono::nanoseconds this_wait = wait;
        if (const auto asked = error.retry_after()) {
            if (*asked > config.retry_max_delay) {
                error.with_note(fmt::format("the provider asked to wait {} before retrying, longer than the {} limit",
                                            seconds_text(*asked), seconds_text(config.retry_max_delay)));
                return AgentError{std::move(error), attempts};
            }
            this_wait = *asked;
        }
        sleeper(this_wait);
        wait = std::min(wait * 2, config.retry_max_delay);
    }
}

namespace {

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    std::uint32_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint32_t>::max() : sum;
}

void add_usage(TokenUsage& total, const TokenUsage& call) {
    // Unsigned addition wraps, as the running totals are meant to.
    total.input_tokens += call.input_tokens;
    total.output_tokens += call.output_tokens;
    total.cache_read_input_tokens += call.cache_read_input_tokens;
    total.cache_creation_input_tokens += call.cache_creation_input_tokens;
}

void update_final_text(std::optional<std::string>& final_text, const std::vector<ContentBlock>& blocks) {
    for (const ContentBlock& block : blocks) {
        const TextBlock* text = block.as_text();
        if (text != nullptr && !is_blank_text(text->text)) final_text = text->text;
    }
}

// The answer as it goes back into the conversation: without text blocks
// that are empty or only white space, which the Anthropic API refuses (and
// which say nothing to any model).
ChatMessage assistant_message(std::vector<ContentBlock> content) {
    std::erase_if(content, [](const ContentBlock& block) {
        const TextBlock* text = block.as_text();
        return text != nullptr && is_blank_text(text->text);
    });
    return ChatMessage{Role::Assistant, std::move(content)};
}

bool has_tool_use(const std::vector<ContentBlock>& content) {
    return std::any_of(content.begin(), content.end(),
                       [](const ContentBlock& b) { return b.as_tool_use() != nullptr; });
}

LlmError refused_error(const StopReason& stop) {
    std::string text = fmt::format("the model stopped with \"{}\"", without_controls(stop.other));
    if (!stop.refusal.empty()) text += ": " + stop.refusal;
    return LlmError::Other(std::move(text));
}

}  // namespace

common::Expected<AgentOutcome, AgentError> Agent::run(ToolSet& tools, const std::string& system_prompt,
                                                      const std::string& first_user_message) const {
    std::vector<ChatMessage> conversation;
    conversation.push_back(ChatMessage{Role::User, {ContentBlock::Text(first_user_message)}});
    AgentOutcome outcome;

    // One request for the whole run: the conversation moves into it for each
    // call and back out, instead of being copied with the tools every turn.
    CompletionRequest request;
    request.model = config.model;
    request.system = system_prompt;
    request.tools = tools.definitions();
    request.max_tokens = config.max_tokens_per_response;
    request.temperature = config.temperature;
    request.cache_system = config.cache_system;
    request.cache_tools = config.cache_tools;

    for (std::uint32_t turn = 0; turn < config.max_turns; ++turn) {
        request.cache_breakpoint = conversation.size() - 1;
        request.messages = std::move(conversation);
        std::uint32_t attempts = 0;
        auto result = complete_with_retry(request, &attempts);
        conversation = std::move(request.messages);
        if (!result) return std::move(result).error();
        CompletionResponse& response = result.value();

        add_usage(outcome.usage, response.usage);
        const std::uint32_t context =
            saturating_add(response.usage.input_tokens, response.usage.cache_read_input_tokens);

        // A refusal is never a completion, whatever else the answer holds.
        if (response.stop_reason.kind == StopReason::Kind::Refused) {
            return AgentError{refused_error(response.stop_reason), attempts};
        }

        if (context >= config.context_budget_tokens ||
            response.stop_reason.kind == StopReason::Kind::ContextWindowExceeded) {
            update_final_text(outcome.final_text, response.content);
            conversation.push_back(assistant_message(std::move(response.content)));
            outcome.stop = AgentStop::ContextExhausted;
            outcome.turns = turn + 1;
            return outcome;
        }

        update_final_text(outcome.final_text, response.content);
        // A tool-use stop without a tool call has nothing to answer: the
        // model's turn is over.
        const bool runs_tools =
            response.stop_reason.kind == StopReason::Kind::ToolUse && has_tool_use(response.content);
        if (runs_tools) conversation.push_back(assistant_message(response.content));

        switch (response.stop_reason.kind) {
            case StopReason::Kind::ToolUse: {
                if (!runs_tools) {
                    outcome.stop = AgentStop::Completed;
                    outcome.turns = turn + 1;
                    return outcome;
                }
                ChatMessage results{Role::User, {}};
                for (const ContentBlock& block : response.content) {
                    const ToolUseBlock* use = block.as_tool_use();
                    if (use == nullptr) continue;
                    ToolOutput output = tools.call(use->name, use->input);
                    results.content.push_back(
                        ContentBlock::ToolResult(use->id, std::move(output.content), output.is_error));
                }
                conversation.push_back(std::move(results));
                if (context >= config.eviction_threshold_tokens) {
                    elide_old_tool_results(conversation, config.keep_recent_tool_results);
                }
                break;
            }
            case StopReason::Kind::MaxTokens:
                outcome.stop = AgentStop::Truncated;
                outcome.turns = turn + 1;
                return outcome;
            case StopReason::Kind::Other:
                outcome.unknown_stop_reason = without_controls(response.stop_reason.other);
                [[fallthrough]];
            case StopReason::Kind::EndTurn:
            case StopReason::Kind::StopSequence:
            case StopReason::Kind::Refused:
            case StopReason::Kind::ContextWindowExceeded:
                outcome.stop = AgentStop::Completed;
                outcome.turns = turn + 1;
                return outcome;
        }
    }
    outcome.stop = AgentStop::MaxTurnsExceeded;
    outcome.turns = config.max_turns;
    return outcome;
}

void elide_old_tool_results(std::vector<ChatMessage>& conversation, std::size_t keep) {
    std::vector<ToolResultBlock*> results;
    for (ChatMessage& message : conversation) {
        for (ContentBlock& block : message.content) {
            if (ToolResultBlock* result = block.as_tool_result()) results.push_back(result);
        }
    }
    if (results.size() <= keep) return;
    const std::size_t elide = results.size() - keep;
    for (std::size_t i = 0; i < elide; ++i) {
        ToolResultBlock& result = *results[i];
        if (result.content.size() >= 7 && result.content.starts_with("[elided")) continue;
        result.content =
            result.is_error
                ? fmt::format("[elided: {} chars from earlier failed tool call; call the tool again if needed]",
                              result.content.size())
                : fmt::format("[elided: {} chars from earlier tool call; call the tool again if needed]",
                              result.content.size());
    }
}

}  // namespace quarn::llm
