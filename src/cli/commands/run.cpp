#include "cli/commands/commands.hpp"
#include "common/error.hpp"

namespace quarn::cli {

int run_command(const Cli&, const RunArgs&) {
    throw Error("`quarn run` is not built yet");
}

}  // namespace quarn::cli
