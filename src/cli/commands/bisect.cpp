#include <cstdio>

#include <fmt/format.h>

#include "analysis/bisect.hpp"
#include "analysis/debug_report.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/helpers.hpp"
#include "run/runner_selection.hpp"
#include "common/error.hpp"

namespace quarn::cli {

int bisect_command(const Cli& cli, const BisectArgs& args) {
    const config::LoadedConfig loaded = config::load_config(cli.config);
    const spec::SpecGraph graph = config::load_specs(loaded);
    run::RunnerSelection selection = run::resolve_runner(loaded);
    if (!selection.runner->is_available()) {
        throw Error(fmt::format("test runner '{}' is not available -- is the toolchain installed?",
                                selection.runner->name()));
    }

    analysis::BisectOptions options;
    options.range = args.range;
    options.regenerate = args.regenerate;
    const std::string status = fmt::format("Bisecting clause {}...\n", args.clause);
    std::fwrite(status.data(), 1, status.size(), stderr);
    std::fflush(stderr);

    const analysis::BisectResult result = analysis::bisect_clause(args.clause, graph.specs, *selection.runner, options);
    if (cli.json) {
        const std::string text = analysis::render_bisect_json(result);
        std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
        const std::string text = analysis::render_bisect_text(result);
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
    return 0;
}

}  // namespace quarn::cli
