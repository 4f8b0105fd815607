#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp/state.hpp"
#include "spec/graph.hpp"

// The nine MCP tools. Each takes the server's context and the call's
// arguments (any JSON value; an argument of the wrong type counts as absent)
// and returns one object with "duration_ms" and "timestamp" added, or throws
// quarn::Error.
namespace quarn::mcp {

using Json = nlohmann::json;

// Every spec under the roots. Throws "spec parse errors:\n{}" with every error
// text, one per line, and refuses (before anything is read) a root, a spec
// file or a directory on the way that resolves outside the project root.
[[nodiscard]] spec::SpecGraph load_project_specs(const std::filesystem::path& project_root,
                                                 const std::vector<std::filesystem::path>& spec_roots);

// Refuses a spec root, or a link below it that a spec is read through, that
// resolves outside the project root (config::require_inside_project's error).
void require_specs_inside(const std::filesystem::path& project_root,
                          const std::vector<std::filesystem::path>& spec_roots);

// The generation manifest, always read from here below the project root
// (refused when that resolves outside it).
[[nodiscard]] std::filesystem::path manifest_path(const std::filesystem::path& project_root);

// One argument as the tool's input schema describes it; an "array" holds
// strings.
struct ToolArgument {
    const char* name;
    const char* type;
    const char* description;
    bool required = false;
};

// One tool: what tools/list tells the client, and the handler tools/call runs.
struct Tool {
    const char* name;
    const char* description;
    std::vector<ToolArgument> arguments;
    Json (*handler)(const ToolContext& context, const Json& arguments) = nullptr;
};

// Every tool, in the order tools/list gives them. A tool is added with one
// entry here beside its handler.
[[nodiscard]] const std::vector<Tool>& registered_tools();

// The tool of that exact name, or null.
[[nodiscard]] const Tool* find_tool(std::string_view name);

[[nodiscard]] Json tool_run(const ToolContext& context, const Json& arguments);
[[nodiscard]] Json tool_generate(const ToolContext& context, const Json& arguments);
[[nodiscard]] Json tool_check(const ToolContext& context, const Json& arguments);
[[nodiscard]] Json tool_inspect(const ToolContext& context, const Json& arguments);
[[nodiscard]] Json tool_status(const ToolContext& context, const Json& arguments);
[[nodiscard]] Json tool_blame(const ToolContext& context, const Json& arguments);
[[nodiscard]] Json tool_bisect(const ToolContext& context, const Json& arguments);

}  // namespace quarn::mcp
