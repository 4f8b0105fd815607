#include "cli/watch/fs_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "common/error.hpp"

namespace quarn::cli {
namespace {

namespace fs = std::filesystem;

// Not IN_CLOSE_WRITE: a file opened for writing and closed unwritten (cargo's
// lock file on every run) is no change, and every write is an IN_MODIFY.
constexpr std::uint32_t kMask =
    IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

[[nodiscard]] WatchEventKind kind_of(std::uint32_t mask) {
    if (mask & (IN_CREATE | IN_MOVED_TO)) return WatchEventKind::Create;
    if (mask & (IN_MODIFY | IN_ATTRIB)) return WatchEventKind::Modify;
    if (mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF)) {
        return WatchEventKind::Remove;
    }
    if (mask & (IN_ACCESS | IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) return WatchEventKind::Access;
    return WatchEventKind::Other;
}

// Whether `path` lies strictly below `dir`; both absolute and normal.
[[nodiscard]] bool path_inside(const fs::path& path, const fs::path& dir) {
    const auto [end, _] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
    return end == dir.end() && path != dir;
}

// Failures that only mean the entry went away or is off limits while the
// tree was walked; such a subdirectory is skipped.
[[nodiscard]] bool skippable(int err) { return err == ENOENT || err == EACCES || err == ENOTDIR || err == ELOOP; }

}  // namespace

struct FsWatcher::Impl {
    explicit Impl(WatchCallback cb) : callback(std::move(cb)) {}

    WatchCallback callback;
    int inotify_fd = -1;
    int stop_fd = -1;
    std::mutex mutex;
    std::unordered_map<int, fs::path> dirs;  // watch descriptor -> watched path
    // A watched root as given, and its name in its parent directory.
    struct Root {
        fs::path path;
        fs::path name;    // of the entry below the watched directory on the way to it
        fs::path within;  // the directory up to which its ancestors are watched
    };
    // Watch descriptor of a root's parent -> the roots in it. A root that is
    // removed (a checkout of a branch without it) or moved away and then
    // made again, or a file root replaced by an editor's rename, is watched
    // again from there.
    std::unordered_map<int, std::vector<Root>> parents;
    std::thread thread;

    // Adds a watch on `path` and, for a directory, on everything below it.
    // Entries found below a directory that appeared after watching began are
    // reported as created into `found`, since their own events were missed.
    // Returns the first failure that is not skippable below `path` (or any
    // failure on `path` itself), with the path it happened on.
    struct Failure {
        int err = 0;
        fs::path path;
    };
    Failure add_tree(const fs::path& path, std::vector<WatchEvent>* found) {
        const int wd = ::inotify_add_watch(inotify_fd, path.c_str(), kMask);
        if (wd < 0) return {errno, path};
        {
            std::lock_guard lock(mutex);
            auto [it, inserted] = dirs.try_emplace(wd, path);
            if (!inserted) {
                if (it->second == path) return {};
                std::error_code ec;
                // Still reachable under its old name: a second route (a link)
                // to a directory already watched. Otherwise it was moved.
                if (fs::exists(it->second, ec)) return {};
                it->second = path;
            }
        }
        std::error_code ec;
        if (!fs::is_directory(path, ec)) return {};
        fs::directory_iterator iter(path, ec);
        if (ec) return {};
        for (const auto& entry : iter) {
            std::error_code entry_ec;
            const fs::path child = entry.path();
            if (found) found->push_back({WatchEventKind::Create, {child}});
            if (!entry.is_directory(entry_ec)) continue;
            Failure failure = add_tree(child, found);
            if (failure.err != 0 && !skippable(failure.err)) return failure;
        }
        return {};
    }

    // Stops watching `dir` and everything below it: it was moved away, and a
    // move inside the tree adds it again under its new name.
    void remove_tree(const fs::path& dir) {
        std::lock_guard lock(mutex);
        for (auto it = dirs.begin(); it != dirs.end();) {
            const auto [end, _] = std::mismatch(dir.begin(), dir.end(), it->second.begin(), it->second.end());
            if (end == dir.end()) {
                ::inotify_rm_watch(inotify_fd, it->first);
                it = dirs.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Watches the directories above `root` for its reappearance: its parent,
    // and every directory up to `within` when it lies there (a checkout can
    // remove and make again "docs" of a root "docs/spec").
    void watch_ancestors(const fs::path& root, const fs::path& within) {
        const auto normal = [](const fs::path& p) {
            std::error_code ec;
            fs::path abs = fs::absolute(p, ec).lexically_normal();
            if (ec) return fs::path();
            if (abs.has_relative_path() && abs.filename().empty()) abs = abs.parent_path();
            return abs;
        };
        fs::path below = normal(root);
        const fs::path top = within.empty() ? fs::path() : normal(within);
        while (below.has_relative_path()) {
            const fs::path dir = below.parent_path();
            // IN_MASK_ADD keeps what a watch of the same directory already asks for.
            const int wd = ::inotify_add_watch(inotify_fd, dir.c_str(),
                                               IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_ONLYDIR | IN_MASK_ADD);
            if (wd >= 0) {
                std::lock_guard lock(mutex);
                std::vector<Root>& roots = parents[wd];
                const Root entry{root, below.filename(), within};
                const bool known = std::any_of(roots.begin(), roots.end(), [&](const Root& r) {
                    return r.path == entry.path && r.name == entry.name;
                });
                if (!known) roots.push_back(entry);
            }
            if (top.empty() || dir == top || !path_inside(dir, top)) break;
            below = dir;
        }
    }

    // A root's parent, or a directory above it, reported `name`: a root made
    // again (or moved back) is watched again and reported with what it holds;
    // a root moved away stops being watched under its name.
    void handle_parent(const struct inotify_event& ev, std::vector<WatchEvent>& out) {
        if (ev.len == 0) return;
        std::vector<Root> roots;
        {
            std::lock_guard lock(mutex);
            const auto it = parents.find(ev.wd);
            if (it == parents.end()) return;
            for (const Root& root : it->second) {
                if (root.name == ev.name) roots.push_back(root);
            }
        }
        for (const Root& r : roots) {
            const fs::path& root = r.path;
            if (ev.mask & IN_MOVED_FROM) {
                // Without a trailing separator, so the directories below match.
                remove_tree(root.filename().empty() ? root.parent_path() : root);
                out.push_back({WatchEventKind::Remove, {root}});
                continue;
            }
            if (!(ev.mask & (IN_CREATE | IN_MOVED_TO))) continue;
            // Directories between it and the root that came back with it.
            watch_ancestors(root, r.within);
            std::error_code ec;
            if (!fs::exists(root, ec)) continue;
            std::vector<WatchEvent> found;
            const Failure failure = add_tree(root, &found);
            if (failure.err != 0) continue;
            out.push_back({WatchEventKind::Create, {root}});
            out.insert(out.end(), found.begin(), found.end());
        }
    }

    void run() {
        alignas(struct inotify_event) char buffer[64 * 1024];
        pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                callback(WatchError{"failed to wait for file events: " + os_error_text(errno)});
                return;
            }
            if (fds[1].revents != 0) return;
            const ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                callback(WatchError{"failed to read file events: " + os_error_text(errno)});
                return;
            }
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + off);
                off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
                handle(*ev);
            }
        }
    }

    void handle(const struct inotify_event& ev) {
        if (ev.mask & IN_Q_OVERFLOW) {
            callback(WatchError{"file event queue overflowed; some changes were missed"});
            return;
        }
        std::vector<WatchEvent> reappeared;
        handle_parent(ev, reappeared);
        for (const auto& event : reappeared) callback(event);
        fs::path path;
        {
            std::lock_guard lock(mutex);
            if (ev.mask & IN_IGNORED) parents.erase(ev.wd);
            const auto it = dirs.find(ev.wd);
            if (it == dirs.end()) return;
            if (ev.mask & IN_IGNORED) {
                dirs.erase(it);
                return;
            }
            path = it->second;
        }
        if (ev.len > 0) path /= ev.name;  // name is NUL-padded
        const WatchEventKind kind = kind_of(ev.mask);

        if ((ev.mask & IN_MOVED_FROM) && (ev.mask & IN_ISDIR)) remove_tree(path);
        std::vector<WatchEvent> found;
        if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) && (ev.mask & IN_ISDIR)) {
            const Failure failure = add_tree(path, &found);
            if (failure.err != 0 && !skippable(failure.err)) {
                callback(WatchError{"failed to watch " + failure.path.string() + ": " + os_error_text(failure.err)});
            }
        }
        callback(WatchEvent{kind, {std::move(path)}});
        for (const auto& event : found) callback(event);
    }
};

FsWatcher::FsWatcher(WatchCallback callback) : impl_(std::make_unique<Impl>(std::move(callback))) {
    impl_->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl_->inotify_fd < 0) {
        throw Error("failed to start the file watcher: " + os_error_text(errno));
    }
    impl_->stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl_->stop_fd < 0) {
        const int err = errno;
        ::close(impl_->inotify_fd);
        throw Error("failed to start the file watcher: " + os_error_text(err));
    }
    try {
        impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    } catch (const std::system_error&) {
        ::close(impl_->inotify_fd);
        ::close(impl_->stop_fd);
        throw_with_context("failed to start the file watcher");
    }
}

FsWatcher::~FsWatcher() {
    const std::uint64_t one = 1;
    (void)!::write(impl_->stop_fd, &one, sizeof one);
    impl_->thread.join();
    ::close(impl_->inotify_fd);
    ::close(impl_->stop_fd);
}

void FsWatcher::watch_recursive(const fs::path& dir, const fs::path& within) {
    const Impl::Failure failure = impl_->add_tree(dir, nullptr);
    if (failure.err != 0) {
        throw Error("failed to watch " + failure.path.string() + ": " + os_error_text(failure.err));
    }
    impl_->watch_ancestors(dir, within);
}

}  // namespace quarn::cli
