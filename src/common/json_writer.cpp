#include "common/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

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

void append_json_string(std::string& out, std::string_view text) {
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = decode_utf8_lossy(text);
        text = repaired;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (const char* escape = short_escape(c)) {
            out += escape;
        } else if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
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
