#include "common/dir_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/unique_fd.hpp"

namespace quarn::common {

namespace {

struct DirId {
    dev_t dev;
    ino_t ino;
    bool operator==(const DirId&) const = default;
};

// A listed name, as a place in its directory's name buffer.
struct RawEntry {
    std::uint32_t offset;
    std::uint32_t size;
    unsigned char d_type;
};

// One level's listing, kept from directory to directory so that the walk
// allocates for the largest directory of a level, not for each.
struct Level {
    std::string names;
    std::vector<RawEntry> entries;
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

// What one getdents64 call may fill: as much as readdir asks for.
constexpr std::size_t kListingBuffer = 32 * 1024;

class Walker {
public:
    Walker(const WalkOptions& options, const std::function<WalkStep(const WalkItem&)>& visit)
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
        // The path text as `root / name / ...` spells it: a separator after
        // the root unless it ends in one.
        path_ = root.native();
        if (!path_.empty() && path_.back() != '/') path_ += '/';
        root_size_ = path_.size();
        walk(open_directory(AT_FDCWD, root.c_str()), &root, DirId{st.st_dev, st.st_ino}, 0);
    }

private:
    void report(const std::filesystem::path& path, int err) const {
        if (options_.on_error) options_.on_error(path, err);
    }

    static int open_directory(int at, const char* name) {
        return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    }

    // Reads a directory's entries into `level`, straight from getdents64 into
    // one buffer kept for the walk: no DIR stream, and so no fstat and no
    // buffer of its own for each directory. A read error ends the listing
    // with what was read, as readdir would.
    void list(int fd, Level& level) {
        level.names.clear();
        level.entries.clear();
        if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kListingBuffer);
        while (true) {
            const ssize_t got = ::getdents64(fd, buffer_.get(), kListingBuffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const struct dirent64*>(buffer_.get() + at);
                at += e->d_reclen;
                const std::string_view name = e->d_name;
                if (name == "." || name == "..") continue;
                level.entries.push_back({static_cast<std::uint32_t>(level.names.size()),
                                         static_cast<std::uint32_t>(name.size()), e->d_type});
                level.names.append(name);
                level.names.push_back('\0');
            }
        }
        if (options_.order == EntryOrder::ByName) {
            const std::string& names = level.names;
            const auto text = [&names](const RawEntry& r) { return std::string_view(names).substr(r.offset, r.size); };
            std::sort(level.entries.begin(), level.entries.end(),
                      [&text](const RawEntry& a, const RawEntry& b) { return text(a) < text(b); });
        }
    }

    // `listed` is the open directory `root`, or below the root the path text,
    // names; -1 when it could not be opened.
    void walk(int listed, const std::filesystem::path* root, DirId id, std::size_t depth) {
        if (listed < 0) {
            const int err = errno;
            report(root != nullptr ? *root : std::filesystem::path(path_), err);
            return;
        }
        if (levels_.size() <= depth) levels_.resize(depth + 1);
        Level& level = levels_[depth];
        list(listed, level);
        // Kept open for the visitor while it sees this directory's entries,
        // one descriptor a level; far below the root they are let go, so a
        // deep tree cannot use up the process's descriptors.
        UniqueFd open_dir(listed);
        if (depth >= kOpenLevels) open_dir.reset();
        const int dir_fd = open_dir.get();
        if (depth > 0) path_ += '/';
        const std::size_t dir_size = path_.size();
        on_path_.push_back(id);
        for (const RawEntry& raw : level.entries) {
            const char* name = level.names.data() + raw.offset;
            path_.resize(dir_size);
            path_.append(name, raw.size);
            WalkItem item;
            item.depth = depth;
            item.dir_fd = dir_fd;
            // By name in the open directory when there is one.
            const auto stat_entry = [&](struct stat& st, bool follow) {
                if (dir_fd >= 0) return ::fstatat(dir_fd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
                return follow ? ::stat(path_.c_str(), &st) : ::lstat(path_.c_str(), &st);
            };
            std::optional<DirId> child_id;
            if (raw.d_type != DT_UNKNOWN && raw.d_type != DT_LNK) {
                item.type = type_of_dtype(raw.d_type);
            } else {
                struct stat lst {};
                if (stat_entry(lst, false) != 0) {
                    item.type = EntryType::Broken;
                } else if (S_ISLNK(lst.st_mode)) {
                    item.is_symlink = true;
                    struct stat st {};
                    if (stat_entry(st, true) != 0) {
                        item.type = EntryType::Broken;
                    } else {
                        item.type = type_of(st.st_mode);
                        if (item.type == EntryType::Directory) child_id = DirId{st.st_dev, st.st_ino};
                    }
                } else {
                    item.type = type_of(lst.st_mode);
                    if (item.type == EntryType::Directory) child_id = DirId{lst.st_dev, lst.st_ino};
                }
            }
            const bool descend_allowed =
                item.type == EntryType::Directory && (!item.is_symlink || options_.links == LinkPolicy::Follow);
            if (descend_allowed && !child_id) {
                struct stat st {};
                if (stat_entry(st, true) != 0) {
                    item.type = EntryType::Broken;
                } else {
                    child_id = DirId{st.st_dev, st.st_ino};
                }
            }
            if (child_id && std::find(on_path_.begin(), on_path_.end(), *child_id) != on_path_.end()) {
                item.is_loop = true;
            }
            if (descend_allowed && child_id) {
                item.has_id = true;
                item.dev = static_cast<std::uint64_t>(child_id->dev);
                item.ino = static_cast<std::uint64_t>(child_id->ino);
            }
            item.path = path_;
            item.relative = item.path.substr(root_size_);
            item.name = item.path.substr(dir_size);
            const WalkStep step = visit_(item);
            if (step == WalkStep::Continue && descend_allowed && child_id && !item.is_loop) {
                // The visitor's views end here; the child's listing goes into
                // the next level, so this level's names stay put.
                path_.resize(dir_size);
                path_.append(name, raw.size);
                // By name in this directory while it is open: one step of
                // lookup, not the whole path again.
                walk(dir_fd >= 0 ? open_directory(dir_fd, name) : open_directory(AT_FDCWD, path_.c_str()), nullptr,
                     *child_id, depth + 1);
            }
        }
        on_path_.pop_back();
    }

    const WalkOptions& options_;
    const std::function<WalkStep(const WalkItem&)>& visit_;
    std::vector<DirId> on_path_;
    std::deque<Level> levels_;        // by depth; a deque keeps a level in place as deeper ones are added
    std::string path_;                // the current entry's path text
    std::unique_ptr<char[]> buffer_;  // for getdents64
    std::size_t root_size_ = 0;
};

}  // namespace

void walk_directory_items(const std::filesystem::path& root, const WalkOptions& options,
                          const std::function<WalkStep(const WalkItem&)>& visit) {
    Walker(options, visit).walk_root(root);
}

void walk_directory(const std::filesystem::path& root, const WalkOptions& options,
                    const std::function<WalkStep(const WalkEntry&)>& visit) {
    walk_directory_items(root, options, [&visit](const WalkItem& item) {
        WalkEntry entry;
        entry.path = std::filesystem::path(item.path);
        entry.name = std::string(item.name);
        entry.type = item.type;
        entry.is_symlink = item.is_symlink;
        entry.is_loop = item.is_loop;
        entry.depth = item.depth;
        entry.dir_fd = item.dir_fd;
        return visit(entry);
    });
}

}  // namespace quarn::common
