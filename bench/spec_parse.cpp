// Spec parsing speed on a generated corpus: the bare CommonMark parse is the
// floor, the full parse (header pass, walk, identifiers, hashes) should stay
// within 1.3x of it. Loading a 10,000-file tree from disk should cost about
// its parsing, not more.
//
// Both sides parse the same in-memory texts, free what they built inside the
// timed loop, and are warmed up first. BM_FullToBareRatio times the two in
// alternation within each iteration, so load on a shared machine hits both
// alike: its "ratio" counter is the figure to quote. Minor page faults per
// iteration beside every time.

#include <benchmark/benchmark.h>
#include <cmark.h>
#include <stdlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/cpu.hpp"
#include "corpus.hpp"
#include "faults.hpp"
#include "scratch_project.hpp"
#include "spec/cmark_arena.hpp"
#include "spec/graph.hpp"
#include "spec/parser.hpp"
#include "timed_process.hpp"

namespace {

namespace fs = std::filesystem;
using quarn::bench::CorpusFile;

const std::vector<CorpusFile>& corpus() {
    static const auto files = quarn::bench::make_spec_corpus({.files = 2000});
    return files;
}

void cmark_pass(const std::vector<CorpusFile>& files) {
    for (const auto& f : files) {
        cmark_node* doc = cmark_parse_document(f.text.data(), f.text.size(), CMARK_OPT_DEFAULT);
        benchmark::DoNotOptimize(doc);
        cmark_node_free(doc);
    }
}

// The number of clauses in top-level sections, or an error.
std::optional<std::size_t> quarn_pass(const std::vector<CorpusFile>& files, std::string& error) {
    const quarn::spec::MarkdownParser parser;
    std::size_t clauses = 0;
    for (const auto& f : files) {
        auto spec = parser.parse_string(f.text, f.path);
        if (!spec) {
            error = "corpus file has errors: " + quarn::spec::join_errors(spec.error());
            return std::nullopt;
        }
        for (const auto& s : spec->sections) clauses += s.clauses.size();
        benchmark::DoNotOptimize(spec);
    }
    return clauses;
}

void BM_CmarkBareParse(benchmark::State& state) {
    const auto& files = corpus();
    const quarn::bench::IterationFaults faults(state);
    for (auto _ : state) cmark_pass(files);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * quarn::bench::corpus_bytes(files)));
}
BENCHMARK(BM_CmarkBareParse)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

// The CommonMark stage of parse_string alone: cmark on the arena allocator.
void BM_CmarkArenaParse(benchmark::State& state) {
    const auto& files = corpus();
    const quarn::bench::IterationFaults faults(state);
    for (auto _ : state) {
        for (const auto& f : files) {
            const quarn::spec::ArenaDocument doc(f.text);
            benchmark::DoNotOptimize(doc.root());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * quarn::bench::corpus_bytes(files)));
}
BENCHMARK(BM_CmarkArenaParse)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

void BM_SpecParseString(benchmark::State& state) {
    const auto& files = corpus();
    std::size_t clauses = 0;
    std::string error;
    const quarn::bench::IterationFaults faults(state);
    for (auto _ : state) {
        const auto n = quarn_pass(files, error);
        if (!n) {
            state.SkipWithError(error.c_str());
            return;
        }
        clauses = *n;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * quarn::bench::corpus_bytes(files)));
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["top_section_clauses"] = static_cast<double>(clauses);
}
BENCHMARK(BM_SpecParseString)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One cmark pass and one parse_string pass per iteration, in alternating
// order, each timed in this thread's CPU time (time the thread spends
// descheduled on a loaded machine counts for neither). "ratio" is the median
// of the iterations' ratios, which a burst of load on one pass moves least.
// Each pass's page faults ("bare_faults", "full_faults") are read outside its
// CPU time.
void BM_FullToBareRatio(benchmark::State& state) {
    const auto& files = corpus();
    double bare = 0;
    double full = 0;
    long bare_faults = 0;
    long full_faults = 0;
    std::vector<double> ratios;
    bool bare_first = true;
    std::string error;
    for (auto _ : state) {
        double times[2] = {0, 0};  // bare, full
        for (int turn = 0; turn < 2; ++turn) {
            const long faults = quarn::bench::thread_minor_faults();
            const double start = thread_cpu_seconds();
            if ((turn == 0) == bare_first) {
                cmark_pass(files);
                times[0] = thread_cpu_seconds() - start;
                bare_faults += quarn::bench::thread_minor_faults() - faults;
            } else {
                if (!quarn_pass(files, error)) {
                    state.SkipWithError(error.c_str());
                    return;
                }
                times[1] = thread_cpu_seconds() - start;
                full_faults += quarn::bench::thread_minor_faults() - faults;
            }
        }
        bare += times[0];
        full += times[1];
        ratios.push_back(times[1] / times[0]);
        bare_first = !bare_first;
    }
    std::sort(ratios.begin(), ratios.end());
    const std::size_t mid = ratios.size() / 2;
    state.counters["bare_ms"] = bare * 1e3 / static_cast<double>(state.iterations());
    state.counters["full_ms"] = full * 1e3 / static_cast<double>(state.iterations());
    state.counters["ratio"] = ratios.size() % 2 == 1 ? ratios[mid] : (ratios[mid - 1] + ratios[mid]) / 2;
    state.counters["bare_faults"] = static_cast<double>(bare_faults) / static_cast<double>(state.iterations());
    state.counters["full_faults"] = static_cast<double>(full_faults) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FullToBareRatio)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(4.0);

// What the vector code (SSSE3 slugs and UTF-8 validation) saves the full
// parse: one pass with it and one without per iteration, alternating and in
// thread CPU time as above. "scalar_to_vector" is the median ratio; the
// vector paths are only worth their code while it stays clearly above 1.
void BM_VectorCodeGain(benchmark::State& state) {
    const auto& files = corpus();
    std::vector<double> ratios;
    bool vector_first = true;
    std::string error;
    quarn::bench::IterationFaults faults(state);
    for (auto _ : state) {
        double times[2] = {0, 0};  // vector, scalar
        for (int turn = 0; turn < 2; ++turn) {
            const bool vector = (turn == 0) == vector_first;
            const quarn::common::ScopedVectorCode use(vector ? quarn::common::VectorCode::Allowed
                                                             : quarn::common::VectorCode::Disabled);
            const double start = thread_cpu_seconds();
            if (!quarn_pass(files, error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            times[vector ? 0 : 1] = thread_cpu_seconds() - start;
        }
        ratios.push_back(times[1] / times[0]);
        vector_first = !vector_first;
    }
    faults.stop();
    std::sort(ratios.begin(), ratios.end());
    const std::size_t mid = ratios.size() / 2;
    state.counters["scalar_to_vector"] = ratios.size() % 2 == 1 ? ratios[mid] : (ratios[mid - 1] + ratios[mid]) / 2;
}
BENCHMARK(BM_VectorCodeGain)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(4.0);

// A 10,000-file tree on disk, written once and removed at exit.
class Tree : quarn::bench::ScratchProject {
public:
    Tree() : ScratchProject("spec-parse"), files_(quarn::bench::make_spec_corpus({.files = 10000, .seed = 0x10000})) {
        quarn::bench::write_corpus(files_, root() / "quarn");
    }
    using ScratchProject::root;
    const std::vector<CorpusFile>& files() const { return files_; }

private:
    std::vector<CorpusFile> files_;
};

const Tree& tree() {
    static const Tree t;
    return t;
}

void BM_ParseStringTenThousand(benchmark::State& state) {
    const auto& files = tree().files();
    const quarn::spec::MarkdownParser parser;
    const quarn::bench::IterationFaults faults(state);
    for (auto _ : state) {
        for (const auto& f : files) {
            auto spec = parser.parse_string(f.text, f.path);
            benchmark::DoNotOptimize(spec);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * quarn::bench::corpus_bytes(files)));
}
BENCHMARK(BM_ParseStringTenThousand)->Unit(benchmark::kMillisecond);

void BM_FromRootsTenThousand(benchmark::State& state) {
    const auto& t = tree();
    const std::vector<fs::path> roots{t.root() / "quarn"};
    const quarn::bench::IterationFaults faults(state);
    for (auto _ : state) {
        auto graph = quarn::spec::SpecGraph::from_roots(roots);
        if (!graph) {
            state.SkipWithError("tree has spec errors");
            return;
        }
        benchmark::DoNotOptimize(graph);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * quarn::bench::corpus_bytes(t.files())));
}
BENCHMARK(BM_FromRootsTenThousand)->Unit(benchmark::kMillisecond);

// CPU time and page faults of one run of `work` in a child forked for it, as
// a command meets it: memory that this process freed after an earlier run
// would be found again, and no fresh page touched. Seconds < 0 on failure.
struct ChildRun {
    double seconds = -1;
    long faults = 0;
};
template <class Work>
ChildRun run_in_child(Work work) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::close(pipe_fds[0]);
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const double start = thread_cpu_seconds();
        ChildRun run;
        if (work()) {
            run.seconds = thread_cpu_seconds() - start;
            rusage after{};
            ::getrusage(RUSAGE_SELF, &after);
            run.faults = after.ru_minflt - before.ru_minflt;
        }
        const bool written = ::write(pipe_fds[1], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
        ::_exit(written ? 0 : 1);  // nothing built is freed: the process ends
    }
    ::close(pipe_fds[1]);
    ChildRun run;
    if (::read(pipe_fds[0], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) run = {};
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return run;
}

// Loading the 10,000 files from disk (from_roots, one thread) against parsing
// the same texts in memory, each in a process forked for it (see
// run_in_child), in alternation, CPU time with page faults beside. The
// in-memory side twice: keeping every spec, as the load does ("kept", the
// same result built from memory), and letting each go before the next
// ("freed", the parse alone, its memory reused from spec to spec).
// "ratio_kept" and "ratio_freed" are medians of the rounds' ratios.
void BM_FromRootsOverParseString(benchmark::State& state) {
    const auto& t = tree();
    const std::vector<fs::path> roots{t.root() / "quarn"};
    const std::vector<CorpusFile>& files = t.files();
    std::vector<fs::path> paths;
    for (const auto& f : files) paths.push_back(roots[0] / f.path);
    const quarn::spec::MarkdownParser parser;
    const auto load = [&] { return quarn::spec::SpecGraph::from_roots(roots).has_value(); };
    const auto kept = [&] {
        std::vector<quarn::spec::Spec> specs;
        specs.reserve(files.size());
        for (std::size_t k = 0; k < files.size(); ++k) {
            auto spec = parser.parse_string(files[k].text, paths[k]);
            if (!spec) return false;
            specs.push_back(std::move(spec).value());
        }
        benchmark::DoNotOptimize(specs);
        return true;
    };
    const auto freed = [&] {
        for (std::size_t k = 0; k < files.size(); ++k) {
            auto spec = parser.parse_string(files[k].text, paths[k]);
            if (!spec) return false;
            benchmark::DoNotOptimize(spec);
        }
        return true;
    };
    std::vector<double> kept_ratios, freed_ratios, load_ms, kept_ms, freed_ms, load_faults, kept_faults, freed_faults;
    int round = 0;
    for (auto _ : state) {
        ChildRun runs[3];  // load, kept, freed
        for (int turn = 0; turn < 3; ++turn) {
            const int side = (turn + round) % 3;
            runs[side] = side == 0 ? run_in_child(load) : side == 1 ? run_in_child(kept) : run_in_child(freed);
        }
        ++round;
        if (runs[0].seconds < 0 || runs[1].seconds < 0 || runs[2].seconds < 0) {
            state.SkipWithError("a load or parse failed");
            return;
        }
        kept_ratios.push_back(runs[0].seconds / runs[1].seconds);
        freed_ratios.push_back(runs[0].seconds / runs[2].seconds);
        load_ms.push_back(runs[0].seconds * 1e3);
        kept_ms.push_back(runs[1].seconds * 1e3);
        freed_ms.push_back(runs[2].seconds * 1e3);
        load_faults.push_back(static_cast<double>(runs[0].faults));
        kept_faults.push_back(static_cast<double>(runs[1].faults));
        freed_faults.push_back(static_cast<double>(runs[2].faults));
    }
    using quarn::bench::median;
    state.counters["ratio_kept"] = median(kept_ratios);
    state.counters["ratio_freed"] = median(freed_ratios);
    state.counters["load_ms"] = median(load_ms);
    state.counters["kept_ms"] = median(kept_ms);
    state.counters["freed_ms"] = median(freed_ms);
    state.counters["load_faults"] = median(load_faults);
    state.counters["kept_faults"] = median(kept_faults);
    state.counters["freed_faults"] = median(freed_faults);
}
BENCHMARK(BM_FromRootsOverParseString)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
