// The MCP server's round trips through a real `quarn mcp serve` process over
// pipes, against the same round trips through `cat` (the transport floor: a
// process that echoes each line back); and `quarn_check` over MCP against
// `quarn check` on the command line on the 2,000-file corpus (target: within
// 1.2x, best run against best run).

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

// A child whose standard input and output are pipes held here.
class Child {
public:
    Child(const std::vector<std::string>& args, const fs::path& cwd) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> text = args;
        std::vector<char*> argv;
        for (auto& a : text) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    }
    ~Child() {
        ::close(in_);
        ::close(out_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    // Sends one line and waits for one line back.
    std::size_t round_trip(const std::string& line) {
        for (std::string_view rest = line; !rest.empty();) {
            const ssize_t n = ::write(in_, rest.data(), rest.size());
            if (n <= 0) throw std::runtime_error("write failed");
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        while (true) {
            if (const std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
                buffer_.erase(0, nl + 1);
                return nl;
            }
            char chunk[65536];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("the child closed its output");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

void round_trips(benchmark::State& state, const std::vector<std::string>& command, const std::string& request) {
    ::signal(SIGPIPE, SIG_IGN);
    const fs::path& root = clause_project().root();
    for (auto _ : state) {
        Child child(command, root);
        std::size_t bytes = 0;
        for (int i = 0; i < kRoundTrips; ++i) bytes += child.round_trip(request);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["round_trip_us"] = benchmark::Counter(
        static_cast<double>(kRoundTrips) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}

const std::string kToolsList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n";
const std::string kSpecs = R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"quarn://specs"}})" "\n";

void BM_ToolsListOverMcp(benchmark::State& state) { round_trips(state, {QUARN_BINARY, "mcp", "serve"}, kToolsList); }
void BM_ToolsListOverCat(benchmark::State& state) { round_trips(state, {"cat"}, kToolsList); }
void BM_SpecsResourceOverMcp(benchmark::State& state) { round_trips(state, {QUARN_BINARY, "mcp", "serve"}, kSpecs); }
void BM_SpecsResourceOverCat(benchmark::State& state) { round_trips(state, {"cat"}, kSpecs); }

BENCHMARK(BM_ToolsListOverMcp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ToolsListOverCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SpecsResourceOverMcp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SpecsResourceOverCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Seconds for one whole `quarn check` process on the corpus, the best of five.
double check_seconds() {
    static const double best = [] {
        double b = 1e9;
        for (int round = 0; round < 5; ++round) {
            std::vector<std::string> text = {QUARN_BINARY, "check"};
            std::vector<char*> argv;
            for (auto& a : text) argv.push_back(a.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addchdir_np(&actions, corpus_project().root().c_str());
            const auto start = std::chrono::steady_clock::now();
            pid_t pid = -1;
            if (posix_spawn(&pid, QUARN_BINARY, &actions, nullptr, argv.data(), environ) != 0) {
                throw std::runtime_error("cannot start quarn");
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            b = std::min(b, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            posix_spawn_file_actions_destroy(&actions);
        }
        return b;
    }();
    return best;
}

// A whole `quarn mcp serve` process answering one quarn_check call.
void BM_CheckToolOverMcp(benchmark::State& state) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string request =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quarn_check"}})" "\n";
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        {
            Child child({QUARN_BINARY, "mcp", "serve"}, corpus_project().root());
            benchmark::DoNotOptimize(child.round_trip(request));
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double check = check_seconds();
    state.counters["x_quarn_check"] = best / check;
    state.counters["quarn_check_ms"] = check * 1000.0;
    state.counters["best_ms"] = best * 1000.0;
}
BENCHMARK(BM_CheckToolOverMcp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
