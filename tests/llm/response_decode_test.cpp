// Strict decoding of success bodies in both wire formats.

#include <gtest/gtest.h>

#include "llm/provider.hpp"

namespace quarn::llm {
namespace {

// Feeds hand-written success bodies to decode_anthropic_response and decode_openai_response and
// checks the CompletionResponse each one yields: its content blocks in order, the mapped
// StopReason and the TokenUsage. Each test builds a body from raw strings, decodes it, and then
// either compares fields of the value or checks that the error is a non-retryable InvalidResponse.
// kUsage is the smallest Anthropic usage member, added to bodies that only vary the stop reason,
// so usage there must decode to 7 input and 3 output tokens with both cache counts zero.
constexpr const char* kUsage = R"("usage":{"input_tokens":7,"output_tokens":3})";

TEST(AnthropicDecode, BlocksStopReasonAndUsage) {
    // The body mixes three blocks: a text block, a thinking block whose payload is a number rather
    // than text, and a tool_use block. It also gives cache_read_input_tokens the largest 32-bit
    // unsigned value, to show that this edge still decodes.
    auto result = decode_anthropic_response(
        R"({"id":"m","content":[{"type":"text","text":"hi"},{"type":"thinking","thinking":5},)"
        R"({"type":"tool_use","id":"t1","name":"read","input":{"p":1}}],"stop_reason":"tool_use",)"
        R"("usage":{"input_tokens":7,"output_tokens":3,"cache_read_input_tokens":4294967295,"cache_creation_input_tokens":2}})");
    ASSERT_TRUE(result) << result.error().text();
    const CompletionResponse& r = result.value();
    ASSERT_EQ(r.content.size(), 3u);  // the thinking block is kept as it came
    EXPECT_EQ(r.content[0], ContentBlock::Text("hi"));
    // A thinking block is not interpreted: its JSON is stored unchanged in an OpaqueBlock, so it
    // compares equal to the object in the body.
    EXPECT_EQ(r.content[1], (ContentBlock{OpaqueBlock{Json{{"type", "thinking"}, {"thinking", 5}}}}));
    EXPECT_EQ(r.content[2], ContentBlock::ToolUse("t1", "read", Json{{"p", 1}}));
    EXPECT_EQ(r.stop_reason, StopReason::ToolUse());
    // The four TokenUsage values follow the four usage members of the body: input, output, cache
    // read, cache creation.
    EXPECT_EQ(r.usage, (TokenUsage{7, 3, 4294967295u, 2}));
}

TEST(AnthropicDecode, StopReasons) {
    // Each pair is a fragment spliced between the content member and kUsage, with the stop reason
    // it must decode to. An absent or null stop_reason both mean EndTurn, refusal keeps its word
    // in Refused, and an unknown word such as pause_turn is kept in Other rather than rejected.
    const std::pair<const char*, StopReason> cases[] = {
        {"", StopReason::EndTurn()},
        {R"("stop_reason":null,)", StopReason::EndTurn()},
        {R"("stop_reason":"end_turn",)", StopReason::EndTurn()},
        {R"("stop_reason":"max_tokens",)", StopReason::MaxTokens()},
        {R"("stop_reason":"stop_sequence",)", StopReason::StopSequence()},
        {R"("stop_reason":"refusal",)", StopReason::Refused("refusal")},
        {R"("stop_reason":"model_context_window_exceeded",)", StopReason::ContextWindowExceeded()},
        {R"("stop_reason":"pause_turn",)", StopReason::Other("pause_turn")},
    };
    for (const auto& [field, expected] : cases) {
        // With the empty fragment, the body is {"content":[],"usage":{...}}, so stop_reason is
        // simply missing. Every other fragment ends with a comma, so the JSON stays well formed.
        auto result = decode_anthropic_response(std::string(R"({"content":[],)") + field + kUsage + "}");
        ASSERT_TRUE(result) << field;
        EXPECT_EQ(result.value().stop_reason, expected) << field;
        // The cache counts are absent from kUsage and decode to zero, not to an error.
        EXPECT_EQ(result.value().usage, (TokenUsage{7, 3, 0, 0})) << field;
    }
}

TEST(AnthropicDecode, MalformedBodiesFailAsTransportErrorsThatAreNotRetried) {
    // Each body breaks one rule: not JSON, empty, a required member missing, a block lacking type,
    // text or input, a token count that is too large, negative or a float, a non-string
    // stop_reason, a known key given twice at any level, or text after the closing brace.
    const char* bodies[] = {
        "not json",
        "",
        R"({"content":[]})",                                                           // no usage
        R"({"usage":{"input_tokens":1,"output_tokens":1}})",                           // no content
        R"({"content":[{"text":"x"}],"usage":{"input_tokens":1,"output_tokens":1}})",  // block without type
        R"({"content":[{"type":"text"}],"usage":{"input_tokens":1,"output_tokens":1}})",
        R"({"content":[{"type":"tool_use","id":"a","name":"b"}],"usage":{"input_tokens":1,"output_tokens":1}})",
        R"({"content":[],"usage":{"input_tokens":4294967296,"output_tokens":1}})",
        R"({"content":[],"usage":{"input_tokens":-1,"output_tokens":1}})",
        R"({"content":[],"usage":{"input_tokens":1.0,"output_tokens":1}})",
        R"({"content":[],"stop_reason":5,"usage":{"input_tokens":1,"output_tokens":1}})",
        R"({"content":[],"content":[],"usage":{"input_tokens":1,"output_tokens":1}})",
        R"({"content":[],"usage":{"input_tokens":1,"input_tokens":1,"output_tokens":1}})",
        R"({"content":[{"type":"text","text":"a","text":"b"}],"usage":{"input_tokens":1,"output_tokens":1}})",
        R"({"content":[],"usage":{"input_tokens":1,"output_tokens":1}} trailing)",
    };
    for (const char* body : bodies) {
        auto result = decode_anthropic_response(body);
        // An ASSERT ends the test at the first body that wrongly decodes, and the streamed body
        // names which one it was.
        ASSERT_FALSE(result) << body;
        EXPECT_EQ(result.error().kind(), LlmError::Kind::InvalidResponse) << body;
        EXPECT_FALSE(result.error().is_retryable()) << body;
        // What failed follows: the member and why, or the JSON error.
        const std::string prefix = "invalid response from provider: ";
        EXPECT_TRUE(result.error().text().starts_with(prefix)) << body;
        EXPECT_GT(result.error().text().size(), prefix.size()) << body;
    }
}

TEST(AnthropicDecode, DuplicatesOutsideKnownFieldsAreAccepted) {
    // Duplicate keys appear in three places: in id, in a tool_use input object and inside an
    // unknown image block. They pass because only the members the decoder reads are checked for
    // repeats.
    auto result = decode_anthropic_response(
        R"({"id":1,"id":2,"content":[{"type":"tool_use","id":"t","name":"n","input":{"a":1,"a":2}},)"
        R"({"type":"image","src":1,"src":2}],"usage":{"input_tokens":1,"output_tokens":1}})");
    ASSERT_TRUE(result) << result.error().text();
    // Only the tool_use block remains. The image block is dropped, unlike the thinking block
    // above, which is kept as opaque.
    ASSERT_EQ(result.value().content.size(), 1u);
}

TEST(OpenAiDecode, FirstChoiceTextToolCallsAndUsage) {
    // The first choice carries text and four tool calls whose arguments strings are, in turn, a
    // valid object, empty, a JSON array and an object followed by junk. The second choice must be
    // ignored.
    auto result = decode_openai_response(
        R"({"choices":[{"message":{"content":"hello","tool_calls":[)"
        R"({"id":"c1","type":"function","function":{"name":"read","arguments":"{\"b\":1,\"a\":[2]}"}},)"
        R"({"id":"c2","function":{"name":"list","arguments":""}},)"
        R"({"id":"c3","function":{"name":"list","arguments":"[1,2]"}},)"
        R"({"id":"c4","function":{"name":"list","arguments":"{} x"}}]},"finish_reason":"tool_calls"},)"
        R"({"message":{"content":"second"},"finish_reason":"stop"}],"usage":{"prompt_tokens":11,"completion_tokens":4}})");
    ASSERT_TRUE(result) << result.error().text();
    const CompletionResponse& r = result.value();
    ASSERT_EQ(r.content.size(), 5u);
    EXPECT_EQ(r.content[0], ContentBlock::Text("hello"));
    // Arguments are parsed from their string into JSON, and the result equals an object built with
    // its keys in another order.
    EXPECT_EQ(r.content[1], ContentBlock::ToolUse("c1", "read", Json{{"a", {2}}, {"b", 1}}));
    // Arguments that do not parse are not an error: the raw string is kept under _raw_arguments,
    // both for the empty string and for the trailing junk of c4.
    EXPECT_EQ(r.content[2], ContentBlock::ToolUse("c2", "list", Json{{"_raw_arguments", ""}}));
    // A string that parses to an array is kept as that array, not wrapped in an object.
    EXPECT_EQ(r.content[3], ContentBlock::ToolUse("c3", "list", Json::array({1, 2})));
    EXPECT_EQ(r.content[4], ContentBlock::ToolUse("c4", "list", Json{{"_raw_arguments", "{} x"}}));
    // finish_reason tool_calls maps to the same ToolUse stop reason that the Anthropic decoder
    // gives.
    EXPECT_EQ(r.stop_reason, StopReason::ToolUse());
    // prompt_tokens becomes the input count and completion_tokens the output count; the cache
    // counts stay zero.
    EXPECT_EQ(r.usage, (TokenUsage{11, 4, 0, 0}));
}

TEST(OpenAiDecode, ContentFinishReasonAndUsageVariants) {
    // One body, together with the block count, stop reason and usage it must decode to.
    struct Case {
        const char* body;
        std::size_t blocks;
        StopReason stop;
        TokenUsage usage;
    };
    // These are lenient cases. Empty or null content gives no block, a null or missing
    // finish_reason gives EndTurn, and a null or missing usage gives zero counts. length maps to
    // MaxTokens, and content_filter maps to Refused carrying that word.
    const Case cases[] = {
        {R"({"choices":[{"message":{"content":""}}]})", 0, StopReason::EndTurn(), {}},
        {R"({"choices":[{"message":{"content":null},"finish_reason":null}],"usage":null})",
         0,
         StopReason::EndTurn(),
         {}},
        {R"({"choices":[{"message":{},"finish_reason":"length"}],"usage":{"prompt_tokens":1,"completion_tokens":2}})",
         0,
         StopReason::MaxTokens(),
         {1, 2, 0, 0}},
        {R"({"choices":[{"message":{"content":"x","tool_calls":null},"finish_reason":"content_filter"}]})",
         1,
         StopReason::Refused("content_filter"),
         {}},
        {R"({"choices":[{"message":{"content":"x"},"finish_reason":"stop"}]})", 1, StopReason::EndTurn(), {}},
    };
    for (const Case& c : cases) {
        auto result = decode_openai_response(c.body);
        ASSERT_TRUE(result) << c.body << ": " << result.error().text();
        EXPECT_EQ(result.value().content.size(), c.blocks) << c.body;
        EXPECT_EQ(result.value().stop_reason, c.stop) << c.body;
        EXPECT_EQ(result.value().usage, c.usage) << c.body;
    }
}

TEST(OpenAiDecode, NoChoicesIsAnInvalidResponse) {
    // An empty choices array is valid JSON but leaves nothing to decode, and the error text is
    // fixed exactly.
    auto result = decode_openai_response(R"({"choices":[]})");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), LlmError::Kind::InvalidResponse);
    EXPECT_EQ(result.error().text(), "invalid response from provider: response had no choices");
    EXPECT_FALSE(result.error().is_retryable());
}

TEST(OpenAiDecode, MalformedBodiesFailToDecode) {
    // Failures: no choices member, a choice without a message, arguments given as an object
    // instead of a string, a tool call without id, usage missing completion_tokens or above 32
    // bits, content or choices given twice, and content that is a number.
    const char* bodies[] = {
        R"({})",
        R"({"choices":[{}]})",
        R"({"choices":[{"message":{"tool_calls":[{"id":"a","function":{"name":"n","arguments":{}}}]}}]})",
        R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"n","arguments":"{}"}}]}}]})",
        R"({"choices":[{"message":{"content":"a"}}],"usage":{"prompt_tokens":1}})",
        R"({"choices":[{"message":{"content":"a"}}],"usage":{"prompt_tokens":1,"completion_tokens":4294967296}})",
        R"({"choices":[{"message":{"content":"a","content":"b"}}]})",
        R"({"choices":[],"choices":[]})",
        R"({"choices":[{"message":{"content":5}}]})",
    };
    for (const char* body : bodies) {
        auto result = decode_openai_response(body);
        ASSERT_FALSE(result) << body;
        EXPECT_EQ(result.error().kind(), LlmError::Kind::InvalidResponse) << body;
        EXPECT_FALSE(result.error().is_retryable()) << body;
    }
}

}  // namespace
}  // namespace quarn::llm
