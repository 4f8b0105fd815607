/*
 * Holds the lookups that the language scanners share over a lexed text. comment_text strips
 * comment markers from a line. line_of, span_at and first_span_after binary-search the line starts
 * and the top-level bracket spans, so both must be in increasing order. make turns a line range
 * into a SourceTest and pulls in the comment lines directly above it as its leading part and
 * summary.
 */
#include "run/source_scanner/finder.hpp"

#include <algorithm>

#include "common/unicode.hpp"

namespace quarn::run::scanner {

using namespace detail;

std::string_view comment_text(std::string_view line) {
    line = common::trim(line);
    for (const std::string_view marker : {"///", "//", "/**", "/*", "#", "*/", "*"}) {
        if (line.starts_with(marker)) {
            line.remove_prefix(marker.size());
            break;
        }
    }
    if (line.ends_with("*/")) line.remove_suffix(2);
    return common::trim(line);
}

std::size_t Finder::line_of(std::size_t offset) const {
    const auto it = std::upper_bound(lines_.begin(), lines_.end(), offset,
                                     [](std::size_t o, const Line& l) { return o < l.start; });
    return static_cast<std::size_t>(it - lines_.begin()) - 1;
}

const Span* Finder::span_at(std::size_t open) const {
    const auto it =
        std::lower_bound(spans_.begin(), spans_.end(), open, [](const Span& s, std::size_t o) { return s.open < o; });
    return it != spans_.end() && it->open == open && it->close != std::string_view::npos ? &*it : nullptr;
}

const Span* Finder::first_span_after(std::size_t offset, char kind) const {
    auto it =
        std::lower_bound(spans_.begin(), spans_.end(), offset, [](const Span& s, std::size_t o) { return s.open < o; });
    for (; it != spans_.end(); ++it) {
        if (it->kind == kind) return it->close != std::string_view::npos ? &*it : nullptr;
    }
    return nullptr;
}

SourceTest Finder::make(std::string name, std::size_t first, std::size_t last) const {
    std::size_t top = first;
    while (top > 0 && comment_only(lines_[top - 1])) --top;
    SourceTest t;
    t.name = std::move(name);
    t.begin = lines_[top].start;
    t.code_begin = lines_[first].start;
    t.code_end = lines_[last].end;
    t.end = after_line(text_, lines_[last]);
    for (std::size_t l = top; l < first; ++l) {
        const std::string_view doc = comment_text(line_text(l));
        if (!doc.empty()) {
            t.summary = std::string(doc);
            break;
        }
    }
    return t;
}

}  // namespace quarn::run::scanner
