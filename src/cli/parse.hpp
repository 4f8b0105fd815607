#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/args.hpp"

namespace quarn::cli {

// The parser ended the process instead of yielding a command line: help,
// version, or a usage error. Exactly what to print and the exit status.
struct ParseExit {
    int status = 0;
    std::string stdout_text;
    std::string stderr_text;

    friend bool operator==(const ParseExit&, const ParseExit&) = default;
};

using ParseOutcome = std::variant<Cli, ParseExit>;

// Parses the process arguments (the first is the program's own name) with the
// grammar of `build_cli_command` and converts the result into `Cli`.
// `--help`, `-h`, `help [command...]`, `--version` and `-V` give status 0 with
// their text on standard output; a bare program or group gives its help on
// standard error with status 2; every usage error gives the parser's message
// and usage line on standard error with status 2.
[[nodiscard]] ParseOutcome parse_command_line(const std::vector<std::string>& args);

}  // namespace quarn::cli
