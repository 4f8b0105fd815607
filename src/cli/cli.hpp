#pragma once

namespace quarn::cli {

// The program's main function: parses the process arguments, runs one command
// and returns the process exit status.
int run_cli(int argc, char** argv);

}  // namespace quarn::cli
