#include "cli/commands/commands.hpp"
#include "common/error.hpp"

namespace quarn::cli {

int view_command(const Cli&, std::uint16_t, bool) {
    throw Error("`quarn view` is not built yet");
}

}  // namespace quarn::cli
