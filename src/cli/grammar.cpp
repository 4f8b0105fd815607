/*
 * Describes the quarn command line with CLI11. build_cli_command creates the program, installs the
 * HelpFormatter and the help, fallthrough and version settings, and adds the global options.
 * add_subcommands, with add_analyze, add_debug and add_mcp, then attaches every command and its
 * arguments. Numeric options stay text and are checked by decimal_validator through parse_decimal.
 * Options limited to fixed words get a choice_validator and also hand those words to the
 * formatter, so help can list them. The App built here is only a description; parsing and
 * conversion happen elsewhere.
 */
#include "cli/grammar.hpp"

#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/args.hpp"
#include "cli/help_formatter.hpp"
#include "config/mcp_transport.hpp"

namespace quarn::cli {

// The digits are checked before from_chars so that a sign, a blank or an "x" is refused;
// from_chars then reports uint64_t overflow as an error. For example, "65536" with max 65535
// passes both checks and fails only at value > max.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

namespace {

// The largest count CLI11 allows for a vector option; positional_list uses it as the unbounded
// upper limit.
constexpr auto kMaxValues = CLI::detail::expected_max_vector_size;

// CLI11's own integer conversion accepts "-1" (wrapped), "0x10" and "010"
// (octal); numbers are therefore taken as text and checked here.
CLI::Validator decimal_validator(std::uint64_t max, std::string expected) {
    // The check lambda returns an empty string to accept the value; any other string becomes the
    // message CLI11 reports. The empty second argument leaves the validator without a description
    // of its own.
    return CLI::Validator(
        [max, expected](std::string& value) -> std::string {
            if (parse_decimal(value, max)) return {};
            return "invalid value '" + value + "' (expected " + expected + ")";
        },
        "");
}

CLI::Validator choice_validator(const std::vector<Choice>& choices) {
    return CLI::Validator(
        [choices](std::string& value) -> std::string {
            // The allowed words are collected while searching, so a miss lists every one of them.
            // For example, "x" against the color words gives "invalid value 'x' [possible values:
            // auto, always, never]".
            std::string words;
            for (const Choice& c : choices) {
                if (c.value == value) return {};
                words += (words.empty() ? "" : ", ") + c.value;
            }
            return "invalid value '" + value + "' [possible values: " + words + "]";
        },
        "");
}

// No color word has help text, so describe prints these inline as "[possible values: auto, always,
// never]".
std::vector<Choice> color_choices() { return {{"auto", ""}, {"always", ""}, {"never", ""}}; }

// These words carry help text, so help lists them one per line. They come from to_text, the same
// function parse.cpp compares against when it converts --transport.
std::vector<Choice> transport_choices() {
    using config::McpTransport;
    return {
        {std::string(to_text(McpTransport::Stdio)), "Standard input/output (default, for local IDE integration)"},
        {std::string(to_text(McpTransport::Sse)), "Server-Sent Events (for remote clients)"},
    };
}

CLI::Option* flag(CLI::App& app, const std::string& name, const std::string& help) {
    // disable_flag_override makes a form such as --force=false an error instead of letting it set
    // the flag.
    return app.add_flag(name, help)->disable_flag_override();
}

CLI::Option* value_option(CLI::App& app, const std::string& name, const std::string& value_name,
                          const std::string& help) {
    // MultiOptionPolicy::Throw makes giving the same option twice an error instead of keeping one
    // of the values.
    return app.add_option(name, help)->type_name(value_name)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

CLI::Option* positional(CLI::App& app, const std::string& name, const std::string& value_name,
                        const std::string& help) {
    return app.add_option(name, help)->type_name(value_name);
}

// Zero or more values (not required). A minimum of one keeps the command
// parsing after "--", which CLI11 otherwise hands back to the program.
CLI::Option* positional_list(CLI::App& app, const std::string& name, const std::string& value_name,
                             const std::string& help) {
    return positional(app, name, value_name, help)->expected(1, kMaxValues)->allow_extra_args();
}

CLI::Option* port_option(CLI::App& app, const std::string& help) {
    // The bound is the uint16_t maximum, so "65536" or "-1" is refused during parsing with the "0
    // to 65535" message.
    return value_option(app, "--port", "PORT", help)
        ->check(decimal_validator(std::numeric_limits<std::uint16_t>::max(), "an integer from 0 to 65535"));
}

void add_choices(CLI::App& app, CLI::Option* option, std::vector<Choice> choices) {
    // The word check is attached whatever the formatter is. Only a HelpFormatter can record the
    // words for help, so with any other formatter the help text lists no values.
    option->check(choice_validator(choices));
    if (auto formatter = std::dynamic_pointer_cast<HelpFormatter>(app.get_formatter())) {
        formatter->set_choices(option, std::move(choices));
    }
}

// A group needs one of its commands; `help` is one of them.
void require_command(CLI::App& group) { group.require_subcommand(1); }

void add_help_command(CLI::App& group) {
    // Each group gets its own help command. Its optional list of names is what parse.cpp turns
    // into a --help request at that level.
    auto* help = group.add_subcommand("help", "Print this message or the help of the given command(s)");
    positional_list(*help, "command", "COMMAND", "The command whose help to print");
}

void add_analyze(CLI::App& app) {
    auto* analyze = app.add_subcommand("analyze", "Analyze specs for coherence and coverage");
    // The group is required before its commands are added; a bare "debug" with nothing after it is
    // then reported instead of succeeding.
    require_command(*analyze);
    auto* survey = analyze->add_subcommand("survey", "Discover source behaviors not covered by any spec");
    positional(*survey, "path", "PATH", "Source path to survey (default: project source roots)");
    add_help_command(*analyze);
}

void add_debug(CLI::App& app) {
    auto* debug = app.add_subcommand("debug", "Investigate failing clauses with git history");
    require_command(*debug);
    auto* blame = debug->add_subcommand("blame", "Explain why a clause is failing using git history");
    positional(*blame, "clause", "CLAUSE", "Clause identifier to investigate")->required();
    auto* bisect = debug->add_subcommand("bisect", "Binary search git history to find the breaking commit");
    positional(*bisect, "clause", "CLAUSE", "Clause identifier to bisect")->required();
    // --range is a single value; giving it twice is rejected by the Throw policy in value_option.
    value_option(*bisect, "--range", "RANGE", "Limit search to a git revision range (e.g. `abc123..def456`)");
    flag(*bisect, "--regenerate", "Regenerate tests at each commit instead of using current manifest");
    add_help_command(*debug);
}

void add_mcp(CLI::App& app) {
    auto* mcp = app.add_subcommand("mcp", "MCP server commands");
    require_command(*mcp);
    auto* serve = mcp->add_subcommand("serve", "Start the MCP server");
    auto* transport = value_option(*serve, "--transport", "TRANSPORT", "Transport protocol")
                          ->default_str(std::string(to_text(Serve{}.transport)));
    add_choices(*serve, transport, transport_choices());
    port_option(*serve, "Port for SSE transport");
    // install takes no arguments of its own, so the return value is not kept.
    mcp->add_subcommand("install", "Register with MCP-compatible coding agents");
    add_help_command(*mcp);
}

// Adds the commands, nested commands and their arguments to `app`.
CLI::App& add_subcommands(CLI::App& app) {
    app.add_subcommand("init", "Scaffold quarn.toml and an example spec in a new project");

    auto* run = app.add_subcommand("run", "Execute generated tests and report results");
    positional(*run, "path", "PATH", "Spec file or glob pattern to run (default: all specs)");
    flag(*run, "--fail-on-should", "Exit with code 1 on SHOULD failures too");

    auto* generate = app.add_subcommand("generate", "Regenerate test code from specs using the LLM");
    positional(*generate, "path", "PATH", "Spec file or glob pattern to generate for (default: all specs)");
    flag(*generate, "--force", "Regenerate all clauses regardless of hash");
    flag(*generate, "--check", "Exit with code 1 if any generated tests are stale (for CI)");

    auto* extract =
        app.add_subcommand("extract", "Audit existing specs and reverse-engineer drafts for uncovered source");
    positional_list(*extract, "paths", "PATHS",
                    "Source path(s) to extract specs from (default: [context].search_paths)");
    value_option(*extract, "--out", "OUT", "Directory to write spec drafts into (default: first [specs].roots entry)");
    flag(*extract, "--dry-run", "Print generated spec(s) to stdout instead of writing files");
    flag(*extract, "--force", "Overwrite existing `.quarn.md` files");
    flag(*extract, "--no-audit", "Skip the rule-based audit phase over existing specs");
    value_option(*extract, "--model", "MODEL", "Override the generator model for this run");
    // The bound is the size_t maximum, so any value accepted here also fits when parse.cpp
    // converts it with number<std::size_t>.
    value_option(*extract, "--parallelism", "PARALLELISM",
                 "Number of agents to run in parallel (default: [generator].parallelism)")
        ->check(decimal_validator(std::numeric_limits<std::size_t>::max(), "a non-negative integer"));

    app.add_subcommand("check", "Validate spec file syntax without generating or running");

    auto* inspect = app.add_subcommand("inspect", "Show generated test code for a clause");
    positional(*inspect, "clause", "CLAUSE", "Clause identifier (e.g. `auth::login::must_return_jwt`)")->required();

    app.add_subcommand("diff", "Show diff between current and pending generated tests");
    add_analyze(app);
    add_debug(app);
    app.add_subcommand("watch", "Watch for file changes and re-run affected specs");

    auto* view = app.add_subcommand("view", "Launch a visual spec viewer in the browser");
    // The default shown in help is the port a default-constructed View already holds, so it
    // matches what the command uses when --port is absent.
    port_option(*view, "Port to serve on")->default_str(std::to_string(View{}.port));
    flag(*view, "--no-open", "Don't auto-open the browser");

    add_mcp(app);
    add_help_command(app);
    return app;
}

}  // namespace

std::unique_ptr<CLI::App> build_cli_command() {
    // The second argument is the program name used in help and usage headers.
    auto app = std::make_unique<CLI::App>("Behavioral test framework powered by LLMs", "quarn");
    // Set before any command is added: commands copy these settings.
    app->formatter(std::make_shared<HelpFormatter>());
    app->set_help_flag("-h,--help", "Print help");
    // With fallthrough, an option a command does not know is tried on the program, so a global
    // option such as --json is accepted after a command name.
    app->fallthrough();
    // The program needs exactly one command. A bare "quarn" is caught earlier in parse.cpp by the
    // bare-command check, and an unknown word is reported as a leftover.
    require_command(*app);
    // version_line supplies the exact text CLI11 carries in CallForVersion; parse.cpp prints it
    // followed by a newline.
    app->set_version_flag("-V,--version", version_line(), "Print version");

    value_option(*app, "--config", "CONFIG", "Path to quarn.toml config file");
    flag(*app, "--quiet", "Suppress all output except errors and the final summary");
    flag(*app, "--json", "Output structured JSON instead of human-readable text");
    value_option(*app, "--junit", "JUNIT", "Write JUnit XML results to the given file");
    // default_str only sets the text help shows; parse.cpp still falls back to Auto itself when
    // --color is absent.
    auto* color = value_option(*app, "--color", "COLOR", "Control terminal color output")->default_str("auto");
    add_choices(*app, color, color_choices());
    flag(*app, "--verbose", "Enable debug-level output");

    // The commands are added last, after every setting of the program is in place.
    add_subcommands(*app);
    return app;
}

}  // namespace quarn::cli
