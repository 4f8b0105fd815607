/*
 * Renders TOML values as short phrases for reading messages. describe_value names the node's type
 * and, for scalars, its value as well. Strings go through quote_debug, which escapes code point by
 * code point. Floats go through format_float, which rewrites the shortest scientific form from
 * std::to_chars as plain decimal.
 */
#include "config/toml/describe.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace quarn::config::detail {

std::string format_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    char buffer[64];
    // With no precision given, to_chars yields the shortest digits that read back as the same
    // double, e.g. 50.0 as "5e+01".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // "-d.ddde+XX": split into sign, digits and exponent.
    const bool negative = sci.front() == '-';
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
        if (c != '.') digits += c;
    }
    // The text after 'e' carries a sign and at least two digits; atoi reads "+01" as 1 and "-01"
    // as -1.
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    // The decimal point goes after digit number exponent + 1.
    const long point = static_cast<long>(exponent) + 1;
    std::string out = negative ? "-" : "";
    // 0.2 comes as "2e-01": digits "2", exponent -1, point 0, so the output is "0." followed by no
    // zeros and then "2", giving "0.2".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string quote_debug(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = common::next_code_point(text, pos);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                } else {
                    out.append(text.substr(start, pos - start));
                }
        }
    }
    out += '"';
    return out;
}

std::string describe_value(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "string " + quote_debug(*node.value<std::string_view>());
        case toml::node_type::integer: return fmt::format("integer `{}`", *node.value<std::int64_t>());
        case toml::node_type::floating_point:
            return fmt::format("floating point `{}`", format_float(*node.value<double>()));
        case toml::node_type::boolean: return fmt::format("boolean `{}`", *node.value<bool>());
        case toml::node_type::array: return "sequence";
        // Tables and every remaining node kind, date and time values among them, are all described
        // as "map".
        default: return "map";
    }
}

}  // namespace quarn::config::detail
