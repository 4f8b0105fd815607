/*
 * Writes doubles as JSON numbers and text as quoted, escaped JSON strings; the two functions stand
 * alone and share no state. Doubles keep a ".0" or an exponent so they never read as integers, and
 * strings are repaired to UTF-8 before escaping.
 */
#include "run/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/utf8.hpp"

namespace quarn::run {

std::string format_json_double(double value) {
    // NaN and infinities have no JSON number, so they become null.
    if (!std::isfinite(value)) return "null";
    std::string out;
    // signbit rather than a comparison with zero keeps negative zero's sign, giving "-0.0".
    if (std::signbit(value)) {
        out.push_back('-');
        value = -value;
    }
    if (value == 0) return out + "0.0";

    char buffer[64];
    // Shortest round-trip digits in scientific form, such as "1.5e+03" for 1500.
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

    // 1500 gives digits "15" and point 4, so "1500.0"; from 17 digits before the point on, the
    // exponent form is used.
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

void append_json_string(std::string& out, std::string_view text) {
    std::string repaired;
    // Repairing first lets bytes from 0x80 up be copied unescaped below.
    if (!common::is_valid_utf8(text)) {
        repaired = common::decode_utf8_lossy(text);
        text = repaired;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

}  // namespace quarn::run
