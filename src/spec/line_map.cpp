/*
 * Records, only when the text has a lone "\r", the spec line of each CommonMark line; lf_line
 * reads that table or passes numbers through.
 */
#include "spec/line_map.hpp"

namespace quarn::spec {

namespace {
bool has_lone_cr(std::string_view text) {
    for (std::size_t i = text.find('\r'); i != std::string_view::npos; i = text.find('\r', i + 1)) {
        if (i + 1 >= text.size() || text[i + 1] != '\n') return true;
    }
    return false;
}
}  // namespace

LineMap::LineMap(std::string_view text) {
    // With no lone "\r", the table stays empty.
    if (!has_lone_cr(text)) return;
    std::size_t spec_line = 1;
    spec_line_of_.push_back(spec_line);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++spec_line;
            spec_line_of_.push_back(spec_line);
        } else if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') continue;  // the "\n" ends it
            // A lone "\r" starts a CommonMark line but not a spec line: "a\rb\nc" gives 1, 1, 2.
            spec_line_of_.push_back(spec_line);
        }
    }
}

std::size_t LineMap::lf_line(int cmark_line) const {
    if (cmark_line < 1) return 1;
    const auto index = static_cast<std::size_t>(cmark_line - 1);
    if (spec_line_of_.empty()) return index + 1;
    // Lines past the table clamp to its last spec line.
    if (index >= spec_line_of_.size()) return spec_line_of_.back();
    return spec_line_of_[index];
}

}  // namespace quarn::spec
