#include "spec/path_order.hpp"

namespace quarn::spec {

namespace {

int rank(std::string_view c) {
    if (c == "/") return 0;
    if (c == ".") return 1;
    if (c == "..") return 2;
    return 3;
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    if (path.starts_with('/')) {
        out.push_back(path.substr(0, 1));
        pos = 1;
    }
    bool first = true;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view c = path.substr(pos, end - pos);
        if (!c.empty() && !(c == "." && !(first && out.empty()))) out.push_back(c);
        if (!c.empty()) first = false;
        pos = end + 1;
    }
    return out;
}

int compare_components(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const int ra = rank(a[i]), rb = rank(b[i]);
        if (ra != rb) return ra < rb ? -1 : 1;
        if (ra == 3) {
            const int c = a[i].compare(b[i]);
            if (c != 0) return c < 0 ? -1 : 1;
        }
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::filesystem::path normalize_lexically(const std::filesystem::path& path) {
    std::vector<std::string_view> kept;
    bool rooted = false;
    for (std::string_view c : path_components(path.native())) {
        if (c == "/") {
            rooted = true;
        } else if (c == ".") {
            continue;
        } else if (c == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else {
                kept.push_back(c);
            }
        } else {
            kept.push_back(c);
        }
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    return out;
}

}  // namespace quarn::spec
