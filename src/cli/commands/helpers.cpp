/*
 * Turns the quiet and color flags into report options, and warns when a PATH is given that will go
 * unused.
 */
#include "cli/commands/helpers.hpp"

#include "common/text.hpp"
#include "common/warning.hpp"

namespace quarn::cli {

run::ReportOptions report_options(const Cli& cli) { return run::ReportOptions{cli.quiet, cli.color}; }

void warn_unused_path(const std::optional<std::string>& path) {
    // Without a PATH there is nothing to warn about.
    if (!path) return;
    common::warn_on_stderr("PATH '" + common::escape_controls(*path) + "' is not used: every spec is covered");
}

}  // namespace quarn::cli
