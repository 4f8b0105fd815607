#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/generator_config.hpp"
#include "config/mcp_transport.hpp"
#include "config/runner_config.hpp"

namespace quarn::config {

// `[project]`: has no effect on any command.
struct ProjectConfig {
    std::string name;
    std::string version = "0.1.0";
    friend bool operator==(const ProjectConfig&, const ProjectConfig&) = default;
};

// `[specs]`: the directories of the *.quarn.md files, relative to the project
// root. An explicitly empty list means no spec directories at all.
struct SpecsConfig {
    std::vector<std::filesystem::path> roots{"quarn/"};
    friend bool operator==(const SpecsConfig&, const SpecsConfig&) = default;
};

// `[context]`: the project's source code, for extraction, survey and watch.
struct ContextConfig {
    std::vector<std::filesystem::path> search_paths;
    std::vector<std::string> exclude;  // read and type-checked, consulted by no command
    std::size_t max_files = 50;
    friend bool operator==(const ContextConfig&, const ContextConfig&) = default;
};

// `[mcp]`: read and type-checked, consulted by no command; `mcp serve` takes
// its transport and port from its own options.
struct McpConfig {
    bool enabled = false;
    McpTransport transport = McpTransport::Stdio;
    friend bool operator==(const McpConfig&, const McpConfig&) = default;
};

// The parsed quarn.toml. Texts and paths stay exactly as written.
struct Config {
    ProjectConfig project;
    SpecsConfig specs;
    ContextConfig context;
    GeneratorConfig generator;
    RunnerMap runner;
    McpConfig mcp;

    friend bool operator==(const Config&, const Config&) = default;

    // Reads the text of a quarn.toml. Throws ConfigParseError (read_error.hpp).
    [[nodiscard]] static Config parse(std::string_view text);

    // Reads the file at `path`, used as given. Throws quarn::Error with
    // "failed to read {}: {}" or "failed to parse {}: {}".
    [[nodiscard]] static Config load(const std::filesystem::path& path);

    // Looks for quarn.toml in the working directory and then in each parent;
    // the first one found is loaded. Returns its absolute path and its Config.
    [[nodiscard]] static std::pair<std::filesystem::path, Config> discover();
};

}  // namespace quarn::config
