#include "cli/commands/commands.hpp"
#include "common/error.hpp"

namespace quarn::cli {

int blame_command(const Cli&, const BlameArgs&) {
    throw Error("`quarn debug blame` is not built yet");
}

}  // namespace quarn::cli
