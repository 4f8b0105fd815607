// Whole-process start-up: `quarn --version` must answer in a few milliseconds.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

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

// The in-process share of start-up: building the whole grammar and parsing.
static void BM_ParseCommandLine(benchmark::State& state) {
    const std::vector<std::string> args = {"quarn", "--json", "debug", "bisect", "a::b::must_c",
                                           "--range", "abc123..def456", "--regenerate"};
    for (auto _ : state) {
        auto outcome = quarn::cli::parse_command_line(args);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_ParseCommandLine)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
