#include "config/read_error.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quarn::config {
namespace {

// The quoted line with every control character but the tab shown as its
// Unicode control picture (NUL as U+2400): one code point each, so the caret
// below still lines up, and a NUL or an escape sequence cannot cut or
// garble the message. The CR of a CRLF line end stays as it is.
std::string visible_line(std::string_view line) {
    const bool crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.remove_suffix(1);
    std::string out;
    out.reserve(line.size());
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\t' || (byte >= 0x20 && byte != 0x7F)) {
            out += c;
            continue;
        }
        const unsigned picture = byte == 0x7F ? 0x2421 : 0x2400 + byte;
        out += static_cast<char>(0xE0 | (picture >> 12));
        out += static_cast<char>(0x80 | ((picture >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (picture & 0x3F));
    }
    if (crlf) out += '\r';
    return out;
}

}  // namespace

std::string render_parse_error(std::string_view message, const std::optional<ByteSpan>& span,
                               const std::vector<std::string>& key_path, std::string_view source) {
    std::string out;
    if (span) {
        const std::size_t offset = std::min(span->begin, source.size());
        std::size_t start = 0;
        if (offset > 0) {
            const std::size_t newline = source.rfind('\n', offset - 1);
            if (newline != std::string_view::npos) start = newline + 1;
        }
        std::size_t line_end = source.find('\n', start);
        if (line_end == std::string_view::npos) line_end = source.size();
        const std::size_t line_number =
            static_cast<std::size_t>(std::count(source.begin(), source.begin() + static_cast<long>(start), '\n')) + 1;
        std::size_t column = 0;  // in code points
        for (std::size_t i = start; i < offset; ++i) {
            if ((static_cast<unsigned char>(source[i]) & 0xC0) != 0x80) ++column;
        }
        const std::size_t length = std::min(span->end - std::min(span->end, offset), line_end - offset);
        const std::string gutter(fmt::formatted_size("{}", line_number) + 1, ' ');

        out += fmt::format("TOML parse error at line {}, column {}\n", line_number, column + 1);
        out += gutter + "|\n";
        out += fmt::format("{} | {}\n", line_number, visible_line(source.substr(start, line_end - start)));
        out += gutter + "|" + std::string(column + 1, ' ') + std::string(std::max<std::size_t>(length, 1), '^') + "\n";
    }
    out += message;
    out += '\n';
    if (!span && !key_path.empty()) {
        std::string joined;
        for (const auto& key : key_path) {
            if (!joined.empty()) joined += '.';
            joined += key;
        }
        out += fmt::format("in `{}`\n", joined);
    }
    return out;
}

ConfigParseError::ConfigParseError(std::string message, std::optional<ByteSpan> span, std::vector<std::string> key_path,
                                   std::string_view source)
    : Error(render_parse_error(message, span, key_path, source)),
      message_(std::move(message)),
      span_(span),
      key_path_(std::move(key_path)) {}

}  // namespace quarn::config
