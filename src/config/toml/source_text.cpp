/*
 * Builds a table of line-start offsets once, then turns a reader position into a byte offset by
 * walking that line one code point at a time.
 */
#include "config/toml/source_text.hpp"

namespace quarn::config::detail {

SourceText::SourceText(std::string_view text) : text_(text) {
    line_starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') line_starts_.push_back(i + 1);
    }
}

std::size_t SourceText::offset(std::size_t line, std::size_t column) const {
    if (line == 0) return 0;
    if (line > line_starts_.size()) return text_.size();
    std::size_t pos = line_starts_[line - 1];
    for (std::size_t c = 1; c < column && pos < text_.size() && text_[pos] != '\n'; ++c) {
        ++pos;
        while (pos < text_.size() && (static_cast<unsigned char>(text_[pos]) & 0xC0) == 0x80) ++pos;
    }
    return pos;
}

}  // namespace quarn::config::detail
