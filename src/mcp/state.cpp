#include "mcp/state.hpp"

namespace quarn::mcp {

McpServer McpServer::from_config(const config::LoadedConfig& loaded) {
    McpServer server;
    server.project_root = loaded.project_root;
    server.spec_roots.reserve(loaded.config.specs.roots.size());
    for (const std::filesystem::path& root : loaded.config.specs.roots) {
        server.spec_roots.push_back(server.project_root / root);
    }
    server.runners = loaded.config.runner;
    return server;
}

}  // namespace quarn::mcp
