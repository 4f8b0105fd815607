#pragma once

#include <map>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace quarn::cli {

// One word an option accepts, with its own help text (may be empty).
struct Choice {
    std::string value;
    std::string help;
};

// Renders the help screens and usage lines: description, usage, commands,
// arguments and options in aligned columns. Global options are listed on every
// command, since they are accepted there too.
class HelpFormatter final : public CLI::Formatter {
public:
    void set_choices(const CLI::Option* option, std::vector<Choice> choices);

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
    std::string make_usage(const CLI::App* app, std::string name) const override;

private:
    struct Row {
        std::string left;
        std::string right;
    };

    [[nodiscard]] Row option_row(const CLI::Option& option) const;
    [[nodiscard]] std::string describe(const CLI::Option& option) const;

    std::map<const CLI::Option*, std::vector<Choice>> choices_;
};

// "quarn", "quarn debug", "quarn debug blame".
[[nodiscard]] std::string command_path(const CLI::App& app);

}  // namespace quarn::cli
