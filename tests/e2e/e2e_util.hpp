#pragma once

// Helpers for black-box tests of the quarn binary: run it, capture what it
// printed, and give it a throw-away project directory.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/process.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace quarn::e2e {

struct RunOptions {
    std::filesystem::path cwd;  // empty: the test's working directory
    // Overlay on the test's environment: a value sets the variable, none removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

struct RunResult {
    int status = -1;            // exit status; -1 when the process died by a signal
    std::optional<int> signal;  // the signal that ended it
    std::string out;            // standard output
    std::string err;            // standard error
};

// The result of a process that ended with `wait_status` (as waitpid gave it).
inline RunResult exit_result(int wait_status, std::string out, std::string err) {
    RunResult r;
    r.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    if (WIFSIGNALED(wait_status)) r.signal = WTERMSIG(wait_status);
    r.out = std::move(out);
    r.err = std::move(err);
    return r;
}

// Runs build/quarn with `args` (without the program name); standard input is
// /dev/null.
inline RunResult run_quarn(const std::vector<std::string>& args, const RunOptions& options = {}) {
    common::ProcessSpec spec;
    spec.program = QUARN_BINARY;
    spec.args = args;
    spec.env = options.env;
    spec.working_dir = options.cwd;
    common::ProcessOutput output = common::run_process(spec);
    RunResult result;
    result.status = output.exit_code.value_or(-1);
    result.signal = output.signal;
    result.out = std::move(output.stdout_text);
    result.err = std::move(output.stderr_text);
    return result;
}

using test_support::read_text;

// The jest, typescript and babel install (scripts/install-deps) that test
// projects link as their node_modules.
inline const std::filesystem::path kJestDir = std::filesystem::path(QUARN_SOURCE_DIR) / "tests/e2e/jest";

// Where a redirected run's standard output and error go.
inline constexpr int kClosed = -1;  // the process starts without that descriptor

struct Streams {
    int out = kClosed;  // a descriptor of the test's for standard output, or kClosed
    bool err = true;    // standard error captured (RunResult::err), or closed
    int in = kClosed;   // a descriptor of the test's for standard input, or kClosed for /dev/null
};

// Runs quarn as a shell would start it with these redirections, SIGPIPE at
// its default, `options` as for run_quarn.
// RunResult::out stays empty.
inline RunResult run_quarn_with(const std::vector<std::string>& args, Streams streams, const RunOptions& options = {}) {
    test_support::TempDir scratch;
    const std::string err_path = (scratch.path() / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.in == kClosed) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, streams.in, 0);
    }
    if (streams.out == kClosed) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else {
        posix_spawn_file_actions_adddup2(&actions, streams.out, 1);
    }
    if (streams.err) {
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
        posix_spawn_file_actions_addclose(&actions, 2);
    }
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool overlaid = false;
        for (const auto& [key, value] : options.env) overlaid = overlaid || key == name;
        if (!overlaid) env_text.push_back(entry);
    }
    for (const auto& [key, value] : options.env) {
        if (value) env_text.push_back(key + "=" + *value);
    }
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{QUARN_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, QUARN_BINARY, &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) throw std::runtime_error("cannot start quarn");
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return exit_result(wstatus, "", streams.err ? read_text(err_path) : "");
}

// A throw-away project directory that can also run quarn inside itself.
class TempDir : public test_support::TempDir {
public:
    // Copies a fixture directory (e.g. QUARN_TEST_DATA_DIR "/projects/basic")
    // into this directory.
    void copy_from(const std::filesystem::path& source) const {
        std::filesystem::copy(source, path(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }

    // Runs quarn with this directory as its working directory.
    [[nodiscard]] RunResult run(const std::vector<std::string>& args, RunOptions options = {}) const {
        options.cwd = path();
        return run_quarn(args, options);
    }
};

}  // namespace quarn::e2e
