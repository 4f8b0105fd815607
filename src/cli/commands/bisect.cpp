/*
 * Runs debug bisect. It loads the configuration and specs, resolves the test runner, and refuses
 * to start when that runner is unavailable. It then passes the clause and options to bisect_clause
 * and prints the result as JSON or text.
 */
#include <fmt/format.h>

#include "analysis/bisect.hpp"
#include "analysis/debug_report.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/helpers.hpp"
#include "common/error.hpp"
#include "common/output.hpp"
#include "common/warning.hpp"
#include "run/runner_selection.hpp"

namespace quarn::cli {

int bisect_command(const Cli& cli, const BisectArgs& args) {
    const config::LoadedConfig loaded = config::load_config(cli.config);
    const spec::SpecGraph graph = config::load_specs(loaded);
    run::RunnerSelection selection = run::resolve_runner(loaded);
    // Checked before the progress line, so a missing toolchain ends the command through Error with
    // a hint.
    if (!selection.runner->is_available()) {
        throw Error(
            fmt::format("test runner '{}' is not available -- is the toolchain installed?", selection.runner->name()));
    }

    analysis::BisectOptions options;
    options.range = args.range;
    options.regenerate = args.regenerate;
    // Warnings go to standard error, keeping standard output for the report alone.
    options.warn = common::warn_on_stderr;
    common::print_err(fmt::format("Bisecting clause {}...\n", args.clause));

    const analysis::BisectResult result = analysis::bisect_clause(args.clause, graph.specs, *selection.runner, options);
    common::print_json_or_text(cli.json, result, analysis::render_bisect_json, analysis::render_bisect_text);
    return 0;
}

}  // namespace quarn::cli
