/*
 * Copies the project root, spec roots and runner table from a loaded configuration into server
 * state.
 */
#include "mcp/state.hpp"

namespace quarn::mcp {

McpServer McpServer::from_config(const config::LoadedConfig& loaded) {
    McpServer server;
    server.project_root = loaded.project_root;
    server.spec_roots = loaded.spec_roots();
    server.runners = loaded.config.runner;
    return server;
}

}  // namespace quarn::mcp
