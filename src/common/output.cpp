/*
 * Serialises all writes to standard output and standard error behind one process-wide mutex, so
 * each call's text goes out whole. The first failed standard output write is recorded under the
 * same lock before the error is rethrown, and lost_output reads that record later. Failed standard
 * error writes are dropped.
 */
#include "common/output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/warning.hpp"

namespace quarn::common {

namespace {

// A function-local static, so the mutex exists at a caller's first use whatever the order of
// static initialisation.
std::mutex& output_lock() {
    static std::mutex lock;
    return lock;
}

// Guarded by output_lock().
std::optional<std::string>& first_lost_output() {
    static std::optional<std::string> lost;
    return lost;
}

}  // namespace

void print_out(std::string_view text) {
    const std::lock_guard<std::mutex> guard(output_lock());
    try {
        write_all(STDOUT_FILENO, text);
    } catch (const Error& e) {
        std::optional<std::string>& lost = first_lost_output();
        // Only the first failure is kept; later ones leave the message unchanged.
        if (!lost) lost = std::string("failed to write to standard output: ") + e.what();
        throw_with_context("failed to write to standard output");
    }
}

std::optional<std::string> lost_output() {
    const std::lock_guard<std::mutex> guard(output_lock());
    return first_lost_output();
}

void print_err(std::string_view text) {
    const std::lock_guard<std::mutex> guard(output_lock());
    try {
        write_all(STDERR_FILENO, text);
    } catch (const Error&) {
        // Nowhere left to report it.
    }
}

void hold_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        // Skips a descriptor that is open, or whose check failed for any reason other than being
        // closed.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one: every lower one is open.
        const int opened = ::open("/dev/null", O_RDONLY);
        // A descriptor other than fd means fd was not filled, so the stray one is closed again.
        if (opened != fd && opened >= 0) ::close(opened);
    }
}

void warn_on_stderr(const std::string& message) { print_err("warning: " + message + "\n"); }

}  // namespace quarn::common
