// Every command that loads a configuration does the same whether the file is
// found by discovery or named with --config: as a bare name, as ./name, or
// as a path into a subdirectory from outside the project.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_util.hpp"
#include "e2e/git_project.hpp"
#include "e2e/model_script.hpp"
#include "support/fake_model_server.hpp"
#include "support/spawn.hpp"

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quarn::testing::FakeModelServer;
using quarn::testing::ScriptStep;

// How the configuration is named, and from where.
struct Form {
    std::string name;
    std::vector<std::string> args;  // before the command
    bool from_outside = false;      // the working directory is the project's parent
};

// A command that serves until it is stopped: started, given until `ready`
// shows on standard error, then interrupted as a user would.
RunResult run_until(const GitProject& p, const fs::path& cwd, const std::vector<std::string>& args,
                    const std::string& ready) {
    const fs::path out = p.outside() / "serve.out";
    const fs::path err = p.outside() / "serve.err";
    test_support::ExecStrings envp(test_support::environment_with(p.env()));
    test_support::ExecStrings argv(test_support::command_line(QUARN_BINARY, args));
    pid_t pid = -1;
    if (test_support::spawn_to_files(pid, argv.data(), envp.data(), cwd, out, err) != 0) {
        throw std::runtime_error("cannot start quarn");
    }
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        if (read_text(err).find(ready) != std::string::npos) break;
        std::this_thread::sleep_for(25ms);
    }
    if (!ended) {
        ::kill(pid, SIGINT);
        const auto stop = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < stop && ::waitpid(pid, &status, WNOHANG) != pid) {
            std::this_thread::sleep_for(10ms);
        }
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    RunResult r = exit_result(status, read_text(out), read_text(err));
    // Readiness is the point: a command that ended before it was ready failed.
    if (r.err.find(ready) == std::string::npos) r.status = -2;
    return r;
}

// The lines of `text` that report an error.
std::vector<std::string> error_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        if (line.find("Error") != std::string::npos || line.find("error") != std::string::npos ||
            line.find("os error") != std::string::npos) {
            out.push_back(line);
        }
        at = nl + 1;
    }
    return out;
}

TEST(ConfigPath, EveryCommandLoadsTheSameProjectHoweverTheConfigIsNamed) {
    FakeModelServer server;
    GitProject p;
    // The probe runner of the project, a model, and the sources to extract from.
    p.write("quarn.toml",
            "[project]\nname = \"pay\"\n\n[context]\nsearch_paths = [\"src\"]\n\n[generator]\nmodel = \"m\"\n\n"
            "[generator.anthropic]\napi_key_env = \"QUARN_E2E_MODEL_KEY\"\nbase_url = \"" +
                server.base_url() + "\"\n\n[runner.probe]\ncommand = \"sh " + (p.outside() / "check.sh").string() +
                "\"\ntest_dir = \"tests\"\nformat = \"quarn-json\"\nfile_extensions = [\"py\"]\n"
                "available_check = \"sh\"\n");
    p.make_history(3, 2);

    const std::vector<Form> forms = {
        {"discovery", {}, false},
        {"--config quarn.toml", {"--config", "quarn.toml"}, false},
        {"--config ./quarn.toml", {"--config", "./quarn.toml"}, false},
        {"--config repo/quarn.toml", {"--config", "repo/quarn.toml"}, true},
    };
    struct Command {
        std::vector<std::string> args;
        int status;         // by discovery
        std::string ready;  // for a command that serves until stopped
        bool model = false;
        // Bisect checks out commits of the repository it was started in; the
        // project's parent is none, so from there it fails like any command
        // outside a repository, after loading the configuration.
        bool needs_repository_here = false;
    };
    const std::vector<Command> commands = {
        {{"check"}, 0, {}},
        {{"run"}, 1, {}},
        {{"generate", "--check"}, 1, {}},
        {{"inspect", kBisectClause}, 0, {}},
        {{"diff"}, 0, {}},
        {{"analyze", "survey"}, 0, {}},
        {{"debug", "blame", kBisectClause}, 0, {}},
        {{"debug", "bisect", kBisectClause}, 0, {}, false, true},
        {{"mcp", "serve"}, 0, {}},
        // Last of those that end: they write the manifest, and the debug commands want a clean tree.
        {{"generate"}, 0, {}, true},
        {{"extract", "--no-audit", "--dry-run"}, 0, {}, true},
        {{"watch"}, -1, "quarn watch: checking"},
        {{"view", "--no-open", "--port", "0"}, -1, "Search index built"},
    };
    for (const Command& c : commands) {
        std::string shown;
        for (const std::string& a : c.args) shown += " " + a;
        std::optional<RunResult> by_discovery;
        for (const Form& form : forms) {
            SCOPED_TRACE(form.name + shown);
            std::vector<std::string> args = form.args;
            args.insert(args.end(), c.args.begin(), c.args.end());
            const fs::path cwd = form.from_outside ? p.outside() : p.repo();
            if (c.model) server.push(ScriptStep::text("done"));
            RunResult r;
            if (!c.ready.empty()) {
                r = run_until(p, cwd, args, c.ready);
                EXPECT_NE(r.status, -2) << r.err;
            } else {
                RunOptions options;
                options.cwd = cwd;
                options.env = p.env();
                options.env.emplace_back("QUARN_E2E_MODEL_KEY", "sk-e2e");
                r = run_quarn(args, options);
                if (c.needs_repository_here && form.from_outside) {
                    EXPECT_EQ(r.status, 1) << r.out << r.err;
                    EXPECT_THAT(r.err, ::testing::HasSubstr("Bisecting clause")) << "the configuration loaded";
                    continue;
                }
                EXPECT_EQ(r.status, c.status) << r.out << r.err;
            }
            EXPECT_EQ(r.err.find("cannot resolve"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("os error"), std::string::npos) << r.err;
            if (!by_discovery) {
                by_discovery = r;
            } else {
                EXPECT_EQ(r.status, by_discovery->status) << r.err;
                EXPECT_EQ(error_lines(r.err).size(), error_lines(by_discovery->err).size()) << r.err;
            }
        }
    }
}

}  // namespace
}  // namespace quarn::e2e
