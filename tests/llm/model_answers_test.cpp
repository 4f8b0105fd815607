// What real model services send and accept, against the fake model server:
// the request of every turn (blank text, thinking blocks, tool results), the
// answer shapes that end a run, the providers' retry advice, deep nesting,
// the size bound and base URLs without a host.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "llm/agent_run.hpp"
#include "llm/create_provider.hpp"
#include "llm/http.hpp"
#include "llm/llm_test_env.hpp"
#include "llm/provider.hpp"

namespace quarn::llm {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quarn::testing::FakeModelServer;
using quarn::testing::parse_script;
using quarn::testing::ScriptStep;
using testing::AgentRun;
using testing::Wire;

// A fixed key handed straight to the providers and, through the QUARN_TEST_BASE_KEY variable, to
// the config path in the base URL test.
constexpr const char* kKey = "sk-answers-0042";

// --- The request of every turn ---------------------------------------------

TEST(TurnRequests, AnthropicBlankTextIsLeftOutAndThinkingGoesBackUnchangedInPlace) {
    // Three scripted replies: two tool_use turns whose blocks mix thinking, blank text and a tool
    // call, then a final answer. The first thinking text holds control characters and its
    // signature holds slash, plus and equals signs, so the byte-exact comparisons below would show
    // any escaping or rewriting of it.
    AgentRun r(Wire::Anthropic, R"([
      {"reply": {"stop": "tool_use", "blocks": [
         {"type": "thinking", "thinking": "plan \u001b[2J secretly", "signature": "sig/+=="},
         {"type": "text", "text": ""},
         {"type": "tool_use", "id": "t1", "name": "read", "input": {"p": "a"}}]}},
      {"reply": {"stop": "tool_use", "blocks": [
         {"type": "redacted_thinking", "data": "opaque=="},
         {"type": "text", "text": " \n\t "},
         {"type": "tool_use", "id": "t2", "name": "read", "input": {}},
         {"type": "text", "text": "reading more"}]}},
      {"reply": {"blocks": [{"type": "thinking", "thinking": "done?", "signature": "s3"},
                            {"type": "text", "text": "finished"}]}}
    ])");
    auto result = r.run();
    ASSERT_TRUE(result) << result.error().error.text();
    EXPECT_EQ(result.value().stop, AgentStop::Completed);
    EXPECT_EQ(result.value().final_text, "finished");  // thinking never stands in for text
    // One tool call per tool_use turn, t1 and t2. The final reply has a thinking block but no tool
    // call, so it ends the run as Completed.
    ASSERT_EQ(r.tools.calls.size(), 2u);

    // Index 2 is the request sent after both tool results. Its five messages are: user prompt,
    // assistant t1, user result, assistant t2, user result.
    const json third = r.body(2);
    ASSERT_EQ(third["messages"].size(), 5u);
    // The first assistant turn goes back with its thinking block first and unchanged, signature
    // included. The empty text block that sat between it and tool_use is gone. Keys come out
    // sorted because the dump is of a parsed JSON object.
    EXPECT_EQ(third["messages"][1].dump(),
              R"({"content":[{"signature":"sig/+==","thinking":"plan \u001b[2J secretly","type":"thinking"},)"
              R"({"id":"t1","input":{"p":"a"},"name":"read","type":"tool_use"}],"role":"assistant"})");
    // redacted_thinking goes back with its data as given. The whitespace-only text is dropped, but
    // the real text after the tool_use keeps its place at the end.
    EXPECT_EQ(third["messages"][3].dump(), R"({"content":[{"data":"opaque==","type":"redacted_thinking"},)"
                                           R"({"id":"t2","input":{},"name":"read","type":"tool_use"},)"
                                           R"({"text":"reading more","type":"text"}],"role":"assistant"})");
    // Roles alternate and no message is empty.
    for (std::size_t i = 0; i < third["messages"].size(); ++i) {
        // Parity of the index gives the expected role: even is user, odd is assistant, starting
        // from the user prompt.
        EXPECT_EQ(third["messages"][i]["role"], i % 2 == 0 ? "user" : "assistant") << i;
        EXPECT_FALSE(third["messages"][i]["content"].empty()) << i;
        for (const json& block : third["messages"][i]["content"]) {
            if (block["type"] == "text") {
                // Any text block sent must hold some character other than space, newline or tab;
                // find_first_not_of returns npos only for blank text.
                EXPECT_NE(block["text"].get<std::string>().find_first_not_of(" \n\t"), std::string::npos);
            }
        }
    }
    // The last user message answers the second tool call by its id, so results stay tied to the
    // turn that asked for them.
    EXPECT_EQ(third["messages"][4]["content"][0]["tool_use_id"], "t2");
}

TEST(TurnRequests, OpenAiToolCallsUnderStopAreATurnAndTheLimitMemberFollowsTheProvider) {
    // The first reply has empty text and a tool call but finish_reason stop. It must still run the
    // tool and cost a second turn, so the run takes two turns.
    const char* script = R"([
      {"reply": {"text": "", "tool_calls": [{"id": "c1", "name": "read", "input": {"p": 1}}], "finish_reason": "stop"}},
      {"reply": {"text": "done"}}
    ])";
    // The same script runs through each OpenAI-compatible provider name; only openai differs, in
    // the name of the token-limit member.
    for (const char* name : {"openai", "openrouter", "ollama"}) {
        AgentRun r(Wire::OpenAi, script, name);
        auto result = r.run();
        ASSERT_TRUE(result) << name << ": " << result.error().error.text();
        EXPECT_EQ(result.value().turns, 2u) << name;
        ASSERT_EQ(r.tools.calls.size(), 1u) << name;
        // The tool receives the decoded arguments as JSON, not the text form they travel in.
        EXPECT_EQ(r.tools.calls[0].second, (Json{{"p", 1}}));
        const json second = r.body(1);
        // Exactly one limit member is present: max_completion_tokens for openai, max_tokens for
        // the others. Either way the value checked is 100.
        const bool openai = std::string_view(name) == "openai";
        EXPECT_EQ(second.contains("max_completion_tokens"), openai) << name;
        EXPECT_EQ(second.contains("max_tokens"), !openai) << name;
        EXPECT_EQ(second.value(openai ? "max_completion_tokens" : "max_tokens", 0), 100) << name;
        ASSERT_EQ(second["messages"].size(), 4u);
        // An assistant message with only a tool call carries content null and its arguments as a
        // JSON string. The tool result follows as a role tool message keyed by the call id.
        EXPECT_EQ(
            second["messages"][2].dump(),
            R"({"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{\"p\":1}","name":"read"},"id":"c1","type":"function"}]})");
        EXPECT_EQ(second["messages"][3].dump(), R"({"content":"content of call 1","role":"tool","tool_call_id":"c1"})");
    }
}

TEST(TurnRequests, AnthropicEncoderLeavesOutBlankTextAndMarksTheLastBlockWritten) {
    CompletionRequest request;
    // Breakpoint 0 targets the only message. Its cache marker lands on the last block actually
    // written, the tool result, because the two trailing blank texts are left out.
    request.cache_breakpoint = 0;
    request.messages = {{Role::User,
                         {ContentBlock::Text("keep"), ContentBlock::ToolResult("t", "r", false),
                          ContentBlock::Text("  "), ContentBlock::Text("")}}};
    // With nothing else set, the body still carries max_tokens 0, an empty model and a system
    // array holding one empty text block.
    EXPECT_EQ(
        build_anthropic_request_body(request),
        R"({"max_tokens":0,"messages":[{"content":[{"text":"keep","type":"text"},)"
        R"({"cache_control":{"type":"ephemeral"},"content":"r","tool_use_id":"t","type":"tool_result"}],"role":"user"}],)"
        R"("model":"","system":[{"text":"","type":"text"}]})");
    // Thinking blocks never carry a marker, and the OpenAI form has no place for them.
    request.messages = {
        {Role::Assistant,
         {ContentBlock::Text("a"), ContentBlock{OpaqueBlock{Json{{"type", "thinking"}, {"thinking", "x"}}}}}}};
    // Here the last block is a thinking block, so the marker falls on the text before it. The
    // breakpoint is still 0 from above.
    EXPECT_EQ(
        build_anthropic_request_body(request),
        R"({"max_tokens":0,"messages":[{"content":[{"cache_control":{"type":"ephemeral"},"text":"a","type":"text"},)"
        R"({"thinking":"x","type":"thinking"}],"role":"assistant"}],"model":"","system":[{"text":"","type":"text"}]})");
    // The OpenAI body drops the thinking block and the cache marker alike, leaving the assistant
    // content as the plain string a after the always-present system message.
    EXPECT_EQ(
        build_openai_request_body(request),
        R"({"max_tokens":0,"messages":[{"content":"","role":"system"},{"content":"a","role":"assistant"}],"model":""})");
}

// --- Answers that end a run -------------------------------------------------

TEST(AnswerShapes, HowEachEndsTheRun) {
    // One scripted answer and how the run must end: either a result with a stop kind, or an error,
    // together with how many requests it took.
    struct Case {
        Wire wire;
        const char* script;
        bool ok;
        AgentStop stop;             // when ok
        const char* error_or_word;  // the AgentError's text when not ok; the unknown stop word when ok
        // For errors, the attempt count the error reports; for results, the number of requests the
        // fake server received.
        std::uint32_t attempts;
    };
    // Control characters in a model's text come out as ? in the error text. A refusal, whether a
    // stop word or an OpenAI refusal field under finish_reason stop, fails at once, and so does
    // content_filter, whose partial text is left out. A full context window ends as
    // ContextExhausted. Unknown words such as pause_turn complete and are kept in
    // unknown_stop_reason. A tool stop without a tool call simply completes, and null usage counts
    // read as 0. Errors inside a 200 are retried for 502, 429 and 503, and fail at once for 400
    // and 401.
    const Case cases[] = {
        {Wire::Anthropic,
         R"([{"reply": {"text": "I can't \u001b]0;x\u0007help \u009b with that.", "stop": "refusal"}}])",
         false,
         {},
         R"(the model stopped with "refusal": I can't ?]0;x?help ? with that.)",
         1},
        {Wire::OpenAi,
         R"([{"reply": {"text": "partial", "finish_reason": "content_filter"}}])",
         false,
         {},
         R"(the model stopped with "content_filter")",
         1},
        {Wire::OpenAi,
         R"([{"reply": {"refusal": "No.\u001b[31m", "finish_reason": "stop"}}])",
         false,
         {},
         R"(the model stopped with "refusal": No.?[31m)",
         1},
        {Wire::Anthropic, R"([{"reply": {"text": "full", "stop": "model_context_window_exceeded"}}])", true,
         AgentStop::ContextExhausted, "", 1},
        {Wire::Anthropic, R"([{"reply": {"text": "later", "stop": "pause_turn"}}])", true, AgentStop::Completed,
         "pause_turn", 1},
        {Wire::OpenAi, R"([{"reply": {"text": "hm", "finish_reason": "weird\u001b[1m"}}])", true, AgentStop::Completed,
         "weird?[1m", 1},
        // A tool-use stop without any tool call: nothing to run, the run is over.
        {Wire::OpenAi, R"([{"reply": {"text": "x", "finish_reason": "tool_calls"}}])", true, AgentStop::Completed, "",
         1},
        {Wire::Anthropic, R"([{"reply": {"stop": "tool_use", "blocks": [{"type": "text", "text": " "}]}}])", true,
         AgentStop::Completed, "", 1},
        // Null counts read as 0.
        {Wire::Anthropic,
         R"([{"reply": {"text": "ok", "raw_usage": {"input_tokens": 3, "output_tokens": 2,
             "cache_creation_input_tokens": null, "cache_read_input_tokens": null}}}])",
         true, AgentStop::Completed, "", 1},
        // OpenRouter reports failures inside a 200: the status they carry decides.
        {Wire::OpenAi,
         R"([{"status": 200, "body": {"choices": [{"finish_reason": "error", "error": {"code": 502, "message": "upstream down"},
              "message": {"content": ""}}]}},
             {"status": 200, "body": {"error": {"code": 429, "message": "rate limited"}}},
             {"reply": {"text": "third"}}])",
         true, AgentStop::Completed, "", 3},
        {Wire::Anthropic,
         R"([{"status": 200, "body": {"error": {"code": 503, "message": "busy"}}}, {"reply": {"text": "second"}}])",
         true, AgentStop::Completed, "", 2},
        {Wire::OpenAi,
         R"([{"status": 200, "body": {"error": {"code": 400, "message": "bad model id"}}}])",
         false,
         {},
         "provider returned status 400: bad model id",
         1},
        {Wire::OpenAi,
         R"([{"status": 200, "body": {"choices": [{"finish_reason": "error", "error": {"code": 401, "message": "key"}}]}}])",
         false,
         {},
         "provider returned status 401: key",
         1},
    };
    for (const Case& c : cases) {
        AgentRun r(c.wire, c.script);
        auto result = r.run();
        // The error's text is only read when there is one, since a successful result holds none.
        ASSERT_EQ(result.has_value(), c.ok) << c.script << ": " << (result ? "" : result.error().error.text());
        if (c.ok) {
            EXPECT_EQ(result.value().stop, c.stop) << c.script;
            EXPECT_EQ(result.value().unknown_stop_reason, c.error_or_word) << c.script;
            // For a finished run, the server's request count shows the retries: 3 for the two
            // failing 200 answers before third, and 2 before second.
            EXPECT_EQ(r.server.requests().size(), c.attempts) << c.script;
        } else {
            EXPECT_EQ(result.error().error.text(), c.error_or_word) << c.script;
            EXPECT_EQ(result.error().attempts, c.attempts) << c.script;
            // Every failing case here is final, so none may be marked retryable.
            EXPECT_FALSE(result.error().error.is_retryable()) << c.script;
        }
        // No case reaches a tool, not even the tool_use stops that carry no tool call.
        EXPECT_TRUE(r.tools.calls.empty()) << c.script;
    }
}

// --- Retry advice -------------------------------------------------------------

TEST(RetryAdvice, WaitsAskedForReplaceTheLadderStepUpToTheLimit) {
    // waits lists each pause taken before a retry, in order. requests counts what the server
    // received. note is a fragment the final error's text must contain.
    struct Case {
        const char* script;
        std::vector<std::chrono::nanoseconds> waits;
        std::size_t requests;
        bool ok;
        const char* note;  // in the final error's text
    };
    // First case: retry-after-ms wins over retry-after and gives 250 ms. A 503 with retry-after 3
    // waits 3 s. A 529 without advice takes the ladder's third step, 4 s, so advice replaces a
    // step without resetting the count. A date already past waits 0 s. A wait above 60 s, in
    // seconds, milliseconds or as a date, fails at once with a note. 60 s itself is still waited.
    // x-should-retry beats the status class either way, and 408 and 409 retry on the ladder 1 s, 2
    // s.
    const Case cases[] = {
        {R"([{"status": 429, "headers": {"retry-after-ms": "250", "retry-after": "9"}, "body": ""},
             {"status": 503, "headers": {"retry-after": "3"}, "body": ""},
             {"status": 529, "body": ""},
             {"status": 529, "headers": {"Retry-After": "Wed, 21 Oct 2015 07:28:00 GMT"}, "body": ""},
             {"reply": {"text": "ok"}}])",
         {250ms, 3s, 4s, 0s},
         5,
         true,
         ""},
        // Only rate limits and overload carry a wait; a wait that is not a number or a date is ignored.
        {R"([{"status": 500, "headers": {"retry-after": "30"}, "body": ""},
             {"status": 429, "headers": {"retry-after": "soon"}, "body": ""},
             {"reply": {"text": "ok"}}])",
         {1s, 2s},
         3,
         true,
         ""},
        {R"([{"status": 429, "headers": {"retry-after": "120"}, "body": "slow down"}])",
         {},
         1,
         false,
         "provider returned status 429: slow down (the provider asked to wait 120 s before retrying, longer than the "
         "60 s limit)"},
        {R"([{"status": 503, "headers": {"retry-after-ms": "60500"}, "body": "x"}])",
         {},
         1,
         false,
         "(the provider asked to wait 60.500 s before retrying"},
        {R"([{"status": 529, "headers": {"retry-after": "Fri, 01 Jan 2100 00:00:00 GMT"}, "body": "x"}])",
         {},
         1,
         false,
         "provider returned status 529: x (the provider asked to wait "},
        {R"([{"status": 429, "headers": {"retry-after": "60"}, "body": ""}, {"reply": {"text": "ok"}}])",
         {60s},
         2,
         true,
         ""},
        // x-should-retry overrides the status class either way.
        {R"([{"status": 500, "headers": {"x-should-retry": "false"}, "body": "no"}])",
         {},
         1,
         false,
         "provider returned status 500: no"},
        {R"([{"status": 400, "headers": {"x-should-retry": "true"}, "body": ""}, {"reply": {"text": "ok"}}])",
         {1s},
         2,
         true,
         ""},
        {R"([{"status": 408, "body": ""}, {"status": 409, "body": ""}, {"reply": {"text": "ok"}}])",
         {1s, 2s},
         3,
         true,
         ""},
    };
    for (const Case& c : cases) {
        // Both wire formats share the retry rules, so every case runs through each.
        for (Wire wire : {Wire::Anthropic, Wire::OpenAi}) {
            AgentRun r(wire, c.script);
            auto result = r.run();
            ASSERT_EQ(result.has_value(), c.ok) << c.script << (result ? "" : result.error().error.text());
            // The pauses taken must match exactly; a refusal before any retry leaves the list
            // empty.
            EXPECT_EQ(r.waits, c.waits) << c.script;
            EXPECT_EQ(r.server.requests().size(), c.requests) << c.script;
            if (!c.ok) {
                // A wait above the limit ends the run after one attempt, matching the single
                // request.
                EXPECT_EQ(result.error().attempts, c.requests);
                // Only a fragment is required, so the far-future date case need not fix its exact
                // number of seconds.
                EXPECT_NE(result.error().error.text().find(c.note), std::string::npos) << result.error().error.text();
            }
        }
    }
}

TEST(RetryAdvice, RetryAfterValues) {
    const auto now = std::chrono::system_clock::from_time_t(1445412470);  // 07:27:50 GMT, 21 Oct 2015
    // Seconds may be padded with spaces. Both date forms, including the two-digit-year form, land
    // ten seconds after now. A date before now clamps to 0. Negative, fractional, empty and word
    // values give no advice at all.
    const std::pair<const char*, std::optional<std::chrono::milliseconds>> cases[] = {
        {"3", 3s},
        {" 7 ", 7s},
        {"0", 0ms},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 10s},
        {"Wednesday, 21-Oct-15 07:28:00 GMT", 10s},
        {"Wed, 21 Oct 2015 07:00:00 GMT", 0ms},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
    };
    // now is passed in, so date values give fixed results whatever the clock says.
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_retry_after(text, now), expected) << text;
}

// --- No answer can crash the process ------------------------------------------

std::string nested_arrays(std::size_t depth, std::string_view inner = "1") {
    // depth opening brackets, the inner text, then depth closing brackets; depth 2 with inner 1
    // gives [[1]].
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(DeepAnswers, TooDeepIsADecodeErrorForThatCallOnly) {
    // 50000 levels, far past the 512-level limit the decoder reports.
    const std::string deep = nested_arrays(50000);
    // Written as text: the test's own JSON library would recurse through it.
    const std::string anthropic = R"({"content": [{"type": "tool_use", "id": "t", "name": "read", "input": )" + deep +
                                  R"(}], "stop_reason": "tool_use", "usage": {"input_tokens": 1, "output_tokens": 1}})";
    // The OpenAI form carries the input as JSON text inside a string.
    const std::string openai =
        R"({"choices": [{"finish_reason": "tool_calls", "message": {"content": null, "tool_calls":
        [{"id": "c", "type": "function", "function": {"name": "read", "arguments": ")" +
        deep + R"("}}]}}]})";
    // Pointers keep the two large bodies from being copied into the table.
    const std::pair<Wire, const std::string*> cases[] = {{Wire::Anthropic, &anthropic}, {Wire::OpenAi, &openai}};
    for (const auto& [wire, body] : cases) {
        // The prepared text is served as a 200 answer, so the decoder, not the test, meets the
        // depth.
        AgentRun r(wire, std::vector<ScriptStep>{ScriptStep::raw(200, *body)});
        auto result = r.run();
        ASSERT_FALSE(result);
        // Too deep is a decode error of that one answer: one attempt, InvalidResponse, not
        // retryable, and the process goes on.
        EXPECT_EQ(result.error().attempts, 1u);
        const LlmError& error = result.error().error;
        EXPECT_EQ(error.kind(), LlmError::Kind::InvalidResponse);
        EXPECT_FALSE(error.is_retryable());
        const std::string detail = error.text();
        // The message names the 512-level limit. For OpenAI it also names the member path of the
        // arguments string, because that nested text is decoded separately from the outer answer.
        EXPECT_NE(detail.find("nested more than 512 levels deep"), std::string::npos) << detail;
        if (wire == Wire::OpenAi) {
            EXPECT_NE(detail.find("choices[0].message.tool_calls[0].function.arguments: "), std::string::npos)
                << detail;
        }
        // A failed decode runs no tool.
        EXPECT_TRUE(r.tools.calls.empty());
    }
}

TEST(DeepAnswers, InputsUpToTheLimitGoBackIntoTheNextRequestWhole) {
    // 500 nested arrays around an object: deep, but within the decoder's limit.
    const std::string input = nested_arrays(500, R"({"k":"v"})");
    for (Wire wire : {Wire::Anthropic, Wire::OpenAi}) {
        const std::string script = R"([{"reply": {"tool_calls": [{"id": "t", "name": "read", "input": {"x": )" + input +
                                   R"(}}]}}, {"reply": {"text": "done"}}])";
        AgentRun r(wire, script);
        auto result = r.run();
        ASSERT_TRUE(result) << result.error().error.text();
        ASSERT_EQ(r.tools.calls.size(), 1u);
        // The tool receives the input unchanged, so its compact dump equals the scripted text.
        EXPECT_EQ(common::dump_json(r.tools.calls[0].second), R"({"x":)" + input + "}");
        // The second request must carry the call back whole, at full depth.
        const std::string second = r.raw(1);
        const std::string expected =
            wire == Wire::Anthropic ? R"("input":{"x":)" + input + "}" : json(R"({"x":)" + input + "}").dump();
        EXPECT_NE(second.find(expected), std::string::npos);
    }
}

// --- Bounded answers ------------------------------------------------------------

TEST(AnswerSize, ABodyOverTheBoundIsRefusedWithoutRetry) {
    // The first answer's body is 5000 bytes, the second exactly 1000.
    FakeModelServer server(
        parse_script(json::parse(R"([{"status": 200, "body_bytes": 5000}, {"status": 200, "body_bytes": 1000}])")));
    HttpPost post{server.base_url() + "/v1/messages", {}, "{}"};
    // With a 1000-byte bound, 5000 bytes fails as TooLarge, while 1000 bytes, equal to the bound,
    // passes.
    post.max_body_bytes = 1000;
    auto over = http_post(post);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, HttpError::Kind::TooLarge);
    // Once wrapped as an LlmError, a too-large body is not retryable.
    EXPECT_FALSE(LlmError::Http(over.error()).is_retryable());
    auto at = http_post(post);
    ASSERT_TRUE(at) << at.error().message;
    EXPECT_EQ(at.value().body.size(), 1000u);

    // The real bound, through a provider and the retry wrapper: one attempt.
    AgentRun r(Wire::Anthropic, R"([{"status": 200, "body_bytes": 67108865}, {"reply": {"text": "never"}}])");
    auto result = r.run();
    ASSERT_FALSE(result);
    // One attempt shows the wrapper did not retry, so never is not served.
    EXPECT_EQ(result.error().attempts, 1u);
    EXPECT_EQ(result.error().error.text(), "HTTP transport error: response body larger than 67108864 bytes refused");
}

// --- Base URLs without a host -----------------------------------------------------

TEST(BaseUrl, WithoutAHostIsRefusedBeforeAnyCallEvenThroughAProxy) {
    // A fake server stands as the proxy. Any request reaching it would show in its log, which is
    // checked at the end.
    FakeModelServer proxy({ScriptStep::text("proxy", 1, 1), ScriptStep::text("proxy", 1, 1)});
    ::setenv("http_proxy", proxy.base_url().c_str(), 1);
    ::setenv("HTTP_PROXY", proxy.base_url().c_str(), 1);
    ::setenv("QUARN_TEST_BASE_KEY", kKey, 1);
    // Each spelling has a scheme but no host, including a triple slash and an upper-case scheme.
    for (const char* url : {"http:", "http:/", "http://", "http:///", "https:", "https://", "HTTP:"}) {
        const std::string expected = std::string("invalid base_url \"") + url + "\": it names no host";
        // Direct creation reports the message wrapped as an HTTP transport error.
        auto anthropic = AnthropicProvider::create(kKey, url);
        ASSERT_FALSE(anthropic) << url;
        EXPECT_EQ(anthropic.error().text(), "HTTP transport error: " + expected);
        for (const char* name : {"openai", "ollama"}) {
            std::optional<std::string> key;
            // Only openai gets a key here; ollama is created without one.
            if (std::string_view(name) == "openai") key = kKey;
            auto compat = OpenAiCompatProvider::create(name, key, url, {});
            ASSERT_FALSE(compat) << url;
            EXPECT_EQ(compat.error().text(), "HTTP transport error: " + expected);
        }
        // The config path reads the key through QUARN_TEST_BASE_KEY and the URL per provider. It
        // reports the failure by throwing Error, whose text lacks the transport prefix.
        config::GeneratorConfig generator;
        generator.anthropic = {"QUARN_TEST_BASE_KEY", std::string(url)};
        generator.openai = {"QUARN_TEST_BASE_KEY", std::string(url)};
        generator.ollama.base_url = url;
        for (auto provider : {config::Provider::Anthropic, config::Provider::OpenAi, config::Provider::Ollama}) {
            generator.provider = provider;
            try {
                // The result is discarded; only whether creation throws matters.
                static_cast<void>(create_provider(generator));
                ADD_FAILURE() << url << " accepted";
            } catch (const Error& e) {
                EXPECT_EQ(e.text(), expected);
            }
        }
    }
    // Removes the proxy variables set above, returning to the state SetUp left, so later tests are
    // not routed through this proxy.
    quarn::llm::testing::clear_proxy_variables();
    ::unsetenv("QUARN_TEST_BASE_KEY");
    // No creation contacted the proxy, so each refusal happened before any request.
    EXPECT_TRUE(proxy.requests().empty());
}

TEST(DecodeErrors, NameTheMemberThatFailed) {
    // One malformed body, which decoder reads it, and the detail naming the member path and what
    // was wrong.
    struct Case {
        Wire wire;
        const char* body;
        const char* detail;
    };
    // The details cover wrong types with the offending value's kind, missing members, a fractional
    // count, a negative count and a count one past 4294967295, the largest value the counts
    // accept.
    const Case table[] = {
        {Wire::Anthropic,
         R"({"content":[{"type":"text","text":"a"},{"type":"text","text":5}],"usage":{"input_tokens":1,"output_tokens":1}})",
         "content[1].text: expected a string, got the integer 5"},
        {Wire::Anthropic, R"({"content":[],"usage":{"input_tokens":"1","output_tokens":1}})",
         "usage.input_tokens: expected an integer, got a string"},
        {Wire::Anthropic, R"({"content":[],"usage":{"output_tokens":1}})", "usage.input_tokens: missing"},
        {Wire::Anthropic, R"({"content":[],"usage":{"input_tokens":1,"output_tokens":"7"}})",
         "usage.output_tokens: expected an integer, got a string"},
        {Wire::Anthropic,
         R"({"content":[{"type":"tool_use","name":"b","input":{}}],"usage":{"input_tokens":1,"output_tokens":1}})",
         "content[0].id: missing"},
        {Wire::OpenAi, R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"n","arguments":"{}"}}]}}]})",
         "choices[0].message.tool_calls[0].id: missing"},
        {Wire::OpenAi,
         R"({"choices":[{"message":{"content":"a"}}],"usage":{"prompt_tokens":1.5,"completion_tokens":1}})",
         "usage.prompt_tokens: expected an integer, got the number 1.5"},
        {Wire::Anthropic, R"({"content":[],"usage":{"input_tokens":1,"output_tokens":1,"cache_read_input_tokens":-2}})",
         "usage.cache_read_input_tokens: expected an integer from 0 to 4294967295, got the integer -2"},
        {Wire::Anthropic,
         R"({"content":[{"type":"tool_use","id":"a","name":"b"}],"usage":{"input_tokens":1,"output_tokens":1}})",
         "content[0].input: missing"},
        {Wire::OpenAi,
         R"({"choices":[{"message":{"tool_calls":[{"id":"a","function":{"name":"n","arguments":{}}}]}}]})",
         "choices[0].message.tool_calls[0].function.arguments: expected a string, got an object"},
        {Wire::OpenAi, R"({"choices":[{"message":{"content":"a"}},{"message":5}]})",
         "choices[1].message: expected an object, got the integer 5"},
        {Wire::OpenAi,
         R"({"choices":[{"message":{"content":"a"}}],"usage":{"prompt_tokens":1,"completion_tokens":4294967296}})",
         "usage.completion_tokens: expected an integer from 0 to 4294967295, got the integer 4294967296"},
    };
    for (const Case& c : table) {
        // The decoders are called directly, so no transport or retry is involved.
        auto result = c.wire == Wire::Anthropic ? decode_anthropic_response(c.body) : decode_openai_response(c.body);
        ASSERT_FALSE(result) << c.body;
        // Every detail follows the same prefix naming an invalid response.
        EXPECT_EQ(result.error().text(), std::string("invalid response from provider: ") + c.detail) << c.body;
    }
    // Null counts are 0 in both forms.
    auto anthropic = decode_anthropic_response(
        R"({"content":[],"usage":{"input_tokens":null,"output_tokens":2,"cache_read_input_tokens":null,"cache_creation_input_tokens":null}})");
    ASSERT_TRUE(anthropic) << anthropic.error().text();
    // The null input count and the null cache counts read 0, leaving only the output count, 2.
    EXPECT_EQ(anthropic.value().usage, (TokenUsage{0, 2, 0, 0}));
    auto openai = decode_openai_response(
        R"({"choices":[{"message":{"content":"a"}}],"usage":{"prompt_tokens":null,"completion_tokens":3}})");
    ASSERT_TRUE(openai) << openai.error().text();
    // prompt_tokens null reads 0, and the cache counts, absent from this form, stay 0.
    EXPECT_EQ(openai.value().usage, (TokenUsage{0, 3, 0, 0}));
}

}  // namespace
}  // namespace quarn::llm
