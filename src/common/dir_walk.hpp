#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quarn::common {

// What an entry is, after following symbolic links.
enum class EntryType : std::uint8_t {
    Regular,
    Directory,
    Other,   // FIFO, socket, device: callers refuse it without opening it
    Broken,  // a symbolic link to nothing, or an entry that vanished
};

struct WalkEntry {
    std::filesystem::path path;  // the root joined with the names on the way
    std::string name;            // the entry's own file name
    EntryType type = EntryType::Other;
    bool is_symlink = false;
    // A directory that is already on the current path (a link back to an
    // ancestor): reported but never descended into.
    bool is_loop = false;
    std::size_t depth = 0;  // 0 for the entries directly under the root
    // The directory the entry was listed from, open while the visitor runs:
    // `name` relative to it (the *at calls) names the entry without the
    // whole path being resolved again. -1 when it was not kept open (deep
    // below the root).
    int dir_fd = -1;
};

enum class LinkPolicy : std::uint8_t { Follow, DontFollow };
enum class EntryOrder : std::uint8_t { AsListed, ByName };

enum class WalkStep : std::uint8_t {
    Continue,      // descend into this entry when it is a directory
    SkipChildren,  // do not descend into this directory
};

struct WalkOptions {
    // Follow: links to directories are descended into (never in a loop);
    // DontFollow: a link is reported with the type of the link target but not
    // descended into.
    LinkPolicy links = LinkPolicy::Follow;
    // AsListed: the order the platform returns; ByName: byte order of names.
    EntryOrder order = EntryOrder::AsListed;
    // Called for a directory (the root included) that cannot be read, with
    // its errno; unreadable directories are otherwise skipped silently.
    std::function<void(const std::filesystem::path&, int)> on_error;
};

// An entry as walk_directory_items hands it: the same facts as a WalkEntry,
// its texts views into the walk's own buffers, valid only while the visitor
// runs. No path object is built for it.
struct WalkItem {
    // The root's text, a "/" when it does not end in one, then `relative`:
    // the same text as WalkEntry::path. NUL-terminated, as is `name`, which
    // is its end.
    std::string_view path;
    std::string_view relative;  // the names on the way from the root, "/"-joined
    std::string_view name;      // the entry's own file name
    EntryType type = EntryType::Other;
    bool is_symlink = false;
    bool is_loop = false;
    std::size_t depth = 0;
    int dir_fd = -1;
    // A directory the walk may descend into (links followed): its device and
    // inode, as the walk found them to detect loops.
    bool has_id = false;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
};

// Visits every entry under `root`, depth first: a directory is visited, then
// (unless the visitor says SkipChildren) its contents, before its next
// sibling. `root` itself is not visited; a root that is not a directory gives
// no entries. Directories on the current path are remembered by (device,
// inode), so a link cycle is never followed.
void walk_directory(const std::filesystem::path& root, const WalkOptions& options,
                    const std::function<WalkStep(const WalkEntry&)>& visit);

// walk_directory, the same entries in the same order with the same errors,
// handed as WalkItems.
void walk_directory_items(const std::filesystem::path& root, const WalkOptions& options,
                          const std::function<WalkStep(const WalkItem&)>& visit);

}  // namespace quarn::common
