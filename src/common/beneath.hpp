#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/unique_fd.hpp"

// Writing below a directory without a check on the path text that a
// concurrent rename could outdate: the directory is opened once by name,
// and everything below it is reached by handle, one component at a time,
// never letting the kernel follow a link.
namespace quarn::common {

// A path that would lead out of its root: a ".." above it, or a link whose
// target lies outside it (an absolute one is read against the root's
// resolved path).
class OutsideRoot : public Error {
public:
    using Error::Error;
};

enum class MakeDirs { No, Yes };
enum class LastLink { Keep, Follow };

// The directory that paths are walked from.
class RootDir {
public:
    // Opens `path` as a directory, links followed (the root is the caller's
    // choice); with MakeDirs::Yes, makes it and its missing parents first.
    // Throws quarn::Error with the OS error text.
    static RootDir open(const std::filesystem::path& path, MakeDirs make_dirs);

    [[nodiscard]] int fd() const { return fd_.get(); }
    // Its resolved absolute path, against which absolute links are read.
    [[nodiscard]] const std::string& real_path() const { return real_; }

private:
    RootDir() = default;
    UniqueFd fd_;
    std::string real_;
};

// Where a name below the root lives: its directory, open, and the last
// component.
struct BeneathPath {
    UniqueFd dir;
    std::string name;
};

// Walks `relative` ("/"-separated; "." and ".." allowed) from the root. Every
// directory is opened in the one before it with O_NOFOLLOW | O_DIRECTORY; a
// link met on the way is read and its target walked the same way from the
// directories already open, so it is followed only while it stays below
// the root. With MakeDirs::Yes missing directories are created (0777 before
// the umask). The last component is returned unopened; with LastLink::Follow
// a link there is resolved first (a dangling one to where its target would
// be). Throws OutsideRoot for a way out, quarn::Error with the OS error text
// for anything else (ELOOP after 40 links), and "File name too long (os
// error 36): …" before making or returning a name whose whole path, from
// the root's resolved path, would not fit in PATH_MAX.
[[nodiscard]] BeneathPath resolve_beneath(const RootDir& root, std::string_view relative, MakeDirs make, LastLink last);

// `path` made absolute (against the working directory) with every link on
// it resolved as the kernel resolves it, a dangling link to where its target
// would be, and ".." applied to what the name before it resolved to. Names
// that do not exist are kept as written, as making the directories would
// make them. For checking, before anything is made, that a directory a
// command writes into lies below a root. Throws quarn::Error with the OS
// error text (ELOOP after 40 links).
[[nodiscard]] std::filesystem::path resolved_path(const std::filesystem::path& path);

// Whether `path`, resolved as resolved_path does, is `root` (resolved the
// same way) or lies below it.
[[nodiscard]] bool resolves_inside(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace quarn::common
