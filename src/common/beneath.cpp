#include "common/beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <vector>

#include "common/path_text.hpp"

namespace quarn::common {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows
constexpr int kMaxRetries = 1000;

[[noreturn]] void os_fail(int errnum) { throw Error(os_error_text(errnum)); }

void split_into(std::string_view text, std::deque<std::string>& out, bool front) {
    const std::vector<std::string> parts = split_path_components(text);
    if (front) {
        out.insert(out.begin(), parts.begin(), parts.end());
    } else {
        out.insert(out.end(), parts.begin(), parts.end());
    }
}

// None when `name` is not a link (any more).
std::optional<std::string> read_link_at(int dir, const std::string& name) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0 && errno == EINVAL) return std::nullopt;
    if (n < 0) os_fail(errno);
    if (static_cast<std::size_t>(n) >= target.size()) os_fail(ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(n));
    return target;
}

int open_dir_at(int dir, const std::string& name) {
    int fd;
    do {
        fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool is_link_at(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

RootDir RootDir::open(const std::filesystem::path& path, MakeDirs make_dirs) {
    const std::filesystem::path dir = path.empty() ? std::filesystem::path(".") : path;
    if (make_dirs == MakeDirs::Yes) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) os_fail(ec.value());
    }
    RootDir root;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) os_fail(errno);
    root.fd_.reset(fd);
    // The path of the handle, not of the name, which may have moved since.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(self.c_str(), buffer, sizeof buffer - 1);
    if (n > 0 && buffer[0] == '/') {
        root.real_.assign(buffer, static_cast<std::size_t>(n));
    } else if (char* real = ::realpath(dir.c_str(), buffer)) {
        root.real_ = real;
    }
    return root;
}

BeneathPath resolve_beneath(const RootDir& root, std::string_view relative, MakeDirs make, LastLink last) {
    std::deque<std::string> todo;
    split_into(relative, todo, false);
    std::vector<UniqueFd> open;  // the directories below the root, outermost first
    auto top = [&] { return open.empty() ? root.fd() : open.back().get(); };
    // The length of the path that top() stands for, and the name lengths
    // that make it up: a name whose whole path the system cannot take is
    // refused before anything is made for it, as every later reader of that
    // path would fail.
    std::size_t length = root.real_path().size();
    std::vector<std::size_t> name_sizes;
    auto check_length = [&](const std::string& name) {
        if (length + 1 + name.size() >= PATH_MAX) {
            throw Error(os_error_text(ENAMETOOLONG) + ": the whole path would be longer than " +
                        std::to_string(PATH_MAX - 1) + " bytes");
        }
    };
    int links = 0;
    // A name that changes between being opened and being read as a link (a
    // rename racing the walk) is looked at again, a bounded number of times.
    int retries = 0;
    auto again = [&](std::string name) {
        if (++retries > kMaxRetries) os_fail(ELOOP);
        todo.push_front(std::move(name));
    };
    // Replaces the link `name` in `top()` by its target's components; false
    // when it is no longer a link.
    auto follow = [&](const std::string& name) {
        if (++links > kMaxLinks) os_fail(ELOOP);
        const std::optional<std::string> read = read_link_at(top(), name);
        if (!read) {
            --links;
            again(name);
            return;
        }
        const std::string& target = *read;
        if (target.starts_with('/')) {
            std::deque<std::string> whole;
            std::deque<std::string> base;
            split_into(target, whole, false);
            split_into(root.real_path(), base, false);
            if (root.real_path().empty() || whole.size() < base.size() ||
                !std::equal(base.begin(), base.end(), whole.begin())) {
                throw OutsideRoot("a link leads outside");
            }
            open.clear();
            name_sizes.clear();
            length = root.real_path().size();
            todo.insert(todo.begin(), whole.begin() + static_cast<std::ptrdiff_t>(base.size()), whole.end());
        } else {
            split_into(target, todo, true);
        }
    };

    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        const bool is_last = todo.empty();
        if (part == "." || part == "..") {
            if (part == "..") {
                if (open.empty()) throw OutsideRoot("\"..\" leads outside");
                open.pop_back();
                length -= 1 + name_sizes.back();
                name_sizes.pop_back();
            }
            if (is_last) os_fail(EISDIR);  // names a directory, not a file
            continue;
        }
        if (is_last) {
            if (last == LastLink::Follow && is_link_at(top(), part)) {
                follow(part);
                continue;
            }
            check_length(part);
            int dup = ::fcntl(top(), F_DUPFD_CLOEXEC, 0);
            if (dup < 0) os_fail(errno);
            return BeneathPath{UniqueFd(dup), std::move(part)};
        }
        check_length(part);
        int fd = open_dir_at(top(), part);
        if (fd < 0 && errno == ENOENT && make == MakeDirs::Yes) {
            if (::mkdirat(top(), part.c_str(), 0777) != 0 && errno != EEXIST) os_fail(errno);
            fd = open_dir_at(top(), part);
        }
        if (fd >= 0) {
            open.emplace_back(fd);
            length += 1 + part.size();
            name_sizes.push_back(part.size());
            continue;
        }
        const int errnum = errno;
        if (errnum == ELOOP || errnum == ENOTDIR) {
            struct stat st {};
            if (::fstatat(top(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(st.st_mode)) {
                    follow(part);
                    continue;
                }
                if (S_ISDIR(st.st_mode)) {  // a link a moment ago
                    again(std::move(part));
                    continue;
                }
            }
        }
        os_fail(errnum);
    }
    os_fail(EISDIR);  // nothing but "." or the root itself
}

std::filesystem::path resolved_path(const std::filesystem::path& path) {
    std::deque<std::string> todo;
    split_into(path.native(), todo, false);
    std::vector<std::string> done;  // the components resolved so far, from "/"
    if (path.is_relative()) {
        std::error_code ec;
        const std::filesystem::path cwd = std::filesystem::current_path(ec);  // already free of links
        if (ec) os_fail(ec.value());
        for (std::string& part : split_path_components(cwd.native())) done.push_back(std::move(part));
    }
    auto joined = [&] {
        std::string out;
        for (const std::string& part : done) out += "/" + part;
        return out.empty() ? std::string("/") : out;
    };
    int links = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            if (!done.empty()) done.pop_back();
            continue;
        }
        done.push_back(std::move(part));
        const std::string here = joined();
        struct stat st {};
        if (::lstat(here.c_str(), &st) != 0) {
            // Missing, or below a file: nothing further on can be a link.
            if (errno == ENOENT || errno == ENOTDIR) continue;
            os_fail(errno);
        }
        if (!S_ISLNK(st.st_mode)) continue;
        if (++links > kMaxLinks) os_fail(ELOOP);
        const std::optional<std::string> target = read_link_at(AT_FDCWD, here);
        if (!target) continue;  // replaced meanwhile: taken as it is now
        done.pop_back();
        if (target->starts_with('/')) done.clear();
        split_into(*target, todo, true);
    }
    return joined();
}

bool resolves_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    return lies_inside(resolved_path(path), resolved_path(root.empty() ? std::filesystem::path(".") : root));
}

}  // namespace quarn::common
