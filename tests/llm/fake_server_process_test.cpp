// The fake model server as a separate process, the way black-box tests and
// the demo start it: port on standard output, requests logged as JSON lines.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "llm/provider.hpp"

// The process environment, passed to posix_spawn so the server inherits it.
extern char** environ;

namespace quarn::llm {
namespace {

// Spawns the server with a one-step script, reads its port from the first stdout line, and checks
// the port file. It then makes one request, stops the server, and checks its exit status and the
// logged request.
TEST(FakeServerProcess, PrintsItsPortPlaysTheScriptAndLogsRequests) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("quarn-fake-server-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "script.json") << R"({"steps": [{"reply": {"text": "from the process"}}]})";

    // The child's stdout becomes the pipe's write end, and the child closes its copy of the read
    // end.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = (dir / "script.json").string();
    std::string log = (dir / "log.jsonl").string();
    std::string port_file = (dir / "port").string();
    std::vector<char*> argv = {const_cast<char*>(QUARN_FAKE_MODEL_SERVER),
                               const_cast<char*>("--script"),
                               script.data(),
                               const_cast<char*>("--log"),
                               log.data(),
                               const_cast<char*>("--port-file"),
                               port_file.data(),
                               nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, QUARN_FAKE_MODEL_SERVER, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::FILE* stream = ::fdopen(out[0], "r");
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
    std::fclose(stream);
    // The newline is cut off the port; a 64-byte line easily holds it.
    std::string port = std::string(line).substr(0, std::string(line).find('\n'));
    std::stringstream port_text;
    port_text << std::ifstream(port_file).rdbuf();
    // The port file holds the same port followed by a newline.
    EXPECT_EQ(port_text.str(), port + "\n");

    auto provider = OpenAiCompatProvider::create("ollama", std::nullopt, "http://127.0.0.1:" + port + "/v1", {});
    ASSERT_TRUE(provider);
    CompletionRequest request;
    request.model = "m";
    auto result = provider.value()->complete(request);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result.value().content, std::vector<ContentBlock>{ContentBlock::Text("from the process")});
    // SIGTERM must end the server with a normal exit and status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::ifstream log_in(log);
    std::string entry;
    ASSERT_TRUE(std::getline(log_in, entry));
    auto logged = nlohmann::json::parse(entry);
    EXPECT_EQ(logged["method"], "POST");
    EXPECT_EQ(logged["path"], "/v1/chat/completions");
    // The log's body field equals the JSON that build_openai_request_body makes from the same
    // request.
    EXPECT_EQ(logged["body"], build_openai_request_body(request));
    // The temporary directory is removed only when every assertion above passed.
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quarn::llm
