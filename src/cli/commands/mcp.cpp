#include <variant>

#include "cli/commands/commands.hpp"
#include "common/interrupt.hpp"
#include "common/output.hpp"
#include "config/project.hpp"
#include "mcp/install.hpp"
#include "mcp/server.hpp"
#include "mcp/state.hpp"

namespace quarn::cli {

int mcp_command(const Cli& cli, const McpArgs& args) {
    if (std::holds_alternative<Install>(args.command)) {
        // An interrupt while the agent's file is replaced leaves it as it
        // was, with no temporary file of ours beside it.
        const common::TempFilesRemovedOnSignal temp_cleanup;
        mcp::register_with_agents();
        common::print_err("Registered quarn with MCP-compatible coding agents.\n");
        return 0;
    }
    const Serve& serve = std::get<Serve>(args.command);
    const config::LoadedConfig loaded = config::load_config(cli.config);
    mcp::run_server(mcp::McpServer::from_config(loaded), serve.transport, serve.port);
    return 0;
}

}  // namespace quarn::cli
