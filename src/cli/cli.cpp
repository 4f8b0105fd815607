#include "cli/cli.hpp"

#include <cstdio>

namespace quarn::cli {

int run_cli(int, char**) {
    std::fputs("Error: the command line is not built yet\n", stderr);
    return 1;
}

}  // namespace quarn::cli
