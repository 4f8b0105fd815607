#pragma once

// A `quarn mcp serve` process (or any quarn command) whose standard input and
// output are pipes held by the test, so a test can talk to it line by line,
// close either end, and signal it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_util.hpp"
#include "support/spawn.hpp"

extern char** environ;

namespace quarn::e2e {

using EnvOverlay = test_support::EnvOverlay;

class McpProcess {
public:
    McpProcess(const std::vector<std::string>& args, const std::filesystem::path& cwd, const EnvOverlay& overlay = {})
        : err_path_(err_dir_.path() / "stderr") {
        // A server that has gone must show up as a failed write here too.
        ::signal(SIGPIPE, SIG_IGN);
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        test_support::ExecStrings envp(test_support::environment_with(overlay));
        test_support::ExecStrings argv(test_support::command_line(QUARN_BINARY, args));

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        const int rc = posix_spawn(&pid_, QUARN_BINARY, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start quarn");
    }
    ~McpProcess() {
        if (!done_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        close_input();
        close_output();
    }
    McpProcess(const McpProcess&) = delete;
    McpProcess& operator=(const McpProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // Writes all of `bytes`; false when the server no longer reads.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(in_, bytes.data(), bytes.size());
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void close_input() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    void close_output() {
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

    // The next output line without its line feed; none when the output ends
    // or nothing complete comes within `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (const std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) return std::nullopt;
        }
    }

    // Everything the process still writes, until it closes its output.
    std::string read_rest() {
        while (fill(-1)) {
        }
        return std::exchange(buffer_, {});
    }

    // Waits for the exit; `out` holds what was not read yet.
    RunResult wait() {
        std::string rest = out_ >= 0 ? read_rest() : std::string();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
        }
        done_ = true;
        return exit_result(status, std::move(rest), read_text(err_path_));
    }

private:
    // Reads what is there within `timeout_ms` (-1: as long as it takes);
    // false at the end of the output or on time-out.
    bool fill(int timeout_ms) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    TempDir err_dir_;
    std::filesystem::path err_path_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool done_ = false;
};

// Runs quarn with `input` on its standard input, written from another thread
// while the output is read, and waits for it.
inline RunResult run_with_input(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                                const std::string& input, const EnvOverlay& overlay = {}) {
    McpProcess p(args, cwd, overlay);
    std::jthread writer([&] {
        (void)p.send(input);
        p.close_input();
    });
    std::string out = p.read_rest();
    writer.join();
    RunResult r = p.wait();
    r.out = out + r.out;
    return r;
}

}  // namespace quarn::e2e
