#include "cli/commands/commands.hpp"
#include "common/error.hpp"

namespace quarn::cli {

int check_command(const Cli&) {
    throw Error("`quarn check` is not built yet");
}

}  // namespace quarn::cli
