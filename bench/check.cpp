// Whole-process `quarn check` on a generated 10,000-file spec tree, against the
// in-process parse of the same texts (the floor: nothing but parsing). Target:
// the process within 1.5x of the floor, best run against best run
// (x_parse_floor). Also reports the process's peak resident memory, in MiB
// and against the input's bytes (x_input; target: at most 2.5).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "corpus.hpp"
#include "scratch_project.hpp"
#include "spec/parser.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quarn::bench::CorpusFile;

// The corpus of the spec benchmark, written once under a temporary project.
class Project : quarn::bench::ScratchProject {
public:
    Project() : ScratchProject("check"), files_(quarn::bench::make_spec_corpus({.files = 10000, .seed = 0x10000})) {
        quarn::bench::write_corpus(files_, root() / "quarn");
        write("quarn.toml", "[project]\nname = \"bench\"\n\n[generator]\n");
    }
    using ScratchProject::root;
    [[nodiscard]] const std::vector<CorpusFile>& files() const { return files_; }

private:
    std::vector<CorpusFile> files_;
};

const Project& project() {
    static const Project p;
    return p;
}

// Seconds for one in-process parse of every text, the best of three.
double parse_floor_seconds() {
    static const double floor = [] {
        const quarn::spec::MarkdownParser parser;
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            for (const auto& f : project().files()) {
                auto spec = parser.parse_string(f.text, f.path);
                benchmark::DoNotOptimize(spec);
            }
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    }();
    return floor;
}

void BM_ParseFloorTenThousand(benchmark::State& state) {
    const quarn::spec::MarkdownParser parser;
    for (auto _ : state) {
        for (const auto& f : project().files()) {
            auto spec = parser.parse_string(f.text, f.path);
            benchmark::DoNotOptimize(spec);
        }
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * quarn::bench::corpus_bytes(project().files())));
}
BENCHMARK(BM_ParseFloorTenThousand)->Unit(benchmark::kMillisecond);

void BM_CheckProcessTenThousand(benchmark::State& state) {
    const std::string config = (project().root() / "quarn.toml").string();
    std::vector<std::string> words{QUARN_BINARY, "--config", config, "check"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    const double floor = parse_floor_seconds();
    long peak_kb = 0;
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, QUARN_BINARY, &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start quarn");
            break;
        }
        int status = 0;
        struct rusage usage {};
        ::wait4(pid, &status, 0, &usage);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("quarn check failed on the corpus");
            break;
        }
        peak_kb = std::max(peak_kb, usage.ru_maxrss);
    }
    posix_spawn_file_actions_destroy(&actions);

    if (state.iterations() > 0) {
        state.counters["x_parse_floor"] = best / floor;
        state.counters["peak_rss_MiB"] = static_cast<double>(peak_kb) / 1024.0;
        state.counters["x_input"] =
            static_cast<double>(peak_kb) * 1024.0 / static_cast<double>(quarn::bench::corpus_bytes(project().files()));
        state.counters["floor_ms"] = floor * 1000.0;
    }
}
BENCHMARK(BM_CheckProcessTenThousand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
