#include "cli/commands/commands.hpp"
#include "common/error.hpp"

namespace quarn::cli {

int diff_command(const Cli&) {
    throw Error("`quarn diff` is not built yet");
}

}  // namespace quarn::cli
