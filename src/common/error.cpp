/*
 * Turns exceptions into message text: throw_with_context prefixes a context to the exception being
 * handled, collect walks nested causes outermost first, and joined_error_chain puts that chain on
 * one line.
 */
#include "common/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace quarn {

void throw_with_context(const std::string& context) {
    std::string cause = "unknown error";
    try {
        // Rethrows the exception being handled so its type can be tested; with no exception
        // active, std::terminate runs.
        throw;
    } catch (const std::exception& e) {
        cause = error_text(e);
    } catch (...) {
    }
    throw Error(context + ": " + cause);
}

namespace {

void collect(const std::exception& e, std::vector<std::string>& out) {
    out.push_back(error_text(e));
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        collect(cause, out);
    } catch (...) {
        // A nested cause outside std::exception has no text, so the walk ends there.
        out.emplace_back("unknown error");
    }
}

}  // namespace

std::string error_text(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->text();
    return e.what();
}

std::vector<std::string> error_chain(const std::exception& e) {
    std::vector<std::string> out;
    collect(e, out);
    return out;
}

std::string joined_error_chain(const std::exception& e) {
    std::string message;
    for (const std::string& part : error_chain(e)) {
        // The separator goes only between parts, so "a" and "b" give "a: b".
        if (!message.empty()) message += ": ";
        message += part;
    }
    return message;
}

std::string os_error_text(int errnum) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(errnum, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, errnum);
}

}  // namespace quarn
