#include <filesystem>
#include <vector>

#include "cli/commands/commands.hpp"
#include "config/project.hpp"
#include "viewer/server.hpp"

namespace quarn::cli {

int view_command(const Cli& cli, const View& args) {
    const config::LoadedConfig loaded = config::load_config(cli.config);
    viewer::serve_viewer(loaded.spec_roots(), loaded.project_root, loaded.config.runner, args.port, !args.no_open);
    return 0;
}

}  // namespace quarn::cli
