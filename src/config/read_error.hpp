#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace quarn::config {

// A range of bytes of the document.
struct ByteSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

// Why a TOML document could not be read into its records: the message, where
// the fault is (when known) and the keys from the root down to the faulty
// value. what() is the rendered text form, which ends with a line feed.
class ConfigParseError : public Error {
public:
    ConfigParseError(std::string message, std::optional<ByteSpan> span, std::vector<std::string> key_path,
                     std::string_view source);

    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] const std::optional<ByteSpan>& span() const { return span_; }
    [[nodiscard]] const std::vector<std::string>& key_path() const { return key_path_; }

private:
    std::string message_;
    std::optional<ByteSpan> span_;
    std::vector<std::string> key_path_;
};

// The text form: "TOML parse error at line {}, column {}", the gutter, the
// source line and the caret line when the position is known, then the message,
// then "in `{}`" with the key path when no position is known.
[[nodiscard]] std::string render_parse_error(std::string_view message, const std::optional<ByteSpan>& span,
                                             const std::vector<std::string>& key_path, std::string_view source);

}  // namespace quarn::config
