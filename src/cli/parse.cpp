#include "cli/parse.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "cli/grammar.hpp"
#include "cli/help_formatter.hpp"

namespace quarn::cli {

namespace {

constexpr int kUsageStatus = 2;

// Thrown when the program or a group starts parsing with nothing after it.
struct BareCommand {};

void stop_on_bare_groups(CLI::App& app) {
    if (app.get_subcommands({}).empty()) return;
    app.preparse_callback([](std::size_t remaining) {
        if (remaining == 0) throw BareCommand{};
    });
    for (CLI::App* sub : app.get_subcommands({})) stop_on_bare_groups(*sub);
}

// The command the parse reached last: the one whose usage an error shows.
const CLI::App& deepest_selected(const CLI::App& root) {
    const CLI::App* current = &root;
    while (!current->get_subcommands().empty()) current = current->get_subcommands().front();
    return *current;
}

// The parser's message and the usage line of the command `at`.
ParseExit usage_error(const CLI::App& at, const std::string& message) {
    std::string usage;
    if (auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(at.get_formatter())) {
        usage = formatter->make_usage(&at, command_path(at));
    }
    return {kUsageStatus, "", "error: " + message + "\n\n" + usage + "\nFor more information, try '--help'.\n"};
}

// What CLI11 could not place, said the way a user thinks of it.
std::string unexpected_message(const CLI::App& at, const std::string& arg) {
    if (arg.size() > 1 && arg.front() == '-') return "unexpected argument '" + arg + "'";
    if (!at.get_subcommands({}).empty()) return "unrecognized command '" + arg + "'";
    return "unexpected argument '" + arg + "'";
}

// CLI11 answers a missing command, `--help` and `--version` before it looks at
// leftovers, so `quarn frobnicate` would only say that a command is required
// and `quarn run --bogus --help` would succeed. A leftover is the real error.
std::optional<ParseExit> leftover_error(const CLI::App& root) {
    std::vector<std::string> left = root.remaining(true);
    if (left.empty()) return std::nullopt;
    const CLI::App& at = deepest_selected(root);
    return usage_error(at, unexpected_message(at, left.front()));
}

// CLI11 gives an option the next argument even when that is another option:
// `run --junit --fail-on-should` would write the report to a file named
// "--fail-on-should" and let SHOULD failures pass. An option there means the
// value was left out. Only a separate argument is looked at: `--junit=--x`
// names its value on purpose.
bool names_an_option(const std::string& arg) { return arg.starts_with("--") || arg == "-h" || arg == "-V"; }

const CLI::Option* value_option_named(const CLI::App& at, const std::string& name) {
    for (const CLI::App* app = &at; app != nullptr; app = app->get_parent()) {
        const CLI::Option* o = app->get_option_no_throw(name);
        if (o != nullptr && o->nonpositional() && o->get_items_expected_max() > 0) return o;
    }
    return nullptr;
}

std::optional<ParseExit> option_in_place_of_value(const CLI::App& root, const std::vector<std::string>& args) {
    const CLI::App* at = &root;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") return std::nullopt;
        if (value_option_named(*at, arg) != nullptr) {
            if (i + 1 < args.size() && names_an_option(args[i + 1])) {
                return usage_error(*at, arg + ": a value is required, found the option '" + args[i + 1] + "'");
            }
            ++i;  // the value
            continue;
        }
        for (const CLI::App* sub : at->get_subcommands({})) {
            if (sub->get_name() == arg) {
                at = sub;
                break;
            }
        }
    }
    return std::nullopt;
}

// --- conversion of the parse into Cli -------------------------------------

const CLI::Option& option(const CLI::App& app, const std::string& name) { return *app.get_option(name); }

bool flag(const CLI::App& app, const std::string& name) { return option(app, name).count() > 0; }

std::optional<std::string> text(const CLI::App& app, const std::string& name) {
    const CLI::Option& o = option(app, name);
    if (o.count() == 0 || o.results().empty()) return std::nullopt;
    return o.results().front();
}

std::optional<std::filesystem::path> path(const CLI::App& app, const std::string& name) {
    if (auto value = text(app, name)) return std::filesystem::path(*value);
    return std::nullopt;
}

template <typename Unsigned>
std::optional<Unsigned> number(const CLI::App& app, const std::string& name) {
    auto value = text(app, name);
    if (!value) return std::nullopt;
    auto parsed = parse_decimal(*value, std::numeric_limits<Unsigned>::max());
    if (!parsed) throw std::invalid_argument(name + ": invalid value '" + *value + "'");
    return static_cast<Unsigned>(*parsed);
}

const CLI::App& selected(const CLI::App& app) {
    auto subs = app.get_subcommands();
    if (subs.empty()) throw std::logic_error(command_path(app) + ": no command selected");
    return *subs.front();
}

ColorChoice color_choice(const std::string& word) {
    if (word == "auto") return ColorChoice::Auto;
    if (word == "always") return ColorChoice::Always;
    if (word == "never") return ColorChoice::Never;
    throw std::invalid_argument("--color: invalid value '" + word + "'");
}

config::McpTransport transport(const std::string& word) {
    for (auto t : {config::McpTransport::Stdio, config::McpTransport::Sse}) {
        if (word == to_text(t)) return t;
    }
    throw std::invalid_argument("--transport: invalid value '" + word + "'");
}

AnalyzeArgs analyze_args(const CLI::App& group) {
    const CLI::App& sub = selected(group);
    if (sub.get_name() == "survey") return {SurveyArgs{path(sub, "path")}};
    throw std::logic_error("unknown command analyze " + sub.get_name());
}

DebugArgs debug_args(const CLI::App& group) {
    const CLI::App& sub = selected(group);
    const std::string& name = sub.get_name();
    if (name == "blame") return {BlameArgs{*text(sub, "clause")}};
    if (name == "bisect") {
        return {BisectArgs{*text(sub, "clause"), text(sub, "--range"), flag(sub, "--regenerate")}};
    }
    throw std::logic_error("unknown command debug " + name);
}

McpArgs mcp_args(const CLI::App& group) {
    const CLI::App& sub = selected(group);
    const std::string& name = sub.get_name();
    if (name == "serve") {
        Serve serve;
        if (auto word = text(sub, "--transport")) {
            serve.transport = transport(*word);
        }
        serve.port = number<std::uint16_t>(sub, "--port");
        return {serve};
    }
    if (name == "install") return {Install{}};
    throw std::logic_error("unknown command mcp " + name);
}

Commands command(const CLI::App& root) {
    const CLI::App& sub = selected(root);
    const std::string& name = sub.get_name();
    if (name == "init") return Init{};
    if (name == "run") return RunArgs{text(sub, "path"), flag(sub, "--fail-on-should")};
    if (name == "generate") {
        return GenerateArgs{text(sub, "path"), flag(sub, "--force"), flag(sub, "--check")};
    }
    if (name == "extract") {
        ExtractArgs args;
        for (const std::string& p : option(sub, "paths").results()) args.paths.emplace_back(p);
        args.out = path(sub, "--out");
        args.dry_run = flag(sub, "--dry-run");
        args.force = flag(sub, "--force");
        args.no_audit = flag(sub, "--no-audit");
        args.model = text(sub, "--model");
        args.parallelism = number<std::size_t>(sub, "--parallelism");
        return args;
    }
    if (name == "check") return Check{};
    if (name == "inspect") return InspectArgs{*text(sub, "clause")};
    if (name == "diff") return Diff{};
    if (name == "analyze") return analyze_args(sub);
    if (name == "debug") return debug_args(sub);
    if (name == "watch") return Watch{};
    if (name == "view") {
        View view;
        if (auto port = number<std::uint16_t>(sub, "--port")) view.port = *port;
        view.no_open = flag(sub, "--no-open");
        return view;
    }
    if (name == "mcp") return mcp_args(sub);
    throw std::logic_error("unknown command " + name);
}

Cli to_cli(const CLI::App& root) {
    // The command first, then the globals in declaration order.
    Commands cmd = command(root);
    auto config = path(root, "--config");
    bool quiet = flag(root, "--quiet");
    bool json = flag(root, "--json");
    auto junit = path(root, "--junit");
    auto word = text(root, "--color");
    ColorChoice color = word ? color_choice(*word) : ColorChoice::Auto;
    bool verbose = flag(root, "--verbose");
    return Cli{std::move(cmd), std::move(config), quiet, json, std::move(junit), color, verbose};
}

// `help a b` at some level becomes `a b --help` at that level; the names are
// checked here because CLI11 lets `--help` win over an unknown command.
std::optional<ParseOutcome> help_command(const CLI::App& root, const std::string& program) {
    std::vector<const CLI::App*> chain;
    for (const CLI::App* at = &root; !at->get_subcommands().empty();) {
        at = at->get_subcommands().front();
        chain.push_back(at);
    }
    if (chain.empty() || chain.back()->get_name() != "help") return std::nullopt;

    std::vector<std::string> args{program};
    const CLI::App* level = &root;
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        args.push_back(chain[i]->get_name());
        level = chain[i];
    }
    for (const std::string& name : option(*chain.back(), "command").results()) {
        const CLI::App* next = nullptr;
        for (const CLI::App* sub : level->get_subcommands({})) {
            if (sub->get_name() == name) next = sub;
        }
        if (next == nullptr) {
            return usage_error(*level, "unrecognized command '" + name + "' for '" + command_path(*level) + "'");
        }
        args.push_back(name);
        level = next;
    }
    args.emplace_back("--help");
    return parse_command_line(args);
}

}  // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& args) {
    // The version flag alone needs no grammar, and building the grammar is
    // most of what that start costs beyond loading the program.
    if (args.size() == 2 && (args[1] == "--version" || args[1] == "-V")) return ParseExit{0, version_line() + "\n", ""};
    auto root = build_cli_command();
    stop_on_bare_groups(*root);
    const std::string program = args.empty() ? std::string("quarn") : args.front();

    if (auto error = option_in_place_of_value(*root, args)) return *error;

    // CLI11 takes the arguments in reverse order, without the program name.
    std::vector<std::string> reversed;
    if (!args.empty()) reversed.assign(args.rbegin(), args.rend() - 1);
    try {
        root->parse(std::move(reversed));
    } catch (const BareCommand&) {
        return ParseExit{kUsageStatus, "", root->help()};
    } catch (const CLI::CallForHelp&) {
        return leftover_error(*root).value_or(ParseExit{0, root->help(), ""});
    } catch (const CLI::CallForAllHelp&) {
        return leftover_error(*root).value_or(ParseExit{0, root->help(), ""});
    } catch (const CLI::CallForVersion& e) {
        return leftover_error(*root).value_or(ParseExit{0, std::string(e.what()) + "\n", ""});
    } catch (const CLI::RequiredError& e) {
        if (auto error = leftover_error(*root)) return *error;
        const CLI::App& at = deepest_selected(*root);
        bool no_command = !at.get_subcommands({}).empty() && at.get_subcommands().empty();
        return usage_error(at, no_command ? "a command is required" : e.what());
    } catch (const CLI::ExtrasError& e) {
        return leftover_error(*root).value_or(usage_error(deepest_selected(*root), e.what()));
    } catch (const CLI::ParseError& e) {
        return usage_error(deepest_selected(*root), e.what());
    }

    if (auto help = help_command(*root, program)) return *std::move(help);
    try {
        return to_cli(*root);
    } catch (const std::exception& e) {
        return usage_error(deepest_selected(*root), e.what());
    }
}

}  // namespace quarn::cli
