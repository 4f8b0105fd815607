#include <malloc.h>

#include <filesystem>
#include <vector>

#include "cli/commands/commands.hpp"
#include "config/project.hpp"
#include "viewer/server.hpp"

namespace quarn::cli {

namespace {

// Start-up frees much of what it builds (each spec's model and its parts
// once joined) while it builds more: freed blocks stay in the heap for the
// next ones instead of going back to the system, since a fresh page costs
// more than the work done in it. The 64 MiB reserve of the document stays
// its own mapping, above this threshold. A heap grows 16 MiB of address
// space at a time (mapped only as it is written), not a few pages a call:
// the threads' heaps grew by some 400 calls each start-up.
void keep_freed_memory() {
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);  // glibc's largest
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    ::mallopt(M_TOP_PAD, 16 << 20);
}

}  // namespace

int view_command(const Cli& cli, const View& args) {
    keep_freed_memory();
    const config::LoadedConfig loaded = config::load_config(cli.config);
    viewer::serve_viewer(loaded.spec_roots(), loaded.project_root, loaded.config.runner, args.port, !args.no_open);
    return 0;
}

}  // namespace quarn::cli
