#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// The error that aborts a command. A cause is named in the message: catch it
// and call throw_with_context("failed to read x"). The entry point prints the
// message, and under "Caused by:" the nested errors of one that carries a
// list of causes (std::throw_with_nested, as the LLM errors do).
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message), text_(message) {}

    // The whole message; what() stops at a NUL byte.
    [[nodiscard]] const std::string& text() const noexcept { return text_; }

private:
    std::string text_;
};

// Throws Error("{context}: {message of the exception being handled}"), the
// one-line form of every command's error texts. Call only from a catch block.
[[noreturn]] void throw_with_context(const std::string& context);

// The whole message of `e`: Error::text for a quarn::Error, else what().
[[nodiscard]] std::string error_text(const std::exception& e);

// The message of `e` followed by the messages of every nested cause, outermost
// first.
[[nodiscard]] std::vector<std::string> error_chain(const std::exception& e);

// The error chain on one line, its messages joined by ": ", for a reply or
// record that has room for one line only.
[[nodiscard]] std::string joined_error_chain(const std::exception& e);

// "{strerror} (os error {errno})", the way every OS failure is shown.
[[nodiscard]] std::string os_error_text(int errnum);

}  // namespace quarn
