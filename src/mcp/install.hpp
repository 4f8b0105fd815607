#pragma once

#include <filesystem>

// Registers the server in the coding agent's MCP configuration file,
// ~/.claude/mcp.json, keeping everything else the file holds.
namespace quarn::mcp {

// Throws quarn::Error. A file that is not a JSON object, whose
// "mcpServers" is not an object, or that a rewrite would not give back
// value for value (a key twice in one object, a number no double holds as
// written) is left untouched and named in the error.
void register_with_agents();

// The same for an explicit home directory.
void register_in_home(const std::filesystem::path& home);

}  // namespace quarn::mcp
