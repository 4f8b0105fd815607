#include "common/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/error.hpp"
#include "common/warning.hpp"

namespace quarn::common {

namespace {

// Writes all of `text` to `fd`; returns 0, or the errno of the failure (EIO
// when the kernel took nothing and gave no reason).
int write_all(int fd, std::string_view text) {
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

void print_out(std::string_view text) {
    if (const int errnum = write_all(STDOUT_FILENO, text); errnum != 0) {
        throw Error("failed to write to standard output: " + os_error_text(errnum));
    }
}

void print_err(std::string_view text) { static_cast<void>(write_all(STDERR_FILENO, text)); }

void warn_on_stderr(const std::string& message) { print_err("warning: " + message + "\n"); }

}  // namespace quarn::common
