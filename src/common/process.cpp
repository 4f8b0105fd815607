#include "common/process.hpp"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "common/error.hpp"
#include "common/interrupt.hpp"
#include "common/unique_fd.hpp"

extern char** environ;

namespace quarn::common {

namespace {

[[noreturn]] void throw_os_error(int errnum) { throw Error(os_error_text(errnum)); }

// "cannot start 'pytst': No such file or directory": the program named, and
// the working directory when it is the one that is missing.
[[noreturn]] void throw_spawn_error(const ProcessSpec& spec, int errnum) {
    std::string message = "cannot start '" + spec.program + "'";
    struct stat st {};
    if (!spec.working_dir.empty() && (::stat(spec.working_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        message += " in '" + spec.working_dir.string() + "'";
    }
    const char* reason = ::strerrordesc_np(errnum);
    message += ": ";
    message += reason != nullptr ? std::string(reason) : os_error_text(errnum);
    throw Error(message);
}

// Moves a pipe end above the standard streams, so that the child's dup2 calls
// onto 0, 1 and 2 never clobber one of them even when the parent runs with a
// standard stream closed.
void lift_above_std_streams(UniqueFd& fd) {
    if (fd.get() > STDERR_FILENO) return;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) throw_os_error(errno);
    fd.reset(moved);
}

// Both ends close-on-exec, so no other child started meanwhile inherits them.
void make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_os_error(errno);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    lift_above_std_streams(read_end);
    lift_above_std_streams(write_end);
}

// A child that prints much (a runner's results) writes up to 1 MiB ahead of
// our reads instead of waiting for each 64 KiB to be read; both sides then
// wake far less often. The kernel refuses beyond a user's share of pipe
// memory, which leaves the pipe as it was.
void widen_pipe(const UniqueFd& fd) {
    constexpr int kPipeBytes = 1 << 20;
    (void)::fcntl(fd.get(), F_SETPIPE_SZ, kPipeBytes);
}

void check_no_nul(std::string_view text, std::string_view what) {
    if (text.find('\0') != std::string_view::npos) {
        throw Error(std::string(what) + " contains a NUL byte");
    }
}

std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The parent's environment with the overlay applied, in "NAME=value" form.
std::vector<std::string> build_environment(const ProcessSpec& spec) {
    for (const auto& [name, value] : spec.env) {
        if (name.empty() || name.find('=') != std::string::npos) {
            throw Error("invalid environment variable name \"" + name + "\"");
        }
        check_no_nul(name, "environment variable name");
        if (value) check_no_nul(*value, "environment variable " + name);
    }
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        bool overridden = false;
        for (const auto& overlay : spec.env) {
            if (env_name(text) == overlay.first) {
                overridden = true;
                break;
            }
        }
        if (!overridden) result.emplace_back(text);
    }
    // The last entry for a name wins, as with repeated assignments.
    for (std::size_t i = 0; i < spec.env.size(); ++i) {
        const auto& [name, value] = spec.env[i];
        bool later = false;
        for (std::size_t j = i + 1; j < spec.env.size(); ++j) {
            if (spec.env[j].first == name) later = true;
        }
        if (!later && value) result.push_back(name + "=" + *value);
    }
    return result;
}

// The PATH that the child will see when the overlay changes it; none when the
// child inherits the parent's.
std::optional<std::string> overlay_path(const ProcessSpec& spec) {
    std::optional<std::string> path;
    bool touched = false;
    for (const auto& [name, value] : spec.env) {
        if (name == "PATH") {
            touched = true;
            path = value;
        }
    }
    if (!touched) return std::nullopt;
    // Like execvp, a missing PATH searches the default directories.
    return path ? *path : std::string("/bin:/usr/bin");
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;

    SpawnSetup() {
        if (int err = posix_spawn_file_actions_init(&actions)) throw_os_error(err);
        if (int err = posix_spawnattr_init(&attr)) {
            posix_spawn_file_actions_destroy(&actions);
            throw_os_error(err);
        }
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Starts the program. When the overlay changes PATH the search uses the
// child's PATH, the way execvp would in the child. Returns 0 or the errno of
// the failed start.
int spawn(pid_t& pid, const ProcessSpec& spec, const SpawnSetup& setup, char* const argv[], char* const envp[]) {
    const std::optional<std::string> search_path = overlay_path(spec);
    if (spec.program.find('/') != std::string::npos || !search_path) {
        return posix_spawnp(&pid, spec.program.c_str(), &setup.actions, &setup.attr, argv, envp);
    }
    if (spec.program.empty()) return ENOENT;
    int result = ENOENT;
    bool saw_eacces = false;
    std::string_view dirs(*search_path);
    while (true) {
        const std::size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
        candidate += '/';
        candidate += spec.program;
        // A relative search directory is relative to the child's working
        // directory, so only an absolute candidate can be skipped cheaply.
        struct stat st {};
        const bool skip =
            candidate[0] == '/' && ::stat(candidate.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
        if (!skip) {
            result = posix_spawn(&pid, candidate.c_str(), &setup.actions, &setup.attr, argv, envp);
            switch (result) {
                case EACCES: saw_eacces = true; break;
                case ENOENT:
                case ENOTDIR:
                case ESTALE:
                case ENODEV:
                case ETIMEDOUT: break;
                default: return result;  // started, or a failure that ends the search
            }
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return saw_eacces ? EACCES : ENOENT;
}

// A buffer this large is a mapping of its own (glibc's largest mmap
// threshold): freed, it goes back to the system instead of being reused.
constexpr std::size_t kOwnMapping = std::size_t{32} << 20;

// Moves `text` into a buffer of `capacity`. The old buffer of a large text
// gives its pages back as they are copied, so the copy does not hold the
// text twice at its peak; a smaller one is kept whole, to be reused.
void regrow(std::string& text, std::size_t capacity) {
    std::string grown;
    grown.reserve(capacity);
    if (text.capacity() < kOwnMapping) {
        grown.append(text);
    } else {
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
        // The first page is left alone: the allocator's header is there.
        std::uintptr_t released = (begin + page) & ~(page - 1);
        constexpr std::size_t kStep = std::size_t{1} << 20;
        for (std::size_t at = 0; at < text.size(); at += kStep) {
            const std::size_t n = std::min(kStep, text.size() - at);
            grown.append(text.data() + at, n);
            const std::uintptr_t copied = (begin + at + n) & ~(page - 1);
            if (copied > released) {
                ::madvise(reinterpret_cast<void*>(released), copied - released, MADV_DONTNEED);
                released = copied;
            }
        }
    }
    text.swap(grown);
}

// Appends what a read gave. A text that is full grows fourfold, not twofold:
// a large output is then copied, and fresh pages touched, about half as
// often. Room never written to costs address space only.
void append_read(std::string& text, std::string_view bytes) {
    if (text.capacity() - text.size() < bytes.size()) {
        regrow(text, std::max(text.size() + bytes.size(), text.capacity() * 4));
    }
    text.append(bytes);
}

// How long the pipes are still read once the child itself has ended: what
// it wrote is in them by then. A process it left behind (a server a test
// started and never stopped) may hold them open for as long as it lives.
constexpr std::chrono::milliseconds kReadAfterExit{500};

// Reads both pipes until both reach end of file, whichever has data first, so
// a child that fills one pipe while we wait on the other cannot deadlock, or
// until kReadAfterExit after `exited` (a pidfd of the child, -1 when there
// is none) reports the child's end. Returns false when the deadline passed
// first. Standard output goes to `out_sink` instead of `out_text` when one is
// set.
bool drain(UniqueFd& out, UniqueFd& err, std::string& out_text, std::string& err_text,
           const std::function<void(std::string_view)>& out_sink,
           std::optional<std::chrono::steady_clock::time_point> deadline, int exited) {
    struct Stream {
        UniqueFd* fd;
        std::string* text;
        const std::function<void(std::string_view)>* sink;
    };
    Stream streams[2] = {{&out, &out_text, out_sink ? &out_sink : nullptr}, {&err, &err_text, nullptr}};
    char buffer[65536];
    const auto deliver = [](const Stream& s, std::string_view bytes) {
        if (s.sink != nullptr) {
            (*s.sink)(bytes);
        } else {
            append_read(*s.text, bytes);
        }
    };
    // What the pipes hold now, and no more: all an ended child wrote is
    // there, whatever a process it left behind goes on writing.
    const auto take_what_is_held = [&] {
        for (const Stream& s : streams) {
            int held = 0;
            if (s.fd->get() < 0 || ::ioctl(s.fd->get(), FIONREAD, &held) != 0) continue;
            while (held > 0) {
                const ssize_t n = ::read(s.fd->get(), buffer, std::min(sizeof buffer, static_cast<std::size_t>(held)));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                deliver(s, std::string_view(buffer, static_cast<std::size_t>(n)));
                held -= static_cast<int>(n);
            }
        }
    };
    std::optional<std::chrono::steady_clock::time_point> stop_reading;
    while (out.get() >= 0 || err.get() >= 0) {
        pollfd fds[3];
        nfds_t count = 0;
        Stream* polled[2];
        for (auto& s : streams) {
            if (s.fd->get() >= 0) {
                fds[count] = {s.fd->get(), POLLIN, 0};
                polled[count++] = &s;
            }
        }
        const nfds_t streams_polled = count;
        if (exited >= 0 && !stop_reading) fds[count++] = {exited, POLLIN, 0};
        // Milliseconds to `end`, at most a minute; 0 once it has passed.
        const auto ms_until = [](std::chrono::steady_clock::time_point end) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
        };
        // A child that has ended is past its deadline's reach.
        int wait_ms = -1;
        if (stop_reading) {
            wait_ms = ms_until(*stop_reading);
            if (wait_ms == 0) {
                take_what_is_held();
                return true;
            }
        } else if (deadline) {
            wait_ms = ms_until(*deadline);
            if (wait_ms == 0) return false;
        }
        const int ready = ::poll(fds, count, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno);
        }
        if (ready == 0) continue;
        if (count > streams_polled && (fds[streams_polled].revents & POLLIN) != 0) {
            stop_reading = std::chrono::steady_clock::now() + kReadAfterExit;
        }
        for (nfds_t i = 0; i < streams_polled; ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                deliver(*polled[i], std::string_view(buffer, static_cast<std::size_t>(n)));
            } else if (n == 0) {
                polled[i]->fd->reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                throw_os_error(errno);
            }
        }
    }
    return true;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw_os_error(errno);
    }
    return status;
}

// Reaps the child if draining fails part-way, so no zombie is left behind.
// Closing our read ends first makes a child that is still writing end on
// SIGPIPE instead of blocking forever.
class ChildGuard {
public:
    ChildGuard(pid_t pid, UniqueFd& out, UniqueFd& err) : pid_(pid), out_(out), err_(err) {}
    ~ChildGuard() {
        if (pid_ <= 0) return;
        out_.reset();
        err_.reset();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    [[nodiscard]] int wait() {
        const int status = wait_for(pid_);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
    UniqueFd& out_;
    UniqueFd& err_;
};

}  // namespace

ProcessOutput run_process(const ProcessSpec& spec) {
    check_no_nul(spec.program, "program name");
    for (const auto& arg : spec.args) check_no_nul(arg, "argument");
    check_no_nul(spec.working_dir.native(), "working directory");

    std::vector<std::string> env = build_environment(spec);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string program = spec.program;
    std::vector<std::string> args = spec.args;
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(program.data());
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    UniqueFd out_read, out_write, err_read, err_write;
    make_pipe(out_read, out_write);
    widen_pipe(out_read);
    make_pipe(err_read, err_write);

    SpawnSetup setup;
    auto check = [](int err) {
        if (err != 0) throw_os_error(err);
    };
    // The pipe ends are close-on-exec; dup2 onto 0, 1 and 2 clears that flag
    // on the copies only, so the child keeps nothing else of ours.
    check(posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    check(posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO));
    check(posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO));
    if (!spec.working_dir.empty()) {
        check(posix_spawn_file_actions_addchdir_np(&setup.actions, spec.working_dir.c_str()));
    }
    // quarn ignores SIGPIPE for itself; children get the default back and an
    // empty signal mask (but see below) whatever the calling thread blocks.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t mask;
    sigemptyset(&mask);
    const bool forwarded = spec.process_group == ProcessGroup::Forwarded && interrupts_forwarded();
    const bool own_group = spec.process_group == ProcessGroup::New || forwarded;
    if (spec.process_group == ProcessGroup::New) {
        // Kept blocked through exec: a group signal that caught the child
        // before it left our group stays pending instead of killing it.
        sigaddset(&mask, SIGINT);
        sigaddset(&mask, SIGTERM);
        sigaddset(&mask, SIGHUP);
    }
    check(posix_spawnattr_setsigdefault(&setup.attr, &defaults));
    check(posix_spawnattr_setsigmask(&setup.attr, &mask));
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (own_group) {
        check(posix_spawnattr_setpgroup(&setup.attr, 0));
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    check(posix_spawnattr_setflags(&setup.attr, flags));

    pid_t pid = -1;
    // glibc's posix_spawn waits until the child has exec'd, so a missing
    // program or working directory comes back here as its errno.
    const int spawn_error = spawn(pid, spec, setup, argv.data(), envp.data());
    out_write.reset();
    err_write.reset();
    if (spawn_error != 0) throw_spawn_error(spec, spawn_error);

    // Until the child is reaped its group may be signalled; past that the id
    // may be reused.
    struct ForwardedGroup {
        explicit ForwardedGroup(pid_t group) : active(group > 0) {
            if (active) set_forwarded_group(group);
        }
        ~ForwardedGroup() {
            if (active) set_forwarded_group(0);
        }
        ForwardedGroup(const ForwardedGroup&) = delete;
        ForwardedGroup& operator=(const ForwardedGroup&) = delete;
        bool active;
    };
    ProcessOutput output;
    ChildGuard child(pid, out_read, err_read);
    const ForwardedGroup forwarding(forwarded ? pid : 0);
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (spec.timeout) deadline = std::chrono::steady_clock::now() + *spec.timeout;
    if (spec.on_started) {
        try {
            spec.on_started();
        } catch (...) {
            ::kill(own_group ? -pid : pid, SIGKILL);
            throw;
        }
    }
    // Tells the child's end apart from the end of its output; none on a
    // kernel without pidfds.
    const UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!drain(out_read, err_read, output.stdout_text, output.stderr_text, spec.stdout_sink, deadline, exited.get())) {
        // The whole group, so helpers the checker started die with it and
        // release the pipes.
        ::kill(own_group ? -pid : pid, SIGKILL);
        output.timed_out = true;
        out_read.reset();
        err_read.reset();
    }
    const int status = child.wait();
    if (WIFEXITED(status)) {
        output.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        output.signal = WTERMSIG(status);
    }
    return output;
}

ProcessOutput SystemProcessRunner::run(const ProcessSpec& spec) { return run_process(spec); }

}  // namespace quarn::common
