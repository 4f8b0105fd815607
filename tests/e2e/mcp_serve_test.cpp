// `quarn mcp serve` spoken to line by line over pipes, as a client does.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git_project.hpp"
#include "mcp_process.hpp"
#include "slow_runner_project.hpp"

namespace quarn::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Replies are compared as exact strings, with keys in alphabetical order: error or result, id,
// jsonrpc.
constexpr const char* kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// The id is null because no id can be read from text that does not parse.
constexpr const char* kParseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";

// A project with one spec, served from its own directory.
class McpProject {
public:
    // A minimal project: one spec with one MUST clause, whose id is
    // pay::refunds::must_refund_the_whole_amount.
    McpProject() {
        dir_.write("quarn.toml", "[project]\nname = \"pay\"\n\n[generator]\n");
        dir_.write("quarn/pay.quarn.md", "# Pay\n\n## Refunds\n\n- **MUST** refund the whole amount\n");
    }
    [[nodiscard]] const TempDir& dir() const { return dir_; }
    // The input is written whole and then stdin is closed. End of input is the server's normal
    // exit, so status, stdout and stderr are all checked.
    [[nodiscard]] RunResult serve(const std::string& input, std::vector<std::string> args = {"mcp", "serve"}) const {
        return run_with_input(args, dir_.path(), input);
    }

private:
    TempDir dir_;
};

TEST(McpServe, LinesBlanksAndNotifications) {
    const McpProject p;
    struct Case {
        std::string input;
        std::string output;
    };
    const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})"
                             "\n";
    // Empty input and lines of only spaces, tabs or CR get no reply. CRLF endings and surrounding
    // whitespace are trimmed. Notifications carry no id and get no reply. Two JSON values on one
    // line are a single parse error.
    const Case cases[] = {
        {"", ""},
        {"\n  \t \n\r\n", ""},
        {std::string(kPing) + "\r\n", pong},
        {"   " + std::string(kPing) + "  \n", pong},
        // The last line needs no line feed.
        {kPing, pong},
        {std::string(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") + "\n" +
             R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})" + "\n" + kPing,
         pong},
        // A request pretty-printed over lines: one parse error per non-blank line.
        {"{\n  \"id\": 1,\n\n  \"method\": \"ping\"\n}\n",
         std::string(kParseError) + "\n" + kParseError + "\n" + kParseError + "\n" + kParseError + "\n"},
        {std::string(kPing) + " " + kPing + "\n", std::string(kParseError) + "\n"},
    };
    // Every case must also end with status 0 and an empty stderr.
    for (const Case& c : cases) {
        const RunResult r = p.serve(c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.output) << c.input;
        EXPECT_EQ(r.err, "") << c.input;
    }
}

TEST(McpServe, InitializeThenListsAndHugeMessages) {
    const McpProject p;
    // The pad is 8 << 20 = 8,388,608 bytes, well under the line limit, so that ping is answered
    // normally.
    const std::string big(8 << 20, 'x');
    // The fourth line starts with a UTF-8 byte order mark, which makes it a parse error. The last
    // line opens 200,000 nested arrays and must also be a plain parse error.
    const RunResult r = p.serve(
        std::string(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})") +
        "\n" + R"({"id":2,"method":"tools/list"})" + "\n" + R"({"id":3,"method":"ping","params":{"pad":")" + big +
        "\"}}\n" + "\xEF\xBB\xBF" + kPing + "\n" + std::string(200'000, '[') + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    // Each reply ends with one line feed, so five replies split into five lines.
    for (std::size_t at = 0; at < r.out.size();) {
        const std::size_t nl = r.out.find('\n', at);
        lines.push_back(r.out.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 5u) << r.out.substr(0, 500);
    // The server answers with protocol version 2024-11-05 even though the client asked for
    // 2025-06-18.
    EXPECT_EQ(lines[0], R"({"id":0,"jsonrpc":"2.0","result":{"capabilities":{"resources":{},"tools":{}},)"
                        R"("protocolVersion":"2024-11-05","serverInfo":{"name":"quarn","version":"0.1.0"}}})");
    // The request has no jsonrpc field and is still answered.
    EXPECT_THAT(lines[1], StartsWith(R"({"id":2,"jsonrpc":"2.0","result":{"tools":[{"description":"Run specs)"));
    EXPECT_EQ(lines[2], R"({"id":3,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(lines[3], kParseError);
    EXPECT_EQ(lines[4], kParseError);
}

// A line over the 256 MiB limit is read past, answered as a parse error, and
// the server goes on with the next line.
TEST(McpServe, ALineOverTheLimitIsAParseErrorAndTheNextIsAnswered) {
    const McpProject p;
    McpProcess server({"mcp", "serve"}, p.dir().path());
    // 256 pieces of 1,048,576 bytes plus the opening text put the line just past 256 MiB. The
    // server reads as the test writes, so these sends do not block for good.
    const std::string mib(1 << 20, 'x');
    ASSERT_TRUE(server.send(R"({"id":1,"method":"ping","params":{"pad":")"));
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(server.send(mib));
    ASSERT_TRUE(server.send("\"}}\n" + std::string(kPing) + "\n"));
    // The long timeout allows for reading 256 MiB. The parse error must come first, and then the
    // answer to the next line's ping, which also has id 1.
    EXPECT_EQ(server.read_line(std::chrono::seconds(120)), kParseError);
    EXPECT_EQ(server.read_line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
    // Closing input lets the server exit. wait() returns only output not read yet, which must be
    // empty.
    server.close_input();
    const RunResult r = server.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(McpServe, QueuedRequestsAreAnsweredInOrder) {
    const McpProject p;
    std::string input;
    std::string expected;
    // There are 5000 pings, alternating LF and CRLF, all written at once. The answers must come
    // back as exactly one line each, in id order from 0 to 4999.
    for (int id = 0; id < 5000; ++id) {
        input += R"({"id":)" + std::to_string(id) + R"(,"method":"ping"})" + (id % 2 == 0 ? "\n" : "\r\n");
        expected += R"({"id":)" + std::to_string(id) +
                    R"(,"jsonrpc":"2.0","result":{}})"
                    "\n";
    }
    const RunResult r = p.serve(input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

TEST(McpServe, InvalidUtf8EndsTheServerWithoutAReply) {
    const McpProject p;
    // The second line contains byte 0xFF, which is never valid UTF-8. The first ping is answered,
    // then the server stops with status 1, and the third ping gets no reply.
    const RunResult r = p.serve(std::string(kPing) + "\n{\"id\":2,\"method\":\"\xff\"}\n" + kPing + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, R"({"id":1,"jsonrpc":"2.0","result":{}})"
                     "\n");
    EXPECT_EQ(r.err, "Error: stream did not contain valid UTF-8\n");
}

TEST(McpServe, TransportPortAndConfiguration) {
    const McpProject p;
    // Without --port, the message names port 19877. With --port 8080, it names that port instead.
    RunResult r = p.serve(kPing, {"mcp", "serve", "--transport", "sse"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: SSE transport on port 19877 is not yet implemented\n");
    r = p.serve(kPing, {"mcp", "serve", "--transport", "sse", "--port", "8080"});
    EXPECT_EQ(r.err, "Error: SSE transport on port 8080 is not yet implemented\n");
    // The port means nothing to stdio, and the [mcp] table decides nothing.
    p.dir().write("quarn.toml", "[project]\nname = \"pay\"\n\n[generator]\n\n[mcp]\ntransport = \"sse\"\n");
    // With stdio the --port option is accepted and ignored, and the config's transport = "sse"
    // does not switch the transport.
    r = p.serve(kPing, {"mcp", "serve", "--port", "8080"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, R"({"id":1,"jsonrpc":"2.0","result":{}})"
                     "\n");

    // Outside any project the configuration error comes first.
    const TempDir outside;
    // GIT_CEILING_DIRECTORIES keeps git lookups from climbing above the temporary directory. Both
    // transports must then fail with a configuration error rather than the SSE one.
    for (const char* transport : {"stdio", "sse"}) {
        r = run_with_input({"mcp", "serve", "--transport", transport}, outside.path(), kPing,
                           {{"GIT_CEILING_DIRECTORIES", outside.path().string()}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("Error: ")) << transport;
        EXPECT_THAT(r.err, Not(HasSubstr("SSE"))) << transport;
    }
}

TEST(McpServe, BareConfigNameKeepsPathsRelative) {
    const McpProject p;
    // --config is a bare file name. The spec path in the resource must stay relative to the
    // project. The resource text is JSON inside a JSON string, hence the escaped quotes.
    const RunResult r = p.serve(R"({"id":1,"method":"resources/read","params":{"uri":"quarn://specs"}})",
                                {"--config", "quarn.toml", "mcp", "serve"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(R"(\"path\": \"quarn/pay.quarn.md\")"));
}

TEST(McpServe, EachReplyIsFlushedBeforeTheNextLineIsRead) {
    const McpProject p;
    McpProcess server({"mcp", "serve"}, p.dir().path());
    // Each request is sent only after the previous reply has been read. If replies were held in a
    // buffer until end of input, read_line would time out.
    for (int id = 1; id <= 3; ++id) {
        ASSERT_TRUE(server.send(R"({"id":)" + std::to_string(id) +
                                R"(,"method":"ping"})"
                                "\n"));
        EXPECT_EQ(server.read_line(), R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})");
    }
    server.close_input();
    const RunResult r = server.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST(McpServe, AClientThatHasGoneEndsTheServerWithAnError) {
    const McpProject p;
    McpProcess server({"mcp", "serve"}, p.dir().path());
    // The test's read end closes first, so the server's reply write fails with EPIPE. It must exit
    // with status 1 and an error message, not die from SIGPIPE.
    server.close_output();
    // This send still succeeds, because the server keeps reading its input.
    ASSERT_TRUE(server.send(std::string(kPing) + "\n"));
    server.close_input();
    const RunResult r = server.wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.signal);
    EXPECT_EQ(r.err, "Error: Broken pipe (os error 32)\n");
}

TEST(McpServe, ChildProcessesNeitherReadRequestsNorWriteIntoTheStream) {
    const McpProject p;
    // A runner that reads its standard input and writes to both streams.
    p.dir().write("runner.sh", "cat > \"$(dirname \"$0\")/stdin-seen\"\necho junk on stdout\necho junk on stderr >&2\n"
                               "printf '{\"results\": [{\"clause_id\": \"pay::refunds::must_refund_the_whole_amount\", "
                               "\"status\": \"Passed\", \"duration\": {\"secs\": 0, \"nanos\": 0}, \"details\": {}}], "
                               "\"total_duration\": {\"secs\": 0, \"nanos\": 0}}' > \"$1\"\n");
    // The runner's command puts the JSON result path in place of {json_path}, and available_check
    // is sh.
    p.dir().write("quarn.toml", "[project]\nname = \"pay\"\n\n[generator]\n\n[runner.probe]\ncommand = \"sh " +
                                    (p.dir().path() / "runner.sh").string() +
                                    " {json_path}\"\ntest_dir = \"tests\"\nformat = \"quarn-json\"\n"
                                    "file_extensions = [\"py\"]\navailable_check = \"sh\"\n");
    // The test file's name is the clause id with each :: written as __, which gives the runner one
    // test to run.
    p.dir().write("tests/pay__refunds__must_refund_the_whole_amount_test.py", "def test(): pass\n");

    McpProcess server({"mcp", "serve"}, p.dir().path());
    // The ping waits in the pipe while the runner runs; the input stays open.
    ASSERT_TRUE(server.send(R"({"id":1,"method":"tools/call","params":{"name":"quarn_run"}})"
                            "\n" +
                            std::string(R"({"id":2,"method":"ping"})") + "\n"));
    // The run's reply must be the first line and must begin as a well-formed reply. This shows
    // that the runner's stdout junk did not reach the stream.
    const std::optional<std::string> run = server.read_line();
    ASSERT_TRUE(run);
    EXPECT_THAT(*run, StartsWith(R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"duration_ms\")"));
    EXPECT_THAT(*run, HasSubstr(R"(\"passed\": 1)"));
    EXPECT_EQ(server.read_line(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
    // The runner read nothing from stdin, so the queued ping stayed with the server and is
    // answered next.
    EXPECT_EQ(p.dir().read("stdin-seen"), "");
    server.close_input();
    const RunResult r = server.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

// A runner that leaves a process running, holding its output open: the call
// is answered when the runner ends, not when that process does.
TEST(McpServe, ARunnerThatLeavesAProcessRunningIsAnsweredWhenItEnds) {
    const McpProject p;
    // The backgrounded sleep inherits the runner's output, and its pid goes into left-running so
    // the test can kill it.
    p.dir().write("runner.sh", "sleep 60 &\necho $! > \"$(dirname \"$0\")/left-running\"\n"
                               "printf '{\"results\": [{\"clause_id\": \"pay::refunds::must_refund_the_whole_amount\", "
                               "\"status\": \"Passed\", \"duration\": {\"secs\": 0, \"nanos\": 0}, \"details\": {}}], "
                               "\"total_duration\": {\"secs\": 0, \"nanos\": 0}}' > \"$1\"\n");
    p.dir().write("quarn.toml", "[project]\nname = \"pay\"\n\n[generator]\n\n[runner.probe]\ncommand = \"sh " +
                                    (p.dir().path() / "runner.sh").string() +
                                    " {json_path}\"\ntest_dir = \"tests\"\nformat = \"quarn-json\"\n"
                                    "file_extensions = [\"py\"]\navailable_check = \"sh\"\n");
    p.dir().write("tests/pay__refunds__must_refund_the_whole_amount_test.py", "def test(): pass\n");
    McpProcess server({"mcp", "serve"}, p.dir().path());
    ASSERT_TRUE(server.send(R"({"id":1,"method":"tools/call","params":{"name":"quarn_run"}})"
                            "\n"));
    // The leftover sleep is killed before any assertion, so a failed test still leaves no process
    // running.
    const std::optional<std::string> reply = server.read_line(std::chrono::seconds(30));
    if (std::filesystem::exists(p.dir().path() / "left-running")) {
        ::kill(std::stoi(p.dir().read("left-running")), SIGKILL);
    }
    ASSERT_TRUE(reply) << "no answer while the runner's leftover process runs";
    EXPECT_THAT(*reply, HasSubstr(R"(\"passed\": 1)"));
    server.close_input();
    EXPECT_EQ(server.wait().status, 0);
}

TEST(McpServe, SignalsMidRunStopTheRunnerAndLeaveNoTemporaryFile) {
    // Each signal gets a fresh project and server.
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SlowRunnerProject p;
        McpProcess server({"mcp", "serve"}, p.dir(), p.env());
        ASSERT_TRUE(server.send(R"({"id":1,"method":"tools/call","params":{"name":"quarn_run"}})"
                                "\n"));
        // The test waits until the runner is running, so the signal arrives mid-run.
        p.wait_for_runner();
        ::kill(server.pid(), signo);
        // The run is answered as the runner left it, then the server ends.
        const std::optional<std::string> reply = server.read_line(std::chrono::seconds(30));
        ASSERT_TRUE(reply) << signo;
        // Nothing passed, and the runner's result names the signal number it was killed by.
        EXPECT_THAT(*reply, HasSubstr(R"(\"passed\": 0)")) << signo;
        EXPECT_THAT(*reply, HasSubstr("killed by signal " + std::to_string(signo))) << *reply;
        const RunResult r = server.wait();
        EXPECT_EQ(r.status, 1) << signo;
        // After answering, the server exits with status 1 and names the interrupting signal.
        EXPECT_THAT(r.err, HasSubstr("Error: interrupted by SIG"));
        p.expect_nothing_left();
    }
}

// The rev-parse output ends with a line feed, which is dropped to leave the bare hash.
std::string commit_of(const GitProject& p, const std::string& rev) {
    std::string s = p.git({"rev-parse", rev});
    return s.substr(0, s.size() - 1);
}

// The arguments string is inserted as raw JSON, and the request ends with a line feed so it forms
// one input line.
std::string bisect_request(int id, const std::string& arguments) {
    return R"({"id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":"quarn_bisect","arguments":)" +
           arguments + "}}\n";
}

TEST(McpBisect, FindsTheCommitAndRestoresEverything) {
    GitProject p;
    // The expected breaking commit is HEAD~2, with message c3.
    p.make_history(6, 3);
    p.make_user_changes();
    const std::string before = p.snapshot();
    const RunResult r =
        run_with_input({"mcp", "serve"}, p.repo(),
                       bisect_request(1, std::string(R"({"clause_id":")") + kBisectClause + "\"}"), p.env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(R"(\"hash\": \")" + commit_of(p, "HEAD~2") + R"(\",\n    \"message\": \"c3\")"));
    // The only line feed is the last character. So the pretty-printed result sits inside one
    // escaped string, and the reply is one line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    // The snapshot must match, which means the checked-out state and the user's uncommitted
    // changes are both back.
    EXPECT_EQ(p.snapshot(), before);
}

TEST(McpBisect, RefusesUnsafeClausesAndRangesBeforeAnyGitCommand) {
    GitProject p;
    p.make_history(3, 1);
    p.make_user_changes();
    const std::string before = p.snapshot();
    // Four requests: a ".." part, a part shaped like a path, a NUL byte, and a range starting with
    // "-" that git would take as its --output option.
    const std::string requests =
        bisect_request(1, R"({"clause_id":"a::..::b"})") + bisect_request(2, R"({"clause_id":"pay::/etc/passwd"})") +
        bisect_request(3, R"({"clause_id":"a::\u0000::b"})") +
        bisect_request(4, std::string(R"({"clause_id":")") + kBisectClause + R"(","range":"--output=out.txt"})");
    const RunResult r = run_with_input({"mcp", "serve"}, p.repo(), requests, p.env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(R"("code":-32000,"message":"invalid clause identifier \"a::..::b\")"));
    EXPECT_THAT(r.out, HasSubstr(R"("code":-32000,"message":"invalid clause identifier \"pay::/etc/passwd\")"));
    // The NUL is shown escaped, so the message goes on past it.
    EXPECT_THAT(r.out, HasSubstr(R"("message":"invalid clause identifier \"a::\\x00::b\": every part)"));
    EXPECT_THAT(r.out, HasSubstr(R"("id":3,"jsonrpc")"));
    EXPECT_THAT(r.out, HasSubstr(R"(cannot begin with \"-\")"));
    // No request may succeed, and out.txt must not exist. Together these show the range never
    // reached git.
    EXPECT_THAT(r.out, Not(HasSubstr("\"result\"")));
    EXPECT_FALSE(std::filesystem::exists(p.repo() / "out.txt"));
    EXPECT_EQ(p.snapshot(), before);
}

// A server over a project with the user's changes in it, running a bisect
// whose first probe waits: constructed once that probe runs.
class SlowBisect {
public:
    // Members are built in declaration order, so p exists before prepared() uses it, and server
    // starts only after the snapshot is taken.
    SlowBisect(int commits, int breaking)
        : before(prepared(p, commits, breaking)),
          mark(p.outside() / "probe-started"),
          server({"mcp", "serve"}, p.repo(), env_with_mark(p, mark)) {
        start();
    }

    GitProject p;
    const std::string before;  // the repository before the bisect
    // A probe is expected to create this file, whose path is passed in QUARN_E2E_MARK. Its
    // appearance is what start() waits for.
    const std::filesystem::path mark;
    McpProcess server;

private:
    static std::string prepared(GitProject& project, int commits, int breaking) {
        project.make_history(commits, breaking);
        project.make_user_changes();
        return project.snapshot();
    }
    static EnvOverlay env_with_mark(const GitProject& project, const std::filesystem::path& mark) {
        EnvOverlay env = project.env();
        env.emplace_back("QUARN_E2E_MARK", mark.string());
        return env;
    }
    void start() {
        ASSERT_TRUE(server.send(bisect_request(1, std::string(R"({"clause_id":")") + kBisectClause + "\"}")));
        // start() checks for the mark every 20 ms for up to 60 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(mark) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(std::filesystem::exists(mark)) << "no probe started";
    }
};

TEST(McpBisect, SignalsMidProbeRestoreTheRepositoryAndEndTheServer) {
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SlowBisect bisect(8, 5);
        McpProcess& server = bisect.server;
        ::kill(server.pid(), signo);
        const std::optional<std::string> reply = server.read_line(std::chrono::seconds(60));
        ASSERT_TRUE(reply) << signo;
        // The bisect is answered with a -32000 error, then the server exits with status 1.
        EXPECT_THAT(*reply, HasSubstr(R"("code":-32000,"message":"bisect interrupted by)"));
        const RunResult r = server.wait();
        EXPECT_EQ(r.status, 1) << signo;
        EXPECT_THAT(r.err, HasSubstr("Error: interrupted by SIG"));
        // The snapshot must match, so the checkout and the user's changes are restored even when
        // interrupted.
        EXPECT_EQ(bisect.p.snapshot(), bisect.before) << signo;
    }
}

TEST(McpBisect, InputClosingMidProbeStillAnswersAndRestores) {
    SlowBisect bisect(4, 2);
    McpProcess& server = bisect.server;
    // Closing input while a probe waits must not cut the bisect short. It is still answered with
    // c2, status 0, and the repository is restored.
    server.close_input();
    const RunResult r = server.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(R"(\"message\": \"c2\")"));
    EXPECT_EQ(bisect.p.snapshot(), bisect.before);
}

}  // namespace
}  // namespace quarn::e2e
