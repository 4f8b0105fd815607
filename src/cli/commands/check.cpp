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

    // The process ends right after this command; freeing a graph of thousands
    // of specs would only add to its run time. A static pointer keeps the
    // memory reachable, so leak checkers stay quiet.
    static spec::SpecGraph* const kept = new spec::SpecGraph;
    spec::SpecGraph& graph = *kept;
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
        pending > 0 ? fmt::format("All specs valid: {} files, {} clauses ({} pending)\n", graph.specs.size(), clauses,
                                  pending)
                    : fmt::format("All specs valid: {} files, {} clauses\n", graph.specs.size(), clauses);
    common::print_err(summary);
    return 0;
}

}  // namespace quarn::cli
