#include "cli/commands/commands.hpp"
#include "common/error.hpp"

namespace quarn::cli {

int extract_command(const Cli&, const ExtractArgs&) {
    throw Error("`quarn extract` is not built yet");
}

}  // namespace quarn::cli
