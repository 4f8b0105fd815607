// `quarn generate` against a model that answers every call after 100 ms: 64
// sections, parallelism 8, each agent three turns (a read, a batch write of
// eight tests, a final answer). Targets: the whole run within 1.15x of the
// ideal (assignments / parallelism x turns x latency: 8 / 8 x 3 x 100 ms =
// 0.3 s, the 64 sections being dealt into 8 assignments), and quarn's own
// CPU time under 5% of the wall time, with its minor page faults per run
// ("generate_faults").
//
// BM_GenerateOverCurlReplay sets the run against its floor: a bare libcurl
// client (bench/reference/curl_replay.cpp) sending the requests the run
// sent, the two alternated (target: ratio <= 1.05), with each side's minor
// page faults and CPU time.
//
// Every timed run starts from the same files: BM_GenerateFresh from a
// project without tests, BM_GenerateOverExisting from the tests one earlier
// run wrote, which --force rewrites (each rewrite synced before it replaces
// the old file). Dirty pages are flushed before each run, outside the timing.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/fs.hpp"
#include "common/process.hpp"
#include "faults.hpp"
#include "scratch_project.hpp"
#include "support/fake_model_server.hpp"
#include "timed_process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using quarn::bench::ProcessRun;
using quarn::testing::FakeModelServer;
using quarn::testing::ScriptStep;

constexpr int kSections = 64;
constexpr int kParallelism = 8;
constexpr int kTurns = 3;
constexpr int kLatencyMs = 100;

std::string clause_id(int section) { return "bench::section_" + std::to_string(section) + "::must_work"; }

// An answer for agent `agent` only: agents are dealt sections round robin
// (agent a gets sections a, a + 8, ...), and each must receive the batch of
// its own sections whatever order the requests arrive in.
ScriptStep delayed(int agent, json reply) {
    ScriptStep step = ScriptStep::from_json({{"reply", std::move(reply)}});
    step.delay_ms = kLatencyMs;
    step.when_body_contains = "assignment agent_" + std::to_string(agent) + ".";
    return step;
}

json tool_reply(const std::string& name, json input) {
    return {{"tool_calls", {{{"id", "call_1"}, {"name", name}, {"input", std::move(input)}}}},
            {"stop", "tool_use"},
            {"usage", {{"input_tokens", 1000}, {"output_tokens", 200}}}};
}

class GenerateProject : quarn::bench::ScratchProject {
public:
    explicit GenerateProject(const std::string& base_url) : ScratchProject("generate") {
        std::string spec = "# Bench\n\nsource: src/lib.py\n\n";
        for (int s = 0; s < kSections; ++s) spec += "## Section " + std::to_string(s) + "\n\n- **MUST** work\n\n";
        write("quarn/bench.quarn.md", spec);
        write("src/lib.py", "def work():\n    return True\n");
        write("quarn.toml", "[project]\nname = \"bench\"\n[specs]\nroots = [\"quarn/\"]\n[generator]\nprovider = "
                            "\"ollama\"\nmodel = \"bench\"\nparallelism = " +
                                std::to_string(kParallelism) + "\n[generator.ollama]\nbase_url = \"" + base_url +
                                "/v1\"\n[runner.python]\ntest_dir = \"gen\"\n");
    }
    // The generated tests and the manifest, removed or put back as `saved`.
    [[nodiscard]] fs::path tests() const { return root() / "gen"; }
    void reset_tests(const fs::path& saved) const {
        fs::remove_all(tests());
        if (!saved.empty()) fs::copy(saved, tests(), fs::copy_options::recursive);
    }
    using ScratchProject::root;
    [[nodiscard]] quarn::common::ProcessSpec generate() const {
        quarn::common::ProcessSpec spec;
        spec.program = QUARN_BINARY;
        spec.args = {"generate", "--force"};
        spec.working_dir = root();
        spec.env = {{"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}, {"all_proxy", std::nullopt}};
        return spec;
    }
};

// Every agent's first call reads, its second writes the eight tests of its
// own sections, its third ends.
void script_one_run(FakeModelServer& server) {
    const int agents = kParallelism;
    for (int a = 0; a < agents; ++a) server.push(delayed(a, tool_reply("read_source", {{"path", "src/lib.py"}})));
    for (int a = 0; a < agents; ++a) {
        json tests = json::array();
        for (int s = a; s < kSections; s += agents) {
            tests.push_back(
                {{"clause_id", clause_id(s)},
                 {"code", "def test_bench__section_" + std::to_string(s) + "__must_work():\n    assert True\n"}});
        }
        server.push(delayed(a, tool_reply("write_tests_batch", {{"tests", tests}})));
    }
    for (int a = 0; a < agents; ++a) {
        server.push(delayed(a, {{"text", "done"}, {"usage", {{"input_tokens", 1000}, {"output_tokens", 10}}}}));
    }
}

double child_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct RunFigures {
    double wall = 0;
    double cpu = 0;
    long faults = 0;
};

// One `quarn generate --force`; none (with `error` set) when it did not write
// all 64 tests.
std::optional<RunFigures> generate_once(FakeModelServer& server, const GenerateProject& project, std::string& error) {
    script_one_run(server);
    const double cpu_before = child_cpu_seconds();
    const long faults_before = quarn::bench::children_minor_faults();
    const auto start = std::chrono::steady_clock::now();
    const auto output = quarn::common::run_process(project.generate());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = child_cpu_seconds() - cpu_before;
    const long faults = quarn::bench::children_minor_faults() - faults_before;
    if (!output.success() || output.stderr_text.find("64 generated, 0 errors") == std::string::npos) {
        error = "generate failed: " + output.stderr_text;
        return std::nullopt;
    }
    // A test written by an agent other than the clause's own has no clause hash.
    if (quarn::common::read_file(project.tests() / "manifest.toml").find("clause_hash = \"\"") != std::string::npos) {
        error = "a clause was written outside its agent's assignment";
        return std::nullopt;
    }
    return RunFigures{wall, cpu, faults};
}

bool timed_run(benchmark::State& state, FakeModelServer& server, const GenerateProject& project, RunFigures& total) {
    std::string error;
    const std::optional<RunFigures> run = generate_once(server, project, error);
    if (!run) {
        state.SkipWithError(error.c_str());
        return false;
    }
    state.SetIterationTime(run->wall);
    total.wall += run->wall;
    total.cpu += run->cpu;
    total.faults += run->faults;
    return true;
}

void report(benchmark::State& state, const RunFigures& total) {
    const int assignments = std::min(kSections, kParallelism);
    const double ideal = static_cast<double>(assignments) / kParallelism * kTurns * kLatencyMs / 1000.0;
    const auto runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ideal_s"] = ideal;
    state.counters["wall_s"] = total.wall / runs;
    state.counters["ratio"] = total.wall / runs / ideal;
    state.counters["cpu_pct"] = total.wall > 0 ? 100.0 * total.cpu / total.wall : 0;
    state.counters["generate_faults"] = static_cast<double>(total.faults) / runs;
}

void BM_GenerateFresh(benchmark::State& state) {
    FakeModelServer server;
    const GenerateProject project(server.base_url());
    RunFigures total;
    for (auto _ : state) {
        state.PauseTiming();
        project.reset_tests({});
        ::sync();
        state.ResumeTiming();
        if (!timed_run(state, server, project, total)) break;
    }
    report(state, total);
}
BENCHMARK(BM_GenerateFresh)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GenerateOverExisting(benchmark::State& state) {
    FakeModelServer server;
    const GenerateProject project(server.base_url());
    std::string error;
    if (!generate_once(server, project, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const fs::path saved = project.root() / "gen.first";
    fs::copy(project.tests(), saved, fs::copy_options::recursive);
    RunFigures total;
    for (auto _ : state) {
        state.PauseTiming();
        project.reset_tests(saved);
        ::sync();
        state.ResumeTiming();
        if (!timed_run(state, server, project, total)) break;
    }
    report(state, total);
}
BENCHMARK(BM_GenerateOverExisting)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A child's standard output and error, read to their end, in `output`.
ProcessRun measure_child(const std::vector<std::string>& args, const fs::path& cwd, std::string& output) {
    return quarn::bench::run_process(args, {cwd, quarn::bench::ChildOutput::Captured, &output});
}

// The requests of one run, by agent (the assignment named in each body), for
// the replay client.
bool write_replay(const std::vector<quarn::testing::RecordedRequest>& requests, const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    constexpr std::string_view kAgent = "assignment agent_";
    for (const auto& r : requests) {
        const std::size_t at = r.body.find(kAgent);
        if (at == std::string::npos) return false;
        const int agent = std::atoi(r.body.c_str() + at + kAgent.size());
        std::vector<std::string> headers;
        for (const auto& [name, value] : r.headers) {
            std::string lower = name;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == "host" || lower == "content-length" || lower == "expect" || lower == "accept-encoding") {
                continue;
            }
            headers.push_back(name + ": " + value);
        }
        out << agent << ' ' << r.path << ' ' << headers.size() << ' ' << r.body.size() << '\n';
        for (const std::string& h : headers) out << h << '\n';
        out << r.body;
    }
    return static_cast<bool>(out);
}

void BM_GenerateOverCurlReplay(benchmark::State& state) {
    FakeModelServer server;
    const GenerateProject project(server.base_url());
    const std::vector<std::string> generate = {QUARN_BINARY, "generate", "--force"};
    std::string output;
    script_one_run(server);
    if (!measure_child(generate, project.root(), output).ok) {
        state.SkipWithError(("generate failed: " + output).c_str());
        return;
    }
    const fs::path replay_file = project.root() / "replay.txt";
    if (!write_replay(server.requests(), replay_file)) {
        state.SkipWithError("a request named no agent");
        return;
    }
    const std::vector<std::string> replay = {CURL_REPLAY_BINARY, server.base_url(), replay_file.string()};
    ProcessRun gen_total;
    ProcessRun replay_total;
    const auto add = [](ProcessRun& total, const ProcessRun& one) {
        total.seconds += one.seconds;
        total.cpu_seconds += one.cpu_seconds;
        total.minor_faults += one.minor_faults;
    };
    bool generate_first = true;
    for (auto _ : state) {
        state.PauseTiming();
        project.reset_tests({});
        ::sync();
        state.ResumeTiming();
        for (int side = 0; side < 2; ++side) {
            script_one_run(server);
            if ((side == 0) == generate_first) {
                const ProcessRun cost = measure_child(generate, project.root(), output);
                if (!cost.ok || output.find("64 generated, 0 errors") == std::string::npos) {
                    state.SkipWithError(("generate failed: " + output).c_str());
                    return;
                }
                add(gen_total, cost);
            } else {
                const ProcessRun cost = measure_child(replay, project.root(), output);
                if (!cost.ok) {
                    state.SkipWithError("the replay failed");
                    return;
                }
                add(replay_total, cost);
            }
        }
        generate_first = !generate_first;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ratio"] = gen_total.seconds / replay_total.seconds;
    state.counters["generate_s"] = gen_total.seconds / n;
    state.counters["replay_s"] = replay_total.seconds / n;
    state.counters["generate_cpu_ms"] = 1000 * gen_total.cpu_seconds / n;
    state.counters["replay_cpu_ms"] = 1000 * replay_total.cpu_seconds / n;
    state.counters["generate_faults"] = static_cast<double>(gen_total.minor_faults) / n;
    state.counters["replay_faults"] = static_cast<double>(replay_total.minor_faults) / n;
}
BENCHMARK(BM_GenerateOverCurlReplay)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
