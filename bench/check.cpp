// Whole-process `quarn check` on a generated 10,000-file spec tree against its
// floor, a C program that reads every spec file of the same tree and parses it
// with cmark (bench/reference/read_parse.c), the two run in alternation so
// that the machine's load hits both alike. Once on the corpus as generated
// (non-ASCII words in about one phrase in three) and once on the same corpus
// spelt in ASCII. Targets: `check` within 1.3x of the floor ("ratio", the
// median of the pairs' ratios) and its peak resident memory at most the
// input's bytes ("x_input"). Page faults of each side are shown beside the
// times ("check_faults", "floor_faults", medians).

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "scratch_project.hpp"
#include "timed_process.hpp"

namespace {

namespace fs = std::filesystem;
using quarn::bench::CorpusFile;

// The corpus written once under a temporary project.
class Project : quarn::bench::ScratchProject {
public:
    explicit Project(bool ascii)
        : ScratchProject("check"),
          files_(quarn::bench::make_spec_corpus({.files = 10000, .seed = 0x10000, .ascii = ascii})) {
        quarn::bench::write_corpus(files_, root() / "quarn");
        write("quarn.toml", "[project]\nname = \"bench\"\n\n[generator]\n");
    }
    using ScratchProject::root;
    [[nodiscard]] std::size_t bytes() const { return quarn::bench::corpus_bytes(files_); }

private:
    std::vector<CorpusFile> files_;
};

const Project& project(bool ascii) {
    static const Project non_ascii(false);
    static const Project plain(true);
    return ascii ? plain : non_ascii;
}

long peak_kb(const std::vector<std::string>& args) { return quarn::bench::peak_kb(PEAK_RSS_BINARY, args); }

void BM_CheckOverReadParse(benchmark::State& state) {
    const Project& p = project(state.range(0) == 1);
    const std::vector<std::string> check{QUARN_BINARY, "--config", (p.root() / "quarn.toml").string(), "check"};
    const std::vector<std::string> floor{READ_PARSE_BINARY, (p.root() / "quarn").string()};
    // Both once first, so that both find the files in the page cache.
    if (!quarn::bench::run_process(check).ok || !quarn::bench::run_process(floor).ok) {
        state.SkipWithError("quarn check or the floor failed on the corpus");
        return;
    }
    std::vector<double> ratios, check_ms, floor_ms, check_faults, floor_faults;
    bool check_first = true;
    for (auto _ : state) {
        quarn::bench::ProcessRun runs[2];  // check, floor
        for (int turn = 0; turn < 2; ++turn) {
            const bool is_check = (turn == 0) == check_first;
            runs[is_check ? 0 : 1] = quarn::bench::run_process(is_check ? check : floor);
        }
        check_first = !check_first;
        if (!runs[0].ok || !runs[1].ok) {
            state.SkipWithError("quarn check or the floor failed on the corpus");
            return;
        }
        state.SetIterationTime(runs[0].seconds);
        ratios.push_back(runs[0].seconds / runs[1].seconds);
        check_ms.push_back(runs[0].seconds * 1e3);
        floor_ms.push_back(runs[1].seconds * 1e3);
        check_faults.push_back(static_cast<double>(runs[0].minor_faults));
        floor_faults.push_back(static_cast<double>(runs[1].minor_faults));
    }
    const long check_peak_kb = peak_kb(check);
    const long floor_peak_kb = peak_kb(floor);
    if (check_peak_kb == 0 || floor_peak_kb == 0) {
        state.SkipWithError("the peak memory of quarn check or the floor could not be measured");
        return;
    }
    using quarn::bench::median;
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["check_ms"] = median(check_ms);
    state.counters["floor_ms"] = median(floor_ms);
    state.counters["check_faults"] = median(check_faults);
    state.counters["floor_faults"] = median(floor_faults);
    state.counters["peak_rss_MiB"] = static_cast<double>(check_peak_kb) / 1024.0;
    state.counters["floor_peak_MiB"] = static_cast<double>(floor_peak_kb) / 1024.0;
    state.counters["x_input"] = static_cast<double>(check_peak_kb) * 1024.0 / static_cast<double>(p.bytes());
}
// Argument 0: the corpus as generated; 1: spelt in ASCII.
BENCHMARK(BM_CheckOverReadParse)
    ->ArgName("ascii")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

// What a fresh page costs on this machine: the 8,192 pages of a new 32 MiB
// mapping written one by one (argument 0), populated first with
// MADV_POPULATE_WRITE (1), or as transparent huge pages (2). "us_per_page"
// is the time over the pages; "faults" counts the page faults taken.
void BM_FreshPageCost(benchmark::State& state) {
    constexpr std::size_t kPages = 8192;
    constexpr std::size_t kPage = 4096;
    constexpr std::size_t kHuge = 2 * 1024 * 1024;
    constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE, from Linux 5.14
    double faults = 0;
    for (auto _ : state) {
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        void* mapped =
            ::mmap(nullptr, kPages * kPage + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            return;
        }
        auto* pages = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapped) + kHuge - 1) & ~(kHuge - 1));
        if (state.range(0) == 1) ::madvise(pages, kPages * kPage, kPopulateWrite);
        if (state.range(0) == 2) ::madvise(pages, kPages * kPage, MADV_HUGEPAGE);
        for (std::size_t i = 0; i < kPages; ++i) pages[i * kPage] = 1;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        faults += static_cast<double>(after.ru_minflt - before.ru_minflt);
        ::munmap(mapped, kPages * kPage + kHuge);
    }
    state.counters["us_per_page"] = benchmark::Counter(static_cast<double>(state.iterations() * kPages),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["faults"] = faults / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FreshPageCost)
    ->ArgName("how")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
