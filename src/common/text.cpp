/*
 * Text helpers for output: literal replacement, removal of terminal escape sequences, and making
 * control bytes visible or harmless. Each takes a view and builds a new string; control bytes are
 * those for which is_control_byte holds, and terminal_safe also decodes non-ASCII bytes with
 * next_code_point.
 */
#include "common/text.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace quarn::common {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty `from` returns the text unchanged, since it would match at every position.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        // The search resumes after the match, so replacements are never rescanned: replacing "aa"
        // with "a" in "aaa" gives "aa".
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string strip_ansi(std::string_view text) {
    constexpr char kEsc = '\x1b';
    if (text.find(kEsc) == std::string_view::npos) return std::string(text);
    const auto in = [](char c, char low, char high) { return c >= low && c <= high; };
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != kEsc) {
            out.push_back(c);
            ++i;
            continue;
        }
        ++i;
        // An escape byte at the very end is dropped.
        if (i == text.size()) break;
        const char kind = text[i];
        // After "[" come parameter bytes, then intermediate bytes, then one final byte, so
        // "\x1b[31m" is removed whole.
        if (kind == '[') {
            ++i;
            while (i < text.size() && in(text[i], 0x30, 0x3f)) ++i;
            while (i < text.size() && in(text[i], 0x20, 0x2f)) ++i;
            if (i < text.size() && in(text[i], 0x40, 0x7e)) ++i;
        } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
            ++i;
            while (i < text.size()) {
                if (text[i] == '\a') {
                    ++i;
                    break;
                }
                if (text[i] == kEsc) {
                    if (i + 1 < text.size() && text[i + 1] == '\\') i += 2;
                    break;
                }
                ++i;
            }
        } else {
            while (i < text.size() && in(text[i], 0x20, 0x2f)) ++i;
            if (i < text.size() && in(text[i], 0x30, 0x7e)) ++i;
        }
    }
    return out;
}

bool has_control_character(std::string_view text) {
    for (const char c : text) {
        if (is_control_byte(static_cast<unsigned char>(c))) return true;
    }
    return false;
}

std::string escape_controls(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_control_byte(byte)) {
            shown += fmt::format("\\x{:02x}", byte);
        } else {
            shown.push_back(c);
        }
    }
    return shown;
}

std::string terminal_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            // ASCII controls and DEL become the same three replacement bytes.
            if (byte < 0x20 || byte == 0x7f) {
                out += "\xEF\xBF\xBD";
            } else {
                out += static_cast<char>(byte);
            }
            ++pos;
            continue;
        }
        // C1 controls (CSI, OSC, ...) act on many terminals as their escape
        // sequences do; a stray byte may be read as one of them.
        const std::size_t start = pos;
        const char32_t cp = common::next_code_point(text, pos);
        // A code point up to 0x9f or equal to 0xfffd is written as the replacement bytes; any
        // other code point is copied as its original bytes from start to pos.
        if (cp <= 0x9f || cp == 0xfffd) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

}  // namespace quarn::common
