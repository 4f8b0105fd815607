/*
 * Produces help screens and usage lines for any command of the grammar in place of CLI11's layout.
 * make_help gathers three row lists: named subcommands, positionals, and the options of the
 * command and of every command above it. It measures the widest left column across all three lists
 * and writes each non-empty section with the descriptions aligned after that column. Word lists
 * registered through set_choices are appended to an option's description by describe. command_path
 * gives the name shown in usage lines built elsewhere.
 */
#include "cli/help_formatter.hpp"

#include <algorithm>
#include <cstddef>

namespace quarn::cli {

namespace {

// An option takes a value when CLI11 expects at least one item. Flags expect none, so they get no
// <VALUE> placeholder.
bool takes_value(const CLI::Option& option) { return option.get_expected_max() > 0; }

bool is_help_or_version(const CLI::App& app, const CLI::Option* option) {
    return option == app.get_help_ptr() || option == app.get_help_all_ptr() || option == app.get_version_ptr();
}

// Options of `app` and of every command above it (the global options), then
// this level's help flag and, on the program, its version flag.
std::vector<const CLI::Option*> listed_options(const CLI::App& app) {
    std::vector<const CLI::Option*> out;
    // Walking upward lists this command's options first, then those of each parent, ending with
    // the globals. Help and version flags are skipped on every level and added once after the
    // loop, so only this level's own ones appear.
    for (const CLI::App* level = &app; level != nullptr; level = level->get_parent()) {
        const CLI::App& current = *level;
        for (const CLI::Option* option : current.get_options()) {
            if (option->nonpositional() && !is_help_or_version(current, option)) {
                out.push_back(option);
            }
        }
    }
    if (app.get_help_ptr() != nullptr) out.push_back(app.get_help_ptr());
    if (app.get_version_ptr() != nullptr) out.push_back(app.get_version_ptr());
    return out;
}

std::vector<const CLI::App*> named_subcommands(const CLI::App& app) {
    // Only commands with a non-empty name are listed and counted for the <COMMAND> part of usage.
    return app.get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); });
}

std::vector<const CLI::Option*> positionals(const CLI::App& app) {
    return app.get_options([](const CLI::Option* option) { return option->get_positional(); });
}

// "<CLAUSE>", "[PATH]" or "[PATHS]..." as the usage line and help show it.
std::string positional_usage(const CLI::Option& option) {
    std::string name = option.get_type_name();
    std::string text = option.get_required() ? "<" + name + ">" : "[" + name + "]";
    // A maximum above one marks a list, so an option from positional_list shows as "[PATHS]...".
    if (option.get_expected_max() > 1) text += "...";
    return text;
}

}  // namespace

std::string command_path(const CLI::App& app) {
    std::string path = app.get_name();
    for (const CLI::App* up = app.get_parent(); up != nullptr; up = up->get_parent()) {
        // Each parent's name is put in front. For blame, the loop adds "debug" and then "quarn",
        // giving "quarn debug blame".
        path = up->get_name() + " " + path;
    }
    return path;
}

void HelpFormatter::set_choices(const CLI::Option* option, std::vector<Choice> choices) {
    // Choices are keyed by the option's address and apply only to that object; calling again for
    // the same option replaces its list.
    choices_[option] = std::move(choices);
}

HelpFormatter::Row HelpFormatter::option_row(const CLI::Option& option) const {
    std::string left;
    const auto& shorts = option.get_snames();
    // An option without a short name is padded with four blanks, the width of "-h, ", so long
    // names line up with those that have one.
    left += shorts.empty() ? "    " : "-" + shorts.front() + ", ";
    left += "--" + option.get_lnames().front();
    if (takes_value(option)) left += " <" + option.get_type_name() + ">";
    return {left, describe(option)};
}

std::string HelpFormatter::describe(const CLI::Option& option) const {
    std::string text = option.get_description();
    if (!option.get_default_str().empty()) text += " [default: " + option.get_default_str() + "]";
    auto found = choices_.find(&option);
    if (found == choices_.end()) return text;
    const std::vector<Choice>& choices = found->second;
    // Choices are printed inline when none has help text; otherwise each goes on its own line. For
    // stdio and sse, width is 5, so "sse:" gets three blanks and "stdio:" one, and both help texts
    // start in the same column.
    bool any_help = std::any_of(choices.begin(), choices.end(), [](const Choice& c) { return !c.help.empty(); });
    if (!any_help) {
        text += " [possible values: ";
        for (std::size_t i = 0; i < choices.size(); ++i) {
            text += (i == 0 ? "" : ", ") + choices[i].value;
        }
        return text + "]";
    }
    std::size_t width = 0;
    for (const Choice& c : choices) width = std::max(width, c.value.size());
    text += "\n\nPossible values:";
    for (const Choice& c : choices) {
        text += "\n- " + c.value + ":" + std::string(width - c.value.size() + 1, ' ') + c.help;
    }
    return text;
}

std::string HelpFormatter::make_usage(const CLI::App* app, std::string name) const {
    std::string out = "Usage: " + name + " [OPTIONS]";
    for (const CLI::Option* option : positionals(*app)) out += " " + positional_usage(*option);
    // <COMMAND> is shown whenever named commands exist, independent of whether one is required.
    if (!named_subcommands(*app).empty()) out += " <COMMAND>";
    return out + "\n";
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const {
    std::vector<Row> commands;
    for (const CLI::App* sub : named_subcommands(*app)) {
        commands.push_back({sub->get_name(), sub->get_description()});
    }
    std::vector<Row> arguments;
    for (const CLI::Option* option : positionals(*app)) {
        arguments.push_back({positional_usage(*option), option->get_description()});
    }
    std::vector<Row> options;
    for (const CLI::Option* option : listed_options(*app)) options.push_back(option_row(*option));

    std::size_t width = 0;
    // A single width across all three sections keeps every description column at the same
    // position.
    for (const auto* rows : {&commands, &arguments, &options}) {
        for (const Row& row : *rows) width = std::max(width, row.left.size());
    }
    // Continuation lines are indented by two leading blanks, the widest left entry and the
    // two-blank gap. With width 20 that is 24 blanks.
    const std::string indent(2 + width + 2, ' ');
    auto section = [&](const char* title, const std::vector<Row>& rows) {
        if (rows.empty()) return std::string();
        std::string out = std::string("\n") + title + ":\n";
        for (const Row& row : rows) {
            out += "  " + row.left;
            if (!row.right.empty()) {
                // This pads each left entry so its description starts two blanks after the widest
                // one.
                out += std::string(width - row.left.size() + 2, ' ');
                // Continuation lines of a description line up under its start.
                for (char c : row.right) {
                    out += c;
                    if (c == '\n') out += indent;
                }
            }
            out += "\n";
        }
        // Blank lines inside a description carry no trailing blanks.
        for (std::size_t at; (at = out.find("\n" + indent + "\n")) != std::string::npos;) {
            out.erase(at + 1, indent.size());
        }
        return out;
    };

    std::string out;
    // An empty description leaves out both the line and the blank line after it, so the text
    // starts with the usage line.
    if (!app->get_description().empty()) out += app->get_description() + "\n\n";
    out += make_usage(app, name);
    out += section("Commands", commands);
    out += section("Arguments", arguments);
    out += section("Options", options);
    return out;
}

}  // namespace quarn::cli
