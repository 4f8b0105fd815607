#include "cli/commands/commands.hpp"
#include "common/error.hpp"

namespace quarn::cli {

int watch_command(const Cli&) {
    throw Error("`quarn watch` is not built yet");
}

}  // namespace quarn::cli
