/*
 * Checks handle_message, which turns one received line into an optional JSON-RPC reply, against a
 * project with one spec on disk. The cases cover the envelope: parsing exactly one JSON text
 * within bounds on depth and value count, checking id and params, leaving notifications
 * unanswered, dispatching methods, and the error code for each failure. Further tests check the
 * shape of tool and resource results. Others check how content_reply handles a handler that throws
 * or returns an unwritable value, and how nested exceptions are joined into one message.
 */
#include "mcp/message.hpp"

#include <functional>
#include <new>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/json.hpp"
#include "support/temp_dir.hpp"

namespace quarn::mcp {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One project directory with one spec, shared by the cases.
class MessageTest : public ::testing::Test {
protected:
    // The spec gives one clause, whose id the result test below inspects.
    MessageTest() {
        dir_.write("quarn/pay.quarn.md", "# Pay\n\n## Refunds\n\n- **MUST** refund the whole amount\n");
        // Both contexts use the directory as project root and its quarn folder as the one spec
        // directory.
        tools_ = ToolContext{dir_.path(), {dir_.path() / "quarn"}, {}};
        resources_ = ResourceContext{dir_.path(), {dir_.path() / "quarn"}};
    }

    // The compact reply line, or "<none>".
    std::string reply(std::string_view line) const {
        const std::optional<Json> r = handle_message(line, tools_, resources_);
        return r ? r->dump() : "<none>";
    }

    test_support::TempDir dir_;
    ToolContext tools_;
    ResourceContext resources_;
};

// Errors found before an id is accepted carry a null id.
constexpr const char* kParseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
constexpr const char* kBadId =
    R"({"error":{"code":-32600,"message":"Invalid Request: id must be a string or an integer"},"id":null,"jsonrpc":"2.0"})";
constexpr const char* kNoMethod =
    R"({"error":{"code":-32600,"message":"Invalid Request: missing method"},"id":null,"jsonrpc":"2.0"})";

TEST_F(MessageTest, EnvelopeRules) {
    struct Case {
        std::string line;
        std::string expected;
    };
    // The cases show the order of checks: a bad method still keeps a valid id such as "x", while
    // an id of the wrong kind is refused even for tools/call. A present null id is refused, unlike
    // an absent one. Methods under notifications/ get no reply even when they carry an id. 2.0 is
    // refused as a float, while 2^64-1 and -2^63 pass through.
    const Case cases[] = {
        // The fixed initialize result; the client's version is not echoed.
        {R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})",
         R"({"id":7,"jsonrpc":"2.0","result":{"capabilities":{"resources":{},"tools":{}},)"
         R"("protocolVersion":"2024-11-05","serverInfo":{"name":"quarn","version":"0.1.0"}}})"},
        // Notifications are never answered, known or not, with or without an id.
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "<none>"},
        {R"({"jsonrpc":"2.0","id":3,"method":"notifications/initialized"})", "<none>"},
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", "<none>"},
        {R"({"method":"ping","id":1})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        // Batches and other non-objects.
        {R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"}])", kNoMethod},
        {"[]", kNoMethod},
        {"42", kNoMethod},
        {R"("tools/list")", kNoMethod},
        {"null", kNoMethod},
        {R"({"id":"x","method":5})",
         R"({"error":{"code":-32600,"message":"Invalid Request: missing method"},"id":"x","jsonrpc":"2.0"})"},
        // Not exactly one JSON text: the id is not looked for.
        {"not json", kParseError},
        {R"({"id":9,"method":"tools/list"} extra)", kParseError},
        {R"({"id":9,"method":"ping"}{"id":10,"method":"ping"})", kParseError},
        {"\xEF\xBB\xBF{\"id\":1,\"method\":\"ping\"}", kParseError},
        // A string or an integer id comes back unchanged; any other is an
        // invalid request, answered with a null id.
        {R"({"id":"abc","method":"ping"})", R"({"id":"abc","jsonrpc":"2.0","result":{}})"},
        {R"({"id":18446744073709551615,"method":"ping"})",
         R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":-9223372036854775808,"method":"ping"})",
         R"({"id":-9223372036854775808,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":1.5,"method":"ping"})", kBadId},
        {R"({"id":2.0,"method":"ping"})", kBadId},
        {R"({"id":null,"method":"ping"})", kBadId},
        {R"({"id":true,"method":"ping"})", kBadId},
        {R"({"id":{"b":1,"a":[2]},"method":"ping"})", kBadId},
        {R"({"id":[1],"method":"tools/call","params":{"name":"quarn_inspect"}})", kBadId},
        // Without an id: a notification, never answered whatever its method.
        {R"({"method":"ping"})", "<none>"},
        {R"({"method":"tools/call","params":{"name":"quarn_inspect"}})", "<none>"},
        // params must be structured.
        {R"({"id":1,"method":"ping","params":3})",
         R"({"error":{"code":-32600,"message":"Invalid Request: params must be an object or an array"},"id":1,"jsonrpc":"2.0"})"},
        // jsonrpc is never examined.
        {R"({"jsonrpc":"1.0","id":2,"method":"ping"})", R"({"id":2,"jsonrpc":"2.0","result":{}})"},
        // Method names match byte for byte.
        {R"({"id":1,"method":"Initialize"})",
         R"({"error":{"code":-32601,"message":"Method not found: Initialize"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":"l","method":"tools/lists"})",
         R"({"error":{"code":-32601,"message":"Method not found: tools/lists"},"id":"l","jsonrpc":"2.0"})"},
        // tools/call envelope errors; nothing runs.
        {R"({"id":1,"method":"tools/call","params":[]})",
         R"({"error":{"code":-32602,"message":"Invalid params: missing tool name"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"tools/call"})",
         R"({"error":{"code":-32602,"message":"Invalid params: missing tool name"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"tools/call","params":{"name":3}})",
         R"({"error":{"code":-32602,"message":"Invalid params: missing tool name"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"tools/call","params":{"name":"QUARN_RUN"}})",
         R"({"error":{"code":-32602,"message":"Unknown tool: QUARN_RUN"},"id":1,"jsonrpc":"2.0"})"},
        // A handler error is -32000 with the handler's message.
        {R"({"id":1,"method":"tools/call","params":{"name":"quarn_inspect"}})",
         R"({"error":{"code":-32000,"message":"missing required argument: clause_id"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"tools/call","params":{"name":"quarn_inspect","arguments":{"clause_id":4}}})",
         R"({"error":{"code":-32000,"message":"missing required argument: clause_id"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"tools/call","params":{"name":"quarn_inspect","arguments":{"clause_id":"nope"}}})",
         R"({"error":{"code":-32000,"message":"clause not found: nope"},"id":1,"jsonrpc":"2.0"})"},
        // resources/read envelope errors.
        {R"({"id":1,"method":"resources/read","params":{}})",
         R"({"error":{"code":-32602,"message":"Invalid params: missing resource URI"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"resources/read","params":{"uri":"quarn://Specs"}})",
         R"({"error":{"code":-32602,"message":"Unknown resource URI: quarn://Specs"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"resources/read","params":{"uri":"quarn://results"}})",
         R"({"error":{"code":-32602,"message":"Unknown resource URI: quarn://results"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"resources/read","params":{"uri":"quarn://specs/nothing"}})",
         R"({"error":{"code":-32000,"message":"spec not found: nothing"},"id":1,"jsonrpc":"2.0"})"},
    };
    // Each reply is compared as a compact dump with sorted keys, which is why the expected strings
    // list keys alphabetically.
    for (const Case& c : cases) EXPECT_EQ(reply(c.line), c.expected) << c.line;
}

TEST_F(MessageTest, NestingDeeperThan127IsAParseError) {
    // The outer object is one level and depth-1 arrays nest inside params, so nested(n) reaches
    // depth n exactly: 127 passes and 128 fails.
    const auto nested = [](int depth) {
        return R"({"id":1,"method":"ping","params":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    EXPECT_EQ(reply(nested(127)), R"({"id":1,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(reply(nested(128)), kParseError);
    // Brackets inside texts do not count.
    EXPECT_EQ(reply(R"({"id":"[[[[\"{{{{","method":"ping","params":{"p":")" + std::string(500, '[') + "\"}}"),
              R"({"id":"[[[[\"{{{{","jsonrpc":"2.0","result":{}})");
    // A million levels do not take the server down.
    EXPECT_EQ(reply(std::string(1'000'000, '[')), kParseError);
}

TEST_F(MessageTest, MoreValuesThanTheBoundIsAParseError) {
    // Nine values besides the padding: the object, three keys with their
    // values, and the params object's key and array.
    const auto padded = [](std::size_t values, std::string_view item) {
        std::string pad;
        // padded(n, item) adds n-9 items, so the whole line holds exactly n values. Each item
        // counts once, even when it is an empty object, an empty array, an empty string or null.
        for (std::size_t i = 0; i < values - 9; ++i) pad += (i == 0 ? "" : ",") + std::string(item);
        return R"({"id":1,"method":"ping","params":{"pad":[)" + pad + "]}}";
    };
    for (const std::string_view item : {"0", "{}", "[]", "\"\"", "null"}) {
        SCOPED_TRACE(item);
        // At the bound the ping succeeds, and one value more is a parse error, for every kind of
        // item.
        EXPECT_EQ(reply(padded(kMaxMessageValues, item)), R"({"id":1,"jsonrpc":"2.0","result":{}})");
        EXPECT_EQ(reply(padded(kMaxMessageValues + 1, item)), kParseError);
    }
    // A line that is not an object is never built, however many values it holds.
    std::string batch = "[";
    // Every element holds several values, so the array as a whole is far over the bound.
    for (std::size_t i = 0; i < kMaxMessageValues; ++i) batch += R"({"id":1,"method":"ping"},)";
    batch += "{}]";
    // The reply is the rejection for a non-object, not the bound's parse error.
    EXPECT_EQ(reply(batch), kNoMethod);
    batch.back() = ',';
    // Turning the closing bracket into a comma makes the text malformed, and that is still
    // reported, so the syntax is checked in full even when nothing is built.
    EXPECT_EQ(reply(batch), kParseError);
}

TEST_F(MessageTest, ToolResultIsPrettyJsonTextWithTiming) {
    const std::optional<Json> r = handle_message(
        R"({"id":5,"method":"tools/call","params":{"name":"quarn_inspect","arguments":{"clause_id":"pay::refunds::must_refund_the_whole_amount"}}})",
        tools_, resources_);
    ASSERT_TRUE(r);
    const Json& content = (*r)["result"]["content"];
    // The result holds only the content list, and that list holds one text item.
    ASSERT_EQ((*r)["result"].size(), 1u);
    ASSERT_EQ(content.size(), 1u);
    EXPECT_EQ(content[0]["type"], "text");
    const std::string text = content[0]["text"];
    // The tool's JSON is pretty-printed with two-space indentation and clause_id first, and has no
    // trailing newline.
    EXPECT_THAT(text, StartsWith("{\n  \"clause_id\": \"pay::refunds::must_refund_the_whole_amount\",\n"));
    EXPECT_NE(text.back(), '\n');
    const Json value = Json::parse(text);
    EXPECT_EQ(value["keyword"], "Must");
    EXPECT_TRUE(value["condition"].is_null());
    // The text also carries duration_ms as an unsigned number and a timestamp with a +00:00
    // offset.
    EXPECT_TRUE(value["duration_ms"].is_number_unsigned());
    EXPECT_THAT(value["timestamp"].get<std::string>(), testing::EndsWith("+00:00"));
}

TEST_F(MessageTest, ResourceReplyRepeatsTheRequestedUri) {
    const std::optional<Json> r =
        handle_message(R"({"id":1,"method":"resources/read","params":{"uri":"quarn://specs/"}})", tools_, resources_);
    ASSERT_TRUE(r);
    const Json& content = (*r)["result"]["contents"][0];
    // The reply gives back the URI as it was sent, not the template's.
    EXPECT_EQ(content["uri"], "quarn://specs/");
    EXPECT_EQ(content["mimeType"], "application/json");
    EXPECT_EQ(Json::parse(content["text"].get<std::string>())["name"], "Pay");
}

// A value that cannot become the reply's text is an error reply with the
// reason, never a success with empty text.
TEST(ContentReply, WhatCannotBeBuiltIsAnInternalError) {
    struct Case {
        const char* what;
        std::function<Json()> handler;
        std::string expected;
    };
    // Errors are mapped by kind. Error gives -32000 with its message. bad_alloc gives -32603 while
    // building the result. A binary value, which has no JSON text, gives -32603 while building the
    // reply.
    const Case cases[] = {
        {"a value",
         [] {
             return Json{{"a", 1}};
         },
         R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"a\": 1\n}","type":"text"}]}})"},
        {"a handler's error", []() -> Json { throw Error("clause not found: x"); },
         R"({"error":{"code":-32000,"message":"clause not found: x"},"id":9,"jsonrpc":"2.0"})"},
        {"memory running out in the handler", []() -> Json { throw std::bad_alloc(); },
         R"({"error":{"code":-32603,"message":"Internal error: the result could not be built: out of memory"},)"
         R"("id":9,"jsonrpc":"2.0"})"},
        {"a value with no JSON text",
         [] {
             return Json{{"bytes", Json::binary({1, 2})}};
         },
         R"({"error":{"code":-32603,"message":"Internal error: the reply could not be built: a JSON value of this )"
         R"(kind cannot be written"},"id":9,"jsonrpc":"2.0"})"},
    };
    for (const Case& c : cases) {
        // The item is the given object plus the handler's value as pretty text under "text", and
        // the list sits under the key passed second.
        EXPECT_EQ(content_reply(Json(9), "content", Json{{"type", "text"}}, c.handler).dump(), c.expected) << c.what;
    }
}

TEST(ErrorChain, CausesFollowTheMessageJoinedByColons) {
    try {
        try {
            throw Error("No such file or directory (os error 2)");
        } catch (...) {
            // The outer Error carries the inner one as its nested cause.
            std::throw_with_nested(Error("failed to read manifest m.toml"));
        }
    } catch (const std::exception& e) {
        // The outer message comes first, then each cause, separated by ": ".
        EXPECT_EQ(joined_error_chain(e), "failed to read manifest m.toml: No such file or directory (os error 2)");
        // The joined text becomes the error reply's message unchanged.
        const Json reply = error_response(Json(4), -32000, joined_error_chain(e));
        EXPECT_EQ(
            reply.dump(),
            R"j({"error":{"code":-32000,"message":"failed to read manifest m.toml: No such file or directory (os error 2)"},"id":4,"jsonrpc":"2.0"})j");
    }
}

}  // namespace
}  // namespace quarn::mcp
