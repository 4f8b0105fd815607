// The MCP server's round trips through a real `quarn mcp serve` process over
// pipes, against the same round trips through `cat` (the transport floor: a
// process that echoes each line back); and `quarn_check` over MCP against
// `quarn check` on the command line on the 2,000-file corpus (target: within
// 1.2x, best run against best run). Each child's minor page faults are
// shown beside the times.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "corpus.hpp"
#include "piped_child.hpp"
#include "timed_process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kRoundTrips = 10'000;

class TempProject {
public:
    explicit TempProject(const char* name) {
        std::string tmpl = (fs::temp_directory_path() / (std::string("quarn-bench-") + name + "-XXXXXX")).string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        std::ofstream(root_ / "quarn.toml") << "[project]\nname = \"bench\"\n\n[generator]\n";
    }
    ~TempProject() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    [[nodiscard]] const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// 100 specs of 20 clauses: 2,000 clauses.
const TempProject& clause_project() {
    static const TempProject p = [] {
        TempProject project("mcp");
        fs::create_directories(project.root() / "quarn");
        for (int f = 0; f < 100; ++f) {
            std::ofstream out(project.root() / "quarn" / ("area" + std::to_string(f) + ".quarn.md"));
            out << "# Area " << f << "\n\nsource: src/area" << f << ".py\n\n";
            for (int s = 0; s < 4; ++s) {
                out << "## Section " << s << "\n\n";
                for (int c = 0; c < 5; ++c) {
                    out << "- **MUST** handle request " << c << " of section " << s << " with a valid token\n";
                }
                out << "\n";
            }
        }
        return project;
    }();
    return p;
}

const TempProject& corpus_project() {
    static const TempProject p = [] {
        TempProject project("mcp-corpus");
        quarn::bench::write_corpus(quarn::bench::make_spec_corpus({.files = 2000}), project.root() / "quarn");
        return project;
    }();
    return p;
}

using Child = quarn::bench::PipedChild;

void round_trips(benchmark::State& state, const std::vector<std::string>& command, const std::string& request) {
    ::signal(SIGPIPE, SIG_IGN);
    const fs::path& root = clause_project().root();
    long faults = 0;
    for (auto _ : state) {
        Child child(command, root);
        std::size_t bytes = 0;
        for (int i = 0; i < kRoundTrips; ++i) bytes += child.round_trip(request);
        benchmark::DoNotOptimize(bytes);
        // Where the child would have been ended going out of scope.
        faults += child.end();
    }
    const auto sessions = static_cast<double>(state.iterations());
    state.counters["round_trip_us"] = benchmark::Counter(static_cast<double>(kRoundTrips) * sessions,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                         benchmark::Counter::OneK::kIs1000);
    state.counters["session_faults"] = static_cast<double>(faults) / sessions;
    state.counters["round_trip_faults"] = static_cast<double>(faults) / sessions / kRoundTrips;
}

const std::string kToolsList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                               "\n";
const std::string kSpecs = R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"quarn://specs"}})"
                           "\n";

void BM_ToolsListOverMcp(benchmark::State& state) { round_trips(state, {QUARN_BINARY, "mcp", "serve"}, kToolsList); }
void BM_ToolsListOverCat(benchmark::State& state) { round_trips(state, {"cat"}, kToolsList); }
void BM_SpecsResourceOverMcp(benchmark::State& state) { round_trips(state, {QUARN_BINARY, "mcp", "serve"}, kSpecs); }
void BM_SpecsResourceOverCat(benchmark::State& state) { round_trips(state, {"cat"}, kSpecs); }

BENCHMARK(BM_ToolsListOverMcp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ToolsListOverCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SpecsResourceOverMcp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SpecsResourceOverCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// One whole `quarn check` process on the corpus, the fastest of five, with
// its page faults.
const quarn::bench::ProcessRun& check_best() {
    static const quarn::bench::ProcessRun best = [] {
        quarn::bench::ProcessRun b;
        b.seconds = 1e9;
        for (int round = 0; round < 5; ++round) {
            const quarn::bench::ProcessRun run =
                quarn::bench::run_process({QUARN_BINARY, "check"}, {corpus_project().root()});
            if (!run.ok) throw std::runtime_error("quarn check failed on the corpus");
            if (run.seconds < b.seconds) b = run;
        }
        return b;
    }();
    return best;
}

// A whole `quarn mcp serve` process answering one quarn_check call. The
// faults shown are those of the best run's server ("best_faults") and of the
// best `quarn check` ("quarn_check_faults"), as the times are.
void BM_CheckToolOverMcp(benchmark::State& state) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quarn_check"}})"
                                "\n";
    double best = 1e9;
    long best_faults = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        long faults = 0;
        {
            Child child({QUARN_BINARY, "mcp", "serve"}, corpus_project().root());
            benchmark::DoNotOptimize(child.round_trip(request));
            faults = child.end();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds < best) {
            best = seconds;
            best_faults = faults;
        }
    }
    const quarn::bench::ProcessRun& check = check_best();
    state.counters["x_quarn_check"] = best / check.seconds;
    state.counters["quarn_check_ms"] = check.seconds * 1000.0;
    state.counters["best_ms"] = best * 1000.0;
    state.counters["best_faults"] = static_cast<double>(best_faults);
    state.counters["quarn_check_faults"] = static_cast<double>(check.minor_faults);
}
BENCHMARK(BM_CheckToolOverMcp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
