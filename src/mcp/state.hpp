#pragma once

#include <filesystem>
#include <vector>

#include "config/config.hpp"
#include "config/project.hpp"

// What the MCP server works from, fixed once the configuration is loaded.
namespace quarn::mcp {

// What every tool handler receives.
struct ToolContext {
    std::filesystem::path project_root;
    std::vector<std::filesystem::path> spec_roots;  // joined onto the project root
    config::RunnerMap runners;
};

// What every resource reader receives.
struct ResourceContext {
    std::filesystem::path project_root;
    std::vector<std::filesystem::path> spec_roots;
};

struct McpServer {
    // The configuration file's directory: empty for a bare file name, so every
    // joined path stays relative to the working directory.
    std::filesystem::path project_root;
    std::vector<std::filesystem::path> spec_roots;
    config::RunnerMap runners;

    [[nodiscard]] static McpServer from_config(const config::LoadedConfig& loaded);
    [[nodiscard]] ToolContext tool_context() const { return {project_root, spec_roots, runners}; }
    [[nodiscard]] ResourceContext resource_context() const { return {project_root, spec_roots}; }
};

}  // namespace quarn::mcp
