#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// The error that aborts a command. Context is added by catching and calling
// `std::throw_with_nested(quarn::Error("failed to read x"))`; the entry point
// walks the nested chain and prints every message.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Throws `Error(message)` with the exception currently being handled nested
// inside it. Must be called from within a catch block.
[[noreturn]] void throw_with_context(const std::string& message);

// The message of `e` followed by the messages of every nested cause, outermost
// first.
[[nodiscard]] std::vector<std::string> error_chain(const std::exception& e);

// "{strerror} (os error {errno})", the way every OS failure is shown.
[[nodiscard]] std::string os_error_text(int errnum);

}  // namespace quarn
