#include "cli/commands/commands.hpp"
#include "common/error.hpp"

namespace quarn::cli {

int inspect_command(const Cli&, const InspectArgs&) {
    throw Error("`quarn inspect` is not built yet");
}

}  // namespace quarn::cli
