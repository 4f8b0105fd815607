#pragma once

// One whole run of a program, timed from its start to its end, with the page
// faults and peak resident memory the kernel counted for it. On machines
// where a fresh page costs tens of microseconds, the faults explain most of a
// time and do not move with the machine's load, so they are shown beside it.
// Header-only so any benchmark can include it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace quarn::bench {

struct ProcessRun {
    bool ok = false;  // started and exited with status 0
    double seconds = 0;
    double cpu_seconds = 0;  // user and system
    long minor_faults = 0;
    // The kernel's peak resident size. A process started straight from a
    // benchmark that holds much memory reports that process's peak as its
    // own (see reference/peak_rss.c): compare peaks only where it does not.
    double peak_mib = 0;
};

// Where a child's standard output and error go.
enum class ChildOutput : std::uint8_t {
    Discarded,  // both to /dev/null
    Drained,    // output read to its end through a pipe and dropped; error to /dev/null
    Captured,   // both read to their end into ProcessOptions::captured
};

struct ProcessOptions {
    std::filesystem::path cwd;  // empty: this process's
    ChildOutput output = ChildOutput::Discarded;
    std::string* captured = nullptr;  // with Captured: cleared, then filled
};

// Runs `args` (args[0] looked up on PATH unless it names a path). No proxy
// variable is handed down: a child talking to a server on loopback must
// not go through one.
inline ProcessRun run_process(std::vector<std::string> args, const ProcessOptions& options = {}) {
    ProcessRun run;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (entry.starts_with("http_proxy=") || entry.starts_with("HTTP_PROXY=") || entry.starts_with("all_proxy=")) {
            continue;
        }
        env.push_back(*e);
    }
    env.push_back(nullptr);
    if (options.captured != nullptr) options.captured->clear();
    int pipe_fds[2] = {-1, -1};
    if (options.output != ChildOutput::Discarded && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.output == ChildOutput::Discarded) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    }
    if (options.output == ChildOutput::Captured) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    if (pipe_fds[0] >= 0) {
        // Read to the end even when dropped: a large report must not block the child.
        char buffer[65536];
        for (ssize_t n; rc == 0 && (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
            if (options.captured != nullptr) options.captured->append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipe_fds[0]);
    }
    if (rc != 0) return run;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.minor_faults = usage.ru_minflt;
    run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The peak resident memory of `args` in KiB, run in `cwd` through the small
// program `peak_rss` (reference/peak_rss.c), so that this process's own
// peak is not counted as the program's; 0 when it failed.
inline long peak_kb(const char* peak_rss, const std::vector<std::string>& args, const std::filesystem::path& cwd = {}) {
    const auto quoted = [](std::string_view text) {
        std::string out = "'";
        for (const char c : text) {
            if (c == '\'') {
                out += "'\\''";
            } else {
                out += c;
            }
        }
        return out + "'";
    };
    std::string command = cwd.empty() ? "" : "cd " + quoted(cwd.native()) + " && ";
    command += quoted(peak_rss);
    for (const std::string& a : args) command += " " + quoted(a);
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return 0;
    long kb = 0;
    if (std::fscanf(out, "%ld", &kb) != 1) kb = 0;
    return ::pclose(out) == 0 ? kb : 0;
}

// The median of some numbers (the mean of the middle two for an even count).
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace quarn::bench
