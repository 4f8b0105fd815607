// The HTTP exchange against the fake model server: status classes, transport
// failures and their retry classes, and the handling of the API key.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "llm/create_provider.hpp"
#include "llm/curl_api.hpp"
#include "llm/http.hpp"
#include "llm/llm_test_env.hpp"
#include "llm/provider.hpp"
#include "support/fake_model_server.hpp"

namespace quarn::llm {
namespace {

using quarn::testing::FakeModelServer;
using quarn::testing::ScriptStep;

// Runs providers, and the bare http_post, against a FakeModelServer that plays one scripted
// ScriptStep per request, then checks how each exchange ends. The checks cover which LlmError kind
// and retry class a status or transport failure gives, that redirects are not followed, that
// proxies are not used for plain http to this machine, and that a call leaves nothing behind on
// the thread's handle. KeySafety tests require that the API key never appears in error text, debug
// output, causes or decoded answers, where it is replaced by [redacted], and that plain http to
// other machines is refused before anything is sent. The helpers build the smallest request, parse
// JSON steps and gather every string an error can show.
constexpr const char* kKey = "sk-secret-4711";
// A longer key, used for the 200-answer cases. The short-key test shows that a key such as EMPTY
// is left unredacted.
constexpr const char* kLongKey = "sk-secret-4711-0123456789abcdef";

// One user message with one text block, which is enough for both providers to build a request.
CompletionRequest small_request() {
    CompletionRequest request;
    request.model = "m";
    request.messages = {{Role::User, {ContentBlock::Text("hi")}}};
    return request;
}

// Joins the text, the debug form and every cause, so that one find over the result checks
// everything an error can show.
std::string everything_said(const LlmError& error) {
    std::string all = error.text() + "\n" + error.debug();
    for (const std::string& cause : error.causes()) all += "\n" + cause;
    return all;
}

// Parses a JSON literal into a ScriptStep, so a table row can give status, body, headers, delays
// and truncation in one string.
ScriptStep step_from(const char* json) { return ScriptStep::from_json(nlohmann::json::parse(json)); }

TEST(Transport, StatusAndFailureClasses) {
    struct Case {
        const char* step;
        LlmError::Kind kind;
        bool retryable;
        const char* text_prefix;
    };
    // The table fixes the classes. 408, 409, 429 and 5xx are retryable Api errors, while other 4xx
    // are not. 401 and 403 are Auth errors, and a redirect is an Http error. A 200 with a non-JSON
    // body is InvalidResponse. A dropped connection is a retryable Http error, but a body cut
    // short after a 200 is not.
    const Case cases[] = {
        {R"({"status":429,"body":"slow down"})", LlmError::Kind::Api, true, "provider returned status 429: slow down"},
        {R"({"status":500,"body":""})", LlmError::Kind::Api, true, "provider returned status 500: "},
        {R"({"status":529,"body":"overloaded"})", LlmError::Kind::Api, true,
         "provider returned status 529: overloaded"},
        {R"({"status":400,"body":"bad"})", LlmError::Kind::Api, false, "provider returned status 400: bad"},
        {R"({"status":408,"body":"x"})", LlmError::Kind::Api, true, "provider returned status 408: x"},
        {R"({"status":409,"body":"x"})", LlmError::Kind::Api, true, "provider returned status 409: x"},
        {R"({"status":499,"body":"x"})", LlmError::Kind::Api, false, "provider returned status 499: x"},
        {R"({"status":401,"body":"no key"})", LlmError::Kind::Auth, false, "authentication error: no key"},
        {R"({"status":403,"body":"B"})", LlmError::Kind::Auth, false, "authentication error: B"},
        {R"({"status":302,"headers":{"Location":"http://127.0.0.1:9/steal"},"body":""})", LlmError::Kind::Http, false,
         "HTTP transport error: redirect with status 302 not followed"},
        {R"({"status":200,"body":"<html>not json</html>"})", LlmError::Kind::InvalidResponse, false,
         "invalid response from provider: "},
        {R"({"drop":true})", LlmError::Kind::Http, true, "HTTP transport error: error sending request"},
        {R"({"status":200,"truncate_body":true,"reply":{"text":"a long enough answer"}})", LlmError::Kind::Http, false,
         "HTTP transport error: error reading response body"},
    };
    for (const Case& c : cases) {
        FakeModelServer server({step_from(c.step)});
        // A new server and provider for each case, so each case meets exactly one scripted step.
        auto provider = AnthropicProvider::create(kKey, server.base_url());
        ASSERT_TRUE(provider);
        auto result = provider.value()->complete(small_request());
        ASSERT_FALSE(result) << c.step;
        EXPECT_EQ(result.error().kind(), c.kind) << c.step;
        EXPECT_EQ(result.error().is_retryable(), c.retryable) << c.step;
        EXPECT_TRUE(result.error().text().starts_with(c.text_prefix)) << c.step << ": " << result.error().text();
        // Whatever the failure, kKey must not reach the text, the debug form or any cause.
        EXPECT_EQ(everything_said(result.error()).find(kKey), std::string::npos) << c.step;
        EXPECT_EQ(server.requests().size(), 1u) << c.step;  // no redirect followed, no retry here
    }
}

TEST(Transport, ErrorBodiesThatAreNotUtf8AreReadLossily) {
    // The body contains a byte that is not valid UTF-8. It comes back as the three bytes of the
    // replacement character, both in the message and in the debug form.
    FakeModelServer server({ScriptStep::raw(503, "bad \xff byte")});
    auto provider = OpenAiCompatProvider::create("openai", kKey, server.base_url(), {});
    ASSERT_TRUE(provider);
    auto result = provider.value()->complete(small_request());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(result.error().debug(), "Api { status: 503, message: \"bad \xEF\xBF\xBD byte\" }");
}

TEST(Transport, AnErrorStatusWhoseBodyCannotBeReadKeepsItsClass) {
    // Both error statuses have truncated bodies. The status still decides the class, and the
    // unreadable body becomes an empty message.
    FakeModelServer server({step_from(R"({"status":500,"truncate_body":true,"body":"a body cut short"})"),
                            step_from(R"({"status":401,"truncate_body":true,"body":"a body cut short"})")});
    auto provider = AnthropicProvider::create(kKey, server.base_url());
    ASSERT_TRUE(provider);
    auto first = provider.value()->complete(small_request());
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), LlmError::Api(500, ""));
    auto second = provider.value()->complete(small_request());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), LlmError::Auth(""));
}

TEST(Transport, ConnectionRefusedIsRetryable) {
    // A port that was just free: bind, read the port, close.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0, left by the zero-initialised address, lets the system pick a free
    // loopback port, and getsockname then reads which port it chose.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // Once the socket is closed, nothing listens on that port, so the connection is refused. The
    // test expects that to be a retryable Http error.
    auto provider = AnthropicProvider::create(kKey, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    ASSERT_TRUE(provider);
    auto result = provider.value()->complete(small_request());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), LlmError::Kind::Http);
    EXPECT_TRUE(result.error().is_retryable());
}

TEST(Transport, TimeOutsAreRetryableBeforeAndDuringTheBody) {
    // Both steps stall for 3000 ms against a 300 ms limit: the first before any reply, the second
    // after the headers, midway through the body.
    for (const char* step :
         {R"({"delay_ms":3000,"reply":{"text":"late"}})",
          R"({"truncate_body":true,"delay_after_headers_ms":3000,"reply":{"text":"stalls midway"}})"}) {
        FakeModelServer server({step_from(step)});
        // http_post is called directly, below the providers, so that the Timeout kind of the
        // HttpError itself can be checked.
        HttpPost post{server.base_url() + "/v1/messages", {}, "{}", std::chrono::milliseconds(300)};
        auto result = http_post(post);
        ASSERT_FALSE(result) << step;
        EXPECT_EQ(result.error().kind, HttpError::Kind::Timeout) << step;
        // Wrapping the HttpError as an LlmError is what gives it a retry class.
        EXPECT_TRUE(LlmError::Http(result.error()).is_retryable()) << step;
    }
}

// The calls of one thread share one libcurl handle: nothing of a call (its
// headers, its time limit, its loopback-only proxy bypass) carries over to
// the next.
TEST(Transport, ACallCarriesNothingOverToTheNextOnTheSameThread) {
    // direct answers the first call at once and stalls the second. proxy answers its single
    // request after 600 ms.
    FakeModelServer direct({ScriptStep::text("one"), step_from(R"({"delay_ms":3000,"reply":{"text":"late"}})")});
    FakeModelServer proxy({step_from(R"({"delay_ms":600,"reply":{"text":"two"}})")});
    const HttpPost limited{direct.base_url() + "/v1/messages",
                           {{"x-first", "1", false}},
                           R"({"a":1})",
                           std::chrono::milliseconds(300)};
    // The first call succeeds and the second hits the 300 ms limit, so both run under the same
    // settings.
    ASSERT_TRUE(http_post(limited));
    auto timed_out = http_post(limited);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, HttpError::Kind::Timeout);

    // 0.0.0.0 reaches this machine without being a loopback name, so the
    // proxy applies to it; the answer is slower than the first call's limit.
    ::setenv("http_proxy", proxy.base_url().c_str(), 1);
    // This post sets no header and no limit. It succeeds after the proxy's 600 ms delay, so the
    // earlier 300 ms limit did not carry over. It reaches the proxy, so the loopback bypass did
    // not carry over either.
    auto result = http_post(HttpPost{"http://0.0.0.0:" + std::to_string(direct.port()) + "/v1/messages", {}, "{}"});
    // Cleared before any ASSERT can end the test early, so the proxy variable cannot leak into
    // later tests.
    quarn::llm::testing::clear_proxy_variables();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result.value().status, 200);
    // The first two calls reached direct, and the third went to the proxy instead.
    EXPECT_EQ(direct.requests().size(), 2u);
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The proxy sees neither the earlier x-first header nor the earlier body.
    EXPECT_FALSE(requests[0].header("x-first"));
    EXPECT_EQ(requests[0].body, "{}");
}

// The connection of a call in flight is closed in children that other
// threads start meanwhile.
TEST(Transport, ConnectionsAreCloseOnExec) {
    // The slow reply keeps the connection open for 1.5 s while this thread looks for it.
    FakeModelServer server({step_from(R"({"delay_ms":1500,"reply":{"text":"slow"}})")});
    // The call runs on its own thread, and std::jthread joins it when the test ends.
    std::jthread call([&] { EXPECT_TRUE(http_post(HttpPost{server.base_url() + "/v1/messages", {}, "{}"})); });
    int checked = 0;
    // Polls every 10 ms, for about a second at most, until a descriptor connected to the server's
    // port is found.
    for (int attempt = 0; attempt < 100 && checked == 0; ++attempt) {
        ::usleep(10'000);
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            const int fd = std::stoi(entry.path().filename().string());
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            // getpeername fails on descriptors that are not connected sockets, which skips files,
            // pipes and listening sockets.
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
                ntohs(peer.sin_port) != server.port()) {
                continue;
            }
            // With FD_CLOEXEC set, a program that another thread starts through exec does not
            // inherit the connection.
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "fd " << fd;
            ++checked;
        }
    }
    // Exactly one client connection to the server's port is expected.
    EXPECT_EQ(checked, 1);
}

TEST(Transport, UrlsAreNotGuessed) {
    for (const char* url : {"127.0.0.1:8080", "localhost:8080/v1", "ftp://127.0.0.1/x", "not a url", ""}) {
        auto provider = AnthropicProvider::create(kKey, url);  // accepted here, fails on use
        ASSERT_TRUE(provider) << url;
        auto result = provider.value()->complete(small_request());
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(result.error().kind(), LlmError::Kind::Http) << url;
        // Not retryable, because the same URL would fail the same way again.
        EXPECT_FALSE(result.error().is_retryable()) << url;
    }
}

// libcurl is loaded by name when a model call needs it; one that cannot be
// loaded is an error that says what is missing and why.
TEST(Transport, ALibcurlThatCannotBeLoadedIsAClearError) {
    try {
        (void)load_curl_api("libquarn-no-such-curl.so.4");
        // Reached only if load_curl_api returns; it is expected to throw an Error.
        FAIL() << "loaded a library that does not exist";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().starts_with("cannot load libcurl, which model calls need: libquarn-no-such-curl.so.4: "))
            << e.text();
    }
    // A library without libcurl's functions is refused too.
    try {
        (void)load_curl_api("libm.so.6");
        FAIL() << "took libm for libcurl";
    } catch (const Error& e) {
        // libm loads, but the message must name curl_global_init as the symbol that was not found.
        EXPECT_NE(e.text().find("undefined symbol: curl_global_init"), std::string::npos) << e.text();
    }
}

TEST(KeySafety, PlainHttpOffThisMachineIsRefusedBeforeAnyRequest) {
    // Plain http to other hosts, including an uppercase scheme and host and an IPv6 address
    // outside loopback; both providers must refuse them when created.
    for (const char* url :
         {"http://example.com", "http://10.0.0.1:8080/v1", "HTTP://Example.COM/", "http://[::2]:80"}) {
        auto anthropic = AnthropicProvider::create(kKey, url);
        ASSERT_FALSE(anthropic) << url;
        EXPECT_FALSE(anthropic.error().is_retryable());
        EXPECT_NE(anthropic.error().text().find("plain http"), std::string::npos) << anthropic.error().text();
        EXPECT_EQ(everything_said(anthropic.error()).find(kKey), std::string::npos);
        auto openai = OpenAiCompatProvider::create("openai", std::string(kKey), url, {});
        ASSERT_FALSE(openai) << url;
    }
    auto refused = AnthropicProvider::create(kKey, "http://example.com:8080/v1");
    ASSERT_FALSE(refused);
    // The refusal names the host, so it is clear which URL was rejected.
    EXPECT_NE(refused.error().text().find("example.com"), std::string::npos);
    // Without a key there is nothing to leak; https anywhere and http on this machine are fine.
    EXPECT_TRUE(OpenAiCompatProvider::create("ollama", std::nullopt, "http://gpu-box:11434/v1", {}));
    for (const char* url : {"https://example.com", "http://127.0.0.1:1", "http://127.8.9.10", "http://localhost:1",
                            "http://LOCALHOST", "http://[::1]:8080"}) {
        EXPECT_TRUE(AnthropicProvider::create(kKey, url)) << url;
    }
}

TEST(KeySafety, ControlCharactersInHeaderValuesAreRefusedWithoutQuoting) {
    struct Case {
        std::string key;
        HeaderList extra;
    };
    // A CR LF or another control byte in the key, or a newline or tab in an extra header value,
    // must stop the request before it is sent.
    const Case cases[] = {
        {"sk-line\r\nX-Injected: 1", {}},
        {"sk-nul\x01", {}},
        {"sk-fine", {{"X-Title", "title\nX-Injected: 1"}}},
        {"sk-fine", {{"HTTP-Referer", "tab\there"}}},
    };
    for (const Case& c : cases) {
        FakeModelServer server({ScriptStep::text("never")});
        auto provider = OpenAiCompatProvider::create("openrouter", c.key, server.base_url(), c.extra);
        ASSERT_TRUE(provider);
        auto result = provider.value()->complete(small_request());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), LlmError::Kind::Http);
        EXPECT_FALSE(result.error().is_retryable());
        std::string said = everything_said(result.error());
        // Neither the key nor the injected header text may be quoted back in the error.
        EXPECT_EQ(said.find("sk-"), std::string::npos) << said;
        EXPECT_EQ(said.find("Injected"), std::string::npos) << said;
        // Zero requests means the check happens before any connection is made.
        EXPECT_EQ(server.requests().size(), 0u);
    }
    FakeModelServer server({ScriptStep::text("never")});
    // The Anthropic provider sends its key as x-api-key, and the error names that header rather
    // than its value.
    auto anthropic = AnthropicProvider::create("sk-a\nb", server.base_url());
    ASSERT_TRUE(anthropic);
    auto result = anthropic.value()->complete(small_request());
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().text().find("x-api-key"), std::string::npos);
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST(KeySafety, AnErrorBodyThatEchoesTheKeyShowsItRedacted) {
    const std::string echo = std::string("bad key ") + kKey + ", try again";
    for (const int status : {401, 403, 429, 500}) {
        // Two steps, one for each of the two providers that share the server.
        FakeModelServer server({ScriptStep::raw(status, echo), ScriptStep::raw(status, echo)});
        auto anthropic = AnthropicProvider::create(kKey, server.base_url());
        auto openai = OpenAiCompatProvider::create("openai", std::string(kKey), server.base_url(), {});
        ASSERT_TRUE(anthropic);
        ASSERT_TRUE(openai);
        for (const auto* provider : {static_cast<const LlmProvider*>(anthropic.value().get()),
                                     static_cast<const LlmProvider*>(openai.value().get())}) {
            auto result = provider->complete(small_request());
            ASSERT_FALSE(result) << status;
            // Only the key inside the message is replaced; the rest of the body is kept word for
            // word.
            EXPECT_EQ(result.error().message(), "bad key [redacted], try again") << status;
            EXPECT_EQ(everything_said(result.error()).find(kKey), std::string::npos) << status;
        }
    }
}

// A 200 answer is shown too: in a decode error, an error it reports, the
// word it stopped with and a refusal's text; and what the model says reaches
// the screen and the files the tools write.
TEST(KeySafety, WhatA200AnswerSaysShowsTheKeyRedacted) {
    const std::string key = kLongKey;
    struct Case {
        std::string step;
        bool anthropic;  // the answer is one the Anthropic client reads too
    };
    // The cases are: a 200 whose body is not valid JSON, 200 bodies reporting an error, a stop
    // reason and finish reason equal to the key, a refusal naming the key, an OpenAI choice
    // carrying an error, tool input holding the key as a value and as an object key, and tool
    // arguments that do not parse.
    const Case cases[] = {
        {R"({"status":200,"body":"{\"content\": \")" + key + R"("})", true},
        {R"({"status":200,"body":{"error":{"code":400,"message":"bad key )" + key + R"("}}})", true},
        {R"({"status":200,"body":{"error":")" + key + R"("}})", true},
        {R"({"reply":{"text":"x","stop":")" + key + R"(","finish_reason":")" + key + R"("}})", true},
        {R"({"reply":{"text":"I won't use )" + key + R"(","stop":"refusal","refusal":"no )" + key + R"("}})", true},
        {R"({"status":200,"body":{"choices":[{"finish_reason":"error","error":{"code":502,"message":")" + key +
             R"("},"message":{"content":""}}]}})",
         false},
        {R"({"reply":{"text":"a )" + key + R"(","stop":"tool_use","tool_calls":[{"id":"1","name":"write_test",
              "input":{"code":"b )" +
             key + R"(",")" + key + R"(":[{"c":")" + key + R"("}]}}]}})",
         true},
        {R"({"reply":{"stop":"tool_use","tool_calls":[{"id":"1","name":"write_test","arguments":"{ )" + key +
             R"("}]}})",
         false},
    };
    for (const Case& c : cases) {
        const std::string& step = c.step;
        FakeModelServer server({step_from(step.c_str()), step_from(step.c_str())});
        auto anthropic = AnthropicProvider::create(key, server.base_url());
        auto openai = OpenAiCompatProvider::create("openai", key, server.base_url(), {});
        ASSERT_TRUE(anthropic);
        ASSERT_TRUE(openai);
        // The OpenAI provider reads every case; the Anthropic one reads only the flagged cases.
        std::vector<const LlmProvider*> providers{openai.value().get()};
        if (c.anthropic) providers.push_back(anthropic.value().get());
        for (const LlmProvider* provider : providers) {
            auto result = provider->complete(small_request());
            std::string said;
            if (result) {
                // On success, the key could surface in the stop reason's other word, the refusal
                // text, text blocks or tool input, so all of these are gathered.
                said = result.value().stop_reason.other + "\n" + result.value().stop_reason.refusal;
                for (const ContentBlock& block : result.value().content) {
                    if (const TextBlock* text = block.as_text()) said += "\n" + text->text;
                    if (const ToolUseBlock* use = block.as_tool_use()) said += "\n" + use->input.dump();
                }
            } else {
                said = everything_said(result.error());
            }
            EXPECT_EQ(said.find(key), std::string::npos) << provider->name() << " " << step << ": " << said;
            // The marker must appear too, which shows the key was replaced rather than silently
            // dropped.
            EXPECT_NE(said.find("[redacted]"), std::string::npos) << provider->name() << " " << step << ": " << said;
        }
    }
}

// A placeholder key of a local server is no secret, and may be a word of
// the code the model writes: the code comes through whole.
TEST(KeySafety, AShortKeyLeavesWhatTheModelWroteAlone) {
    FakeModelServer server({step_from(R"({"reply":{"text":"x EMPTY","stop":"tool_use","tool_calls":[
        {"id":"1","name":"write_test","input":{"code":"assert x == EMPTY"}}]}})")});
    // EMPTY is the key here. It appears in both the text and the tool input, and both must come
    // back unchanged.
    auto openai = OpenAiCompatProvider::create("openai", std::string("EMPTY"), server.base_url(), {});
    ASSERT_TRUE(openai);
    auto result = openai.value()->complete(small_request());
    ASSERT_TRUE(result) << result.error().text();
    ASSERT_EQ(result.value().content.size(), 2u);
    EXPECT_EQ(result.value().content[0].as_text()->text, "x EMPTY");
    EXPECT_EQ(result.value().content[1].as_tool_use()->input["code"], "assert x == EMPTY");
}

TEST(KeySafety, PlainHttpToThisMachineNeverGoesThroughAProxy) {
    FakeModelServer proxy({ScriptStep::text("from the proxy")});
    FakeModelServer server({ScriptStep::text("direct")});
    // All four proxy variable names point at the proxy server.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::setenv(name, proxy.base_url().c_str(), 1);
    }
    auto provider = AnthropicProvider::create(kKey, server.base_url());
    ASSERT_TRUE(provider);
    auto result = provider.value()->complete(small_request());
    // Cleared before any assertion, so a failed check cannot leave proxies set for other tests.
    quarn::llm::testing::clear_proxy_variables();
    ASSERT_TRUE(result) << result.error().text();
    // The request went straight to the server, and the proxy saw nothing.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(proxy.requests().size(), 0u);
}

TEST(LlmErrorText, DisplayCausesAndRetryClasses) {
    EXPECT_EQ(LlmError::Api(404, "gone").text(), "provider returned status 404: gone");
    EXPECT_EQ(LlmError::Auth("x").text(), "authentication error: x");
    EXPECT_EQ(LlmError::Serialization("eof").text(), "serialization error: eof");
    EXPECT_EQ(LlmError::Other("boom", {"deeper"}).text(), "boom");
    EXPECT_FALSE(LlmError::Other("boom").is_retryable());
    EXPECT_FALSE(LlmError::Serialization("eof").is_retryable());
    // The same retryable set as in the transport table, now checked on the constructor directly.
    for (std::uint16_t status : {408, 409, 429, 500, 502, 503, 529})
        EXPECT_TRUE(LlmError::Api(status, "").is_retryable());
    for (std::uint16_t status : {400, 404, 413, 422, 499}) EXPECT_FALSE(LlmError::Api(status, "").is_retryable());

    // An Http error built from a Decode HttpError with its message and one cause.
    LlmError http =
        LlmError::Http(HttpError{HttpError::Kind::Decode, "error decoding response body", {"expected value"}});
    try {
        raise(http);
        FAIL();
    } catch (const quarn::Error& e) {
        // The chain lists the LlmError text, then the HttpError message, then its cause, in that
        // order.
        EXPECT_EQ(quarn::error_chain(e), (std::vector<std::string>{"HTTP transport error: error decoding response body",
                                                                   "error decoding response body", "expected value"}));
    }
}

}  // namespace
}  // namespace quarn::llm
