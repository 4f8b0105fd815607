#pragma once

#include <string>
#include <string_view>

namespace quarn::common {

// `text` with every `from` replaced by `to`, scanning left to right without
// overlaps (and without rescanning what was put in). An empty `from` matches
// nothing.
[[nodiscard]] std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// `text` without terminal escape sequences: CSI ("ESC [" … final byte),
// string controls (OSC, DCS, … up to BEL or "ESC \\") and two-byte escapes.
// No ESC byte is left, not even one that starts no complete sequence.
[[nodiscard]] std::string strip_ansi(std::string_view text);

// The backslash escape JSON and TOML strings share for `c` (\" \\ \b \t \n
// \f \r); null for any other byte.
[[nodiscard]] constexpr const char* short_escape(unsigned char c) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\f': return "\\f";
        case '\r': return "\\r";
        default: return nullptr;
    }
}

// A C0 control byte or DEL.
[[nodiscard]] constexpr bool is_control_byte(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

[[nodiscard]] bool has_control_character(std::string_view text);

// Model-supplied text made safe to show on a terminal: every C0 control
// character, DEL, C1 control (U+0080 to U+009F) and byte that is not UTF-8
// becomes U+FFFD, so it can neither end a line early nor move the cursor or
// recolour what follows.
[[nodiscard]] std::string terminal_safe(std::string_view text);

// `text` with every control byte written as "\xNN", so a message quoting it
// stays one readable line (a NUL would even end it).
[[nodiscard]] std::string escape_controls(std::string_view text);

}  // namespace quarn::common
