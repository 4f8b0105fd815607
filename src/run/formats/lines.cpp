/*
 * Cuts a whole text into line views that point into it, so the text must outlive the returned
 * vector.
 */
#include "run/formats/lines.hpp"

namespace quarn::run {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // An empty text gives no lines; "a\n" gives one line and "a\n\nb" gives three.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool has_feed = end != std::string_view::npos;
        if (!has_feed) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (has_feed && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = has_feed ? end + 1 : end;
    }
    return lines;
}

}  // namespace quarn::run
