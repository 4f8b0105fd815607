// Whole-process start-up: `quarn --version` against a dynamically linked C++
// hello world (target: ratio <= 1.4), the two interleaved. Each start's
// minor page faults, from wait4, are shown beside its time.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/parse.hpp"
#include "faults.hpp"
#include "timed_process.hpp"

extern char** environ;

static void BM_VersionStartup(benchmark::State& state) {
    char arg0[] = QUARN_BINARY;
    char arg1[] = "--version";
    char* argv[] = {arg0, arg1, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
    long faults = 0;
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, QUARN_BINARY, &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start quarn");
            break;
        }
        int status = 0;
        struct rusage usage {};
        wait4(pid, &status, 0, &usage);
        faults += usage.ru_minflt;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (state.iterations() > 0) {
        state.counters["faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
    }
}
BENCHMARK(BM_VersionStartup)->Unit(benchmark::kMillisecond);

// Both programs in alternation; "ratio" is the median of the per-pair ratios,
// which a burst of load on one start moves least.
static void BM_VersionOverHello(benchmark::State& state) {
    std::vector<double> ratios;
    double quarn_total = 0;
    double hello_total = 0;
    long quarn_faults = 0;
    long hello_faults = 0;
    for (auto _ : state) {
        const quarn::bench::ProcessRun hello = quarn::bench::run_process({HELLO_BINARY});
        const quarn::bench::ProcessRun quarn = quarn::bench::run_process({QUARN_BINARY, "--version"});
        if (!hello.ok || !quarn.ok) {
            state.SkipWithError("cannot start a program");
            break;
        }
        hello_total += hello.seconds;
        quarn_total += quarn.seconds;
        hello_faults += hello.minor_faults;
        quarn_faults += quarn.minor_faults;
        ratios.push_back(quarn.seconds / hello.seconds);
    }
    if (ratios.empty()) return;
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
    const auto n = static_cast<double>(ratios.size());
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.counters["hello_ms"] = hello_total / n * 1000.0;
    state.counters["quarn_ms"] = quarn_total / n * 1000.0;
    state.counters["hello_faults"] = static_cast<double>(hello_faults) / n;
    state.counters["quarn_faults"] = static_cast<double>(quarn_faults) / n;
}
BENCHMARK(BM_VersionOverHello)->Unit(benchmark::kMillisecond)->Iterations(300);

// The in-process share of start-up: building the whole grammar and parsing.
static void BM_ParseCommandLine(benchmark::State& state) {
    const std::vector<std::string> args = {"quarn",        "--json",  "debug",          "bisect",
                                           "a::b::must_c", "--range", "abc123..def456", "--regenerate"};
    const quarn::bench::IterationFaults faults(state);
    for (auto _ : state) {
        auto outcome = quarn::cli::parse_command_line(args);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(BM_ParseCommandLine)->Unit(benchmark::kMicrosecond);

// The Release binary's size on disk (target: under 10 MB), and the viewer's
// HTTP module beside it, which only `quarn view` opens. Nothing is timed.
static void BM_BinarySize(benchmark::State& state) {
    const std::filesystem::path binary = QUARN_BINARY;
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(binary, ec);
    if (ec) {
        state.SkipWithError("cannot read the size of quarn");
        return;
    }
    const auto module = std::filesystem::file_size(binary.parent_path() / "quarn-viewer-http.so", ec);
    for (auto _ : state) benchmark::DoNotOptimize(bytes);
    state.counters["quarn_MB"] = static_cast<double>(bytes) / 1e6;
    if (!ec) state.counters["http_module_MB"] = static_cast<double>(module) / 1e6;
}
BENCHMARK(BM_BinarySize)->Iterations(1);

BENCHMARK_MAIN();
