// `quarn generate` against a model that answers every call after 100 ms: 64
// sections, parallelism 8, each agent three turns (a read, a batch write of
// eight tests, a final answer). Targets: the whole run within 1.15x of the
// ideal (assignments / parallelism x turns x latency: 8 / 8 x 3 x 100 ms =
// 0.3 s, the 64 sections being dealt into 8 assignments), and quarn's own
// CPU time under 5% of the wall time.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "common/process.hpp"
#include "scratch_project.hpp"
#include "support/fake_model_server.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using quarn::testing::FakeModelServer;
using quarn::testing::ScriptStep;

constexpr int kSections = 64;
constexpr int kParallelism = 8;
constexpr int kTurns = 3;
constexpr int kLatencyMs = 100;

std::string clause_id(int section) { return "bench::section_" + std::to_string(section) + "::must_work"; }

ScriptStep delayed(json reply) {
    ScriptStep step = ScriptStep::from_json({{"reply", std::move(reply)}});
    step.delay_ms = kLatencyMs;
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
                            "\"ollama\"\nmodel = \"bench\"\nparallelism = " + std::to_string(kParallelism) +
                                "\n[generator.ollama]\nbase_url = \"" + base_url +
                                "/v1\"\n[runner.python]\ntest_dir = \"gen\"\n");
    }
    [[nodiscard]] quarn::common::ProcessSpec generate() const {
        quarn::common::ProcessSpec spec;
        spec.program = QUARN_BINARY;
        spec.args = {"generate", "--force"};
        spec.working_dir = root();
        spec.env = {{"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}, {"all_proxy", std::nullopt}};
        return spec;
    }
};

// Every agent's first call reads, its second writes eight tests, its third
// ends; the agents move in step, so the answers go out in that order.
void script_one_run(FakeModelServer& server) {
    const int agents = kParallelism;
    for (int a = 0; a < agents; ++a) server.push(delayed(tool_reply("read_source", {{"path", "src/lib.py"}})));
    for (int a = 0; a < agents; ++a) {
        json tests = json::array();
        for (int s = a; s < kSections; s += agents) {
            tests.push_back({{"clause_id", clause_id(s)},
                             {"code", "def test_bench__section_" + std::to_string(s) + "__must_work():\n    assert True\n"}});
        }
        server.push(delayed(tool_reply("write_tests_batch", {{"tests", tests}})));
    }
    for (int a = 0; a < agents; ++a) {
        server.push(delayed({{"text", "done"}, {"usage", {{"input_tokens", 1000}, {"output_tokens", 10}}}}));
    }
}

double child_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_GenerateAgainstSlowModel(benchmark::State& state) {
    FakeModelServer server;
    const GenerateProject project(server.base_url());
    const int assignments = std::min(kSections, kParallelism);
    const double ideal = static_cast<double>(assignments) / kParallelism * kTurns * kLatencyMs / 1000.0;
    double wall_total = 0;
    double cpu_total = 0;
    for (auto _ : state) {
        script_one_run(server);
        const double cpu_before = child_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        const auto output = quarn::common::run_process(project.generate());
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = child_cpu_seconds() - cpu_before;
        if (!output.success() || output.stderr_text.find("64 generated, 0 errors") == std::string::npos) {
            state.SkipWithError(("generate failed: " + output.stderr_text).c_str());
            break;
        }
        state.SetIterationTime(wall);
        wall_total += wall;
        cpu_total += cpu;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["ideal_s"] = ideal;
    state.counters["wall_s"] = wall_total / runs;
    state.counters["ratio"] = wall_total / runs / ideal;
    state.counters["cpu_pct"] = 100.0 * cpu_total / wall_total;
}
BENCHMARK(BM_GenerateAgainstSlowModel)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
