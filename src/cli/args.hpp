#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/mcp_transport.hpp"

namespace quarn::cli {

enum class ColorChoice { Auto, Always, Never };

struct Init {};
struct RunArgs {
    std::optional<std::string> path;
    bool fail_on_should = false;
};
struct GenerateArgs {
    std::optional<std::string> path;
    bool force = false;
    bool check = false;
};
struct ExtractArgs {
    std::vector<std::filesystem::path> paths;
    std::optional<std::filesystem::path> out;
    bool dry_run = false;
    bool force = false;
    bool no_audit = false;
    std::optional<std::string> model;
    std::optional<std::size_t> parallelism;
};
struct Check {};
struct InspectArgs {
    std::string clause;
};
struct Diff {};
struct SurveyArgs {
    std::optional<std::filesystem::path> path;
};
struct AnalyzeArgs {
    std::variant<SurveyArgs> command;
};
struct BlameArgs {
    std::string clause;
};
struct BisectArgs {
    std::string clause;
    std::optional<std::string> range;
    bool regenerate = false;
};
struct DebugArgs {
    std::variant<BlameArgs, BisectArgs> command;
};
struct Watch {};
struct View {
    std::uint16_t port = 3333;
    bool no_open = false;
};
struct Serve {
    config::McpTransport transport = config::McpTransport::Stdio;
    std::optional<std::uint16_t> port;
};
struct Install {};
struct McpArgs {
    std::variant<Serve, Install> command;
};

// One alternative per command, in the order of the help screen.
using Commands = std::variant<Init, RunArgs, GenerateArgs, ExtractArgs, Check, InspectArgs, Diff,
                              AnalyzeArgs, DebugArgs, Watch, View, McpArgs>;

// The parsed command line every handler receives.
struct Cli {
    Commands command;
    std::optional<std::filesystem::path> config;
    bool quiet = false;
    bool json = false;
    std::optional<std::filesystem::path> junit;
    ColorChoice color = ColorChoice::Auto;
    bool verbose = false;
};

}  // namespace quarn::cli
