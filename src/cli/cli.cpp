#include "cli/cli.hpp"

#include <csignal>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/dispatch.hpp"
#include "cli/error_report.hpp"
#include "cli/parse.hpp"
#include "common/output.hpp"

namespace quarn::cli {

namespace {

int run(int argc, char** argv) {
    ParseOutcome outcome = parse_command_line(std::vector<std::string>(argv, argv + argc));
    if (const auto* exit = std::get_if<ParseExit>(&outcome)) {
        common::print_out(exit->stdout_text);
        common::print_err(exit->stderr_text);
        return exit->status;
    }
    const Cli& cli = std::get<Cli>(outcome);
    HandlerOutcome result = run_handler([&] { return dispatch(cli); });
    if (result.status == 0) {
        // A command that carried on past a write it could not make still
        // lost that output.
        if (std::optional<std::string> lost = common::lost_output()) result = {1, format_error_report({*lost})};
    }
    common::print_err(result.error_text);
    return result.status;
}

}  // namespace

int run_cli(int argc, char** argv) {
    common::hold_standard_descriptors();
    // A closed pipe must show up as a failed write, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Parsing can fail too, if only for want of memory, and so can writing
    // the help text.
    HandlerOutcome outcome = run_handler([&] { return run(argc, argv); });
    common::print_err(outcome.error_text);
    return outcome.status;
}

}  // namespace quarn::cli
