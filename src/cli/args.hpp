/*
 * Declares the parsed command line as plain value records. Each command has a struct holding its
 * options and their defaults, subcommand groups are nested variants, and Cli joins the chosen
 * command with the global flags. Defaulted equality works on every record only because every
 * member type is itself comparable.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/mcp_transport.hpp"
#include "run/report/options.hpp"

namespace quarn::cli {

// Every record compares by value, so a parsed command line can be checked whole.

using run::ColorChoice;

// A command without options is an empty record; the chosen variant alternative alone carries it.
struct Init {
    friend bool operator==(const Init&, const Init&) = default;
};
struct RunArgs {
    std::optional<std::string> path;
    bool fail_on_should = false;

    friend bool operator==(const RunArgs&, const RunArgs&) = default;
};
struct GenerateArgs {
    std::optional<std::string> path;
    bool force = false;
    bool check = false;

    friend bool operator==(const GenerateArgs&, const GenerateArgs&) = default;
};
struct ExtractArgs {
    // When empty, extract falls back to the configured context roots and throws if those are empty
    // too.
    std::vector<std::filesystem::path> paths;
    // When set, replaces the specs directory, which otherwise is the first configured specs root
    // or quarn/.
    std::optional<std::filesystem::path> out;
    // Carried into target partitioning and the agent settings; the summary line then ends with
    // "(dry run)".
    bool dry_run = false;
    bool force = false;
    // Skips the audit of existing specs that extract prints before drafting.
    bool no_audit = false;
    // Overrides the configured generator model for this run only.
    std::optional<std::string> model;
    // Number of agents; when unset, the generator's configured parallelism is used.
    std::optional<std::size_t> parallelism;

    friend bool operator==(const ExtractArgs&, const ExtractArgs&) = default;
};
struct Check {
    friend bool operator==(const Check&, const Check&) = default;
};
struct InspectArgs {
    std::string clause;

    friend bool operator==(const InspectArgs&, const InspectArgs&) = default;
};
struct Diff {
    friend bool operator==(const Diff&, const Diff&) = default;
};
struct SurveyArgs {
    std::optional<std::filesystem::path> path;

    friend bool operator==(const SurveyArgs&, const SurveyArgs&) = default;
};
using AnalyzeCommand = std::variant<SurveyArgs>;
struct AnalyzeArgs {
    AnalyzeCommand command;

    friend bool operator==(const AnalyzeArgs&, const AnalyzeArgs&) = default;
};
struct BlameArgs {
    std::string clause;

    friend bool operator==(const BlameArgs&, const BlameArgs&) = default;
};
struct BisectArgs {
    std::string clause;
    std::optional<std::string> range;
    // Copied unchanged into BisectOptions::regenerate.
    bool regenerate = false;

    friend bool operator==(const BisectArgs&, const BisectArgs&) = default;
};
using DebugCommand = std::variant<BlameArgs, BisectArgs>;
struct DebugArgs {
    DebugCommand command;

    friend bool operator==(const DebugArgs&, const DebugArgs&) = default;
};
struct Watch {
    friend bool operator==(const Watch&, const Watch&) = default;
};
struct View {
    // A 16-bit field holds any TCP port from 0 to 65535. The default is 3333.
    std::uint16_t port = 3333;
    bool no_open = false;

    friend bool operator==(const View&, const View&) = default;
};
struct Serve {
    config::McpTransport transport = config::McpTransport::Stdio;
    // Unset leaves the port choice to the server code.
    std::optional<std::uint16_t> port;

    friend bool operator==(const Serve&, const Serve&) = default;
};
struct Install {
    friend bool operator==(const Install&, const Install&) = default;
};
using McpCommand = std::variant<Serve, Install>;
struct McpArgs {
    McpCommand command;

    friend bool operator==(const McpArgs&, const McpArgs&) = default;
};

// One alternative per command, in the order of the help screen.
using Commands = std::variant<Init, RunArgs, GenerateArgs, ExtractArgs, Check, InspectArgs, Diff, AnalyzeArgs,
                              DebugArgs, Watch, View, McpArgs>;

// The parsed command line every handler receives.
struct Cli {
    Commands command;
    // Handed to config::load_config by the handlers that load a configuration.
    std::optional<std::filesystem::path> config;
    bool quiet = false;
    // Makes print_json_or_text choose the JSON renderer instead of the text one.
    bool json = false;
    std::optional<std::filesystem::path> junit;
    ColorChoice color = ColorChoice::Auto;
    // Runs extraction agents with Verbosity::Verbose instead of Quiet.
    bool verbose = false;

    friend bool operator==(const Cli&, const Cli&) = default;
};

}  // namespace quarn::cli
