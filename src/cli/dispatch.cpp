/*
 * Routes the parsed command to its handler. dispatch visits the Cli's command variant and, for the
 * analyze and debug groups, visits their nested variant again, so each handler gets the whole Cli
 * plus its own arguments. The int returned is the handler's exit status.
 */
#include "cli/dispatch.hpp"

#include <variant>

#include "cli/commands/commands.hpp"

namespace quarn::cli {

namespace {

// Merges several lambdas into one visitor by inheriting each call operator. std::visit picks the
// overload that matches the active alternative, and an alternative with no matching lambda fails
// to compile.
template <typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// The deduction guide lets Overloaded{...} be built straight from lambdas without naming their
// closure types.
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

int dispatch(const Cli& cli) {
    return std::visit(
        Overloaded{
            [](const Init&) { return init_command(); },
            [&](const RunArgs& args) { return run_command(cli, args); },
            [&](const GenerateArgs& args) { return generate_command(cli, args); },
            [&](const ExtractArgs& args) { return extract_command(cli, args); },
            [&](const Check&) { return check_command(cli); },
            [&](const InspectArgs& args) { return inspect_command(cli, args); },
            [&](const Diff&) { return diff_command(cli); },
            [&](const AnalyzeArgs& args) {
                // The analyze group has a single nested command, so its inner visitor has a single
                // case. A new alternative in args.command would need a lambda added here.
                return std::visit(Overloaded{[&](const SurveyArgs& survey) { return survey_command(cli, survey); }},
                                  args.command);
            },
            [&](const DebugArgs& args) {
                return std::visit(Overloaded{
                                      [&](const BlameArgs& blame) { return blame_command(cli, blame); },
                                      [&](const BisectArgs& bisect) { return bisect_command(cli, bisect); },
                                  },
                                  args.command);
            },
            [&](const Watch&) { return watch_command(cli); },
            [&](const View& view) { return view_command(cli, view); },
            [&](const McpArgs& args) { return mcp_command(cli, args); },
        },
        cli.command);
}

}  // namespace quarn::cli
