// `quarn view` as a user starts it: start-up lines, the API over real
// sockets, port conflicts and spec errors.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "e2e_util.hpp"
#include "support/raw_http.hpp"
#include "support/spawn.hpp"

extern char** environ;

namespace quarn::e2e {
namespace {

using test_support::send_raw;

// `quarn view --no-open` running in the background, its output in files.
class ViewProcess {
public:
    ViewProcess(const TempDir& dir, const std::vector<std::string>& args, const std::string& tag = "view",
                const std::string& program = QUARN_BINARY)
        : out_(dir.path() / (tag + ".out")), err_(dir.path() / (tag + ".err")) {
        std::vector<std::string> text = {"view", "--no-open"};
        text.insert(text.end(), args.begin(), args.end());
        test_support::ExecStrings argv(test_support::command_line(program, text));
        const int rc = test_support::spawn_to_files(pid_, argv.data(), environ, dir.path(), out_, err_);
        if (rc != 0) throw std::runtime_error("cannot start quarn");
    }
    ~ViewProcess() {
        if (!done_) {
            ::kill(pid_, SIGTERM);
            (void)finish();
        }
    }
    ViewProcess(const ViewProcess&) = delete;
    ViewProcess& operator=(const ViewProcess&) = delete;

    // The port of "Serving quarn viewer at ..."; 0 when the process ended first.
    std::uint16_t wait_serving() {
        const std::string serving = "Serving quarn viewer at http://127.0.0.1:";
        for (int i = 0; i < 600; ++i) {
            const std::string err = read_text(err_);
            const std::size_t at = err.find(serving);
            if (at != std::string::npos && err.find('\n', at) != std::string::npos) {
                return static_cast<std::uint16_t>(std::stoi(err.substr(at + serving.size())));
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                done_ = true;
                status_ = status;
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }
    RunResult finish() {
        int status = status_;
        if (!done_) {
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        done_ = true;
        return exit_result(status, read_text(out_), read_text(err_));
    }
    RunResult stop() {
        ::kill(pid_, SIGTERM);
        return finish();
    }

private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool done_ = false;
};

std::string get(std::uint16_t port, const std::string& target) {
    return send_raw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n")
        .body;
}

TEST(View, StartsOnAChosenPortWithItsThreeLinesOnStandardError) {
    TempDir dir;
    dir.copy_from(QUARN_TEST_DATA_DIR "/projects/viewer");
    ViewProcess view(dir, {"--port", "0"});
    const std::uint16_t port = view.wait_serving();
    ASSERT_NE(port, 0);
    const nlohmann::json specs = nlohmann::json::parse(get(port, "/api/specs"));
    EXPECT_EQ(specs["stats"]["total_specs"], 2);
    const nlohmann::json hits = nlohmann::json::parse(get(port, "/api/search?q=token&limit=1"));
    EXPECT_EQ(hits["results"].size(), 1u);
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
    ViewProcess second(dir, {"--port", std::to_string(port)}, "second");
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
    const std::vector<Case> cases = {
        {with_host("GET /api/specs HTTP/1.1", "localhost:" + p), 200, "<none>"},
        {with_host("GET /api/specs HTTP/1.1", "localhost%00.evil.com"), 403, "<none>"},
        {with_host("GET /api/specs HTTP/1.1", std::string("127.0.0.1\0.evil.com", 19)), 403, "<none>"},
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
        EXPECT_EQ(answer.head.find("\r\nHTTP/1.1 "), std::string::npos) << "more than one answer";
    }
    // HEAD offers no ranges; nothing is compressed for a browser.
    const auto head = send_raw(port, with_host("HEAD /api/specs HTTP/1.1", "localhost"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Accept-Ranges"), "<none>");
    const auto browser = send_raw(port, "GET /api/specs HTTP/1.1\r\nHost: localhost\r\n"
                                        "Accept-Encoding: gzip, deflate, br, zstd\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(browser.header("Content-Encoding"), "<none>");
    EXPECT_EQ(browser.body, specs);
    // A malformed request line: one answer, then the connection ends even
    // though header lines follow.
    const auto malformed = send_raw(port, "NOT A REQUEST LINE\r\nHost: localhost\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(malformed.status, 400);
    EXPECT_EQ(malformed.body.find("HTTP/1.1"), std::string::npos) << malformed.body;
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
    const fs::path lib = (bin / QUARN_HTTP_MODULE_INSTALL_DIR).lexically_normal();
    std::error_code ec;
    fs::create_hard_link(QUARN_BINARY, bin / "quarn", ec);
    if (ec) fs::copy_file(QUARN_BINARY, bin / "quarn");

    common::ProcessSpec spec;
    spec.program = (bin / "quarn").string();
    spec.args = {"view", "--no-open", "--port", "0"};
    spec.working_dir = dir.path();
    const common::ProcessOutput missing = common::run_process(spec);
    EXPECT_EQ(missing.exit_code, 1);
    // Told before any index is built.
    EXPECT_EQ(missing.stderr_text, "Error: the viewer's HTTP server quarn-viewer-http.so is missing: not found in " +
                                       bin.string() + " or " + lib.string() + "\n");

    fs::create_directories(lib);
    fs::copy_file(QUARN_HTTP_MODULE, lib / "quarn-viewer-http.so");
    ViewProcess view(dir, {"--port", "0"}, "installed", (bin / "quarn").string());
    const std::uint16_t port = view.wait_serving();
    ASSERT_NE(port, 0) << view.finish().err;
    EXPECT_EQ(nlohmann::json::parse(get(port, "/api/specs"))["stats"]["total_specs"], 2);
}

}  // namespace
}  // namespace quarn::e2e
