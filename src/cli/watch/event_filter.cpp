#include "cli/watch/event_filter.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "common/utf8.hpp"

namespace quarn::cli {
namespace {

namespace fs = std::filesystem;

// The components of a path: empty names (from trailing or repeated
// separators) dropped, and "." dropped except as the first component.
[[nodiscard]] std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> out;
    for (const auto& part : path) {
        if (part.empty()) continue;
        if (part == "." && !out.empty()) continue;
        out.push_back(part);
    }
    return out;
}

[[nodiscard]] fs::path absolute_normal(const fs::path& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    return (ec ? path : abs).lexically_normal();
}

// Caches python writes on every test run (pytest's in its root directory,
// the compiled modules beside the sources it imports); they hold no source,
// and a cycle that reacted to them would start the next one for ever.
[[nodiscard]] bool in_run_cache(const fs::path& path, const fs::path& root) {
    const auto p = components(path);
    for (std::size_t i = components(root).size(); i < p.size(); ++i) {
        if (p[i] == ".pytest_cache" || p[i] == "__pycache__") return true;
    }
    return false;
}

[[nodiscard]] bool is_one_of(const fs::path& path, const std::vector<FileId>& files) {
    if (files.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    for (const FileId& f : files) {
        if (f.dev == st.st_dev && f.ino == st.st_ino) return true;
    }
    return false;
}

}  // namespace

std::vector<FileId> own_output_files() {
    std::vector<FileId> out;
    for (const int fd : {1, 2}) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.push_back({st.st_dev, st.st_ino});
    }
    return out;
}

bool path_starts_with(const fs::path& path, const fs::path& root) {
    const auto p = components(path);
    const auto r = components(root);
    if (r.size() > p.size()) return false;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (p[i] != r[i]) return false;
    }
    return true;
}

void IgnoredDir::set(std::optional<fs::path> dir) {
    if (dir) dir = absolute_normal(*dir);
    std::lock_guard lock(mutex_);
    dir_ = std::move(dir);
}

bool IgnoredDir::contains(const fs::path& path) const {
    std::optional<fs::path> dir;
    {
        std::lock_guard lock(mutex_);
        dir = dir_;
    }
    return dir && path_starts_with(absolute_normal(path), *dir);
}

WatchEventFilter::WatchEventFilter(Sender<Change> sender, std::vector<fs::path> context_roots,
                                   std::shared_ptr<const IgnoredDir> ignored, std::vector<FileId> own_files)
    : sender_(std::move(sender)),
      context_roots_(std::move(context_roots)),
      ignored_(std::move(ignored)),
      own_files_(std::move(own_files)) {}

bool WatchEventFilter::passes(const fs::path& path) const {
    // No run writes a spec file, so spec files count wherever they lie, also
    // when the test directory holds the spec root.
    const std::string& text = path.native();
    constexpr std::string_view kSuffix = ".quarn.md";
    if (common::is_valid_utf8(text) && text.size() >= kSuffix.size() &&
        std::string_view(text).substr(text.size() - kSuffix.size()) == kSuffix) {
        return true;
    }
    const bool in_test_dir = ignored_ && ignored_->contains(path);
    for (const auto& root : context_roots_) {
        if (!path_starts_with(path, root) || in_run_cache(path, root)) continue;
        // The test directory is ignored only below the context roots that
        // hold it: a root inside it (a test directory of "." say) would
        // otherwise never start a cycle.
        if (in_test_dir && !ignored_->contains(root)) continue;
        // What the watch itself prints, when it goes to a file under a root.
        return !is_one_of(path, own_files_);
    }
    return false;
}

void WatchEventFilter::operator()(const WatchNotification& notification) {
    const auto* event = std::get_if<WatchEvent>(&notification);
    if (event == nullptr) return;  // watcher errors are dropped
    switch (event->kind) {
        case WatchEventKind::Create:
        case WatchEventKind::Modify:
        case WatchEventKind::Remove: break;
        default: return;
    }
    for (const auto& path : event->paths) {
        if (passes(path)) {
            (void)sender_.send(Change{});
            return;
        }
    }
}

}  // namespace quarn::cli
