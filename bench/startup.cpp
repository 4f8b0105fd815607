// Whole-process start-up: `quarn --version` against a dynamically linked C++
// hello world (target: ratio <= 1.4), the two interleaved.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/parse.hpp"

extern char** environ;

static void BM_VersionStartup(benchmark::State& state) {
    char arg0[] = QUARN_BINARY;
    char arg1[] = "--version";
    char* argv[] = {arg0, arg1, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, QUARN_BINARY, &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start quarn");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_VersionStartup)->Unit(benchmark::kMillisecond);

// Seconds for one start of `path` with `arg` (may be null), output dropped.
static double start_seconds(const char* path, const char* arg) {
    std::string program = path;
    std::string word = arg != nullptr ? arg : "";
    char* argv[] = {program.data(), arg != nullptr ? word.data() : nullptr, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    double seconds = -1;
    if (posix_spawn(&pid, path, &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    posix_spawn_file_actions_destroy(&actions);
    return seconds;
}

// Both programs in alternation; "ratio" is the median of the per-pair ratios,
// which a burst of load on one start moves least.
static void BM_VersionOverHello(benchmark::State& state) {
    std::vector<double> ratios;
    double quarn_total = 0;
    double hello_total = 0;
    for (auto _ : state) {
        const double hello = start_seconds(HELLO_BINARY, nullptr);
        const double quarn = start_seconds(QUARN_BINARY, "--version");
        if (hello <= 0 || quarn <= 0) {
            state.SkipWithError("cannot start a program");
            break;
        }
        hello_total += hello;
        quarn_total += quarn;
        ratios.push_back(quarn / hello);
    }
    if (ratios.empty()) return;
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
    const auto n = static_cast<double>(ratios.size());
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.counters["hello_ms"] = hello_total / n * 1000.0;
    state.counters["quarn_ms"] = quarn_total / n * 1000.0;
}
BENCHMARK(BM_VersionOverHello)->Unit(benchmark::kMillisecond)->Iterations(300);

// The in-process share of start-up: building the whole grammar and parsing.
static void BM_ParseCommandLine(benchmark::State& state) {
    const std::vector<std::string> args = {"quarn",        "--json",  "debug",          "bisect",
                                           "a::b::must_c", "--range", "abc123..def456", "--regenerate"};
    for (auto _ : state) {
        auto outcome = quarn::cli::parse_command_line(args);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_ParseCommandLine)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
