#pragma once

#include <unistd.h>

#include <cerrno>

#include "common/error.hpp"

namespace quarn::common {

// Owns a file descriptor and closes it on scope exit.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.fd_);
            other.fd_ = -1;
        }
        return *this;
    }

    [[nodiscard]] int get() const { return fd_; }

    void reset(int fd = -1) {
        // Retrying close on EINTR is wrong on Linux: the fd is already gone.
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

    // Closes now and reports a failed close (a delayed write error on some
    // file systems) as quarn::Error with the OS error text.
    void close_checked() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) throw Error(os_error_text(errno));
    }

private:
    int fd_ = -1;
};

}  // namespace quarn::common
