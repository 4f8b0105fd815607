#include "cli/commands/commands.hpp"
#include "common/error.hpp"

namespace quarn::cli {

int bisect_command(const Cli&, const BisectArgs&) {
    throw Error("`quarn debug bisect` is not built yet");
}

}  // namespace quarn::cli
