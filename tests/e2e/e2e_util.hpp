#pragma once

// Helpers for black-box tests of the quarn binary: run it, capture what it
// printed, and give it a throw-away project directory.

#include <stdlib.h>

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

// The whole content of a file, or an exception.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh directory in the temporary directory, removed with all its content
// when the object goes away.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarn-e2e-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // Canonical, so paths compare equal to what the binary sees as its cwd.
        path_ = std::filesystem::canonical(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Writes `text` to `relative` (creating its directories); returns the full path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view text) const {
        const std::filesystem::path full = path_ / relative;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) throw std::runtime_error("cannot write " + full.string());
        return full;
    }

    [[nodiscard]] std::string read(const std::filesystem::path& relative) const {
        return read_text(path_ / relative);
    }

    [[nodiscard]] bool exists(const std::filesystem::path& relative) const {
        return std::filesystem::exists(path_ / relative);
    }

    // Copies a fixture directory (e.g. QUARN_TEST_DATA_DIR "/projects/basic")
    // into this directory.
    void copy_from(const std::filesystem::path& source) const {
        std::filesystem::copy(source, path_,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }

    // Runs quarn with this directory as its working directory.
    [[nodiscard]] RunResult run(const std::vector<std::string>& args, RunOptions options = {}) const {
        options.cwd = path_;
        return run_quarn(args, options);
    }

private:
    std::filesystem::path path_;
};

}  // namespace quarn::e2e
