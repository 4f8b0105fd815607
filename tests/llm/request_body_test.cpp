// Request bodies of both clients, byte for byte, sent through the fake model
// server so the endpoint path and headers are checked on the wire.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "llm/provider.hpp"
#include "support/fake_model_server.hpp"

namespace quarn::llm {
namespace {

using quarn::testing::FakeModelServer;
using quarn::testing::ScriptStep;

// Builds a four-message conversation using text, tool use and tool result blocks, with one failing
// result. It also sets two tools, a float temperature and all three cache hints. Several tests
// compare both encoders' output for it against fixed goldens.
CompletionRequest conversation_request() {
    CompletionRequest request;
    request.model = "claude-sonnet-4-6";
    request.system = "You write tests.";
    request.messages = {
        {Role::User, {ContentBlock::Text("Cover clause a.b")}},
        {Role::Assistant,
         {ContentBlock::Text("Reading."),
          ContentBlock::ToolUse("tu_1", "read_file", Json{{"path", "src/a.rs"}, {"limit", 10}}),
          ContentBlock::ToolUse("tu_2", "list_dir", Json{{"path", "src"}})}},
        {Role::User,
         {ContentBlock::ToolResult("tu_1", "fn a() {}\n", false),
          ContentBlock::ToolResult("tu_2", "no such directory", true)}},
        {Role::Assistant, {ContentBlock::Text("Done.")}},
    };
    request.tools = {
        {"read_file", "Read a file",
         Json{{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}, {"required", {"path"}}}},
        {"list_dir", "List a directory", Json{{"type", "object"}}},
    };
    request.max_tokens = 8192;
    // 0.2f is a float, so both bodies print its widening to double, 0.20000000298023224.
    request.temperature = 0.2f;
    // Index 2 is the user message holding both results; the marker goes on its last block, the
    // tu_2 result.
    request.cache_breakpoint = 2;
    request.cache_system = true;
    request.cache_tools = true;
    return request;
}

// Keys are sorted in both goldens. In this form the system prompt is an array of text blocks, and
// is_error appears only when true. Cache markers sit on the system block, on the last block of
// message 2 and on the last tool.
constexpr std::string_view kAnthropicGolden =
    R"({"max_tokens":8192,"messages":[{"content":[{"text":"Cover clause a.b","type":"text"}],"role":"user"},)"
    R"({"content":[{"text":"Reading.","type":"text"},{"id":"tu_1","input":{"limit":10,"path":"src/a.rs"},)"
    R"("name":"read_file","type":"tool_use"},{"id":"tu_2","input":{"path":"src"},"name":"list_dir","type":"tool_use"}],)"
    R"("role":"assistant"},{"content":[{"content":"fn a() {}\n","tool_use_id":"tu_1","type":"tool_result"},)"
    R"({"cache_control":{"type":"ephemeral"},"content":"no such directory","is_error":true,"tool_use_id":"tu_2",)"
    R"("type":"tool_result"}],"role":"user"},{"content":[{"text":"Done.","type":"text"}],"role":"assistant"}],)"
    R"("model":"claude-sonnet-4-6","system":[{"cache_control":{"type":"ephemeral"},"text":"You write tests.",)"
    R"("type":"text"}],"temperature":0.20000000298023224,"tools":[{"description":"Read a file","input_schema":)"
    R"({"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"},"name":"read_file"},)"
    R"({"cache_control":{"type":"ephemeral"},"description":"List a directory","input_schema":{"type":"object"},)"
    R"("name":"list_dir"}]})";

// This form puts the system prompt in a leading system message and sends tool inputs as JSON
// strings. Each result becomes its own tool message, with is_error and every cache marker left
// out.
constexpr std::string_view kOpenAiGolden =
    R"({"max_tokens":8192,"messages":[{"content":"You write tests.","role":"system"},)"
    R"({"content":"Cover clause a.b","role":"user"},{"content":"Reading.","role":"assistant","tool_calls":[)"
    R"({"function":{"arguments":"{\"limit\":10,\"path\":\"src/a.rs\"}","name":"read_file"},"id":"tu_1","type":"function"},)"
    R"({"function":{"arguments":"{\"path\":\"src\"}","name":"list_dir"},"id":"tu_2","type":"function"}]},)"
    R"({"content":"fn a() {}\n","role":"tool","tool_call_id":"tu_1"},)"
    R"({"content":"no such directory","role":"tool","tool_call_id":"tu_2"},)"
    R"({"content":"Done.","role":"assistant"}],"model":"claude-sonnet-4-6","temperature":0.20000000298023224,)"
    R"("tools":[{"function":{"description":"Read a file","name":"read_file","parameters":{"properties":)"
    R"({"path":{"type":"string"}},"required":["path"],"type":"object"}},"type":"function"},)"
    R"({"function":{"description":"List a directory","name":"list_dir","parameters":{"type":"object"}},)"
    R"("type":"function"}]})";

TEST(AnthropicClient, SendsTheGoldenBodyAndHeadersToMessagesEndpoint) {
    FakeModelServer server({ScriptStep::text("ok")});
    // Trailing slashes collapse into one before the path; a path prefix stays.
    auto provider = AnthropicProvider::create("sk-test", server.base_url() + "/proxy//");
    ASSERT_TRUE(provider);
    // One complete call sends one request, which the fake server keeps for inspection.
    auto result = provider.value()->complete(conversation_request());
    ASSERT_TRUE(result) << result.error().text();

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The two trailing slashes of /proxy// become one before v1/messages.
    EXPECT_EQ(requests[0].path, "/proxy/v1/messages");
    EXPECT_EQ(requests[0].body, kAnthropicGolden);
    EXPECT_EQ(requests[0].header("x-api-key"), "sk-test");
    // anthropic-version is a fixed header. The key travels in x-api-key, so authorization and
    // expect must be absent.
    EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
    EXPECT_EQ(requests[0].header("expect"), std::nullopt);
}

TEST(OpenAiClient, SendsTheGoldenBodyAndHeadersToChatCompletions) {
    // OpenAI's own API takes the limit as max_completion_tokens; the others as max_tokens.
    const std::string golden(kOpenAiGolden);
    // Only the first member name is swapped: substr skips the length of the max_tokens prefix. The
    // rest stays the same because max_completion_tokens also sorts before messages.
    const std::string for_openai =
        "{\"max_completion_tokens\"" + golden.substr(std::string_view("{\"max_tokens\"").size());
    const std::pair<std::string_view, std::string> cases[] = {{"openai", for_openai},
                                                              {"openrouter", golden},
                                                              {"ollama", golden}};
    for (const auto& [name, body] : cases) {
        FakeModelServer server({ScriptStep::text("ok")});
        // The base URL ends in /v1/, and the path comes out as /v1/chat/completions without a
        // doubled slash.
        auto provider = OpenAiCompatProvider::create(name, "sk-open", server.base_url() + "/v1/", {});
        ASSERT_TRUE(provider);
        // name() reports the provider name given at creation.
        EXPECT_EQ(provider.value()->name(), name);
        auto result = provider.value()->complete(conversation_request());
        ASSERT_TRUE(result) << result.error().text();

        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/v1/chat/completions");
        EXPECT_EQ(requests[0].body, body) << name;
        // The key goes out in Bearer form, which the ExtraHeaders test checks for an empty key
        // too.
        EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-open");
        EXPECT_EQ(requests[0].header("content-type"), "application/json");
    }
}

TEST(OpenAiClient, ExtraHeadersFollowInOrderAndEmptyKeysStillGoOut) {
    FakeModelServer server({ScriptStep::text("a"), ScriptStep::text("b"), ScriptStep::text("c")});
    CompletionRequest request;
    request.messages = {{Role::User, {ContentBlock::Text("hi")}}};

    // An empty string key with two extra headers, given in this order.
    auto router = OpenAiCompatProvider::create("openrouter", "", server.base_url(),
                                               {{"HTTP-Referer", "https://example.org"}, {"X-Title", "quarn"}});
    ASSERT_TRUE(router);
    ASSERT_TRUE(router.value()->complete(request));
    // nullopt rather than an empty key, so this request must carry no authorization header at all.
    auto local = OpenAiCompatProvider::create("ollama", std::nullopt, server.base_url(), {});
    ASSERT_TRUE(local);
    ASSERT_TRUE(local.value()->complete(request));
    // An empty key for the Anthropic client, which uses x-api-key.
    auto anthropic = AnthropicProvider::create("", server.base_url());
    ASSERT_TRUE(anthropic);
    ASSERT_TRUE(anthropic.value()->complete(request));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // An empty key is sent as an empty credential, not dropped.
    EXPECT_EQ(requests[0].header("authorization"), "Bearer ");
    std::vector<std::string> names;
    // Header names are taken in received order, so their positions can be compared.
    for (const auto& [name, value] : requests[0].headers) names.push_back(name);
    auto referer = std::find(names.begin(), names.end(), "HTTP-Referer");
    auto title = std::find(names.begin(), names.end(), "X-Title");
    ASSERT_NE(referer, names.end());
    ASSERT_NE(title, names.end());
    // The extra headers keep the order they were given in.
    EXPECT_LT(referer, title);
    // Without a key, no authorization header is sent.
    EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
    // The empty Anthropic key is still sent, as an empty x-api-key.
    EXPECT_EQ(requests[2].header("x-api-key"), "");
}

// A named edit applied to a default request, with the exact body each encoder must produce from
// it.
struct BodyCase {
    const char* name;
    // A plain function pointer: the table's lambdas capture nothing, so they convert to it.
    void (*edit)(CompletionRequest&);
    std::string_view anthropic;
    std::string_view openai;
};

// An empty request still emits max_tokens 0, an empty model and an empty system prompt. A NaN
// temperature is written as null. For a user message with text around a tool result, OpenAI splits
// it into user, tool and user messages, joins two user texts with one newline, and turns a stray
// user tool use into bracketed text. An assistant message holding only a result becomes content
// null, with the result dropped.
const BodyCase kBodyCases[] = {
    {"empty request", [](CompletionRequest&) {},
     R"({"max_tokens":0,"messages":[],"model":"","system":[{"text":"","type":"text"}]})",
     R"({"max_tokens":0,"messages":[{"content":"","role":"system"}],"model":""})"},
    {"whole temperature and cache hints without targets",
     [](CompletionRequest& r) {
         // 1.0f is printed as 1.0, keeping the decimal point.
         r.temperature = 1.0f;
         r.cache_tools = true;
         // Breakpoint 0 names an empty user message, so there is no block to mark, and cache_tools
         // has no tools to mark.
         r.cache_breakpoint = 0;
         r.messages = {{Role::User, {}}};
     },
     R"({"max_tokens":0,"messages":[{"content":[],"role":"user"}],"model":"","system":[{"text":"","type":"text"}],"temperature":1.0})",
     R"({"max_tokens":0,"messages":[{"content":"","role":"system"},{"content":"","role":"user"}],"model":"","temperature":1.0})"},
    {"breakpoint past the end and other temperatures",
     [](CompletionRequest& r) {
         // 0.7f widens to 0.699999988079071 in both forms.
         r.temperature = 0.7f;
         // Index 5 is past the only message, so no marker appears.
         r.cache_breakpoint = 5;
         // The empty text is left out, leaving the Anthropic content an empty array and the OpenAI
         // content an empty string.
         r.messages = {{Role::User, {ContentBlock::Text("")}}};
     },
     R"({"max_tokens":0,"messages":[{"content":[],"role":"user"}],"model":"","system":[{"text":"","type":"text"}],"temperature":0.699999988079071})",
     R"({"max_tokens":0,"messages":[{"content":"","role":"system"},{"content":"","role":"user"}],"model":"","temperature":0.699999988079071})"},
    {"non-finite temperature", [](CompletionRequest& r) { r.temperature = std::numeric_limits<float>::quiet_NaN(); },
     R"({"max_tokens":0,"messages":[],"model":"","system":[{"text":"","type":"text"}],"temperature":null})",
     R"({"max_tokens":0,"messages":[{"content":"","role":"system"}],"model":"","temperature":null})"},
    {"assistant text, result, text",
     [](CompletionRequest& r) {
         // Anthropic keeps text, result, text in order. OpenAI joins the two assistant texts with
         // a blank line and leaves the result out.
         r.messages = {{Role::Assistant,
                        {ContentBlock::Text("a"), ContentBlock::ToolResult("t", "r", false), ContentBlock::Text("b")}}};
     },
     R"({"max_tokens":0,"messages":[{"content":[{"text":"a","type":"text"},{"content":"r","tool_use_id":"t","type":"tool_result"},{"text":"b","type":"text"}],"role":"assistant"}],"model":"","system":[{"text":"","type":"text"}]})",
     R"({"max_tokens":0,"messages":[{"content":"","role":"system"},{"content":"a\n\nb","role":"assistant"}],"model":""})"},
    {"assistant with only a tool use, then only a result",
     [](CompletionRequest& r) {
         // A tool-use input may be an array; OpenAI writes it as the arguments string [1,2].
         r.messages = {{Role::Assistant, {ContentBlock::ToolUse("t", "x", Json::array({1, 2}))}},
                       {Role::Assistant, {ContentBlock::ToolResult("t", "r", true)}}};
     },
     R"({"max_tokens":0,"messages":[{"content":[{"id":"t","input":[1,2],"name":"x","type":"tool_use"}],"role":"assistant"},{"content":[{"content":"r","is_error":true,"tool_use_id":"t","type":"tool_result"}],"role":"assistant"}],"model":"","system":[{"text":"","type":"text"}]})",
     R"({"max_tokens":0,"messages":[{"content":"","role":"system"},{"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"[1,2]","name":"x"},"id":"t","type":"function"}]},{"content":null,"role":"assistant"}],"model":""})"},
    {"user text, result, text; two texts; a stray tool use; no blocks",
     [](CompletionRequest& r) {
         // Four user messages: text around an error result, two texts, a stray tool use whose
         // input keys come out sorted, and no blocks at all.
         r.messages = {
             {Role::User, {ContentBlock::Text("x"), ContentBlock::ToolResult("t", "r", true), ContentBlock::Text("y")}},
             {Role::User, {ContentBlock::Text("x"), ContentBlock::Text("y")}},
             {Role::User, {ContentBlock::ToolUse("u", "n", Json{{"b", 1}, {"a", "\n"}})}},
             {Role::User, {}},
         };
     },
     R"({"max_tokens":0,"messages":[{"content":[{"text":"x","type":"text"},{"content":"r","is_error":true,"tool_use_id":"t","type":"tool_result"},{"text":"y","type":"text"}],"role":"user"},{"content":[{"text":"x","type":"text"},{"text":"y","type":"text"}],"role":"user"},{"content":[{"id":"u","input":{"a":"\n","b":1},"name":"n","type":"tool_use"}],"role":"user"},{"content":[],"role":"user"}],"model":"","system":[{"text":"","type":"text"}]})",
     R"({"max_tokens":0,"messages":[{"content":"","role":"system"},{"content":"x","role":"user"},{"content":"r","role":"tool","tool_call_id":"t"},{"content":"y","role":"user"},{"content":"x\ny","role":"user"},{"content":"[unexpected tool_use in user message: id=u name=n input={\"a\":\"\\n\",\"b\":1}]","role":"user"},{"content":"","role":"user"}],"model":""})"},
};

TEST(RequestBodies, EdgeCasesOfBothFormats) {
    // Each case starts from a default request, so no edit carries over to the next case.
    for (const BodyCase& c : kBodyCases) {
        CompletionRequest request;
        c.edit(request);
        EXPECT_EQ(build_anthropic_request_body(request), c.anthropic) << c.name;
        EXPECT_EQ(build_openai_request_body(request), c.openai) << c.name;
    }
}

TEST(RequestBodies, CacheMarkersOnlyWhereAsked) {
    CompletionRequest request = conversation_request();
    // Counts occurrences by restarting the search one past each match.
    auto count_markers = [](const std::string& body) {
        std::size_t n = 0;
        for (std::size_t pos = body.find("cache_control"); pos != std::string::npos;
             pos = body.find("cache_control", pos + 1)) {
            ++n;
        }
        return n;
    };
    // Breakpoint 3 targets the final assistant message, giving three markers with the system block
    // and the last tool.
    request.cache_breakpoint = 3;
    EXPECT_EQ(count_markers(build_anthropic_request_body(request)), 3u);
    request.cache_system = false;
    request.cache_tools = false;
    request.cache_breakpoint.reset();
    // With every hint off, nothing is marked.
    EXPECT_EQ(count_markers(build_anthropic_request_body(request)), 0u);
    request.cache_system = true;
    request.cache_tools = true;
    request.cache_breakpoint = 3;
    // The OpenAI body never carries markers, even with every hint on.
    EXPECT_EQ(count_markers(build_openai_request_body(request)), 0u);
    request.tools.clear();
    // With the tool list empty, the tools member is left out entirely, and cache_tools has nothing
    // to mark, so only two markers remain.
    EXPECT_EQ(build_anthropic_request_body(request).find("\"tools\""), std::string::npos);
    EXPECT_EQ(count_markers(build_anthropic_request_body(request)), 2u);
}

}  // namespace
}  // namespace quarn::llm
