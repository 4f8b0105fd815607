#include "common/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace quarn {

void throw_with_context(const std::string& context) {
    std::string cause = "unknown error";
    try {
        throw;
    } catch (const std::exception& e) {
        cause = e.what();
    } catch (...) {
    }
    throw Error(context + ": " + cause);
}

namespace {

void collect(const std::exception& e, std::vector<std::string>& out) {
    out.emplace_back(e.what());
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        collect(cause, out);
    } catch (...) {
        out.emplace_back("unknown error");
    }
}

}  // namespace

std::vector<std::string> error_chain(const std::exception& e) {
    std::vector<std::string> out;
    collect(e, out);
    return out;
}

std::string os_error_text(int errnum) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, errnum);
}

}  // namespace quarn
