#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "cli/watch/channel.hpp"
#include "cli/watch/fs_watcher.hpp"

namespace quarn::cli {

// The message of the change channel: something relevant changed.
struct Change {};

// True when `root` is a prefix of `path`, component by component (trailing
// separators and "." components in the middle do not count).
[[nodiscard]] bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& root);

// The directory whose events never start a cycle: the runner's test
// directory, where each cycle writes its test files. The watch loop updates
// it after each runner selection; the filter reads it on the watcher thread.
class IgnoredDir {
public:
    void set(std::optional<std::filesystem::path> dir);
    [[nodiscard]] bool contains(const std::filesystem::path& path) const;

private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> dir_;  // absolute
};

// A file by device and inode, as the process holds it open.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
};

// The regular files this process's standard output and error go to: a watch
// whose output is redirected below a watched root must not react to it.
[[nodiscard]] std::vector<FileId> own_output_files();

// The watcher callback: sends one Change for each creation, modification or
// removal of a spec file (a path ending in ".quarn.md") or of anything under
// a context root, unless the path lies in the ignored directory and that
// context root does not, or in a cache python writes as tests run.
class WatchEventFilter {
public:
    WatchEventFilter(Sender<Change> sender, std::vector<std::filesystem::path> context_roots,
                     std::shared_ptr<const IgnoredDir> ignored, std::vector<FileId> own_files = {});

    void operator()(const WatchNotification& notification);

private:
    [[nodiscard]] bool passes(const std::filesystem::path& path) const;

    Sender<Change> sender_;
    std::vector<std::filesystem::path> context_roots_;
    std::shared_ptr<const IgnoredDir> ignored_;
    std::vector<FileId> own_files_;
};

}  // namespace quarn::cli
