#include "cli/commands/helpers.hpp"

namespace quarn::cli {

run::ReportOptions report_options(const Cli& cli) {
    return run::ReportOptions{cli.quiet, cli.color};
}

}  // namespace quarn::cli
