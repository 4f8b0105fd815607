#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/commands.hpp"
#include "cli/commands/helpers.hpp"
#include "cli/watch/debounce.hpp"
#include "cli/watch/event_filter.hpp"
#include "cli/watch/fs_watcher.hpp"
#include "common/interrupt.hpp"
#include "common/output.hpp"
#include "common/path_text.hpp"
#include "run/report/json.hpp"
#include "run/report/terminal.hpp"
#include "run/runner_selection.hpp"

namespace quarn::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kClearScreen = "\x1b[2J\x1b[H";
constexpr auto kQuietPeriod = 500ms;

void eprint_error(std::string_view prefix, const std::exception& e) {
    common::print_err(std::string(prefix) + e.what() + "\n");
}

// One cycle: load the specs, run the generated tests, print the report.
// Every failure is printed and ends the cycle; nothing ends the command.
void watch_cycle(const Cli& cli, const config::LoadedConfig& loaded, IgnoredDir& ignored) {
    common::print_err(kClearScreen);

    spec::SpecGraph graph;
    try {
        graph = config::load_specs(loaded);
    } catch (const std::exception& e) {
        eprint_error("error loading specs: ", e);
        return;
    }
    common::print_err(" quarn watch: checking " + std::to_string(graph.specs.size()) + " spec(s)...\n");
    for (const auto& s : graph.specs) {
        if (const auto name = common::file_name_text(s.source_path)) common::print_err("  " + *name + "\n");
    }

    std::optional<run::RunnerSelection> selection;
    try {
        selection.emplace(run::resolve_runner(loaded));
    } catch (const std::exception& e) {
        eprint_error("error creating runner: ", e);
        return;
    }
    // The runner writes its tests there; those writes must not start the
    // next cycle.
    ignored.set(selection->test_dir);

    if (!selection->runner->is_available()) {
        common::print_err("runner '" + std::string(selection->runner->name()) + "' is not available\n");
        return;
    }
    const auto tests = run::collect_generated_tests(selection->test_dir, selection->settings.file_extensions);
    if (tests.empty()) {
        common::print_err("No generated tests found. Run `quarn generate` first.\n");
        return;
    }

    run::RunResult result;
    try {
        result = selection->runner->run(tests, selection->test_dir, graph.specs);
    } catch (const std::exception& e) {
        eprint_error("error running tests: ", e);
        return;
    }

    if (cli.json) {
        try {
            common::print_out(run::render_json_report(result, graph.specs) + "\n");
        } catch (const std::exception&) {
            // A report that cannot be rendered or written does not end the watch.
        }
    } else {
        try {
            run::print_terminal_report(result, graph.specs, report_options(cli));
        } catch (const std::exception&) {
            // A report that cannot be written does not end the watch.
        }
    }
}

[[nodiscard]] bool status_ok(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

int watch_command(const Cli& cli) {
    const config::LoadedConfig loaded = config::load_config(cli.config);
    const std::vector<fs::path> spec_roots = loaded.spec_roots();
    const std::vector<fs::path> context_roots = loaded.context_roots();

    // During a cycle a signal stops the runner and ends the watch once it is
    // over; between cycles there is nothing to clean up and it ends at once.
    const common::InterruptForwarding interrupts;
    using common::InterruptForwarding;

    common::print_err("quarn watch: running initial cycle...\n");
    auto ignored = std::make_shared<IgnoredDir>();
    watch_cycle(cli, loaded, *ignored);
    if (const int signo = InterruptForwarding::received()) return 128 + signo;

    auto [sender, changes] = make_channel<Change>();
    FsWatcher watcher(WatchEventFilter(std::move(sender), context_roots, ignored, own_output_files()));
    for (const auto* roots : {&spec_roots, &context_roots}) {
        for (const auto& dir : *roots) {
            if (status_ok(dir))
                watcher.watch_recursive(dir, loaded.project_root.empty() ? fs::path(".") : loaded.project_root);
        }
    }
    common::print_err("quarn watch: watching for changes...\n");

    InterruptForwarding::exit_when_idle(true);
    while (wait_for_burst(changes, kQuietPeriod)) {
        InterruptForwarding::exit_when_idle(false);
        // The same file as at start, also when discovery found it.
        std::optional<config::LoadedConfig> reloaded;
        try {
            reloaded.emplace(loaded.config_path, config::Config::load(loaded.config_path));
        } catch (const std::exception& e) {
            common::print_err(kClearScreen);
            eprint_error("error reloading config: ", e);
            InterruptForwarding::exit_when_idle(true);
            continue;
        }
        watch_cycle(cli, *reloaded, *ignored);
        if (const int signo = InterruptForwarding::received()) return 128 + signo;
        InterruptForwarding::exit_when_idle(true);
    }
    return 0;
}

}  // namespace quarn::cli
