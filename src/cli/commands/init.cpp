#include "cli/commands/commands.hpp"
#include "common/error.hpp"

namespace quarn::cli {

int init_command() {
    throw Error("`quarn init` is not built yet");
}

}  // namespace quarn::cli
