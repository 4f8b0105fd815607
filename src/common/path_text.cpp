#include "common/path_text.hpp"

#include "common/utf8.hpp"

namespace quarn::common {

std::string path_text(const std::filesystem::path& path) {
    return decode_utf8_lossy(path.native());
}

std::optional<std::string> file_name_text(const std::filesystem::path& path) {
    // The usual path ends in a name: that is its last component, found
    // without splitting the path into components.
    const std::string_view text = path.native();
    const std::string_view tail = text.substr(text.rfind('/') + 1);
    if (!tail.empty() && tail != "." && tail != "..") return decode_utf8_lossy(tail);

    std::optional<std::filesystem::path> last;
    bool first = true;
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

}  // namespace quarn::common
