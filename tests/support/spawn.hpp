#pragma once

// Pieces for starting a program in the background with posix_spawn.

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace quarn::test_support {

// Variables to set (with a value) or to drop (without one).
using EnvOverlay = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Strings handed to exec as a null-ended char* array; the strings live as
// long as this object.
class ExecStrings {
public:
    explicit ExecStrings(std::vector<std::string> words) : words_(std::move(words)) {
        for (auto& w : words_) pointers_.push_back(w.data());
        pointers_.push_back(nullptr);
    }
    ExecStrings(const ExecStrings&) = delete;
    ExecStrings& operator=(const ExecStrings&) = delete;

    [[nodiscard]] char** data() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// `program` followed by `args`.
inline std::vector<std::string> command_line(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// This process's environment with `overlay` applied, as NAME=value entries.
inline std::vector<std::string> environment_with(const EnvOverlay& overlay) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : overlay) replaced |= entry.rfind(name + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [name, value] : overlay) {
        if (value) env.push_back(name + "=" + *value);
    }
    return env;
}

// Starts `argv[0]` in `cwd` with stdin from /dev/null and stdout and stderr
// written to the two files. Returns posix_spawn's result.
inline int spawn_to_files(pid_t& pid, char** argv, char** envp, const std::filesystem::path& cwd,
                          const std::filesystem::path& out, const std::filesystem::path& err,
                          const posix_spawnattr_t* attr = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const int rc = posix_spawn(&pid, argv[0], &actions, attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

}  // namespace quarn::test_support
