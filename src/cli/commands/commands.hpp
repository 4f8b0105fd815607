#pragma once

#include <cstdint>

#include "cli/args.hpp"

// The command handlers. Each returns the process exit status (0 on success; 1
// when the command ends the run itself after its own output, as check does on
// spec errors) and throws quarn::Error for anything the entry point must print.
namespace quarn::cli {

[[nodiscard]] int init_command();
[[nodiscard]] int run_command(const Cli& cli, const RunArgs& args);
[[nodiscard]] int generate_command(const Cli& cli, const GenerateArgs& args);
[[nodiscard]] int extract_command(const Cli& cli, const ExtractArgs& args);
// On success the process ends inside, without destructors (see check.cpp).
[[nodiscard]] int check_command(const Cli& cli);
[[nodiscard]] int inspect_command(const Cli& cli, const InspectArgs& args);
[[nodiscard]] int diff_command(const Cli& cli);
[[nodiscard]] int survey_command(const Cli& cli, const SurveyArgs& args);
[[nodiscard]] int blame_command(const Cli& cli, const BlameArgs& args);
[[nodiscard]] int bisect_command(const Cli& cli, const BisectArgs& args);
[[nodiscard]] int watch_command(const Cli& cli);
[[nodiscard]] int view_command(const Cli& cli, const View& args);
[[nodiscard]] int mcp_command(const Cli& cli, const McpArgs& args);

}  // namespace quarn::cli
