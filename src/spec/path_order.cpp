/*
 * Orders and normalises paths by their text alone, never touching the file system. path_components
 * splits a path into the components that compare_components ranks one by one. compare_path_text
 * reaches the same order by pulling components from two ComponentReaders, so no vector is built.
 * normalize_lexically rebuilds a path from path_components after dropping "." and folding "..".
 */
#include "spec/path_order.hpp"

namespace quarn::spec {

namespace {

// Equal ranks below 3 mean equal components, so only names (rank 3) need a byte comparison.
int rank(std::string_view c) {
    if (c == "/") return 0;
    if (c == ".") return 1;
    if (c == "..") return 2;
    return 3;
}

// The components of a path in order, as path_components lists them.
class ComponentReader {
public:
    explicit ComponentReader(std::string_view path) : path_(path) {}
    // The next component into `c`; false at the end.
    bool next(std::string_view& c) {
        // The root comes out once, as a one-byte view; any_ then keeps a later "." from counting
        // as leading, so "/./a" gives "/", "a".
        if (pos_ == 0 && path_.starts_with('/')) {
            pos_ = 1;
            any_ = true;
            c = path_.substr(0, 1);
            return true;
        }
        // Empty parts from "//" or a trailing "/" are skipped before first_ is cleared. pos_ ends
        // at size()+1 after the last part, which ends the loop.
        while (pos_ <= path_.size()) {
            std::size_t end = path_.find('/', pos_);
            if (end == std::string_view::npos) end = path_.size();
            const std::string_view part = path_.substr(pos_, end - pos_);
            pos_ = end + 1;
            if (part.empty()) continue;
            const bool keep = part != "." || (first_ && !any_);
            first_ = false;
            if (keep) {
                any_ = true;
                c = part;
                return true;
            }
        }
        return false;
    }

private:
    std::string_view path_;
    std::size_t pos_ = 0;
    bool first_ = true;  // no name read yet
    bool any_ = false;   // a component given
};

}  // namespace

int compare_path_text(std::string_view a, std::string_view b) {
    ComponentReader ra(a);
    ComponentReader rb(b);
    std::string_view ca;
    std::string_view cb;
    for (;;) {
        const bool ha = ra.next(ca);
        const bool hb = rb.next(cb);
        // Once either reader is done, the shorter path sorts first: "a" against "a/b" gives -1,
        // and paths that end together give 0.
        if (!ha || !hb) return ha == hb ? 0 : (ha ? 1 : -1);
        const int rank_a = rank(ca), rank_b = rank(cb);
        if (rank_a != rank_b) return rank_a < rank_b ? -1 : 1;
        if (rank_a == 3) {
            const int c = ca.compare(cb);
            if (c != 0) return c < 0 ? -1 : 1;
        }
    }
}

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
        // Same rule as ComponentReader: "." stays only as the first non-empty part with nothing
        // before it. So "./a" keeps it, while "a/./b" and "/./a" drop it. An empty path gives no
        // components.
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
    // The views point into path.native(), which lives as long as `path` does in this call.
    std::vector<std::string_view> kept;
    bool rooted = false;
    for (std::string_view c : path_components(path.native())) {
        if (c == "/") {
            rooted = true;
        } else if (c == ".") {
            continue;
        } else if (c == "..") {
            // A ".." pops the last name but never an earlier "..": "a/b/../c" becomes "a/c",
            // "../../a" stays whole, and "/.." keeps its ".." behind the root.
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else {
                kept.push_back(c);
            }
        } else {
            kept.push_back(c);
        }
    }
    // When everything folds away the result is "" for a relative path ("./a/.."), or "/" for a
    // rooted one ("/a/..").
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    return out;
}

}  // namespace quarn::spec
