/*
 * Records the permission bits of files git lists as tracked or as untracked and not ignored, and
 * of the directories holding them, so they can be put back later. Recording merges three git
 * ls-files lists, takes directory names from each file's path and from walking wholly untracked
 * directories, and reads modes with lstat so that links are never followed. Because the directory
 * set is sorted, parents are stored before children. Restore relies on that order to recreate
 * missing directories top-down, then chmods existing directories and regular files whose bits
 * differ.
 */
#include "analysis/work_tree_modes.hpp"

#include <sys/stat.h>

#include <set>

namespace quarn::analysis {

namespace {

namespace fs = std::filesystem;

// Keeps the set-id, sticky and rwx bits and drops the file-type bits of st_mode, so a stored mode
// can go straight to mkdir and chmod.
constexpr mode_t kPermissionBits = 07777;

// Paths come NUL-separated because of -z. A failed git run yields an empty list, so that list adds
// nothing instead of failing the recording.
std::vector<std::string> list(const Git& git, const fs::path& top, std::vector<std::string> args) {
    args.insert(args.begin(), {"ls-files", "-z"});
    const GitResult r = git.run_in(top, args);
    return r.ok() ? split_nul(r.out) : std::vector<std::string>{};
}

// An untracked directory, its ancestors and the directories below it; links
// are not followed.
void add_dirs_below(const fs::path& top, const std::string& dir, std::set<std::string>& dirs) {
    // Adds each ancestor. For "a/b/c", the slashes at 1 and 3 give "a" and "a/b".
    for (std::size_t slash = dir.find('/'); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
        dirs.insert(dir.substr(0, slash));
    }
    dirs.insert(dir);
    std::error_code ec;
    // Errors land in ec rather than throwing. An unreadable directory ends the walk, and whatever
    // was found before it is kept.
    fs::recursive_directory_iterator it(top / dir, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A link to a directory is not recorded as a directory, so restore never mkdirs or chmods
        // through it.
        if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
        dirs.insert(it->path().lexically_relative(top).generic_string());
    }
}

}  // namespace

WorkTreeModes record_work_tree_modes(const Git& git, const fs::path& top) {
    std::set<std::string> files;
    // Both lists feed one set, so a path listed as tracked and untracked is recorded once.
    for (std::string& f : list(git, top, {"--cached"})) files.insert(std::move(f));
    for (std::string& f : list(git, top, {"--others", "--exclude-standard"})) files.insert(std::move(f));

    // A set orders every directory before the paths inside it.
    std::set<std::string> dirs;
    for (const std::string& f : files) {
        for (std::size_t slash = f.find('/'); slash != std::string::npos; slash = f.find('/', slash + 1)) {
            dirs.insert(f.substr(0, slash));
        }
    }
    // With --directory, a wholly untracked directory is listed as one entry ending in '/'. This
    // finds directories with no file in them, which the file lists cannot show.
    for (const std::string& entry : list(git, top, {"--others", "--exclude-standard", "--directory"})) {
        // The size check skips a bare "/". The trailing slash is stripped before walking.
        if (entry.size() > 1 && entry.back() == '/') add_dirs_below(top, entry.substr(0, entry.size() - 1), dirs);
    }

    WorkTreeModes modes;
    struct stat st {};
    for (const std::string& d : dirs) {
        // Paths that have vanished, or are no longer directories, are left out.
        if (::lstat((top / d).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            modes.dirs.emplace_back(d, st.st_mode & kPermissionBits);
        }
    }
    for (const std::string& f : files) {
        // Only regular files are kept. A tracked link is dropped, since lstat describes the link
        // and not its target.
        if (::lstat((top / f).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            modes.files.emplace_back(f, st.st_mode & kPermissionBits);
        }
    }
    return modes;
}

void restore_work_tree_modes(const fs::path& top, const WorkTreeModes& modes) {
    struct stat st {};
    for (const auto& [dir, mode] : modes.dirs) {
        const fs::path p = top / dir;
        // A missing directory is recreated. Its parent, listed earlier, has already been handled
        // in this loop. If mkdir fails the entry is skipped, and its children's mkdir fails in
        // turn.
        if (::lstat(p.c_str(), &st) != 0) {
            if (::mkdir(p.c_str(), mode) != 0) continue;
            (void)::chmod(p.c_str(), mode);  // mkdir applied the umask
        } else if (S_ISDIR(st.st_mode) && (st.st_mode & kPermissionBits) != mode) {
            (void)::chmod(p.c_str(), mode);
        }
    }
    // Files are never created. Only their bits change, and only while they are still regular
    // files.
    for (const auto& [file, mode] : modes.files) {
        const fs::path p = top / file;
        if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & kPermissionBits) != mode) {
            (void)::chmod(p.c_str(), mode);
        }
    }
}

}  // namespace quarn::analysis
