// What the audit and the MCP server's line reading cost where they used to
// grow without bound: the audit of 2,000 near-identical clauses in process
// (target: under a second), a whole `quarn mcp serve` process answering
// quarn_audit on a project of those clauses (target: under a second and
// 100 MB peak), and one answering a 1 GiB line and a ping after it (peak
// memory), an 8 MiB line of empty objects or a batch of a million requests
// and a ping after each (time and peak memory). Peak memory is the server's VmHWM, read from /proc once its last
// reply has come (wait4's figure also counts the memory of the process that
// started it). Minor page faults beside every time: the audit's per
// iteration, each server's from wait4 once it has ended ("server_faults",
// the mean per run).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analysis/audit.hpp"
#include "faults.hpp"
#include "piped_child.hpp"
#include "scratch_project.hpp"
#include "spec/parser.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kClauses = 2000;

// One spec whose clauses differ by one word each (or not at all).
std::string near_identical_spec(int clauses, bool copies) {
    std::string text = "# Ledger\n\n";
    for (int n = 0; n < clauses; ++n) {
        // Copies need sections of their own to keep their identifiers apart.
        if (copies || n == 0) text += "## Transfers " + std::to_string(n) + "\n\n";
        const std::string item = copies ? "item" : "item" + std::to_string(n);
        text += "- **MUST** " + item + " keeps the ledger balanced after each transfer and payout\n";
    }
    return text;
}

void BM_AuditNearIdentical(benchmark::State& state) {
    const bool copies = state.range(1) != 0;
    quarn::spec::SpecResult<quarn::spec::Spec> parsed =
        quarn::spec::MarkdownParser().parse_string(near_identical_spec(static_cast<int>(state.range(0)), copies),
                                                   "ledger.quarn.md");
    if (!parsed) throw std::runtime_error("the spec does not parse");
    const std::vector<quarn::spec::Spec> specs{std::move(parsed).value()};
    std::size_t findings = 0;
    const quarn::bench::IterationFaults faults(state);
    for (auto _ : state) {
        findings = quarn::analysis::run_audit(specs).size();
        benchmark::DoNotOptimize(findings);
    }
    state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_AuditNearIdentical)
    ->ArgsProduct({{kClauses, 20'000}, {0, 1}})
    ->ArgNames({"clauses", "copies"})
    ->Unit(benchmark::kMillisecond);

// A project of kClauses near-identical clauses.
class LedgerProject : public quarn::bench::ScratchProject {
public:
    LedgerProject() : ScratchProject("limits") {
        write("quarn.toml", "[project]\nname = \"bench\"\n\n[generator]\n");
        write("quarn/ledger.quarn.md", near_identical_spec(kClauses, false));
    }
};

struct Served {
    double seconds;
    double peak_mib;
    std::size_t reply_bytes;
    long faults;
};

// The peak resident memory of a live process, in MiB.
double peak_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
}

// One `quarn mcp serve` process fed by `feed` (which writes to the given
// descriptor), measured once `replies` reply lines have come, then ended by
// closing its input.
template <class Feed>
Served serve(const fs::path& cwd, int replies, Feed feed) {
    const auto start = std::chrono::steady_clock::now();
    quarn::bench::PipedChild server({QUARN_BINARY, "mcp", "serve"}, cwd);
    std::thread writer([&] { feed(server.in()); });
    std::size_t bytes = 0;
    int lines = 0;
    char chunk[65536];
    while (lines < replies) {
        const ssize_t n = ::read(server.out(), chunk, sizeof chunk);
        if (n <= 0) break;
        bytes += static_cast<std::size_t>(n);
        lines += static_cast<int>(std::count(chunk, chunk + n, '\n'));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = peak_mib(server.pid());
    writer.join();
    return {seconds, peak, bytes, server.end()};
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void report(benchmark::State& state, const Served& s) {
    state.SetIterationTime(s.seconds);
    state.counters["peak_MiB"] = s.peak_mib;
    state.counters["reply_bytes"] = static_cast<double>(s.reply_bytes);
    // Summed here, shown per run.
    benchmark::Counter& faults = state.counters["server_faults"];
    faults.value += static_cast<double>(s.faults);
    faults.flags = benchmark::Counter::kAvgIterations;
}

// A whole server process: start, one quarn_audit call over 2,000
// near-identical clauses, end.
void BM_AuditToolOverMcp(benchmark::State& state) {
    ::signal(SIGPIPE, SIG_IGN);
    static const LedgerProject project;
    for (auto _ : state) {
        report(state, serve(project.root(), 1, [](int fd) {
                   write_all(fd, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quarn_audit"}})"
                                 "\n");
               }));
    }
}
BENCHMARK(BM_AuditToolOverMcp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A 1 GiB line (refused) and a ping after it.
void BM_GibLineOverMcp(benchmark::State& state) {
    ::signal(SIGPIPE, SIG_IGN);
    static const LedgerProject project;
    for (auto _ : state) {
        report(state, serve(project.root(), 2, [](int fd) {
                   const std::string mib(1 << 20, 'x');
                   write_all(fd, R"({"id":1,"method":"ping","params":{"pad":")");
                   for (int i = 0; i < 1024; ++i) write_all(fd, mib);
                   write_all(fd, "\"}}\n{\"id\":2,\"method\":\"ping\"}\n");
               }));
    }
}
BENCHMARK(BM_GibLineOverMcp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// `count` copies of `item`, comma-separated, written a block at a time.
void write_repeated(int fd, std::string_view item, std::size_t count) {
    std::string block;
    for (std::size_t done = 0; done < count;) {
        block.clear();
        for (; done < count && block.size() < (1u << 20); ++done) {
            if (done != 0) block += ',';
            block += item;
        }
        write_all(fd, block);
    }
}

// An 8 MiB line of empty objects (refused before it is built), then a ping.
void BM_SmallValuesLineOverMcp(benchmark::State& state) {
    ::signal(SIGPIPE, SIG_IGN);
    static const LedgerProject project;
    for (auto _ : state) {
        report(state, serve(project.root(), 2, [](int fd) {
                   write_all(fd, R"({"x":[)");
                   write_repeated(fd, "{}", (8u << 20) / 3);
                   write_all(fd, "]}\n{\"id\":2,\"method\":\"ping\"}\n");
               }));
    }
}
BENCHMARK(BM_SmallValuesLineOverMcp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A batch of a million pings on one line (not taken, so never built), then
// a ping.
void BM_MillionRequestBatchOverMcp(benchmark::State& state) {
    ::signal(SIGPIPE, SIG_IGN);
    static const LedgerProject project;
    for (auto _ : state) {
        report(state, serve(project.root(), 2, [](int fd) {
                   write_all(fd, "[");
                   write_repeated(fd, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 1'000'000);
                   write_all(fd, "]\n{\"id\":2,\"method\":\"ping\"}\n");
               }));
    }
}
BENCHMARK(BM_MillionRequestBatchOverMcp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
