#include "common/output.hpp"

#include <unistd.h>

#include <mutex>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/warning.hpp"

namespace quarn::common {

namespace {

std::mutex& output_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

void print_out(std::string_view text) {
    const std::lock_guard<std::mutex> guard(output_lock());
    try {
        write_all(STDOUT_FILENO, text);
    } catch (const Error&) {
        throw_with_context("failed to write to standard output");
    }
}

void print_err(std::string_view text) {
    const std::lock_guard<std::mutex> guard(output_lock());
    try {
        write_all(STDERR_FILENO, text);
    } catch (const Error&) {
        // Nowhere left to report it.
    }
}

void warn_on_stderr(const std::string& message) { print_err("warning: " + message + "\n"); }

}  // namespace quarn::common
