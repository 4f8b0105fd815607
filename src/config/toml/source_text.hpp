#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quarn::config::detail {

// Maps the (line, column) positions of the TOML reader, whose columns count
// code points, to byte offsets of the text.
class SourceText {
public:
    explicit SourceText(std::string_view text);

    [[nodiscard]] std::string_view text() const { return text_; }

    // Byte offset of 1-based `line` and `column`; a column past the end of its
    // line stops at the line break, a line past the end at the end of the text.
    [[nodiscard]] std::size_t offset(std::size_t line, std::size_t column) const;

private:
    std::string_view text_;
    std::vector<std::size_t> line_starts_;
};

}  // namespace quarn::config::detail
