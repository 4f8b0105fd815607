#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::common {

// Whether a child shares quarn's process group (and so receives the terminal's
// Ctrl-C with it) or gets a group of its own, shielded from it. A child of its
// own group also starts with SIGINT, SIGTERM and SIGHUP blocked: a signal sent to
// quarn's group while the child is being started (before it leaves the group)
// would otherwise still kill it.
//
// Forwarded: a group of its own without the blocked signals, whose SIGINT,
// SIGTERM and SIGHUP come from quarn: while an InterruptForwarding is alive
// (common/interrupt.hpp) each such signal quarn receives is passed on to the
// child's group. Without one it is the same as Inherit, so the child still
// stops with the terminal's Ctrl-C.
enum class ProcessGroup { Inherit, New, Forwarded };

// One child process to start: directly with an argument vector, never through
// a shell. Standard input is /dev/null; both output streams are captured.
struct ProcessSpec {
    std::string program;            // looked up in PATH when it has no "/"
    std::vector<std::string> args;  // without the program itself
    // Overlay on the parent's environment: a value sets the variable, none
    // removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::filesystem::path working_dir;  // empty: the current directory
    ProcessGroup process_group = ProcessGroup::Inherit;
    // When set, a child still running after this long is killed with SIGKILL
    // (with its whole group under ProcessGroup::New) and `timed_out` is set.
    std::optional<std::chrono::milliseconds> timeout = std::nullopt;
    // When set, standard output is handed to it as it arrives, in pieces cut
    // anywhere, instead of being kept in `stdout_text`: a large output is
    // then never held whole.
    std::function<void(std::string_view)> stdout_sink = nullptr;
    // When set, called once the child has started and before its output is
    // read: work the caller needs only for the output is then done while the
    // child starts up. What it throws ends the child and passes through.
    std::function<void()> on_started = nullptr;
};

struct ProcessOutput {
    std::optional<int> exit_code;  // set when the child exited
    std::optional<int> signal;     // set when the child died by a signal
    std::string stdout_text;
    std::string stderr_text;
    bool timed_out = false;  // killed for running past the time-out

    [[nodiscard]] bool success() const { return exit_code && *exit_code == 0; }
};

// Starts a child and waits for it. Throws quarn::Error with the system's text
// ("No such file or directory (os error 2)") when it cannot be started.
[[nodiscard]] ProcessOutput run_process(const ProcessSpec& spec);

// The seam through which code that starts children can be tested without them.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    [[nodiscard]] virtual ProcessOutput run(const ProcessSpec& spec) = 0;
};

// The real one: calls run_process.
class SystemProcessRunner final : public ProcessRunner {
public:
    [[nodiscard]] ProcessOutput run(const ProcessSpec& spec) override;
};

}  // namespace quarn::common
