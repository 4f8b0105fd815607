// `quarn view` as a user starts it: start-up lines, the API over real
// sockets, port conflicts and spec errors.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "e2e_util.hpp"
#include "support/raw_http.hpp"
#include "support/spawn.hpp"

// End-to-end tests that start the quarn binary's `view --no-open` subcommand as a child process
// and then check it from outside. Each test waits for the "Serving" line on standard error to
// learn the port, talks HTTP to the server over loopback sockets, and finally stops it and
// compares its exit status and output. ViewProcess owns one child: its constructor spawns it with
// output going to files, wait_serving polls those files and notices an early exit, and finish or
// stop reap the child once. The test's own environment is passed to each child through environ.
extern char** environ;

namespace quarn::e2e {
namespace {

using test_support::Conversation;
using test_support::converse;
using test_support::send_raw;

// `quarn view --no-open` running in the background, its output in files.
class ViewProcess {
public:
    // Builds the argv "program view --no-open args…" and spawns it with dir as the working
    // directory, sending stdout and stderr to <tag>.out and <tag>.err. Distinct tags let two
    // servers share one directory without mixing their output. If spawning fails the constructor
    // throws, so the destructor never runs and no signal is sent.
    ViewProcess(const TempDir& dir, const std::vector<std::string>& args, const std::string& tag = "view",
                const std::string& program = QUARN_BINARY)
        : out_(dir.path() / (tag + ".out")), err_(dir.path() / (tag + ".err")) {
        std::vector<std::string> text = {"view", "--no-open"};
        text.insert(text.end(), args.begin(), args.end());
        test_support::ExecStrings argv(test_support::command_line(program, text));
        const int rc = test_support::spawn_to_files(pid_, argv.data(), environ, dir.path(), out_, err_);
        if (rc != 0) throw std::runtime_error("cannot start quarn");
    }
    // Any child not yet reaped is sent SIGTERM and waited for, so a test that leaves early through
    // a failed ASSERT still leaves no server running.
    ~ViewProcess() {
        if (!done_) {
            ::kill(pid_, SIGTERM);
            (void)finish();
        }
    }
    // A copy would signal and wait on the same pid a second time.
    ViewProcess(const ViewProcess&) = delete;
    ViewProcess& operator=(const ViewProcess&) = delete;

    // The port of "Serving quarn viewer at ..."; 0 when the process ended first.
    std::uint16_t wait_serving() {
        const std::string serving = "Serving quarn viewer at http://127.0.0.1:";
        // The loop makes 600 polls at 50 ms each, which gives up after about 30 seconds. On that
        // timeout it returns 0 while the child is still running and done_ stays false.
        for (int i = 0; i < 600; ++i) {
            const std::string err = read_text(err_);
            const std::size_t at = err.find(serving);
            // The line must already end in '\n' so that all the port digits have been written. For
            // example, a partly written "…:401" must not be read while "…:40123\n" is still being
            // flushed; stoi then stops at the newline and yields 40123.
            if (at != std::string::npos && err.find('\n', at) != std::string::npos) {
                return static_cast<std::uint16_t>(std::stoi(err.substr(at + serving.size())));
            }
            int status = 0;
            // Reaping with WNOHANG saves the exit status, so a later finish does not wait a second
            // time on a pid that has already been reaped.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                done_ = true;
                status_ = status;
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }
    // Blocks until the child ends unless it was already reaped, retrying on EINTR, and reads both
    // output files only after that. It sends no signal, so it suits a process that is expected to
    // exit by itself.
    RunResult finish() {
        int status = status_;
        if (!done_) {
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        done_ = true;
        return exit_result(status, read_text(out_), read_text(err_));
    }
    // SIGTERM is sent first, so the server ends and finish can collect its output. The tests
    // expect nothing further on stderr after the three start-up lines.
    RunResult stop() {
        ::kill(pid_, SIGTERM);
        return finish();
    }
    pid_t pid() const { return pid_; }

private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool done_ = false;
};

// Connection: close makes the server end the connection after one answer. Only the body is
// returned and the status is not checked.
std::string get(std::uint16_t port, const std::string& target) {
    return send_raw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n")
        .body;
}

TEST(View, StartsOnAChosenPortWithItsThreeLinesOnStandardError) {
    TempDir dir;
    dir.copy_from(QUARN_TEST_DATA_DIR "/projects/viewer");
    // Port 0 lets the system pick a free port, which is then learned from the Serving line.
    ViewProcess view(dir, {"--port", "0"});
    const std::uint16_t port = view.wait_serving();
    ASSERT_NE(port, 0);
    const nlohmann::json specs = nlohmann::json::parse(get(port, "/api/specs"));
    EXPECT_EQ(specs["stats"]["total_specs"], 2);
    const nlohmann::json hits = nlohmann::json::parse(get(port, "/api/search?q=token&limit=1"));
    EXPECT_EQ(hits["results"].size(), 1u);
    // Output is compared only after stop, because the files are read when the child is reaped.
    const RunResult r = view.stop();
    EXPECT_EQ(r.out, "");
    // Exact proofs: one python file and two rust tests; the rest are section
    // files named by their path.
    EXPECT_EQ(r.err, "Proof index built: 7 proofs across 5 clauses\n"
                     "Search index built: 12 clauses indexed\n"
                     "Serving quarn viewer at http://127.0.0.1:" +
                         std::to_string(port) + "\n");
}

TEST(View, PortInUseEndsWithTheSystemErrorAndStatusOne) {
    TempDir dir;
    dir.copy_from(QUARN_TEST_DATA_DIR "/projects/viewer");
    ViewProcess first(dir, {"--port", "0"}, "first");
    const std::uint16_t port = first.wait_serving();
    ASSERT_NE(port, 0);
    // The second process uses the same directory and the first one's port, so its bind must fail.
    // Both index lines are still expected before the error, which shows the indexes are built
    // before the port is bound.
    ViewProcess second(dir, {"--port", std::to_string(port)}, "second");
    // A 0 here means the process exited before it printed a Serving line.
    EXPECT_EQ(second.wait_serving(), 0);
    const RunResult r = second.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Proof index built: 7 proofs across 5 clauses\n"
                     "Search index built: 12 clauses indexed\n"
                     "Error: " +
                         os_error_text(EADDRINUSE) + "\n");
    // The first one still answers.
    EXPECT_EQ(nlohmann::json::parse(get(port, "/api/specs"))["stats"]["total_specs"], 2);
}

TEST(View, SpecErrorsStopItBeforeAnythingIsPrinted) {
    TempDir dir;
    dir.write("quarn.toml", "[project]\nname = \"x\"\n\n[generator]\n");
    dir.write("quarn/a.quarn.md", "# A\n\n## S\n\n- **PENDING GIVEN** x\n  - **MUST** y\n");
    dir.write("quarn/b.quarn.md", "# B\nrequires: [gone](missing.quarn.md)\n\n## S\n\n- **MUST** z\n");
    // Run to completion with dir.run because this process is expected to exit on its own. The
    // errors from both spec files are reported together in one message, a's first, and no index
    // line comes before them.
    const RunResult r = dir.run({"--config", "quarn.toml", "view", "--no-open", "--port", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: spec parse errors:\n  quarn/a.quarn.md:"));
    EXPECT_NE(r.err.find("\n  quarn/b.quarn.md:"), std::string::npos) << r.err;
}

TEST(View, AProjectWithoutSpecsIsServedEmpty) {
    TempDir dir;
    dir.write("quarn.toml", "[project]\nname = \"x\"\n\n[generator]\n");
    ViewProcess view(dir, {"--port", "0"});
    const std::uint16_t port = view.wait_serving();
    ASSERT_NE(port, 0);
    // The bodies are compared byte for byte: keys in sorted order, no whitespace, and empty
    // objects and arrays for a project with no specs.
    EXPECT_EQ(get(port, "/api/specs"),
              R"({"specs":[],"stats":{"by_keyword":{},"clauses_with_proofs":0,"total_clauses":0,"total_proofs":0,)"
              R"("total_sections":0,"total_specs":0}})");
    EXPECT_EQ(get(port, "/api/search?q=anything"), R"({"query":"anything","results":[],"total":0})");
    const RunResult r = view.stop();
    EXPECT_EQ(r.err, "Proof index built: 0 proofs across 0 clauses\nSearch index built: 0 clauses indexed\n"
                     "Serving quarn viewer at http://127.0.0.1:" +
                         std::to_string(port) + "\n");
}

// What a browser, a script or a hostile page may send, as raw bytes.
TEST(View, AnswersRawRequestsByTheirBytes) {
    TempDir dir;
    dir.copy_from(QUARN_TEST_DATA_DIR "/projects/viewer");
    ViewProcess view(dir, {"--port", "0"});
    const std::uint16_t port = view.wait_serving();
    ASSERT_NE(port, 0);
    const std::string p = std::to_string(port);
    const std::string specs = get(port, "/api/specs");
    struct Case {
        std::string request;
        int status;
        std::string allow;
    };
    const auto with_host = [](const std::string& line, const std::string& host) {
        return line + "\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    };
    // A literal "%00" or "%3A" in Host is refused with 403, while a real NUL byte is refused with
    // 400. The explicit length 19 (9 + 1 + 9) keeps the NUL and the text after it. A PUT or MKCOL
    // on an API path gets 405 with "GET, HEAD", and MKCOL elsewhere gets 200 with no Allow header.
    const std::vector<Case> cases = {
        {with_host("GET /api/specs HTTP/1.1", "localhost:" + p), 200, "<none>"},
        {with_host("GET /api/specs HTTP/1.1", "localhost%00.evil.com"), 403, "<none>"},
        {with_host("GET /api/specs HTTP/1.1", std::string("127.0.0.1\0.evil.com", 19)), 400, "<none>"},
        {with_host("GET /api/specs HTTP/1.1", "127.0.0.1%3A" + p), 403, "<none>"},
        {"GET /api/specs HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\nConnection: close\r\n\r\n", 400,
         "<none>"},
        {with_host("PUT /api/specs HTTP/1.1", "localhost"), 405, "GET, HEAD"},
        {with_host("MKCOL /api/search HTTP/1.1", "localhost"), 405, "GET, HEAD"},
        {with_host("MKCOL /elsewhere HTTP/1.1", "localhost"), 200, "<none>"},
        {with_host("GET /api/specs HTTP/9", "localhost"), 400, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const test_support::RawAnswer answer = send_raw(port, c.request);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.header("Allow"), c.allow);
        // A second status line in the head would mean the server answered the same bytes twice.
        EXPECT_EQ(answer.head.find("\r\nHTTP/1.1 "), std::string::npos) << "more than one answer";
    }
    // HEAD offers no ranges; nothing is compressed for a browser.
    const auto head = send_raw(port, with_host("HEAD /api/specs HTTP/1.1", "localhost"));
    // HEAD /api/specs succeeds but does not advertise range support.
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Accept-Ranges"), "<none>");
    const auto browser = send_raw(port, "GET /api/specs HTTP/1.1\r\nHost: localhost\r\n"
                                        "Accept-Encoding: gzip, deflate, br, zstd\r\nConnection: close\r\n\r\n");
    // Every encoding a browser offers is ignored, and the body is the same as in the plain GET.
    EXPECT_EQ(browser.header("Content-Encoding"), "<none>");
    EXPECT_EQ(browser.body, specs);
    // A malformed request line: one answer, then the connection ends even
    // though header lines follow.
    const auto malformed = send_raw(port, "NOT A REQUEST LINE\r\nHost: localhost\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(malformed.status, 400);
    // Had the server read the following header lines as a new request, a second status line would
    // appear in the body.
    EXPECT_EQ(malformed.body.find("HTTP/1.1"), std::string::npos) << malformed.body;
}

// Every framing whose end two parsers could read differently gets one
// answer and the connection ends, so that a request hidden behind or inside
// it is never answered as one of its own; a body is refused unread.
TEST(View, FramingsInDoubtGetOneRefusalAndTheConnectionEnds) {
    TempDir dir;
    dir.copy_from(QUARN_TEST_DATA_DIR "/projects/viewer");
    ViewProcess view(dir, {"--port", "0"});
    const std::uint16_t port = view.wait_serving();
    ASSERT_NE(port, 0);
    // The hidden request is appended after every case. If the server read a case's framing
    // differently from the test, it would answer this request separately, and answers() would then
    // count 2.
    const std::string hidden = "GET /api/search?q=token HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // n is the hidden request's length in decimal, so "Content-Length: n" covers exactly that
    // request when it is taken as a body.
    const std::string n = std::to_string(hidden.size());
    // Each field string must end in CRLF itself, and the lambda adds the blank line that ends the
    // head.
    const auto post = [](const std::string& fields) {
        return "POST /api/specs HTTP/1.1\r\nHost: localhost\r\n" + fields + "\r\n";
    };
    // From here to the end of the test, this lambda hides the file-level get(port, target).
    const auto get = [](const std::string& fields) {
        return "GET /api/specs HTTP/1.1\r\nHost: localhost\r\n" + fields + "\r\n";
    };
    struct Case {
        std::string name;
        std::string request;  // `hidden` follows it
        int status;
    };
    // 400 means the framing is ambiguous. 413 means a well-framed body was sent on a path that
    // takes none (GET or the page). 405 means a body was sent by POST to the API.
    // 18446744073709551617 is 2^64 + 1, and 9223372036854775808 is 2^63, one past the signed
    // 64-bit maximum. A repeated equal length or a list of equal lengths counts as valid framing
    // and reaches 413.
    const std::vector<Case> cases = {
        // Content-Length.
        {"zero, then the hidden request's length", get("Content-Length: 0\r\nContent-Length: " + n + "\r\n"), 400},
        {"two different lengths", post("Content-Length: " + n + "\r\nContent-Length: 0\r\n"), 400},
        {"a list of different lengths", post("Content-Length: " + n + ", 0\r\n"), 400},
        {"a list with an empty member", post("Content-Length: " + n + ",\r\n"), 400},
        {"a sign", post("Content-Length: +" + n + "\r\n"), 400},
        {"negative", post("Content-Length: -1\r\n"), 400},
        {"blanks inside", post("Content-Length: 1 0\r\n"), 400},
        {"hexadecimal", post("Content-Length: 0x10\r\n"), 400},
        {"an exponent", post("Content-Length: 1e3\r\n"), 400},
        {"empty", post("Content-Length: \r\n"), 400},
        {"past 64 bits", post("Content-Length: 18446744073709551617\r\n"), 400},
        {"past what an offset holds", post("Content-Length: 9223372036854775808\r\n"), 400},
        // Transfer-Encoding.
        {"with Content-Length", post("Content-Length: 0\r\nTransfer-Encoding: chunked\r\n"), 400},
        {"before Content-Length", post("Transfer-Encoding: chunked\r\nContent-Length: " + n + "\r\n"), 400},
        {"not ending in chunked", post("Transfer-Encoding: chunked, gzip\r\n"), 400},
        {"an unknown coding alone", post("Transfer-Encoding: identity\r\n"), 400},
        {"chunked twice", post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"), 400},
        {"a coding with a parameter", post("Transfer-Encoding: chunked;q=1\r\n"), 400},
        {"no coding", post("Transfer-Encoding: \r\n"), 400},
        {"on HTTP/1.0", "POST /api/specs HTTP/1.0\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        // Field lines.
        {"a blank before the colon", post("Content-Length : " + n + "\r\n"), 400},
        {"a tab before the colon", post("Transfer-Encoding\t: chunked\r\n"), 400},
        {"a folded line", get("X-Note: a\r\n Content-Length: " + n + "\r\n"), 400},
        {"a folded first line", "GET /api/specs HTTP/1.1\r\n Host: localhost\r\n\r\n", 400},
        {"a name that is not a token", get("Content Length: " + n + "\r\n"), 400},
        {"no colon", get("Content-Length " + n + "\r\n"), 400},
        {"an empty name", get(": x\r\n"), 400},
        {"a bare CR inside a line", get("X-Note: a\rContent-Length: " + n + "\r\n"), 400},
        {"a NUL in a value", get(std::string("X-Note: a\0b\r\n", 13)), 400},
        {"two Host fields", get("Host: localhost\r\n"), 400},
        // A body on a path that takes none: answered without reading it.
        {"a body on the page", "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + n + "\r\n\r\n", 413},
        {"a body on GET", get("Content-Length: " + n + "\r\n"), 413},
        {"the same length twice", get("Content-Length: " + n + "\r\nContent-Length: " + n + "\r\n"), 413},
        {"a list of the same length", get("Content-Length: " + n + ", " + n + "\r\n"), 413},
        {"chunked on GET", get("Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n", 413},
        {"chunked, any case", get("Transfer-Encoding: gzip, CHUNKED\r\n") + "0\r\n\r\n", 413},
        {"an invalid chunk size", get("Transfer-Encoding: chunked\r\n") + "zz\r\n", 413},
        {"a chunk size with a sign", get("Transfer-Encoding: chunked\r\n") + "-5\r\n", 413},
        {"a body on the API", post("Content-Length: " + n + "\r\n"), 405},
        {"a body that waits for 100-continue", post("Content-Length: " + n + "\r\nExpect: 100-continue\r\n"), 405},
    };
    // Each case and the hidden request go out on one connection. Exactly one answer must come
    // back, carrying "Connection: close", and then the connection must be closed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + ": " + ::testing::PrintToString(c.request));
        const Conversation got = converse(port, c.request + hidden);
        EXPECT_EQ(got.answers(), 1u) << got.data;
        EXPECT_EQ(got.status(), c.status) << got.data;
        EXPECT_NE(got.data.find("\r\nConnection: close\r\n"), std::string::npos) << got.data;
        EXPECT_TRUE(got.closed);
    }
    // Lines that end with a bare LF read as if they ended with CRLF: one
    // answer each, for each request.
    const Conversation bare = converse(port, "GET /api/search?q=token HTTP/1.1\nHost: localhost\n\n"
                                             "GET /api/search?q=nothing HTTP/1.1\nHost: localhost\r\n"
                                             "Connection: close\n\n");
    // The second request mixes LF and CRLF endings and carries Connection: close. So after two 200
    // answers, one per query, the server ends the connection.
    EXPECT_EQ(bare.answers(), 2u) << bare.data;
    EXPECT_TRUE(bare.data.starts_with("HTTP/1.1 200 ")) << bare.data;
    EXPECT_NE(bare.data.find("\"query\":\"token\""), std::string::npos);
    EXPECT_NE(bare.data.find("\"query\":\"nothing\""), std::string::npos);
    EXPECT_TRUE(bare.closed);
    // Well-formed requests on one connection still go on.
    const Conversation kept = converse(port, get("Content-Length: 0\r\nContent-Length: 0\r\n") +
                                                 get("Content-Length: 00\r\nConnection: close\r\n"));
    // Two answers show the first request, with equal lengths of 0 and no Connection: close, was
    // not a refusal that ended the connection. The second request, with length "00", was then read
    // on the same connection.
    EXPECT_EQ(kept.answers(), 2u) << kept.data.substr(0, 300);
}

// An absolute-form target is served as its path; its authority stands for
// Host and is checked as Host is.
TEST(View, AbsoluteFormTargetsAreServedAsTheirPathForThisServerOnly) {
    // The expected bodies come from origin-form requests, so each absolute-form case must return
    // exactly the same bytes.
    TempDir dir;
    dir.copy_from(QUARN_TEST_DATA_DIR "/projects/viewer");
    ViewProcess view(dir, {"--port", "0"});
    const std::uint16_t port = view.wait_serving();
    ASSERT_NE(port, 0);
    const std::string p = std::to_string(port);
    const std::string specs = get(port, "/api/specs");
    const std::string search = get(port, "/api/search?q=token&limit=1");
    struct Case {
        std::string target;
        std::string host;
        int status;
        std::string body;  // "" = not checked; "<page>" = the page
    };
    // Scheme and host match regardless of case, and [::1] counts as this server. A mismatching
    // host or port in the target gives 403 whatever the Host field says. Userinfo, https,
    // authority-form, an empty authority or a relative path gives 400.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + p + "/api/specs", "127.0.0.1:" + p, 200, specs},
        {"http://localhost:" + p + "/api/search?q=token&limit=1", "localhost:" + p, 200, search},
        {"HTTP://LOCALHOST:" + p + "/api/specs", "localhost", 200, specs},
        // The target's authority wins over Host, both ways.
        {"http://127.0.0.1:" + p + "/api/specs", "evil.example", 200, specs},
        {"http://evil.example/api/specs", "127.0.0.1:" + p, 403, ""},
        {"http://evil.example:" + p + "/api/specs", "localhost:" + p, 403, ""},
        {"http://127.0.0.1:1/api/specs", "127.0.0.1:" + p, 403, ""},
        {"http://127.0.0.1:" + p, "127.0.0.1:" + p, 200, "<page>"},
        {"http://127.0.0.1:" + p + "?x=1", "127.0.0.1:" + p, 200, "<page>"},
        {"http://[::1]:" + p + "/api/specs", "evil.example", 200, specs},
        {"http://[::1]:1/api/specs", "127.0.0.1:" + p, 403, ""},
        // Not for this server.
        {"http://user@127.0.0.1:" + p + "/api/specs", "127.0.0.1:" + p, 400, ""},
        {"https://127.0.0.1:" + p + "/api/specs", "127.0.0.1:" + p, 400, ""},
        {"127.0.0.1:" + p, "127.0.0.1:" + p, 400, ""},
        {"http:///api/specs", "127.0.0.1:" + p, 400, ""},
        {"api/specs", "127.0.0.1:" + p, 400, ""},
    };
    // The page is fetched once so that targets with no path, or only a query, can be compared with
    // it.
    const std::string page = get(port, "/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " Host: " + c.host);
        const test_support::RawAnswer answer =
            send_raw(port, "GET " + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(answer.status, c.status);
        if (c.body == "<page>") {
            EXPECT_EQ(answer.body, page);
        } else if (!c.body.empty()) {
            EXPECT_EQ(answer.body, c.body);
            // Content-Type is checked only on JSON bodies, never on the page.
            EXPECT_EQ(answer.header("Content-Type"), "application/json");
        }
    }
}

// Bodies are refused before they are read: eight clients announcing 200 MiB
// each are answered while they are still sending, and the server's memory
// does not grow with what they sent.
TEST(View, BodiesAreAnsweredUnreadWhateverTheirSize) {
    TempDir dir;
    dir.copy_from(QUARN_TEST_DATA_DIR "/projects/viewer");
    ViewProcess view(dir, {"--port", "0"});
    const std::uint16_t port = view.wait_serving();
    ASSERT_NE(port, 0);
    // Reads VmHWM, the process's peak resident size in kB, from /proc. substr(6) skips "VmHWM:",
    // and stol skips the blanks and stops at " kB". It returns -1 when the line is missing, so the
    // ASSERT below fails.
    const auto resident_peak_kib = [&view] {
        std::ifstream status("/proc/" + std::to_string(view.pid()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
        }
        return -1L;
    };
    const long before = resident_peak_kib();
    ASSERT_GT(before, 0);
    // 200 MiB is 209715200 bytes announced per client, but at most 16 MiB is actually sent.
    constexpr std::size_t kAnnounced = std::size_t{200} << 20;
    constexpr std::size_t kSent = std::size_t{16} << 20;  // more than any buffer between the two
    // Each client writes only answers[i], so no lock is needed. The jthreads are joined when
    // clients is cleared.
    std::vector<std::jthread> clients;
    std::vector<std::string> answers(8);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        clients.emplace_back([&, i] {
            const int fd = test_support::connect_local(port);
            // Even clients POST to the API and expect 405, and odd clients PUT to another path and
            // expect 413.
            const std::string head = std::string(i % 2 == 0 ? "POST /api/specs" : "PUT /upload") +
                                     " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(kAnnounced) +
                                     "\r\n\r\n";
            (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            const std::string chunk(65536, 'x');
            std::size_t sent = 0;
            std::string got;
            char buf[4096];
            // Each client gives up after 20 seconds, keeping whatever it has read by then.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < until) {
                // POLLOUT is asked for only until 16 MiB is sent, and after that the client only
                // reads. A readable socket is served before a writable one, so the answer is taken
                // as soon as it arrives.
                pollfd p{fd, static_cast<short>(POLLIN | (sent < kSent ? POLLOUT : 0)), 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                if ((p.revents & POLLIN) != 0) {
                    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
                    // 0 means the server closed the connection. Below zero is a read error.
                    if (n <= 0) break;
                    got.append(buf, static_cast<std::size_t>(n));
                } else if ((p.revents & POLLOUT) != 0) {
                    const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    // A failed send, for instance once the server has closed the connection, ends
                    // the client's loop.
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                } else {
                    // Only error or hang-up bits were set.
                    break;
                }
            }
            ::close(fd);
            answers[i] = got;
        });
    }
    // Joins all eight threads before their answers are read.
    clients.clear();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        // Answered although far less than the announced body was sent.
        EXPECT_TRUE(answers[i].starts_with(i % 2 == 0 ? "HTTP/1.1 405 " : "HTTP/1.1 413 ")) << answers[i];
    }
    // Peak resident memory grew by far less than one body.
    EXPECT_LT(resident_peak_kib() - before, 32 * 1024);
    // And the server still answers.
    EXPECT_EQ(nlohmann::json::parse(get(port, "/api/specs"))["stats"]["total_specs"], 2);
}

// The HTTP server is a module beside the binary in a build tree and in the
// library directory once installed; the binary looks for it relative to
// itself, so an installed tree works wherever it is put.
TEST(View, TheHttpModuleIsFoundWhereInstallPutsItAndAMissingOneIsNamed) {
    namespace fs = std::filesystem;
    TempDir dir;
    dir.copy_from(QUARN_TEST_DATA_DIR "/projects/viewer");
    fs::create_directories(dir.path() / "prefix" / "bin");
    const fs::path bin = fs::canonical(dir.path() / "prefix" / "bin");  // as /proc/self/exe tells it
    // The module's install directory is taken relative to bin and normalized, so its string
    // matches the path the expected error message names.
    const fs::path lib = (bin / QUARN_HTTP_MODULE_INSTALL_DIR).lexically_normal();
    std::error_code ec;
    // A hard link puts the binary in bin with no module beside it. If linking fails the binary is
    // copied instead.
    fs::create_hard_link(QUARN_BINARY, bin / "quarn", ec);
    if (ec) fs::copy_file(QUARN_BINARY, bin / "quarn");

    common::ProcessSpec spec;
    spec.program = (bin / "quarn").string();
    spec.args = {"view", "--no-open", "--port", "0"};
    spec.working_dir = dir.path();
    // Run to completion with no module beside the binary or in lib, so it must exit with status 1.
    const common::ProcessOutput missing = common::run_process(spec);
    EXPECT_EQ(missing.exit_code, 1);
    // Told before any index is built.
    EXPECT_EQ(missing.stderr_text, "Error: the viewer's HTTP server quarn-viewer-http.so is missing: not found in " +
                                       bin.string() + " or " + lib.string() + "\n");

    // The module is placed only in lib, so the binary must find it through its install-relative
    // path.
    fs::create_directories(lib);
    fs::copy_file(QUARN_HTTP_MODULE, lib / "quarn-viewer-http.so");
    ViewProcess view(dir, {"--port", "0"}, "installed", (bin / "quarn").string());
    const std::uint16_t port = view.wait_serving();
    // On failure, finish reports the exited child's stderr. It returns at once when wait_serving
    // already reaped the child; after a timeout it waits for the child to end.
    ASSERT_NE(port, 0) << view.finish().err;
    EXPECT_EQ(nlohmann::json::parse(get(port, "/api/specs"))["stats"]["total_specs"], 2);
}

}  // namespace
}  // namespace quarn::e2e
