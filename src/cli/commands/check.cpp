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

    // Each spec is counted and let go as soon as it is parsed: nothing here
    // reads a spec twice, and holding the whole project's model cost more in
    // fresh memory than the parse itself.
    std::size_t files = 0;
    std::size_t clauses = 0;
    std::size_t pending = 0;
    try {
        files = config::visit_specs(loaded, 1, [&](std::size_t, const spec::Spec& spec) {
            clauses += spec::count_clauses(spec.sections);
            pending += spec::count_pending_clauses(spec.sections);
        });
    } catch (const Error& e) {
        // Spec errors are this command's own report: the message alone, status 1.
        common::print_err(fmt::format("{}\n", e.what()));
        return 1;
    }

    const std::string summary =
        pending > 0 ? fmt::format("All specs valid: {} files, {} clauses ({} pending)\n", files, clauses, pending)
                    : fmt::format("All specs valid: {} files, {} clauses\n", files, clauses);
    common::print_err(summary);
    return 0;
}

}  // namespace quarn::cli
