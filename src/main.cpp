/*
 * Hands the command line to run_cli and exits with its status.
 */
#include "cli/cli.hpp"

int main(int argc, char** argv) { return quarn::cli::run_cli(argc, argv); }
