#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The grammar is a CLI11 command description; CLI11 itself stays out of this
// header so that only the few files that parse pay for its compile time.
namespace CLI {
class App;
}

namespace quarn::cli {

// The whole program: name, version, description, the global options and every
// command. Each group and the program carry the standard `help` command.
[[nodiscard]] std::unique_ptr<CLI::App> build_cli_command();

// The program's version, as `--version` shows it after the name.
inline constexpr std::string_view kVersion = "0.2.0";

// What --version prints: "quarn 0.2.0".
[[nodiscard]] inline std::string version_line() { return "quarn " + std::string(kVersion); }

// A decimal integer of ASCII digits only, at most `max`; none for anything
// else (signs, blanks, other bases, overflow).
[[nodiscard]] std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max);

}  // namespace quarn::cli
