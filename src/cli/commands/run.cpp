#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cli/commands/blocking.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/helpers.hpp"
#include "common/error.hpp"
#include "common/heap.hpp"
#include "common/interrupt.hpp"
#include "common/output.hpp"
#include "common/parallel.hpp"
#include "common/text.hpp"
#include "run/report/json.hpp"
#include "run/report/junit.hpp"
#include "run/report/terminal.hpp"
#include "run/runner_selection.hpp"
#include "spec/parser.hpp"

namespace quarn::cli {

namespace {

void print_json(const run::RunResult& result, const std::vector<spec::Spec>& specs) {
    common::print_out(run::render_json_report(result, specs) + "\n");
}

// Ends the process once the reports are out, leaving the specs, the tests
// and the results to the system, as check does: freeing them one by one
// was a good part of a large run's time after its work was done. Nothing is
// buffered (the reports are written at once, the result file is gone), so
// skipping every destructor loses nothing.
[[noreturn]] void end_run(int status) { std::_Exit(status); }

// The JUnit report of a run that ended before it had results: one errored
// test case that names the cause. A report of an earlier run left in its
// place would tell a CI publisher that this one passed.
void write_failed_junit(const std::filesystem::path& path, std::string cause) {
    run::RunResult failed;
    run::TestResult result;
    result.status = run::TestStatus::Errored;
    result.edit_details().failure_message = cause;
    result.set_message(std::move(cause));
    failed.results.push_back(std::move(result));
    run::write_junit_report(failed, {}, path);
}

int run_and_report(const Cli& cli, const RunArgs& args, bool& junit_tried);

// The threads a large project's specs are parsed on, this one among them.
// Each allocates from a heap of its own: on one shared heap they waited on
// its lock more than they parsed. More threads gained little.
constexpr std::size_t kParseThreads = 4;

// Where the heap is marked for large pages: past its first 8 MiB, for at
// most 96 MiB.
constexpr std::size_t kSmallPagesFirst = std::size_t{8} << 20;
constexpr std::size_t kLargePagesFor = std::size_t{96} << 20;
// Specs of this many bytes make a run that holds tens of MiB (a clause's
// model and name take several times its text).
constexpr std::uint64_t kLargeSpecBytes = std::uint64_t{1} << 20;

// Marks the heap for large pages once the spec files are known, before any
// is read. A large page can leave up to 2 MiB unused at the heap's end, so a
// run's heap is backed by them only past its first 8 MiB, which in small
// pages are 2,048 faults. A run whose specs are large holds far more than
// that, and its heap gets large pages from where it is now.
void mark_heap_for(std::span<const std::string> spec_paths) {
    std::uint64_t bytes = 0;
    for (const std::string& path : spec_paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) bytes += static_cast<std::uint64_t>(st.st_size);
        if (bytes >= kLargeSpecBytes) break;
    }
    common::back_heap_with_large_pages(bytes >= kLargeSpecBytes ? 0 : kSmallPagesFirst, kLargePagesFor);
}

}  // namespace

int run_command(const Cli& cli, const RunArgs& args) {
    // Large blocks come from the heap and stay there once freed, for the next
    // ones to reuse: the runner's captured output and the name table are gone
    // by the time the reports are written. The process ends with _Exit.
    common::keep_freed_memory();
    bool junit_tried = false;
    try {
        const int status = run_and_report(cli, args, junit_tried);
        if (status != 0 && cli.junit && !junit_tried) {
            write_failed_junit(*cli.junit, fmt::format("the run was interrupted by signal {}", status - 128));
        }
        return status;
    } catch (const std::exception& e) {
        if (cli.junit && !junit_tried) {
            try {
                write_failed_junit(*cli.junit, joined_error_chain(e));
            } catch (const std::exception&) {
                // The run's own error is the one to report.
            }
        }
        throw;
    }
}

namespace {

// The project's runner, ready to run, and the test files it is to run; or
// why there is none.
struct RunnerAndTests {
    std::optional<run::RunnerSelection> chosen;
    std::optional<run::TestListing> listing;
    std::exception_ptr error;

    void prepare(const config::LoadedConfig& loaded) {
        try {
            chosen.emplace(run::resolve_runner(loaded));
            // The reports and the exit status read the same without them.
            chosen->runner->set_repeated_passes(run::RepeatedPasses::LastKept);
            if (!chosen->runner->is_available()) {
                throw Error(fmt::format("test runner '{}' is not available — is the toolchain installed?",
                                        chosen->runner->name()));
            }
            listing.emplace(chosen->test_dir, chosen->settings.file_extensions);
        } catch (...) {
            error = std::current_exception();
        }
    }
    [[nodiscard]] run::RunnerSelection& selection() {
        if (error) std::rethrow_exception(error);
        return *chosen;
    }
    // The tests, made on the thread that runs them once the listing is done:
    // they then land in the main heap's pages, large ones in a large run,
    // where the collector's heap of its own would fault a page at a time.
    [[nodiscard]] std::vector<run::GeneratedTest> take_tests() {
        std::vector<run::GeneratedTest> tests = listing->tests();
        listing.reset();
        return tests;
    }
};

int run_and_report(const Cli& cli, const RunArgs& args, bool& junit_tried) {
    // A signal stops the runner's whole process tree and ends the command
    // after the runner ended and its temporary files are gone.
    const common::InterruptForwarding interrupts;
    warn_unused_path(args.path);
    const config::LoadedConfig loaded = config::load_config(cli.config);
    // The runner is chosen and its tests collected while the specs load: they
    // read different files, and a large project's test directory takes about
    // as long to read as its specs. The specs' errors are still reported first.
    RunnerAndTests runner_and_tests;
    std::optional<spec::SpecGraph> graph;
    {
        std::optional<std::jthread> collector;
        try {
            collector.emplace([&] { runner_and_tests.prepare(loaded); });
        } catch (const std::system_error&) {
            // No thread to spare: one after the other.
        }
        graph.emplace(config::load_specs(loaded, mark_heap_for, common::workers_up_to(kParseThreads)));
        spec::release_parse_memory();
        if (!collector) runner_and_tests.prepare(loaded);
    }  // joins
    const std::vector<spec::Spec>& specs = graph->specs;
    run::RunnerSelection& selection = runner_and_tests.selection();
    const std::vector<run::GeneratedTest> tests = runner_and_tests.take_tests();
    if (tests.empty()) {
        common::print_err("No generated tests found. Run `quarn generate` first.\n");
        const run::RunResult empty;
        junit_tried = true;
        if (cli.junit) run::write_junit_report(empty, specs, *cli.junit);
        if (cli.json) print_json(empty, specs);
        return 0;
    }

    if (const int signo = common::InterruptForwarding::received()) return 128 + signo;
    const run::RunResult result = selection.runner->run(tests, selection.test_dir, specs);
    if (const int signo = common::InterruptForwarding::received()) return 128 + signo;

    if (cli.json) {
        print_json(result, specs);
    } else {
        run::print_terminal_report(result, specs, report_options(cli));
    }
    junit_tried = true;
    if (cli.junit) run::write_junit_report(result, specs, *cli.junit);

    // Only a failed or errored result can block or go unmatched: a run
    // without one needs neither the clauses' severities nor a second index.
    const auto failed = [](const run::TestResult& r) {
        return r.status == run::TestStatus::Failed || r.status == run::TestStatus::Errored;
    };
    if (std::none_of(result.results.begin(), result.results.end(), failed)) end_run(0);

    const SeverityMap severities = spec::collect_clause_severities(specs);
    // The reports show clauses only; a failure that belongs to none is named
    // here, so the status it causes is never a mystery.
    std::string unmatched = describe_unmatched_failures(unmatched_failures(result.results, severities));
    if (run::resolve_color(cli.color) == run::Color::Off) unmatched = common::strip_ansi(unmatched);
    common::print_err(unmatched);

    const run::ResultIndex results_map = run::build_result_index(result.results);
    const FailOnShould fail_on_should = args.fail_on_should ? FailOnShould::Yes : FailOnShould::No;
    end_run(has_blocking_failure(result.results, severities, results_map, fail_on_should) ? 1 : 0);
}

}  // namespace

}  // namespace quarn::cli
