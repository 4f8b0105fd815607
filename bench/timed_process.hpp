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

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace quarn::bench {

// (No peak memory here: a process started straight from a benchmark that
// holds much memory reports that process's peak as its own. See
// reference/peak_rss.c.)
struct ProcessRun {
    bool ok = false;  // started and exited with status 0
    double seconds = 0;
    long minor_faults = 0;
};

// Runs `args` (args[0] a path), standard output and error to /dev/null.
inline ProcessRun run_process(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ProcessRun run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        run.minor_faults = usage.ru_minflt;
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// The median of some numbers (the mean of the middle two for an even count).
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace quarn::bench
