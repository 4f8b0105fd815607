// What the audit and the MCP server's line reading cost where they used to
// grow without bound: the audit of 2,000 near-identical clauses in process
// (target: under a second), a whole `quarn mcp serve` process answering
// quarn_audit on a project of those clauses (target: under a second and
// 100 MB peak), and one answering a 1 GiB line and a ping after it (peak
// memory). Peak memory is the server's VmHWM, read from /proc once its last
// reply has come (wait4's figure also counts the memory of the process that
// started it).

#include <benchmark/benchmark.h>
#include <fcntl.h>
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
#include <thread>
#include <vector>

#include "analysis/audit.hpp"
#include "spec/parser.hpp"

extern char** environ;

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
    quarn::spec::SpecResult<quarn::spec::Spec> parsed = quarn::spec::MarkdownParser().parse_string(
        near_identical_spec(static_cast<int>(state.range(0)), copies), "ledger.quarn.md");
    if (!parsed) throw std::runtime_error("the spec does not parse");
    const std::vector<quarn::spec::Spec> specs{std::move(parsed).value()};
    std::size_t findings = 0;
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

class TempProject {
public:
    TempProject() {
        std::string tmpl = (fs::temp_directory_path() / "quarn-bench-limits-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        std::ofstream(root_ / "quarn.toml") << "[project]\nname = \"bench\"\n\n[generator]\n";
        fs::create_directories(root_ / "quarn");
        std::ofstream(root_ / "quarn/ledger.quarn.md") << near_identical_spec(kClauses, false);
    }
    ~TempProject() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    [[nodiscard]] const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

struct Served {
    double seconds;
    double peak_mib;
    std::size_t reply_bytes;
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
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> text = {QUARN_BINARY, "mcp", "serve"};
    std::vector<char*> argv;
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, QUARN_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start quarn");
    std::thread writer([&, fd = in[1]] { feed(fd); });
    std::size_t bytes = 0;
    int lines = 0;
    char chunk[65536];
    while (lines < replies) {
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        bytes += static_cast<std::size_t>(n);
        lines += static_cast<int>(std::count(chunk, chunk + n, '\n'));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = peak_mib(pid);
    writer.join();
    ::close(in[1]);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {seconds, peak, bytes};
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
}

// A whole server process: start, one quarn_audit call over 2,000
// near-identical clauses, end.
void BM_AuditToolOverMcp(benchmark::State& state) {
    ::signal(SIGPIPE, SIG_IGN);
    static const TempProject project;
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
    static const TempProject project;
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

}  // namespace

BENCHMARK_MAIN();
