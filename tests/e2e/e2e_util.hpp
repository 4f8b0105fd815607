#pragma once

// Helpers for black-box tests of the quarn binary: run it, capture what it
// printed, and give it a throw-away project directory.

#include <stdlib.h>
#include <sys/wait.h>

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
