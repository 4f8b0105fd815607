// The binary's exit statuses, which stream each text goes to, and the texts
// the entry point itself writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.hpp"

namespace quarn::e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A label for SCOPED_TRACE: {"help", "debug"} gives "quarn help debug".
std::string joined(const std::vector<std::string>& args) {
    std::string out = "quarn";
    for (const std::string& a : args) out += " " + a;
    return out;
}

TEST(Version, GoesToStdoutWithStatusZero) {
    // Both spellings of the flag must print the same line to stdout with status 0.
    for (const char* flag : {"--version", "-V"}) {
        RunResult r = run_quarn({flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.out, "quarn 0.2.0\n") << flag;
        EXPECT_EQ(r.err, "") << flag;
    }
}

enum class Stream { Out, Err };

// One row per invocation: the expected status, the stream that must hold `fragment`, and an empty
// other stream.
struct StatusCase {
    std::vector<std::string> args;
    int status;
    Stream stream;         // where the text goes; the other stream stays empty
    std::string fragment;  // part of that text
};

// Help asked for goes to stdout with status 0. Usage errors (missing command, unknown command, bad
// choice or number) go to stderr with status 2, and bad values are quoted back.
TEST(StatusesAndStreams, FollowTheKindOfOutcome) {
    const std::vector<StatusCase> cases = {
        {{"--help"}, 0, Stream::Out, "Usage: quarn [OPTIONS] <COMMAND>\n"},
        {{"-h"}, 0, Stream::Out, "Usage: quarn [OPTIONS] <COMMAND>\n"},
        {{"help"}, 0, Stream::Out, "Usage: quarn [OPTIONS] <COMMAND>\n"},
        {{"help", "debug", "blame"}, 0, Stream::Out, "Usage: quarn debug blame [OPTIONS] <CLAUSE>\n"},
        {{"view", "--help"}, 0, Stream::Out, "--port <PORT>      Port to serve on [default: 3333]\n"},
        {{}, 2, Stream::Err, "Usage: quarn [OPTIONS] <COMMAND>\n"},
        {{"analyze"}, 2, Stream::Err, "Usage: quarn analyze [OPTIONS] <COMMAND>\n"},
        {{"debug"}, 2, Stream::Err, "Usage: quarn debug [OPTIONS] <COMMAND>\n"},
        {{"mcp"}, 2, Stream::Err, "Usage: quarn mcp [OPTIONS] <COMMAND>\n"},
        {{"--json"}, 2, Stream::Err, "error: a command is required\n"},
        {{"mcp", "--json"}, 2, Stream::Err, "error: a command is required\n"},
        {{"frobnicate"}, 2, Stream::Err, "error: unrecognized command 'frobnicate'\n"},
        {{"inspect"}, 2, Stream::Err, "Usage: quarn inspect [OPTIONS] <CLAUSE>\n"},
        {{"--color", "red", "run"}, 2, Stream::Err, "[possible values: auto, always, never]"},
        {{"mcp", "serve", "--transport", "http"}, 2, Stream::Err, "[possible values: stdio, sse]"},
        {{"extract", "--parallelism", "-1"}, 2, Stream::Err, "'-1'"},
        {{"mcp", "serve", "--port", "65536"}, 2, Stream::Err, "'65536'"},
    };
    for (const StatusCase& c : cases) {
        RunResult r = run_quarn(c.args);
        SCOPED_TRACE(joined(c.args));
        EXPECT_EQ(r.status, c.status);
        // Reads the stream the row names and requires the other one to be empty.
        EXPECT_THAT(c.stream == Stream::Out ? r.out : r.err, HasSubstr(c.fragment));
        EXPECT_EQ(c.stream == Stream::Out ? r.err : r.out, "");
    }
}

TEST(BareProgram, ShowsOnStderrTheHelpThatHelpShowsOnStdout) {
    // The bare program and a bare "debug" print to stderr exactly the text their help prints to
    // stdout.
    EXPECT_EQ(run_quarn({}).err, run_quarn({"--help"}).out);
    EXPECT_EQ(run_quarn({"debug"}).err, run_quarn({"help", "debug"}).out);
}

TEST(UsageError, ViewPortOutOfRangeFailsBeforeAnyConfigurationIsRead) {
    TempDir project;
    project.write("quarn.toml", "this is [not toml\n");
    // 70000 is above 65535, and the message names the accepted range and the subcommand's usage.
    const std::string expected = "error: --port: invalid value '70000' (expected an integer from 0 to 65535)\n"
                                 "\n"
                                 "Usage: quarn view [OPTIONS]\n"
                                 "\n"
                                 "For more information, try '--help'.\n";
    // The config is not TOML in the first case and missing in the second. Status 2 in both shows
    // the port is checked before the config is read.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"view", "--port", "70000"},
                                               {"--config", "missing.toml", "view", "--no-open", "--port", "70000"}}) {
        RunResult r = project.run(args);
        SCOPED_TRACE(joined(args));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, expected);
    }
}

TEST(HandlerError, PrintsOneErrorReportOnStderrWithStatusOne) {
    // Each of these loads the configuration first, so a missing file is an
    // error for all of them, built or not.
    TempDir project;
    const std::vector<std::vector<std::string>> commands = {
        {"check"}, {"run"}, {"generate"}, {"extract"}, {"analyze", "survey"}, {"view", "--no-open"}, {"mcp", "serve"},
    };
    // args is copied by value so that --config can be put in front of each command.
    for (std::vector<std::string> args : commands) {
        args.insert(args.begin(), {"--config", "missing.toml"});
        RunResult r = project.run(args);
        SCOPED_TRACE(joined(args));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("Error: "));
        EXPECT_THAT(r.err, EndsWith("\n"));
        // Skipping the first character lets a second "Error: " anywhere in the text be caught, so
        // the report appears exactly once.
        EXPECT_THAT(r.err.substr(1), Not(HasSubstr("Error: ")));
    }
}

TEST(OutputFailure, AClosedPipeIsAnErrorNotADeathBySignal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With no reader left, every write to the pipe fails with EPIPE. The binary must turn that
    // into status 1 and a message, not die from SIGPIPE.
    close(fds[0]);
    const RunResult r = run_quarn_with({"--version"}, {.out = fds[1]});
    // The binary is done with it; only this process's copy of the write end is closed here.
    close(fds[1]);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: failed to write to standard output: Broken pipe (os error 32)\n");
}

TEST(OutputFailure, AFullDiskIsAnError) {
    // Writes to /dev/full fail with ENOSPC; systems without it skip the test.
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    const RunResult r = run_quarn_with({"--help"}, {.out = full});
    close(full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: failed to write to standard output: No space left on device (os error 28)\n");
}

// A parent may hand over a pipe it made non-blocking: a full pipe is then a
// wait for the reader, not a lost report.
TEST(Output, ANonBlockingPipeThatFillsUpStillGetsAllOfIt) {
    TempDir project;
    project.write("quarn.toml", "[project]\nname = \"big\"\n\n[generator]\n");
    std::string test = "def test_big():\n";
    while (test.size() < 512 * 1024) test += "    assert " + std::to_string(test.size()) + " > 0\n";
    // Placed under the default test directory root/quarn/quarn-gen, so clause a::b::must_c maps to
    // a/b/must_c.py.
    project.write("quarn/quarn-gen/a/b/must_c.py", test);

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // Only the write end is non-blocking, and it becomes the binary's stdout, where a full pipe
    // gives EAGAIN.
    ASSERT_EQ(fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
    std::string received;
    std::thread reader([&] {
        // Late, so that the pipe is full before anything is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        char buffer[65536];
        // Reads until EOF, which comes only once every write end is closed, the child's and this
        // process's alike.
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
    });
    const RunResult r = run_quarn_with({"inspect", "a::b::must_c"}, {.out = fds[1]}, {project.path(), {}});
    // Closed before the join, or the reader would never see EOF and the join would hang.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // inspect prints the test file's text followed by one newline.
    EXPECT_EQ(received, test + "\n");
}

// The same for a client that hands the MCP server a non-blocking pipe and
// writes its first request a while later.
TEST(Input, ANonBlockingPipeIsWaitedOnByTheMcpServer) {
    TempDir project;
    project.write("quarn.toml", "[project]\nname = \"quiet\"\n\n[generator]\n");
    int in[2];
    int out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    // The server's stdin is non-blocking, and the request arrives 300 ms late, so an empty read
    // must be waited on, not taken as end of input.
    ASSERT_EQ(fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK), 0);
    // A server that has gone makes the request's write fail, not end the test.
    const sighandler_t old_pipe = signal(SIGPIPE, SIG_IGN);
    std::string received;
    std::thread client([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::string request = R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})"
                                    "\n";
        EXPECT_EQ(write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
        // EOF after the one request lets the server finish with status 0.
        close(in[1]);
        char buffer[65536];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
    });
    const RunResult r = run_quarn_with({"mcp", "serve"}, {.out = out[1], .in = in[0]}, {project.path(), {}});
    close(in[0]);
    // With this process's copies closed, the client's read ends when the server exits.
    close(out[1]);
    client.join();
    close(out[0]);
    // The old SIGPIPE handler is restored so later tests run as before.
    signal(SIGPIPE, old_pipe);
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected reply starts with its keys in alphabetical order: id, jsonrpc, result.
    EXPECT_THAT(received, StartsWith(R"({"id":7,"jsonrpc":"2.0","result":{"tools":[)"));
    EXPECT_THAT(received, EndsWith("}\n"));
}

}  // namespace
}  // namespace quarn::e2e
