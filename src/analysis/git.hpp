#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/process.hpp"

namespace quarn::analysis {

// How one git command ended. Callers tell these three apart.
enum class GitOutcome { StartFailed, Failed, Succeeded };

struct GitResult {
    GitOutcome outcome = GitOutcome::StartFailed;
    std::string out;          // standard output, invalid UTF-8 replaced
    std::string err;          // standard error, invalid UTF-8 replaced
    std::string start_error;  // the system's text when git could not start

    [[nodiscard]] bool ok() const { return outcome == GitOutcome::Succeeded; }
    // What went wrong, for error messages: the start failure, else git's
    // trimmed standard error, else the exit status.
    [[nodiscard]] std::string failure_text() const;
};

// Runs `git` with an argument vector (never a shell), standard input closed,
// both streams captured. Every git command of the analysis goes through here.
class Git {
public:
    // `dir` empty: the process's current directory.
    explicit Git(common::ProcessRunner& runner, std::filesystem::path dir = {})
        : runner_(runner), dir_(std::move(dir)) {}

    [[nodiscard]] GitResult run(const std::vector<std::string>& args) const;
    // The same in another directory (for commands that must see the whole
    // work tree rather than the current subdirectory).
    [[nodiscard]] GitResult run_in(const std::filesystem::path& dir, const std::vector<std::string>& args) const;

    // The same runner in another directory.
    [[nodiscard]] Git at(std::filesystem::path dir) const { return Git(runner_, std::move(dir)); }

    // A path relative to the directory git runs in.
    [[nodiscard]] std::filesystem::path path(const std::filesystem::path& relative) const;
    [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

private:
    common::ProcessRunner& runner_;
    std::filesystem::path dir_;
};

// The log format that `parse_log_line` reads.
inline constexpr const char* kLogFormat = "--format=%H|%s|%an <%ae>|%aI";

// The first seven characters of a hash, or the whole hash when shorter.
[[nodiscard]] std::string short_hash(const std::string& hash);

// The entries of a NUL-separated listing (git's `-z` output), empty ones
// dropped.
[[nodiscard]] std::vector<std::string> split_nul(const std::string& text);

}  // namespace quarn::analysis
