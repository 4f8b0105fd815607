// The agent loop, its retry ladder and the elision of old tool results, run
// against the fake model server through the real Anthropic client.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "llm/agent_run.hpp"

namespace quarn::llm {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quarn::testing::FakeModelServer;
using quarn::testing::parse_script;
using testing::AgentRun;
using testing::RecordingTools;
using testing::Wire;

// The first reply asks for three tools and the second ends the run. Usage is summed over both
// turns: input 10+20=30 and output 5+6=11. The cache figures 2 and 1 come only from the first
// reply, which gives TokenUsage{30, 11, 2, 1}. The final text keeps its leading spaces and
// trailing newline unchanged.
TEST(AgentLoop, ToolRoundTripThenCompletion) {
    AgentRun h(Wire::Anthropic, R"([
      {"reply": {"text": "reading", "tool_calls": [
          {"id": "t1", "name": "read", "input": {"p": "a"}},
          {"id": "t2", "name": "fail", "input": {}},
          {"id": "t3", "name": "read", "input": {"p": "b"}}],
        "usage": {"input_tokens": 10, "output_tokens": 5, "cache_read_input_tokens": 2, "cache_creation_input_tokens": 1}}},
      {"reply": {"text": "  all done\n", "usage": {"input_tokens": 20, "output_tokens": 6}}}
    ])");
    auto result = h.run();
    ASSERT_TRUE(result) << result.error().error.text();
    EXPECT_EQ(result.value().stop, AgentStop::Completed);
    EXPECT_EQ(result.value().turns, 2u);
    EXPECT_EQ(result.value().final_text, "  all done\n");
    EXPECT_EQ(result.value().usage, (TokenUsage{30, 11, 2, 1}));
    ASSERT_EQ(h.tools.calls.size(), 3u);
    // A failing tool is still recorded as a call, and the run goes on. Its message reaches the
    // model as a tool result with is_error set.
    EXPECT_EQ(h.tools.calls[0], (std::pair<std::string, Json>{"read", Json{{"p", "a"}}}));
    EXPECT_EQ(h.tools.calls[1].first, "fail");
    EXPECT_EQ(h.tools.calls[2].first, "read");

    // In the first request the only message carries the ephemeral cache_control marker.
    json first = h.body(0);
    EXPECT_EQ(first["system"][0]["text"], "system prompt");
    EXPECT_EQ(
        first["messages"].dump(),
        R"([{"content":[{"cache_control":{"type":"ephemeral"},"text":"first message","type":"text"}],"role":"user"}])");
    EXPECT_EQ(first["tools"].size(), 2u);
    // The second request holds user, assistant and user messages. The three tool results share one
    // user message, in call order.
    json second = h.body(1);
    ASSERT_EQ(second["messages"].size(), 3u);
    // Once later messages exist, the first message is sent without cache_control. The marker moves
    // to the last block, the result of t3.
    EXPECT_EQ(second["messages"][0]["content"][0].dump(), R"({"text":"first message","type":"text"})");
    EXPECT_EQ(
        second["messages"][2].dump(),
        R"({"content":[{"content":"content of call 1","tool_use_id":"t1","type":"tool_result"},)"
        R"({"content":"it failed","is_error":true,"tool_use_id":"t2","type":"tool_result"},)"
        R"({"cache_control":{"type":"ephemeral"},"content":"content of call 3","tool_use_id":"t3","type":"tool_result"}],"role":"user"})");
}

// Each row gives a script, a turn limit, and the expected stop reason, turn count, request count
// and tool-call count.
TEST(AgentLoop, StopConditions) {
    struct Case {
        const char* script;
        std::uint32_t max_turns;
        AgentStop stop;
        std::uint32_t turns;
        std::size_t requests;
        std::size_t tool_calls;
    };
    // In the budget row, 600 input plus 400 cache-read tokens reach the 1000-token context budget
    // that AgentRun sets. In the saturating row, 4294967295 is the largest 32-bit unsigned value,
    // so adding 5 would wrap to 4 without saturation. The two-turn row runs both tool calls and
    // then stops at its limit. The zero-turn row sends no request at all.
    const Case cases[] = {
        {R"([{"reply": {"text": "cut", "stop": "max_tokens"}}])", 10, AgentStop::Truncated, 1, 1, 0},
        {R"([{"reply": {"text": "done", "stop": "stop_sequence"}}])", 10, AgentStop::Completed, 1, 1, 0},
        {R"([{"reply": {"text": "odd", "stop": "pause_turn"}}])", 10, AgentStop::Completed, 1, 1, 0},
        {R"([{"reply": {"text": "full", "stop": "model_context_window_exceeded"}}])", 10, AgentStop::ContextExhausted,
         1, 1, 0},
        // A tool-use stop without a tool call has nothing to run: the turn is over.
        {R"([{"reply": {"text": "thinking", "stop": "tool_use"}}])", 10, AgentStop::Completed, 1, 1, 0},
        {R"([{"reply": {"blocks": [{"type": "text", "text": ""}], "stop": "tool_use"}}])", 10, AgentStop::Completed, 1,
         1, 0},
        // Tool uses under an end of turn are not run.
        {R"([{"reply": {"tool_calls": [{"id": "t", "name": "read", "input": {}}], "stop": "end_turn"}}])", 10,
         AgentStop::Completed, 1, 1, 0},
        // At the budget the tools of the response are not run.
        {R"([{"reply": {"tool_calls": [{"id": "t", "name": "read", "input": {}}],
                        "usage": {"input_tokens": 600, "cache_read_input_tokens": 400}}}])",
         10, AgentStop::ContextExhausted, 1, 1, 0},
        // The context figure saturates instead of wrapping round to a small number.
        {R"([{"reply": {"tool_calls": [{"id": "t", "name": "read", "input": {}}],
                        "usage": {"input_tokens": 4294967295, "cache_read_input_tokens": 5}}}])",
         10, AgentStop::ContextExhausted, 1, 1, 0},
        {R"([{"reply": {"tool_calls": [{"id": "a", "name": "read", "input": {}}]}},
             {"reply": {"tool_calls": [{"id": "b", "name": "read", "input": {}}]}}])",
         2, AgentStop::MaxTurnsExceeded, 2, 2, 2},
        {R"([])", 0, AgentStop::MaxTurnsExceeded, 0, 0, 0},
    };
    for (const Case& c : cases) {
        AgentRun h(Wire::Anthropic, c.script);
        // The turn limit is overridden after construction, because AgentRun fixes it at 10.
        h.agent.config.max_turns = c.max_turns;
        auto result = h.run();
        ASSERT_TRUE(result) << c.script << ": " << result.error().error.text();
        EXPECT_EQ(result.value().stop, c.stop) << c.script;
        EXPECT_EQ(result.value().turns, c.turns) << c.script;
        EXPECT_EQ(h.server.requests().size(), c.requests) << c.script;
        EXPECT_EQ(h.tools.calls.size(), c.tool_calls) << c.script;
        // With no turn run there is no final text and the usage is all zero.
        if (c.max_turns == 0) {
            EXPECT_EQ(result.value().final_text, std::nullopt);
            EXPECT_EQ(result.value().usage, TokenUsage{});
        }
    }
}

// Whitespace-only text from a later reply leaves the earlier "thinking" as the final text. The
// first test shows that text which is not blank keeps its spaces.
TEST(AgentLoop, BlankTextDoesNotReplaceTheFinalText) {
    AgentRun h(Wire::Anthropic,
               R"([{"reply": {"text": "thinking", "tool_calls": [{"id": "a", "name": "read", "input": {}}]}},
                  {"reply": {"text": "   \n ", "stop": "end_turn"}}])");
    auto result = h.run();
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value().final_text, "thinking");
    EXPECT_EQ(result.value().turns, 2u);
}

// An authentication failure on the third request is not retried: it counts one attempt and records
// no wait. The two tool turns before it add nothing to the attempts count.
TEST(AgentLoop, FailedCallEndsTheRunWithItsAttempts) {
    AgentRun h(Wire::Anthropic, R"([{"reply": {"tool_calls": [{"id": "a", "name": "read", "input": {}}]}},
                  {"reply": {"tool_calls": [{"id": "b", "name": "read", "input": {}}]}},
                  {"status": 401, "body": "bad key"}])");
    auto result = h.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().attempts, 1u);
    EXPECT_EQ(result.error().error, LlmError::Auth("bad key"));
    EXPECT_TRUE(h.waits.empty());
}

// Six 429 replies use up the default ladder of six attempts. Between them come five waits,
// doubling from 1s: 1, 2, 4, 8 and 16 seconds. The final text step is never served.
TEST(Retry, SixAttemptsWithDoublingWaitsThenTheLastError) {
    AgentRun h(Wire::Anthropic, R"([{"status": 429, "body": "limit", "repeat": 6}, {"reply": {"text": "unreached"}}])");
    auto result = h.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().attempts, 6u);
    EXPECT_EQ(result.error().error, LlmError::Api(429, "limit"));
    EXPECT_EQ(result.error().text(), "agent loop failed after 6 attempt(s): provider returned status 429: limit");
    EXPECT_EQ(h.waits, (std::vector<std::chrono::nanoseconds>{1s, 2s, 4s, 8s, 16s}));
    auto requests = h.server.requests();
    ASSERT_EQ(requests.size(), 6u);
    // Every retry resends a byte-identical request body.
    for (const auto& request : requests) EXPECT_EQ(request.body, requests[0].body);
}

// A 503 with an empty body and a dropped connection are both retried. Both retries happen inside
// one turn, so turns stays 1.
TEST(Retry, PassingFailuresAreWaitedOut) {
    AgentRun h(Wire::Anthropic, R"([{"status": 503, "body": ""}, {"drop": true}, {"reply": {"text": "third time"}}])");
    auto result = h.run();
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value().final_text, "third time");
    EXPECT_EQ(result.value().turns, 1u);
    EXPECT_EQ(h.waits, (std::vector<std::chrono::nanoseconds>{1s, 2s}));
}

// With max_retries 3 there are four attempts. The waits run 700ms, then 1400ms, then 2800ms capped
// to 1500ms.
TEST(Retry, WaitIsCappedAtTheMaximum) {
    AgentRun h(Wire::Anthropic, R"([{"status": 500, "body": "", "repeat": 4}])");
    h.agent.config.max_retries = 3;
    h.agent.config.retry_initial_delay = 700ms;
    h.agent.config.retry_max_delay = 1500ms;
    auto result = h.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().attempts, 4u);
    EXPECT_EQ(h.waits, (std::vector<std::chrono::nanoseconds>{700ms, 1400ms, 1500ms}));
}

// sleep_for_real replaces the recording sleeper, so the one 1s retry really blocks. The 10s bound
// only catches a runaway wait.
TEST(Retry, RealWaitsSleepTheCallingThread) {
    AgentRun h(Wire::Anthropic, R"([{"status": 503, "body": ""}, {"reply": {"text": "ok"}}])");
    h.agent.sleeper = sleep_for_real;
    h.agent.config.retry_initial_delay = 1s;
    auto start = std::chrono::steady_clock::now();
    auto result = h.run();
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result);
    EXPECT_GE(elapsed, 1s);
    EXPECT_LT(elapsed, 10s);
}

// The second reply reports 800 input tokens, which reaches the 800-token eviction threshold
// AgentRun sets. The old results are therefore elided before the third request.
TEST(AgentLoop, OldResultsAreElidedOnceTheThresholdIsReached) {
    AgentRun h(Wire::Anthropic, R"([
      {"reply": {"tool_calls": [{"id": "a", "name": "read", "input": {}}, {"id": "b", "name": "fail", "input": {}},
                                {"id": "c", "name": "read", "input": {}}], "usage": {"input_tokens": 100}}},
      {"reply": {"tool_calls": [{"id": "d", "name": "read", "input": {}}, {"id": "e", "name": "read", "input": {}},
                                {"id": "f", "name": "read", "input": {}}], "usage": {"input_tokens": 800}}},
      {"reply": {"text": "done"}}
    ])");
    auto result = h.run();
    ASSERT_TRUE(result);
    json third = h.body(2);
    // The third request has five messages: the first user message, then two assistant and
    // tool-result pairs.
    ASSERT_EQ(third["messages"].size(), 5u);
    // "content of call 1" is 17 chars and "it failed" is 9. Calls 1 and 2 are replaced, while call
    // 3 and the newest results stay.
    EXPECT_EQ(third["messages"][2]["content"][0]["content"],
              "[elided: 17 chars from earlier tool call; call the tool again if needed]");
    EXPECT_EQ(third["messages"][2]["content"][1]["content"],
              "[elided: 9 chars from earlier failed tool call; call the tool again if needed]");
    EXPECT_EQ(third["messages"][2]["content"][2]["content"], "content of call 3");
    EXPECT_EQ(third["messages"][4]["content"][2]["content"], "content of call 6");
    // Below the threshold nothing was elided.
    EXPECT_EQ(h.body(1)["messages"][2]["content"][0]["content"], "content of call 1");
}

// Two threads run separate agents over one provider value. Script steps are matched by a substring
// of the request body, so the agents can interleave in any order.
TEST(AgentLoop, ParallelAgentsShareOneProvider) {
    // Each agent's steps are picked by its first message, whatever the arrival order.
    FakeModelServer server(parse_script(json::parse(R"([
      {"when_body_contains": "agent_0", "reply": {"tool_calls": [{"id": "a", "name": "read", "input": {}}]}},
      {"when_body_contains": "agent_1", "reply": {"tool_calls": [{"id": "b", "name": "read", "input": {}}]}},
      {"when_body_contains": "agent_0", "reply": {"text": "zero done"}},
      {"when_body_contains": "agent_1", "reply": {"text": "one done"}}
    ])")));
    auto provider = OpenAiCompatProvider::create("ollama", std::nullopt, server.base_url(), {});
    ASSERT_TRUE(provider);
    // Each thread writes only its own slot, so the vector is sized before any thread starts.
    std::vector<std::optional<std::string>> texts(2);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                Agent agent;
                agent.provider = provider.value();
                agent.config.model = "m";
                RecordingTools tools;
                auto result = agent.run(tools, "system", "you are agent_" + std::to_string(i));
                if (result) texts[static_cast<std::size_t>(i)] = result.value().final_text;
            });
        }
    }
    EXPECT_EQ(texts[0], "zero done");
    EXPECT_EQ(texts[1], "one done");
    EXPECT_EQ(server.requests().size(), 4u);
}

// Called with 4, the function keeps the four newest of six results, which leaves only the first
// message's two results as candidates.
TEST(Elision, KeepsTheNewestAndMarksTheRestOnce) {
    auto result = [](std::string content, bool error = false) {
        return ContentBlock::ToolResult("id", std::move(content), error);
    };
    // Six results over three messages; the second was written by a tool in the marker's form.
    std::vector<ChatMessage> conversation = {
        {Role::User, {ContentBlock::Text("task"), result("a\u00e9\u20ac"), result("[elided by the tool itself]")}},
        {Role::Assistant, {ContentBlock::ToolUse("id", "read", Json::object()), ContentBlock::Text("x")}},
        {Role::User, {result("3"), result("4")}},
        {Role::User, {result("5"), result(std::string(1234, 'e'), true)}},
    };
    const auto original = conversation;
    elide_old_tool_results(conversation, 4);
    EXPECT_EQ(conversation[0].content[0], original[0].content[0]);
    // The count is in bytes: "a" takes 1, "é" takes 2 and "€" takes 3 in UTF-8, which gives 6.
    EXPECT_EQ(conversation[0].content[1],
              result("[elided: 6 chars from earlier tool call; call the tool again if needed]"));
    // A result already in the marker's form is left as it is, so markers are never nested. Text
    // and tool-use blocks are never touched.
    EXPECT_EQ(conversation[0].content[2], original[0].content[2]);
    EXPECT_EQ(conversation[1], original[1]);
    EXPECT_EQ(conversation[2], original[2]);
    EXPECT_EQ(conversation[3], original[3]);

    const auto once = conversation;
    // A second pass with the same count changes nothing.
    elide_old_tool_results(conversation, 4);
    EXPECT_EQ(conversation, once);

    // With 0 every result is elided. Existing markers stay as they were, and the failed result
    // keeps its error flag and is marked "failed".
    elide_old_tool_results(conversation, 0);
    EXPECT_EQ(conversation[0].content[1], once[0].content[1]);
    EXPECT_EQ(conversation[0].content[2], original[0].content[2]);
    EXPECT_EQ(conversation[2].content[0],
              result("[elided: 1 chars from earlier tool call; call the tool again if needed]"));
    EXPECT_EQ(conversation[3].content[1],
              result("[elided: 1234 chars from earlier failed tool call; call the tool again if needed]", true));

    auto few = original;
    // Six results with six kept leaves the conversation unchanged.
    elide_old_tool_results(few, 6);
    EXPECT_EQ(few, original);
}

}  // namespace
}  // namespace quarn::llm
