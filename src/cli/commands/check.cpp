#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "cli/commands/commands.hpp"
#include "cli/commands/helpers.hpp"
#include "common/error.hpp"
#include "common/output.hpp"
#include "spec/queries.hpp"

namespace quarn::cli {

int check_command(const Cli& cli) {
    const config::LoadedConfig loaded = config::load_config(cli.config);

    spec::SpecGraph graph;
    try {
        graph = config::load_specs(loaded);
    } catch (const Error& e) {
        // Spec errors are this command's own report: the message alone, status 1.
        common::print_err(fmt::format("{}\n", e.what()));
        return 1;
    }

    std::size_t clauses = 0;
    std::size_t pending = 0;
    for (const spec::Spec& spec : graph.specs) {
        clauses += spec::count_clauses(spec.sections);
        pending += spec::count_pending_clauses(spec.sections);
    }
    const std::string summary =
        pending > 0
            ? fmt::format("All specs valid: {} files, {} clauses ({} pending)\n", graph.specs.size(), clauses, pending)
            : fmt::format("All specs valid: {} files, {} clauses\n", graph.specs.size(), clauses);
    common::print_err(summary);
    // The process ends here, leaving the graph to the system: a large
    // project's graph is hundreds of megabytes of small allocations, and
    // freeing them one by one took about a quarter of the command's run time.
    // Nothing is left to do and nothing is buffered (print_err writes at
    // once), so skipping every destructor loses nothing.
    std::_Exit(0);
}

}  // namespace quarn::cli
