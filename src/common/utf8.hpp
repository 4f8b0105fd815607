#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::common {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing
// above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Byte offset of the first invalid sequence, or none when `text` is valid.
[[nodiscard]] std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// Decodes `text`, replacing each maximal invalid subsequence with U+FFFD.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view text);

// Decodes the code point that starts at `pos` (< text.size()) and advances
// `pos` past it; an invalid sequence gives U+FFFD and skips its maximal
// invalid subpart.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp` to `out` (U+FFFD for a surrogate or a
// value past U+10FFFF).
void append_utf8(std::string& out, char32_t cp);
// The same into `to`, which has room for 4 bytes; returns the end written.
char* write_utf8(char* to, char32_t cp);

// The largest index <= `max_bytes` that is a code point boundary of `text`.
[[nodiscard]] std::size_t floor_char_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace quarn::common
