#include "common/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace quarn::common {

std::string format_json_double(double value) {
    if (!std::isfinite(value)) return "null";
    std::string out;
    if (std::signbit(value)) {
        out.push_back('-');
        value = -value;
    }
    if (value == 0) return out + "0.0";

    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;  // 64 bytes always hold a shortest double
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    const int n = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point

    if (point >= n && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out += std::to_string(point - 1);
    }
    return out;
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// True when any byte of `w` is zero.
constexpr bool has_zero_byte(std::uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; }

// True when any of the eight bytes in `w` needs a look: a control byte, a
// quote, a backslash or a byte of a multi-byte character.
constexpr bool needs_look(std::uint64_t w) {
    return (w & kHighs) != 0 || ((w - kOnes * 0x20) & ~w & kHighs) != 0 || has_zero_byte(w ^ (kOnes * '"')) ||
           has_zero_byte(w ^ (kOnes * '\\'));
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed multi-byte character at p[0] (a byte >= 0x80),
// or 0 when it is not one.
std::size_t multibyte_length(const unsigned char* p, std::size_t left) {
    const unsigned char lead = p[0];
    if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && is_continuation(p[1]) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !is_continuation(p[2])) return 0;
        const unsigned char lo = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = lead == 0xED ? 0x9F : 0xBF;
        return p[1] >= lo && p[1] <= hi ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !is_continuation(p[2]) || !is_continuation(p[3])) return 0;
        const unsigned char lo = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = lead == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= lo && p[1] <= hi ? 4 : 0;
    }
    return 0;
}

// Appends `text` escaped, checking it is well-formed UTF-8 on the way;
// false (with `out` as it was) at the first ill-formed byte.
bool append_escaped_valid(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::size_t size_before = out.size();
    out.reserve(size_before + text.size() + 2);
    out.push_back('"');
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Sixteen bytes at a time, straight to the first that needs a look:
        // signed, the bytes below 0x20 and those of multi-byte characters
        // are the ones less than 0x20.
        if (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const __m128i look = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                              _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                           _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(look));
            if (mask == 0) {
                i += 16;
                continue;
            }
            i += static_cast<std::size_t>(__builtin_ctz(mask));
        } else
#endif
            if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, data + i, 8);
            if (!needs_look(w)) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = data[i];
        if (c >= 0x80) {
            const std::size_t len = multibyte_length(data + i, n - i);
            if (len == 0) {
                out.resize(size_before);
                return false;
            }
            i += len;
        } else if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
        } else {
            out.append(text.data() + run, i - run);
            if (const char* escape = short_escape(c)) {
                out += escape;
            } else {
                const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(code, sizeof code);
            }
            run = ++i;
        }
    }
    out.append(text.data() + run, n - run);
    out.push_back('"');
    return true;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    // Ill-formed UTF-8 is written with U+FFFD in place of each bad sequence.
    if (!append_escaped_valid(out, text)) append_escaped_valid(out, decode_utf8_lossy(text));
}

void JsonWriter::newline(std::size_t depth) {
    out_ += '\n';
    out_.append(2 * depth, ' ');
}

// Separates the coming value from the one before it, unless it is a member's
// value, which follows its key directly.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    const bool first = level.empty;
    level.empty = false;
    switch (level.layout) {
        case JsonLayout::Pretty:
        case JsonLayout::Lines:
            if (!first) out_ += ',';
            newline(levels_.size());
            break;
        case JsonLayout::Inline:
            if (!first) out_ += ", ";
            break;
        case JsonLayout::Compact:
            if (!first) out_ += ',';
            break;
    }
}

JsonWriter& JsonWriter::open(char bracket, JsonLayout layout) {
    before_value();
    if (!levels_.empty()) {
        const JsonLayout outer = levels_.back().layout;
        if (outer == JsonLayout::Inline || outer == JsonLayout::Compact) layout = outer;
    }
    levels_.push_back({layout});
    out_ += bracket;
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    const Level level = levels_.back();
    levels_.pop_back();
    const bool multiline = level.layout == JsonLayout::Pretty || level.layout == JsonLayout::Lines;
    if (multiline && (!level.empty || level.layout == JsonLayout::Lines)) newline(levels_.size());
    out_ += bracket;
    return *this;
}

JsonWriter& JsonWriter::begin_object(JsonLayout layout) { return open('{', layout); }
JsonWriter& JsonWriter::end_object() { return close('}'); }
JsonWriter& JsonWriter::begin_array(JsonLayout layout) { return open('[', layout); }
JsonWriter& JsonWriter::end_array() { return close(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(out_, name);
    out_ += levels_.empty() || levels_.back().layout != JsonLayout::Compact ? ": " : ":";
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
    before_value();
    out_ += json;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    before_value();
    append_json_string(out_, text);
    return *this;
}

JsonWriter& JsonWriter::value(double number) { return raw(format_json_double(number)); }
JsonWriter& JsonWriter::value(bool flag) { return raw(flag ? "true" : "false"); }
JsonWriter& JsonWriter::value(std::nullptr_t) { return raw("null"); }

}  // namespace quarn::common
