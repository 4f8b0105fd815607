// `quarn run` against the test command it wraps: a generated project of 2,000
// clauses whose runner is a trivial script printing TAP, run through quarn
// and run directly, and against `quarn check` on the same project plus the
// script (target: ratio <= 1.3, at 2,000, 10,000 and 100,000 clauses alike,
// with peak memory within 1.5x of check's; page faults beside every time).
// Rendering the three reports of 10,000 results should take under 50 ms
// each (the JUnit one under 15 ms).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/process.hpp"
#include "faults.hpp"
#include "run/report/json.hpp"
#include "run/report/junit.hpp"
#include "run/report/terminal.hpp"
#include "scratch_project.hpp"
#include "spec/model.hpp"
#include "support/clause_edit.hpp"
#include "timed_process.hpp"

extern char** environ;

namespace {

using quarn::test_support::set_id;
using quarn::test_support::set_temporal;
using quarn::test_support::set_text;

namespace fs = std::filesystem;
using quarn::bench::ProcessRun;
using quarn::run::RunResult;
using quarn::run::TestResult;
using quarn::run::TestStatus;
using quarn::spec::Keyword;

// A project of `specs` x 10 sections x 10 MUST clauses, one generated test
// file per section, and `run.sh`, which prints a passing TAP line for each
// clause's expected test name.
class TapProject : quarn::bench::ScratchProject {
public:
    using ScratchProject::root;
    explicit TapProject(int specs) : ScratchProject("run") {
        std::string tap = "TAP version 13\n1.." + std::to_string(specs * 100) + "\n";
        int n = 0;
        for (int s = 0; s < specs; ++s) {
            std::string spec = "# Spec " + std::to_string(s) + "\n\n";
            for (int sec = 0; sec < 10; ++sec) {
                spec += "## Section " + std::to_string(sec) + "\n\n";
                std::string tests;
                for (int c = 0; c < 10; ++c) {
                    const std::string text = "handle case " + std::to_string(c) + " of section " + std::to_string(sec);
                    spec += "- **MUST** " + text + "\n";
                    const std::string name = "test_spec_" + std::to_string(s) + "__section_" + std::to_string(sec) +
                                             "__must_handle_case_" + std::to_string(c) + "_of_section_" +
                                             std::to_string(sec);
                    tap += "ok " + std::to_string(++n) + " - " + name + "\n";
                    tests += "def " + name + "():\n    pass\n\n";
                }
                spec += "\n";
                write("gen/spec_" + std::to_string(s) + "/section_" + std::to_string(sec) + "_test.py", tests);
            }
            write("specs/spec_" + std::to_string(s) + ".quarn.md", spec);
        }
        write("results.tap", tap);
        write("run.sh", "#!/bin/sh\ncat results.tap\n");
        write("quarn.toml", "[project]\nname = \"bench\"\n[specs]\nroots = [\"specs/\"]\n[generator]\n"
                            "[runner.tap]\ncommand = \"sh run.sh\"\ntest_dir = \"gen\"\nformat = \"tap\"\n"
                            "file_extensions = [\"py\"]\n");
    }
    [[nodiscard]] quarn::common::ProcessSpec quarn_run() const {
        quarn::common::ProcessSpec spec;
        spec.program = QUARN_BINARY;
        spec.args = {"run", "--color", "never"};
        spec.working_dir = root();
        return spec;
    }
    [[nodiscard]] quarn::common::ProcessSpec quarn_check() const {
        quarn::common::ProcessSpec spec;
        spec.program = QUARN_BINARY;
        spec.args = {"check"};
        spec.working_dir = root();
        return spec;
    }
    [[nodiscard]] quarn::common::ProcessSpec direct() const {
        quarn::common::ProcessSpec spec;
        spec.program = "sh";
        spec.args = {"run.sh"};
        spec.working_dir = root();
        return spec;
    }
};

const TapProject& project() {
    static const TapProject p(20);
    return p;
}

// The command's minor page faults are added to `faults`: run_process reaps
// the child, so they are what the ended children gained, read outside the
// time.
double run_ms(const quarn::common::ProcessSpec& spec, benchmark::State& state, long& faults) {
    const long faults_before = quarn::bench::children_minor_faults();
    const auto start = std::chrono::steady_clock::now();
    const quarn::common::ProcessOutput out = quarn::common::run_process(spec);
    const auto end = std::chrono::steady_clock::now();
    faults += quarn::bench::children_minor_faults() - faults_before;
    if (!out.success()) state.SkipWithError(("command failed: " + out.stderr_text).c_str());
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Faults per run of a total over the runs.
double per_run(benchmark::State& state, long faults) {
    return static_cast<double>(faults) /
           static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_ScriptDirect(benchmark::State& state) {
    const auto spec = project().direct();
    long faults = 0;
    for (auto _ : state) benchmark::DoNotOptimize(run_ms(spec, state, faults));
    state.counters["faults"] = per_run(state, faults);
}
BENCHMARK(BM_ScriptDirect)->Unit(benchmark::kMillisecond);

void BM_QuarnRun(benchmark::State& state) {
    const auto spec = project().quarn_run();
    long faults = 0;
    for (auto _ : state) benchmark::DoNotOptimize(run_ms(spec, state, faults));
    state.counters["faults"] = per_run(state, faults);
}
BENCHMARK(BM_QuarnRun)->Unit(benchmark::kMillisecond);

// Both, interleaved so that machine load hits them alike; the counters give
// the ratio of the totals and what quarn adds per run.
void BM_QuarnRunOverDirect(benchmark::State& state) {
    const auto quarn = project().quarn_run();
    const auto direct = project().direct();
    double quarn_total = 0;
    double direct_total = 0;
    long quarn_faults = 0;
    long direct_faults = 0;
    for (auto _ : state) {
        direct_total += run_ms(direct, state, direct_faults);
        quarn_total += run_ms(quarn, state, quarn_faults);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ratio"] = quarn_total / direct_total;
    state.counters["direct_ms"] = direct_total / n;
    state.counters["quarn_ms"] = quarn_total / n;
    state.counters["added_ms"] = (quarn_total - direct_total) / n;
    state.counters["direct_faults"] = per_run(state, direct_faults);
    state.counters["quarn_faults"] = per_run(state, quarn_faults);
}
BENCHMARK(BM_QuarnRunOverDirect)->Unit(benchmark::kMillisecond)->Iterations(200);

// The run against its floor: loading the same specs (`quarn check`) plus the
// script alone. Target: ratio <= 1.3. The three are interleaved so that load
// on the machine hits them alike.
void BM_QuarnRunOverCheckPlusScript(benchmark::State& state) {
    const auto quarn = project().quarn_run();
    const auto check = project().quarn_check();
    const auto direct = project().direct();
    double run_total = 0;
    double check_total = 0;
    double direct_total = 0;
    long run_faults = 0;
    long check_faults = 0;
    long direct_faults = 0;
    for (auto _ : state) {
        direct_total += run_ms(direct, state, direct_faults);
        check_total += run_ms(check, state, check_faults);
        run_total += run_ms(quarn, state, run_faults);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ratio"] = run_total / (check_total + direct_total);
    state.counters["check_ms"] = check_total / n;
    state.counters["direct_ms"] = direct_total / n;
    state.counters["run_ms"] = run_total / n;
    state.counters["check_faults"] = per_run(state, check_faults);
    state.counters["direct_faults"] = per_run(state, direct_faults);
    state.counters["run_faults"] = per_run(state, run_faults);
}
BENCHMARK(BM_QuarnRunOverCheckPlusScript)->Unit(benchmark::kMillisecond)->Iterations(200);

// A child's standard output is read to its end and dropped: a large report
// must not block it.
ProcessRun measure_child(const std::vector<std::string>& args, const fs::path& cwd) {
    return quarn::bench::run_process(args, {cwd, quarn::bench::ChildOutput::Drained});
}

// The larger of three peaks of `args` in `cwd`, in MiB.
double peak_mib(const std::vector<std::string>& args, const fs::path& cwd) {
    long most = 0;
    for (int i = 0; i < 3; ++i) most = std::max(most, quarn::bench::peak_kb(PEAK_RSS_BINARY, args, cwd));
    return static_cast<double>(most) / 1024.0;
}

// The ratio at 2,000, 10,000 and 100,000 clauses (the argument: specs of 100
// clauses each), the three commands interleaved. Besides the times: each
// side's minor page faults and peak memory, and `peak_ratio`, run's peak
// over check's (target 1.5). The peaks are taken apart from the timed runs,
// from a small process: started from here, a command would be counted this
// process's peak, which holds the project's texts (16 MiB at 100,000).
void BM_QuarnRunOverCheckPlusScriptBySize(benchmark::State& state) {
    const TapProject project(static_cast<int>(state.range(0)));
    const std::vector<std::string> run = {QUARN_BINARY, "run", "--color", "never"};
    const std::vector<std::string> check = {QUARN_BINARY, "check"};
    const std::vector<std::string> script = {"sh", "run.sh"};
    ProcessRun run_total;
    ProcessRun check_total;
    ProcessRun script_total;
    const auto add = [&state](ProcessRun& total, const ProcessRun& one) {
        if (!one.ok) state.SkipWithError("a command failed");
        total.seconds += one.seconds;
        total.minor_faults += one.minor_faults;
    };
    for (auto _ : state) {
        add(script_total, measure_child(script, project.root()));
        add(check_total, measure_child(check, project.root()));
        add(run_total, measure_child(run, project.root()));
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["clauses"] = static_cast<double>(state.range(0) * 100);
    state.counters["ratio"] = run_total.seconds / (check_total.seconds + script_total.seconds);
    state.counters["run_ms"] = 1e3 * run_total.seconds / n;
    state.counters["check_ms"] = 1e3 * check_total.seconds / n;
    state.counters["script_ms"] = 1e3 * script_total.seconds / n;
    state.counters["run_faults"] = static_cast<double>(run_total.minor_faults) / n;
    state.counters["check_faults"] = static_cast<double>(check_total.minor_faults) / n;
    state.counters["script_faults"] = static_cast<double>(script_total.minor_faults) / n;
    const double run_peak = peak_mib(run, project.root());
    const double check_peak = peak_mib(check, project.root());
    if (run_peak == 0 || check_peak == 0) state.SkipWithError("a peak was not measured");
    state.counters["run_peak_MiB"] = run_peak;
    state.counters["check_peak_MiB"] = check_peak;
    state.counters["peak_ratio"] = run_peak / check_peak;
}
BENCHMARK(BM_QuarnRunOverCheckPlusScriptBySize)->Arg(20)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuarnRunOverCheckPlusScriptBySize)->Arg(100)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuarnRunOverCheckPlusScriptBySize)
    ->Arg(1000)
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 100 specs x 10 sections x 10 clauses of every keyword, and a result for each
// with every status, messages on the failures and timing details.
struct ReportInput {
    std::vector<quarn::spec::Spec> specs;
    RunResult run;
};

const ReportInput& report_input() {
    static const ReportInput input = [] {
        ReportInput in;
        const Keyword keywords[] = {Keyword::Must, Keyword::MustNot, Keyword::Should,     Keyword::ShouldNot,
                                    Keyword::May,  Keyword::Wont,    Keyword::MustAlways, Keyword::MustBy};
        const TestStatus statuses[] = {TestStatus::Passed, TestStatus::Passed,  TestStatus::Passed,
                                       TestStatus::Failed, TestStatus::Errored, TestStatus::Skipped};
        int n = 0;
        for (int s = 0; s < 100; ++s) {
            quarn::spec::Spec spec;
            spec.name = "Spec " + std::to_string(s);
            spec.source_path = "quarn/spec_" + std::to_string(s) + ".quarn.md";
            for (int sec = 0; sec < 10; ++sec) {
                quarn::spec::Section section;
                section.title = "Section " + std::to_string(sec);
                for (int c = 0; c < 10; ++c, ++n) {
                    quarn::spec::Clause clause;
                    clause.keyword = keywords[n % 8];
                    clause.severity = quarn::spec::keyword_severity(clause.keyword);
                    set_text(clause, "handle the case number " + std::to_string(c) + " with <care> & \"quotes\"");
                    set_id(clause, "spec_" + std::to_string(s) + "::section_" + std::to_string(sec) + "::clause_" +
                                       std::to_string(c));
                    if (clause.keyword == Keyword::MustBy) {
                        set_temporal(clause, quarn::spec::Temporal::deadline_of({0, 200'000'000}));
                    }
                    if (clause.keyword == Keyword::MustAlways) set_temporal(clause, quarn::spec::Temporal::invariant());

                    TestResult r;
                    r.clause_id = clause.id();
                    r.status = statuses[n % 6];
                    r.duration = {0, static_cast<std::uint32_t>(n * 1'000)};
                    if (r.status == TestStatus::Failed || r.status == TestStatus::Errored) {
                        r.set_message("assertion failed: expected 42");
                        r.edit_details().failure_message = "assertion failed: expected 42\n  left: 41\n right: 42\n";
                    }
                    if (clause.keyword == Keyword::MustBy) r.edit_details().measured_duration = {0, 150'000'000};
                    if (clause.keyword == Keyword::MustAlways) r.edit_details().iterations = 256;
                    in.run.results.push_back(std::move(r));
                    section.clauses.push_back(std::move(clause));
                }
                spec.sections.push_back(std::move(section));
            }
            in.specs.push_back(std::move(spec));
        }
        in.run.total_duration = {12, 345'678'901};
        return in;
    }();
    return input;
}

void BM_TerminalReport10k(benchmark::State& state) {
    const auto& in = report_input();
    const quarn::bench::IterationFaults faults(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(quarn::run::render_terminal_report(in.run, in.specs, quarn::run::Color::On));
    }
    state.counters["results"] = static_cast<double>(in.run.results.size());
}
BENCHMARK(BM_TerminalReport10k)->Unit(benchmark::kMillisecond);

void BM_JsonReport10k(benchmark::State& state) {
    const auto& in = report_input();
    const quarn::bench::IterationFaults faults(state);
    for (auto _ : state) benchmark::DoNotOptimize(quarn::run::render_json_report(in.run, in.specs));
}
BENCHMARK(BM_JsonReport10k)->Unit(benchmark::kMillisecond);

void BM_JunitReport10k(benchmark::State& state) {
    const auto& in = report_input();
    const quarn::bench::IterationFaults faults(state);
    for (auto _ : state) benchmark::DoNotOptimize(quarn::run::render_junit_report(in.run, in.specs));
}
BENCHMARK(BM_JunitReport10k)->Unit(benchmark::kMillisecond);

// The --junit path itself: the document written to a file a piece at a time
// (here /dev/null, so the disk is not timed). Target: under 15 ms. Page
// faults per report beside the time.
void BM_JunitReportFile10k(benchmark::State& state) {
    const auto& in = report_input();
    const quarn::bench::IterationFaults faults(state);
    for (auto _ : state) quarn::run::write_junit_report(in.run, in.specs, "/dev/null");
}
BENCHMARK(BM_JunitReportFile10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
