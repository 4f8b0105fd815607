// Peak memory of a run whose runner prints 64 MiB of TAP: the run (start the
// runner, capture its output, parse the results) happens in a child process
// whose peak resident size is read from the kernel when it ends, and is
// reported against the size of the output (target: at most 3x). Two streams:
// 1.2 M points of distinct tests, and 2.6 M points of one test (target: the
// whole child's peak at most 2x the stream, `peak_MiB_over_output`). The
// children's minor page faults are shown beside the time ("run_faults", and
// "baseline_faults" for the child that does nothing).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run/command_runner.hpp"

namespace {

namespace fs = std::filesystem;
using quarn::run::CommandRunner;
using quarn::run::GeneratedTest;
using quarn::run::ResolvedRunnerConfig;

constexpr std::size_t kOutputBytes = 64u << 20;

struct Project {
    fs::path root;
    std::size_t tap_bytes = 0;
    std::size_t points = 0;
};

// TAP test points with names like a real suite's, a few of them failing;
// with `one_test`, every point is the same test's.
Project make_project(bool one_test) {
    std::string pattern = (fs::temp_directory_path() / "quarn-bench-memory-XXXXXX").string();
    Project p;
    p.root = ::mkdtemp(pattern.data());
    std::ofstream out(p.root / "results.tap", std::ios::binary);
    std::string line;
    out << "TAP version 13\n";
    p.tap_bytes = 15;
    while (p.tap_bytes < kOutputBytes) {
        ++p.points;
        line = (p.points % 97 == 0 ? "not ok " : "ok ") + std::to_string(p.points) +
               (one_test ? std::string(" - test_cart__x\n")
                         : " - test_shop__cart_" + std::to_string(p.points % 50) + "__must_handle_case_" +
                               std::to_string(p.points) + "\n");
        out << line;
        p.tap_bytes += line.size();
    }
    return p;
}

struct ChildCost {
    long peak = -1;  // resident bytes; < 0 when the child failed
    long faults = 0;
};

// Peak resident bytes and minor page faults of a child that runs `body`.
template <class Body>
ChildCost peak_of_child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {};
    }
    return {usage.ru_maxrss * 1024L, usage.ru_minflt};
}

void BM_RunPeakMemoryFor64MiBOfTap(benchmark::State& state) {
    const bool one_test = state.range(0) != 0;
    const Project project = make_project(one_test);
    ResolvedRunnerConfig config;
    config.command = "cat results.tap";
    config.format = quarn::config::OutputFormat::Tap;
    config.test_dir = "gen";
    config.file_extensions = {"py"};
    config.available_check = "cat";
    const std::vector<GeneratedTest> tests = {{"shop::cart_1::must_handle_case_1", "def test():\n    pass\n",
                                               "shop/cart_test.py", quarn::run::TestLanguage::Python}};

    ChildCost baseline;
    ChildCost measured;
    std::size_t results = 0;
    for (auto _ : state) {
        // The same child without the run: what the process holds anyway.
        baseline = peak_of_child([&] { (void)config; });
        measured = peak_of_child([&] {
            // As `quarn run` runs it: repeated passes of one test folded.
            CommandRunner runner("tap", config, project.root);
            runner.set_repeated_passes(quarn::run::RepeatedPasses::LastKept);
            const auto run = runner.run(tests, project.root / "gen", {});
            const auto failed = std::count_if(run.results.begin(), run.results.end(),
                                              [](const auto& r) { return r.status == quarn::run::TestStatus::Failed; });
            if (run.results.empty() || static_cast<std::size_t>(failed) != project.points / 97) ::_exit(1);
        });
        results = project.points;
    }
    fs::remove_all(project.root);
    const long peak = measured.peak;
    if (peak < 0) {
        state.SkipWithError("the run failed");
        return;
    }
    const double size = static_cast<double>(project.tap_bytes);
    state.counters["output_MiB"] = size / (1 << 20);
    state.counters["results"] = static_cast<double>(results);
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["peak_over_output"] = static_cast<double>(peak - baseline.peak) / size;
    state.counters["peak_MiB_over_output"] = static_cast<double>(peak) / size;
    state.counters["run_faults"] = static_cast<double>(measured.faults);
    state.counters["baseline_faults"] = static_cast<double>(baseline.faults);
}
BENCHMARK(BM_RunPeakMemoryFor64MiBOfTap)
    ->ArgName("one_test")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
