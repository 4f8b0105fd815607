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
#include "llm/http.hpp"

namespace quarn::cli {

namespace {

// A failure to write here is ignored: there is nowhere left to report it.
void write(std::FILE* stream, const std::string& text) {
    if (!text.empty()) static_cast<void>(std::fwrite(text.data(), 1, text.size(), stream));
}

void report(const std::string& text) {
    write(stderr, text);
    std::fflush(stderr);
}

int run(int argc, char** argv) {
    // libcurl's global setup is not safe once other threads exist.
    llm::init_http();
    ParseOutcome outcome = parse_command_line(std::vector<std::string>(argv, argv + argc));
    if (const auto* exit = std::get_if<ParseExit>(&outcome)) {
        write(stdout, exit->stdout_text);
        write(stderr, exit->stderr_text);
        return exit->status;
    }
    const Cli& cli = std::get<Cli>(outcome);
    HandlerOutcome result = run_handler([&] { return dispatch(cli); });
    report(result.error_text);
    return result.status;
}

// Output that never reached standard output (a closed pipe, a full disk) turns
// a success into an error.
int check_stdout(int status) {
    // std::cout writes through stdout, so this flush covers both; it comes
    // first because its errno is the only one left to report.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int errnum = errno;
    std::cout.flush();
    if ((flushed && !std::ferror(stdout) && !std::cout.bad()) || status != 0) return status;
    std::string message = "failed to write to standard output";
    if (!flushed && errnum != 0) message += ": " + os_error_text(errnum);
    report(format_error_report({message}));
    return 1;
}

}  // namespace

int run_cli(int argc, char** argv) {
    // A closed pipe must show up as a failed write, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Parsing can fail too, if only for want of memory.
    HandlerOutcome outcome = run_handler([&] { return run(argc, argv); });
    report(outcome.error_text);
    return check_stdout(outcome.status);
}

}  // namespace quarn::cli
