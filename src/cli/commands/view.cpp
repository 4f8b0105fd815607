#include <filesystem>
#include <vector>

#include "cli/commands/commands.hpp"
#include "cli/commands/helpers.hpp"
#include "viewer/server.hpp"

namespace quarn::cli {

int view_command(const Cli& cli, std::uint16_t port, bool no_open) {
    const config::LoadedConfig loaded = load_config(cli.config);
    const std::filesystem::path root = project_root(loaded.config_path);
    std::vector<std::filesystem::path> spec_roots;
    for (const auto& r : loaded.config.specs.roots) spec_roots.push_back(root / r);
    viewer::serve_viewer(spec_roots, root, loaded.config.runner, port, !no_open);
    return 0;
}

}  // namespace quarn::cli
