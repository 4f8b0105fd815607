#include "cli/commands/helpers.hpp"

namespace quarn::cli {

run::ReportOptions report_options(const Cli& cli) {
    run::ReportOptions options;
    options.quiet = cli.quiet;
    switch (cli.color) {
        case ColorChoice::Always: options.color = run::ColorChoice::Always; break;
        case ColorChoice::Never: options.color = run::ColorChoice::Never; break;
        case ColorChoice::Auto: options.color = run::ColorChoice::Auto; break;
    }
    return options;
}

}  // namespace quarn::cli
