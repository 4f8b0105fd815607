/*
 * Turns filesystem paths into UTF-8 text through decode_utf8_lossy and compares paths component by
 * component, reading nothing from the filesystem.
 */
#include "common/path_text.hpp"

#include "common/utf8.hpp"

namespace quarn::common {

std::string path_text(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

std::optional<std::string> file_name_text(const std::filesystem::path& path) {
    // The usual path ends in a name: that is its last component, found
    // without splitting the path into components.
    const std::string_view text = path.native();
    // With no '/', rfind gives npos and npos + 1 wraps to 0, so the tail is the whole text: "a/b"
    // gives "b", "a/" gives "".
    const std::string_view tail = text.substr(text.rfind('/') + 1);
    if (!tail.empty() && tail != "." && tail != "..") return decode_utf8_lossy(tail);

    std::optional<std::filesystem::path> last;
    bool first = true;
    // Empty components and any "." after the first are dropped, so "a/b/." ends at "b" while "./"
    // ends at ".".
    for (const auto& part : path) {
        const bool skip = part.empty() || (part == "." && !first);
        first = false;
        if (!skip) last = part;
    }
    if (!last || *last == "." || *last == ".." || last->has_root_directory() || last->has_root_name()) {
        return std::nullopt;
    }
    return decode_utf8_lossy(last->native());
}

std::vector<std::string> split_path_components(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t slash = text.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
        // Runs between adjacent slashes are empty and dropped; a trailing slash leaves start at
        // the end, which adds nothing.
        if (end > start) parts.emplace_back(text.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    // Path is walked in step with root; components of path past root's end are not looked at, so
    // "/a/b/c" counts as inside "/a/b".
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

}  // namespace quarn::common
