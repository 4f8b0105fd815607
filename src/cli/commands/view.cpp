#include <filesystem>
#include <vector>

#include "cli/commands/commands.hpp"
#include "common/heap.hpp"
#include "config/project.hpp"
#include "viewer/server.hpp"

namespace quarn::cli {

int view_command(const Cli& cli, const View& args) {
    // Start-up frees much of what it builds (each spec's model and its parts
    // once joined) while it builds more: freed blocks stay in the heap for
    // the next ones. The 64 MiB reserve of the document stays its own
    // mapping, above the threshold. A heap grows 16 MiB of address space at
    // a time (mapped only as it is written), not a few pages a call: the
    // threads' heaps grew by some 400 calls each start-up.
    common::keep_freed_memory(16 << 20);
    const config::LoadedConfig loaded = config::load_config(cli.config);
    viewer::serve_viewer(loaded.spec_roots(), loaded.project_root, loaded.config.runner, args.port, !args.no_open);
    return 0;
}

}  // namespace quarn::cli
