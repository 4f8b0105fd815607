#pragma once

#include <string>
#include <string_view>

namespace quarn::common {

// Unicode character classes, from ICU's character data.
[[nodiscard]] bool is_white_space(char32_t cp);   // White_Space property
[[nodiscard]] bool is_alphanumeric(char32_t cp);  // Alphabetic, or Nd, Nl, No

// Trimming by the White_Space property (never `isspace`). Input is valid UTF-8.
[[nodiscard]] std::string_view trim(std::string_view text);
[[nodiscard]] std::string_view trim_start(std::string_view text);
[[nodiscard]] std::string_view trim_end(std::string_view text);
// Without its leading blank lines and its trailing white space, the first
// line's indentation kept: code to put inside an indented block.
[[nodiscard]] std::string_view trim_blank_lines(std::string_view text);

// Full case mapping with the root locale (never the process locale), so "ß"
// upper-cases to "SS". Input is valid UTF-8.
[[nodiscard]] std::string to_upper(std::string_view text);
[[nodiscard]] std::string to_lower(std::string_view text);
// `text` lower-cased onto the end of `out`.
void append_lower(std::string& out, std::string_view text);

// NFKC, the normal form Python gives identifiers ("µ" U+00B5 becomes "μ"
// U+03BC, "ﬁ" becomes "fi"): names compared in it match however they were
// spelled. ASCII comes back unchanged; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string to_nfkc(std::string_view text);

}  // namespace quarn::common
