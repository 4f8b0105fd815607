/*
 * Finds embedded viewer files by path and names a content type from a file extension. lookup_asset
 * relies on embedded_assets being sorted so it can binary-search.
 */
#include "viewer/assets.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace quarn::viewer {

const EmbeddedAsset* lookup_asset(std::string_view path) {
    std::string normalised(path);
    std::replace(normalised.begin(), normalised.end(), '\\', '/');
    const auto assets = embedded_assets();
    // "css\\site.css" is searched as "css/site.css". Anything without an exact match gives null.
    const auto it = std::lower_bound(assets.begin(), assets.end(), normalised,
                                     [](const EmbeddedAsset& a, const std::string& p) { return a.path < p; });
    if (it == assets.end() || it->path != normalised) return nullptr;
    return &*it;
}

std::string_view guess_content_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
        {"css", "text/css"},
        {"gif", "image/gif"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"ico", "image/x-icon"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"js", "text/javascript"},
        {"json", "application/json"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    }};
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    // A name with no dot, or with only a leading one such as ".css", has no extension.
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    // Only ASCII letters are lowered: "Logo.PNG" gives "png" and "image/png". "a.tar.gz" ends at
    // "gz", which is not listed.
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [e, type] : kTypes) {
        if (e == ext) return type;
    }
    return "application/octet-stream";
}

}  // namespace quarn::viewer
