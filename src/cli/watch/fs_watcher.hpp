#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// A recursive file-system watcher on Linux inotify. One thread of its own
// reads the notifications and calls the callback for each; directories
// created (or moved in) under a watched tree are watched as they appear.
namespace quarn::cli {

enum class WatchEventKind { Create, Modify, Remove, Access, Other };

struct WatchEvent {
    WatchEventKind kind = WatchEventKind::Other;
    // The affected paths, each formed from the watched path as given joined
    // with the names below it.
    std::vector<std::filesystem::path> paths;
};

struct WatchError {
    std::string message;
};

using WatchNotification = std::variant<WatchEvent, WatchError>;
using WatchCallback = std::function<void(const WatchNotification&)>;

class FsWatcher {
public:
    // Throws quarn::Error when inotify or the thread cannot be set up.
    explicit FsWatcher(WatchCallback callback);
    // Stops the thread and then destroys the callback.
    ~FsWatcher();
    FsWatcher(const FsWatcher&) = delete;
    FsWatcher& operator=(const FsWatcher&) = delete;

    // Watches `dir` and every directory below it (directory links followed,
    // each directory once). Throws quarn::Error with the system's text when
    // `dir` itself cannot be watched. When `dir` is removed or moved away and
    // comes back, it is watched again; so it is when a directory above it,
    // up to `within` (when `dir` lies there), comes back with it.
    void watch_recursive(const std::filesystem::path& dir, const std::filesystem::path& within = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::cli
