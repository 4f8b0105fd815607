#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quarn::spec {

// Turns CommonMark line numbers into spec line numbers. CommonMark ends a line
// at "\n", "\r\n" or a lone "\r"; a spec line is 1 plus the line feeds before
// it, so a lone carriage return does not start a new one.
class LineMap {
public:
    explicit LineMap(std::string_view text);

    // The spec line of 1-based CommonMark line `cmark_line`.
    [[nodiscard]] std::size_t lf_line(int cmark_line) const;

private:
    // Empty when the text has no lone "\r" (the numbers agree); else the spec
    // line of every CommonMark line, index 0 for line 1.
    std::vector<std::size_t> spec_line_of_;
};

}  // namespace quarn::spec
