#include "analysis/blame.hpp"
#include "analysis/debug_report.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/helpers.hpp"
#include "common/interrupt.hpp"
#include "common/output.hpp"
#include "run/runner_selection.hpp"

namespace quarn::cli {

int blame_command(const Cli& cli, const BlameArgs& args) {
    const config::LoadedConfig loaded = config::load_config(cli.config);
    const spec::SpecGraph graph = config::load_specs(loaded);
    run::RunnerSelection selection = run::resolve_runner(loaded);

    const std::vector<run::GeneratedTest> tests =
        run::collect_generated_tests(selection.test_dir, selection.settings.file_extensions);
    // A signal stops the runner and all it started; the run then removes
    // its temporary result file, and blame ends with the signal's status.
    const common::InterruptForwarding interrupts;
    run::RunResult result;
    // Without tests, or without the runner's program, blame explains from an
    // empty result.
    if (!tests.empty() && selection.runner->is_available()) {
        result = selection.runner->run(tests, selection.test_dir, graph.specs);
    }
    if (const int signo = common::InterruptForwarding::received()) return 128 + signo;

    const analysis::BlameResult blame = analysis::blame_clause(args.clause, graph.specs, result);
    common::print_json_or_text(cli.json, blame, analysis::render_blame_json, analysis::render_blame_text);
    return 0;
}

}  // namespace quarn::cli
