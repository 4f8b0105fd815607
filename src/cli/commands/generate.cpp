#include "cli/commands/commands.hpp"
#include "common/error.hpp"

namespace quarn::cli {

int generate_command(const Cli&, const GenerateArgs&) {
    throw Error("`quarn generate` is not built yet");
}

}  // namespace quarn::cli
