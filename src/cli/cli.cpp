#include "cli/cli.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "cli/dispatch.hpp"
#include "cli/error_report.hpp"
#include "cli/parse.hpp"
#include "common/error.hpp"

namespace quarn::cli {

namespace {

// A failure to write here is ignored: there is nowhere left to report it.
void write(std::FILE* stream, const std::string& text) {
    if (!text.empty()) static_cast<void>(std::fwrite(text.data(), 1, text.size(), stream));
}

void report(const std::vector<std::string>& chain) {
    write(stderr, format_error_report(chain));
    std::fflush(stderr);
}

int run(int argc, char** argv) {
    ParseOutcome outcome = parse_command_line(std::vector<std::string>(argv, argv + argc));
    if (const auto* exit = std::get_if<ParseExit>(&outcome)) {
        write(stdout, exit->stdout_text);
        write(stderr, exit->stderr_text);
        return exit->status;
    }
    return dispatch(std::get<Cli>(outcome));
}

// Output that never reached standard output (a closed pipe, a full disk) turns
// a success into an error.
int check_stdout(int status) {
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int errnum = errno;
    if ((flushed && !std::ferror(stdout) && !std::cout.bad()) || status != 0) return status;
    std::string message = "failed to write to standard output";
    if (!flushed && errnum != 0) message += ": " + os_error_text(errnum);
    report({message});
    return 1;
}

}  // namespace

int run_cli(int argc, char** argv) {
    // A closed pipe must show up as a failed write, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    int status = 1;
    try {
        status = run(argc, argv);
    } catch (const std::exception& e) {
        report(error_chain(e));
        status = 1;
    } catch (...) {
        report({"unknown error"});
        status = 1;
    }
    return check_stdout(status);
}

}  // namespace quarn::cli
