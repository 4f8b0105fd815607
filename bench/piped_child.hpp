#pragma once

// A child process whose standard input and output are pipes held here, its
// standard error sent to /dev/null; closing the pipes ends it, and the
// kernel's count of its minor page faults is kept when it is reaped.
// Header-only so any benchmark can include it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace quarn::bench {

class PipedChild {
public:
    // Runs args[0] (looked up on PATH) with the rest as its arguments, in `cwd`.
    PipedChild(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> text = args;
        std::vector<char*> argv;
        for (auto& a : text) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    }
    ~PipedChild() { end(); }
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    // Closes the pipes and waits for the child to end (at once when it has);
    // its minor page faults, those of children it waited for included.
    long end() {
        if (!ended_) {
            ended_ = true;
            ::close(in_);
            ::close(out_);
            int status = 0;
            struct rusage usage {};
            if (::wait4(pid_, &status, 0, &usage) == pid_) minor_faults_ = usage.ru_minflt;
        }
        return minor_faults_;
    }

    [[nodiscard]] pid_t pid() const { return pid_; }
    // The write end of the child's standard input.
    [[nodiscard]] int in() const { return in_; }
    // The read end of the child's standard output.
    [[nodiscard]] int out() const { return out_; }

    // Sends one line and waits for one line back; the length of the line
    // received, without its line feed.
    std::size_t round_trip(std::string_view line) {
        for (std::string_view rest = line; !rest.empty();) {
            const ssize_t n = ::write(in_, rest.data(), rest.size());
            if (n <= 0) throw std::runtime_error("write failed");
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        while (true) {
            if (const std::size_t nl = buffer_.find('\n'); nl != std::string::npos) {
                buffer_.erase(0, nl + 1);
                return nl;
            }
            char chunk[65536];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) throw std::runtime_error("the child closed its output");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool ended_ = false;
    long minor_faults_ = 0;
};

}  // namespace quarn::bench
