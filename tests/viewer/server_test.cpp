/*
 * Exercises the viewer's HTTP server over real sockets. The fixture builds a two-item spec set,
 * binds the server to a free port, runs `serve` on a background thread and polls until an answer
 * comes back. Each test then sends raw request bytes and checks the status, headers and body. The
 * tests cover routing, content types, uncompressed bodies, embedded files, search query parsing
 * and limits, Host checks, malformed heads, request bodies, idle keep-alive connections, bind
 * failure and `parse_search_params` on its own. The order is fixed: `bind` must come before
 * `serve`, and `stop` before the thread is joined.
 */
#include "viewer/server.hpp"

#include <poll.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/json.hpp"
#include "support/raw_http.hpp"
#include "support/viewer_oracles.hpp"
#include "viewer/assets.hpp"
#include "viewer/specs_document.hpp"
#include "viewer_fixture.hpp"

namespace quarn::viewer {
namespace {

using nlohmann::json;
using test_support::Conversation;
using test_support::converse;
using test_support::RawAnswer;
using test_support::send_raw;

// Builds a bodyless request head; Connection: close asks the server to end the connection after
// one answer. The default Host has no port, a form the Host test shows is accepted.
std::string get(std::string_view method, std::string_view target, std::string_view host = "127.0.0.1") {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
           "\r\nConnection: close\r\n\r\n";
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both items contain "add", so a search for add totals 2. The second item holds tag-like
        // text, which later checks the escaping in search highlights.
        auto specs =
            testing::parse_specs({"# Shop\n\n## Cart\n\n- **MUST** add an item\n- **MAY** add `<b>many</b>`\n"});
        // An empty proof index: the specs document is built with no proofs attached.
        const ProofIndex proofs;
        auto state = std::make_shared<ViewerState>();
        state->specs_json = specs_document_json(specs, ProofSources{proofs, {}});
        state->search = std::make_shared<SearchIndex>(search_index_build(specs));
        // A copy of the exact JSON the server holds, so bodies and Content-Length can be compared
        // byte for byte.
        specs_json_ = state->specs_json;
        server_ = std::make_unique<ViewerServer>(state);
        // Port 0 lets the OS choose a free port; `bind` returns the one actually bound, and every
        // request uses it.
        port_ = server_->bind(0);
        // `serve` runs on its own thread so that SetUp can go on to send requests.
        thread_ = std::jthread([this] { server_->serve(); });
        // Wait until the server answers.
        for (int i = 0; i < 200; ++i) {
            // The first attempts may fail or throw before the serving thread accepts. Up to 200
            // tries 10 ms apart give the server about two seconds.
            try {
                if (send_raw(port_, get("GET", "/api/specs", "127.0.0.1:" + std::to_string(port_))).status == 200)
                    return;
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A fatal failure in SetUp makes googletest skip the test body; TearDown still runs.
        FAIL() << "server did not answer";
    }
    void TearDown() override {
        // `stop` comes first because `join` waits for the serving thread, and the tests rely on
        // `stop` to end `serve`.
        server_->stop();
        thread_.join();
    }
    // Sends the request with a Host of localhost plus the bound port, one of the accepted forms.
    RawAnswer request(std::string_view method, std::string_view target) {
        return send_raw(port_, get(method, target, "localhost:" + std::to_string(port_)));
    }

    // The specs JSON the server was given, kept for comparing bodies.
    std::string specs_json_;
    std::unique_ptr<ViewerServer> server_;
    std::uint16_t port_ = 0;
    std::jthread thread_;
};

TEST_F(ServerTest, RoutesStatusesAndContentTypes) {
    const std::string page(reinterpret_cast<const char*>(lookup_asset("index.html")->data.data()),
                           lookup_asset("index.html")->data.size());
    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string type;
        std::string body;  // "" = not checked; "<page>" = the page
    };
    const std::vector<Case> cases = {
        {"GET", "/api/specs", 200, "application/json", specs_json_},
        {"HEAD", "/api/specs", 200, "application/json", ""},
        {"POST", "/api/specs", 405, "<none>", ""},
        {"DELETE", "/api/search", 405, "<none>", ""},
        // Methods the HTTP library does not know are routed the same way.
        {"PROPFIND", "/api/specs", 405, "<none>", ""},
        {"FOO", "/api/search?q=add", 405, "<none>", ""},
        {"OPTIONS", "/api/specs", 405, "<none>", ""},
        {"FOO", "/", 200, "text/html", "<page>"},
        {"BREW", "/somewhere/else", 200, "text/html", "<page>"},
        {"TRACE", "/favicon-16x16.png", 200, "image/png", ""},
        {"GET", "/api/search", 200, "application/json", R"({"query":"","results":[],"total":0})"},
        {"GET", "/", 200, "text/html", "<page>"},
        {"GET", "/index.html", 200, "text/html", "<page>"},
        {"GET", "/spec/quarn%2Fshop.quarn.md", 200, "text/html", "<page>"},
        {"GET", "/api/specs/", 200, "text/html", "<page>"},
        {"GET", "/api/nothing", 200, "text/html", "<page>"},
        {"POST", "/somewhere", 200, "text/html", "<page>"},
        {"GET", "///favicon-16x16.png", 200, "image/png", ""},
        {"GET", "/quarn-logo.svg?x=1", 200, "image/svg+xml", ""},
        {"GET", "/Index.html", 200, "text/html", "<page>"},
        // Encoded API paths are not the API: only the page answers them.
        {"GET", "/api/%73pecs", 200, "text/html", "<page>"},
        // No request path reaches the file system.
        {"GET", "/../../../../etc/passwd", 200, "text/html", "<page>"},
        {"GET", "/%2e%2e/%2e%2e/etc/passwd", 200, "text/html", "<page>"},
        {"GET", "/..%2f..%2fetc%2fpasswd", 200, "text/html", "<page>"},
        {"GET", "/assets/..\\..\\CMakeLists.txt", 200, "text/html", "<page>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const RawAnswer answer = request(c.method, c.target);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.header("Content-Type"), c.type);
        // Searches again from one past the first Content-Type; npos means there is no second one.
        // With no Content-Type at all, npos + 1 wraps to 0, the second search also finds nothing,
        // and the check passes.
        EXPECT_EQ(answer.head.find("\r\nContent-Type:", answer.head.find("\r\nContent-Type:") + 1), std::string::npos)
            << "a second Content-Type";
        if (c.body == "<page>") {
            EXPECT_EQ(answer.body, page);
        } else if (!c.body.empty()) {
            EXPECT_EQ(answer.body, c.body);
        }
        // A 405 must name the allowed methods in Allow; no other answer may carry Allow.
        EXPECT_EQ(answer.header("Allow"), c.status == 405 ? "GET, HEAD" : "<none>");
        EXPECT_EQ(answer.header("Content-Range"), "<none>");
        EXPECT_EQ(answer.header("Accept-Ranges"), "<none>");
        EXPECT_EQ(answer.header("Cache-Control"), "<none>");
    }
    // HEAD sends no body but gives the Content-Length the GET body would have.
    const RawAnswer head = request("HEAD", "/api/specs");
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("Content-Length"), std::to_string(specs_json_.size()));
    EXPECT_EQ(head.header("Accept-Ranges"), "<none>");
}

// Browsers accept compressed answers; every answer still goes out as it was
// prepared, byte for byte.
TEST_F(ServerTest, NothingIsCompressedWhateverTheClientAccepts) {
    // Copies an embedded file's bytes; it assumes `lookup_asset` finds the path.
    const auto bytes = [](std::string_view path) {
        const EmbeddedAsset* asset = lookup_asset(path);
        return std::string(reinterpret_cast<const char*>(asset->data.data()), asset->data.size());
    };
    std::vector<std::pair<std::string, std::string>> cases = {{"/api/specs", specs_json_},
                                                              {"/", bytes("index.html")},
                                                              {"/quarn-logo.svg", bytes("quarn-logo.svg")}};
    for (const EmbeddedAsset& asset : embedded_assets()) {
        if (asset.path.ends_with(".js") || asset.path.ends_with(".css")) {
            cases.emplace_back("/" + std::string(asset.path), bytes(asset.path));
        }
    }
    // Three fixed cases plus the .js and .css files; a count other than five stops the test,
    // because the embedded set no longer matches what it expects.
    ASSERT_EQ(cases.size(), 5u);
    // Each entry is copied into a std::string so it can be joined to the header text.
    for (const std::string encodings : {"gzip, deflate, br", "br", "gzip", "*"}) {
        for (const auto& [path, body] : cases) {
            SCOPED_TRACE(encodings + " " + path);
            const RawAnswer answer =
                send_raw(port_, "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nAccept-Encoding: " + encodings +
                                    "\r\nConnection: close\r\n\r\n");
            EXPECT_EQ(answer.status, 200);
            EXPECT_EQ(answer.header("Content-Encoding"), "<none>");
            EXPECT_EQ(answer.body, body);
        }
    }
}

// Every embedded file must be found at "/" plus its path, with the type `guess_content_type` gives
// for that path.
TEST_F(ServerTest, EveryEmbeddedFileIsServedByItsPath) {
    for (const EmbeddedAsset& asset : embedded_assets()) {
        SCOPED_TRACE(std::string(asset.path));
        const RawAnswer answer = request("GET", "/" + std::string(asset.path));
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.header("Content-Type"), std::string(guess_content_type(asset.path)));
        EXPECT_EQ(answer.body, std::string(reinterpret_cast<const char*>(asset.data.data()), asset.data.size()));
    }
}

TEST_F(ServerTest, SearchLimitsAndQueryStringErrors) {
    struct Case {
        std::string query;
        int status;
        std::string body;
    };
    // The prefix shared by every 400 body in this test.
    const std::string bad = "Failed to deserialize query string: ";
    // The limit parses as an unsigned integer: a sign, a decoded leading space (%201 is " 1"), an
    // empty value or 2^64 is rejected. A repeated q or limit is an error, while repeats of unknown
    // names are ignored.
    const std::vector<Case> cases = {
        {"q=add&limit=1", 200, ""},
        {"q=add&limit=0", 200, ""},
        {"q=add&limit=-1", 400, bad + "limit: invalid digit found in string"},
        {"q=add&limit=%201", 400, bad + "limit: invalid digit found in string"},
        {"q=add&limit=", 400, bad + "limit: cannot parse integer from empty string"},
        {"q=add&limit=18446744073709551616", 400, bad + "limit: number too large to fit in target type"},
        {"q=a&q=b", 400, bad + "duplicate field `q`"},
        {"limit=1&limit=2", 400, bad + "duplicate field `limit`"},
        {"q=add&other=1&other=2", 200, ""},
        // A "?" inside the query is an ordinary character.
        {"q=add?&limit=1?", 400, bad + "limit: invalid digit found in string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const RawAnswer answer = request("GET", "/api/search?" + c.query);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(answer.body, c.body);
        }
    }
    // The limit cuts the result list, but the total still counts both matching items.
    const json one = json::parse(request("GET", "/api/search?q=add&limit=1").body);
    EXPECT_EQ(one["results"].size(), 1u);
    EXPECT_EQ(one["total"], 2);
    const json zero = json::parse(request("GET", "/api/search?q=add&limit=0").body);
    EXPECT_TRUE(zero["results"].empty());
    EXPECT_EQ(zero["total"], 2);
    // Form decoding: "+" is a blank, the query is answered as received.
    const json spaced = json::parse(request("GET", "/api/search?q=ADD+many%21").body);
    EXPECT_EQ(spaced["query"], "ADD many!");
    EXPECT_EQ(spaced["results"][0]["highlight"], "<mark>add</mark> `&lt;b&gt;<mark>many</mark>&lt;/b&gt;`");
    const json asked = json::parse(request("GET", "/api/search?q=many?%3F?&limit=1").body);
    EXPECT_EQ(asked["query"], "many???");
    EXPECT_EQ(asked["results"].size(), 1u);
    // Keep-alive requests each get their own rewrite.
    const RawAnswer second =
        send_raw(port_, "GET /api/search?q=a?b HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
                 "GET /api/search?q=c?d HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(second.body, R"({"query":"a?b","results":[],"total":0})");
}

TEST_F(ServerTest, ForeignHostHeadersAreRefused) {
    const std::string p = std::to_string(port_);
    const std::vector<std::pair<std::string, int>> cases = {
        {"127.0.0.1:" + p, 200},
        {"localhost:" + p, 200},
        {"LocalHost", 200},
        {"127.0.0.1", 200},
        {"evil.example:" + p, 403},
        {"evil.example", 403},
        {"localhost:1", 403},
        {"127.0.0.1:+" + p, 403},
        {"localhost.evil.example:" + p, 403},
        {"", 403},
        // The header's own bytes count, not what percent-decoding makes of them.
        {"localhost%00.evil.com", 403},
        {"127.0.0.1%00.evil.com:" + p, 403},
        {"localhost%3A" + p, 403},
        {"%6Cocalhost", 403},
        {"127.0.0.1%3a" + p, 403},
        // A NUL is no part of any field value: the request is malformed.
        {std::string("127.0.0.1\0.evil.com", 19), 400},
        {std::string("localhost:") + p + std::string("\0", 1), 400},
        {std::string("localhost\0", 10), 400},
        {"localhost:" + p + " ", 200},
        {"127.0.0.1.:" + p, 403},
        {"localhost:" + p + ":" + p, 403},
        // The IPv6 loopback, in brackets as a Host spells it.
        {"[::1]:" + p, 200},
        {"[::1]", 200},
        {"[::1]:1", 403},
        {"[::2]:" + p, 403},
        {"[::1:" + p, 403},
        {"[::1]x:" + p, 403},
    };
    for (const auto& [host, status] : cases) {
        SCOPED_TRACE(host);
        const RawAnswer answer = send_raw(port_, get("GET", "/api/specs", host));
        EXPECT_EQ(answer.status, status);
        // Refusals carry no body.
        if (status != 200) {
            EXPECT_EQ(answer.body, "");
        }
    }
}

// Counts every "HTTP/1.1 " in the data, status lines and bodies alike. Starting the next search at
// at + 1 counts each occurrence once.
std::size_t answers_in(const std::string& data) {
    std::size_t n = 0;
    for (std::size_t at = data.find("HTTP/1.1 "); at != std::string::npos; at = data.find("HTTP/1.1 ", at + 1)) ++n;
    return n;
}

TEST_F(ServerTest, AMalformedRequestLineGetsOneAnswerAndTheConnectionEnds) {
    // Header lines and a well-formed request follow each line on the same
    // connection; none of them may be answered as a request of its own.
    const std::string rest = "Host: localhost\r\nAccept: */*\r\nX-Other: 1\r\n\r\n"
                             "GET /api/specs HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // Each line breaks the request-line form: a wrong token count, a doubled or trailing space, a
    // bad method character, a wrong version or protocol, a NUL or tab in the target, an empty line
    // or a leading space.
    const std::vector<std::string> lines = {
        "GARBAGE",
        "GET /",
        "GET / HTTP/1.1 extra",
        "GET  / HTTP/1.1",
        "GET / HTTP/1.1 ",
        "G@T / HTTP/1.1",
        "GET / HTTP/2.0",
        "GET / FTP/1.1",
        std::string("GET /\0 HTTP/1.1", 15),
        "GET /a\tb HTTP/1.1",
        "",
        " GET / HTTP/1.1",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(::testing::PrintToString(line));
        // `converse` returns the bytes received and whether the server closed the connection.
        const Conversation got = converse(port_, line + "\r\n" + rest);
        // One 400 and a close: the trailing well-formed request is never answered.
        EXPECT_EQ(answers_in(got.data), 1u) << got.data;
        EXPECT_TRUE(got.data.starts_with("HTTP/1.1 400 ")) << got.data;
        EXPECT_NE(got.data.find("\r\nConnection: close\r\n"), std::string::npos);
        EXPECT_TRUE(got.closed);
    }
    // The same line alone, the client waiting for an answer: it comes at once.
    const Conversation alone = converse(port_, "GARBAGE\r\n");
    EXPECT_TRUE(alone.data.starts_with("HTTP/1.1 400 ")) << alone.data;
    EXPECT_TRUE(alone.closed);
    // A head too long to check gets one refusal too.
    const Conversation huge =
        converse(port_, "GET /api/specs HTTP/1.1\r\nX-Pad: " + std::string(70000, 'a') + "\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(answers_in(huge.data), 1u);
    EXPECT_TRUE(huge.data.starts_with("HTTP/1.1 431 ")) << huge.data.substr(0, 200);
    EXPECT_TRUE(huge.closed);
    // Well-formed requests on one connection are all answered.
    const Conversation two =
        converse(port_, "GET /api/specs HTTP/1.1\r\nHost: localhost\r\n\r\n"
                        "HEAD /api/specs HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answers_in(two.data), 2u);
    EXPECT_TRUE(two.closed);
}

// HTTP/1.1 requires a Host field (or an authority in the target); HTTP/1.0
// does not, but a request that names no host is still not served.
TEST_F(ServerTest, AnHttp11RequestWithoutAHostIsMalformed) {
    const std::string p = std::to_string(port_);
    // A missing Host gets a 400 and a close, so the second request, which has a Host, is never
    // reached.
    const Conversation none = converse(port_, "GET /api/specs HTTP/1.1\r\n\r\nGET /api/specs HTTP/1.1\r\n"
                                              "Host: localhost\r\n\r\n");
    EXPECT_EQ(answers_in(none.data), 1u) << none.data;
    EXPECT_TRUE(none.data.starts_with("HTTP/1.1 400 ")) << none.data;
    EXPECT_TRUE(none.closed);
    // HTTP/1.0 without a Host is not malformed but still refused, with 403.
    EXPECT_EQ(send_raw(port_, "GET /api/specs HTTP/1.0\r\n\r\n").status, 403);
    // An absolute-form target supplies the authority, so no Host field is needed.
    EXPECT_EQ(send_raw(port_, "GET http://127.0.0.1:" + p + "/api/specs HTTP/1.1\r\nConnection: close\r\n\r\n").status,
              200);
}

// Host names match in any case, so two Host lines in different cases are still a duplicate and get
// 400; X-Host is another field.
TEST_F(ServerTest, TwoHostHeadersAreRefused) {
    const std::string p = std::to_string(port_);
    const std::vector<std::pair<std::string, int>> cases = {
        {"Host: localhost:" + p + "\r\n", 200},
        {"Host: localhost:" + p + "\r\nHost: localhost:" + p + "\r\n", 400},
        {"Host: localhost\r\nhost: evil.example\r\n", 400},
        {"HOST: evil.example\r\nHost: 127.0.0.1\r\n", 400},
        {"Host: localhost\r\nX-Host: evil.example\r\n", 200},
    };
    for (const auto& [headers, status] : cases) {
        SCOPED_TRACE(headers);
        for (const std::string method : {"GET", "POST"}) {
            const RawAnswer answer =
                send_raw(port_, method + " /api/specs HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n");
            // The Host check comes before method routing. A good Host with POST gives 405, and a
            // duplicate Host with POST gives 400.
            EXPECT_EQ(answer.status, status == 200 && method == "POST" ? 405 : status);
            if (status == 400) {
                EXPECT_EQ(answer.body, "");
            }
        }
    }
}

// A POST with no body is answered at once; the two-second bound shows the server does not wait for
// a body.
TEST_F(ServerTest, PostWithoutBodyIsRoutedAtOnceAndABodyEndsTheConnection) {
    const auto started = std::chrono::steady_clock::now();
    const RawAnswer answer =
        send_raw(port_, "POST /api/specs HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.status, 405);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // No path takes a body: it is refused unread, the connection ends, and
    // a request inside or behind it is never answered.
    const std::string behind = "GET /api/search?q=add HTTP/1.1\r\nHost: localhost\r\n\r\n";
    struct Case {
        std::string request;
        int status;
    };
    // Host is checked first (403), then the method on API paths (405), then the body (413),
    // whether it comes by Content-Length or by chunked encoding.
    const std::vector<Case> cases = {
        {"POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello" + behind, 413},
        {"FOO /api/specs HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(behind.size()) + "\r\n\r\n" +
             behind,
         405},
        {"GET /api/specs HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\nabc" + behind, 413},
        {"GET / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + behind, 413},
        {"POST / HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 5\r\n\r\nhello" + behind, 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const Conversation got = converse(port_, c.request);
        // Exactly one answer: the request carried inside or behind the body is never served.
        EXPECT_EQ(answers_in(got.data), 1u) << got.data;
        EXPECT_TRUE(got.data.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << got.data;
        EXPECT_NE(got.data.find("\r\nConnection: close\r\n"), std::string::npos) << got.data;
        EXPECT_TRUE(got.closed);
    }
}

// 300 connections are opened and left idle with nothing sent; a new client must still be answered
// within two seconds.
TEST_F(ServerTest, IdleKeepAliveConnectionsDoNotHoldOffNewClients) {
    // More idle keep-alive connections than any fixed pool would have.
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        int fd = -1;
        ASSERT_NO_THROW(fd = test_support::connect_local(port_));
        idle.push_back(fd);
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(request("GET", "/api/specs").status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // The idle sockets are closed only after the timed request.
    for (const int fd : idle) ::close(fd);
}

// No fixture: 150 items all match "handle", and specs_json is left at its default.
TEST(ViewerServerSearch, LimitIsCappedAtOneHundredAndDefaultsToTwenty) {
    std::string text = "# Many\n\n## All\n\n";
    for (int i = 0; i < 150; ++i) text += "- **MUST** handle case " + std::to_string(i) + "\n";
    const auto specs = testing::parse_specs({text});
    auto state = std::make_shared<ViewerState>();
    state->search = std::make_shared<SearchIndex>(search_index_build(specs));
    ViewerServer server(state);
    const std::uint16_t port = server.bind(0);
    // `serving` is declared after `server`, so it is destroyed and joined first, before the server
    // it uses goes away.
    std::jthread serving([&server] { server.serve(); });
    // The first search may come before `serve` accepts; it retries every 10 ms and rethrows after
    // more than 200 failures.
    auto search = [&](const std::string& query) {
        for (int attempt = 0;; ++attempt) {
            try {
                return json::parse(send_raw(port, "GET /api/search?" + query +
                                                      " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
                                       .body);
            } catch (const std::exception&) {
                if (attempt > 200) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    };
    // A limit above 100 is cut to 100, a missing limit gives 20, and the total stays 150 in every
    // case.
    const std::vector<std::pair<std::string, std::size_t>> cases = {{"q=handle&limit=500", 100},
                                                                    {"q=handle", 20},
                                                                    {"q=handle&limit=100", 100},
                                                                    {"q=handle&limit=7", 7}};
    for (const auto& [query, shown] : cases) {
        const json answer = search(query);
        EXPECT_EQ(answer["results"].size(), shown) << query;
        EXPECT_EQ(answer["total"], 150) << query;
    }
    // Must come before scope end, where the jthread's join would otherwise wait on `serve`.
    server.stop();
}

// No serving thread is needed: `first` keeps the port bound until the end of scope, so a second
// bind to it fails.
TEST(ViewerServerBind, PortInUseFailsWithTheSystemError) {
    auto state = std::make_shared<ViewerState>();
    state->search = std::make_shared<SearchIndex>();
    ViewerServer first(state);
    const std::uint16_t port = first.bind(0);
    ViewerServer second(state);
    try {
        (void)second.bind(port);
        FAIL() << "second bind succeeded";
    } catch (const Error& e) {
        // The error text equals the OS's message for EADDRINUSE.
        EXPECT_EQ(std::string(e.what()), os_error_text(EADDRINUSE));
    }
}

TEST(ParseSearchParams, ReadsLikeAFormAndIgnoresOtherNames) {
    // Names decode too: "%71" is q. "a%20b+c" becomes "a b c", and "%2B7" decodes to "+7", which
    // parses as 7. The empty pair, the bare "x" and q2 are ignored.
    const auto params = parse_search_params("%71=a%20b+c&limit=%2B7&&x&q2=1").value();
    EXPECT_EQ(params.q, "a b c");
    EXPECT_EQ(params.limit, 7u);
    // Reports the limit error, the first fault in the string, not the later duplicate q.
    EXPECT_EQ(parse_search_params("limit=x&q=1&q=2").error(), "limit: invalid digit found in string");
    // A bare "q" counts as a q field with an empty value, so "q=" repeats it; a bare unknown name
    // such as "x" is ignored.
    EXPECT_EQ(parse_search_params("q&q=").error(), "duplicate field `q`");
}

}  // namespace
}  // namespace quarn::viewer
