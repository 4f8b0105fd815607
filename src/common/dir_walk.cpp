#include "common/dir_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

namespace quarn::common {

namespace {

struct DirId {
    dev_t dev;
    ino_t ino;
    bool operator==(const DirId&) const = default;
};

struct RawEntry {
    std::string name;
    unsigned char d_type;
};

EntryType type_of(mode_t mode) {
    if (S_ISREG(mode)) return EntryType::Regular;
    if (S_ISDIR(mode)) return EntryType::Directory;
    return EntryType::Other;
}

EntryType type_of_dtype(unsigned char d_type) {
    switch (d_type) {
    case DT_REG: return EntryType::Regular;
    case DT_DIR: return EntryType::Directory;
    default: return EntryType::Other;
    }
}

// Levels below the root whose directories stay open during their visit.
constexpr std::size_t kOpenLevels = 32;

class Walker {
public:
    Walker(const WalkOptions& options, const std::function<WalkStep(const WalkEntry&)>& visit)
        : options_(options), visit_(visit) {}

    void walk_root(const std::filesystem::path& root) {
        struct stat st {};
        if (::stat(root.c_str(), &st) != 0) {
            report(root, errno);
            return;
        }
        if (!S_ISDIR(st.st_mode)) {
            report(root, ENOTDIR);
            return;
        }
        walk(root, DirId{st.st_dev, st.st_ino}, 0);
    }

private:
    void report(const std::filesystem::path& path, int err) const {
        if (options_.on_error) options_.on_error(path, err);
    }

    // Reads a directory's entries; null when it cannot be opened, else the
    // directory, still open.
    DIR* list(const std::filesystem::path& dir, std::vector<RawEntry>& out) const {
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) {
            report(dir, errno);
            return nullptr;
        }
        while (true) {
            errno = 0;
            const dirent* e = ::readdir(d);
            if (e == nullptr) break;
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            out.push_back({std::string(name), e->d_type});
        }
        if (options_.order == EntryOrder::ByName) {
            std::sort(out.begin(), out.end(), [](const RawEntry& a, const RawEntry& b) { return a.name < b.name; });
        }
        return d;
    }

    void walk(const std::filesystem::path& dir, DirId id, std::size_t depth) {
        std::vector<RawEntry> entries;
        DIR* listed = list(dir, entries);
        if (listed == nullptr) return;
        // Kept open for the visitor while it sees this directory's entries,
        // one descriptor a level; far below the root they are let go, so a
        // deep tree cannot use up the process's descriptors.
        struct Closer {
            DIR* d;
            ~Closer() {
                if (d != nullptr) ::closedir(d);
            }
        } open_dir{listed};
        if (depth >= kOpenLevels) {
            ::closedir(open_dir.d);
            open_dir.d = nullptr;
        }
        const int dir_fd = open_dir.d != nullptr ? ::dirfd(open_dir.d) : -1;
        on_path_.push_back(id);
        for (auto& raw : entries) {
            WalkEntry entry;
            entry.path = dir / raw.name;
            entry.depth = depth;
            entry.dir_fd = dir_fd;
            // By name in the open directory when there is one.
            const auto stat_entry = [&](struct stat& st, bool follow) {
                if (dir_fd >= 0) return ::fstatat(dir_fd, raw.name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
                return follow ? ::stat(entry.path.c_str(), &st) : ::lstat(entry.path.c_str(), &st);
            };
            std::optional<DirId> child_id;
            if (raw.d_type != DT_UNKNOWN && raw.d_type != DT_LNK) {
                entry.type = type_of_dtype(raw.d_type);
            } else {
                struct stat lst {};
                if (stat_entry(lst, false) != 0) {
                    entry.type = EntryType::Broken;
                } else if (S_ISLNK(lst.st_mode)) {
                    entry.is_symlink = true;
                    struct stat st {};
                    if (stat_entry(st, true) != 0) {
                        entry.type = EntryType::Broken;
                    } else {
                        entry.type = type_of(st.st_mode);
                        if (entry.type == EntryType::Directory) child_id = DirId{st.st_dev, st.st_ino};
                    }
                } else {
                    entry.type = type_of(lst.st_mode);
                    if (entry.type == EntryType::Directory) child_id = DirId{lst.st_dev, lst.st_ino};
                }
            }
            const bool descend_allowed =
                entry.type == EntryType::Directory && (!entry.is_symlink || options_.links == LinkPolicy::Follow);
            if (descend_allowed && !child_id) {
                struct stat st {};
                if (stat_entry(st, true) != 0) {
                    entry.type = EntryType::Broken;
                } else {
                    child_id = DirId{st.st_dev, st.st_ino};
                }
            }
            if (child_id && std::find(on_path_.begin(), on_path_.end(), *child_id) != on_path_.end()) {
                entry.is_loop = true;
            }
            entry.name = std::move(raw.name);
            const WalkStep step = visit_(entry);
            if (step == WalkStep::Continue && descend_allowed && child_id && !entry.is_loop) {
                walk(entry.path, *child_id, depth + 1);
            }
        }
        on_path_.pop_back();
    }

    const WalkOptions& options_;
    const std::function<WalkStep(const WalkEntry&)>& visit_;
    std::vector<DirId> on_path_;
};

}  // namespace

void walk_directory(const std::filesystem::path& root, const WalkOptions& options,
                    const std::function<WalkStep(const WalkEntry&)>& visit) {
    Walker(options, visit).walk_root(root);
}

}  // namespace quarn::common
