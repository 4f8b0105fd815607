#include "cli/commands/commands.hpp"
#include "common/error.hpp"

namespace quarn::cli {

int mcp_command(const Cli&, const McpArgs&) {
    throw Error("`quarn mcp` is not built yet");
}

}  // namespace quarn::cli
