#include "common/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"

namespace quarn::common {

namespace {

// What read_listed_regular_file reads in one go, on the stack.
constexpr std::size_t kOneRead = 16 * 1024;

[[noreturn]] void refuse(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) throw Error(os_error_text(EISDIR));
    throw Error("not a regular file");
}

// Opening without blocking: should the path be swapped for a FIFO after a
// check, the open still returns at once and the file is refused after it.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Opens `name` (in `dir_fd`, or from here with AT_FDCWD) for reading.
UniqueFd open_for_reading(int dir_fd, const char* name) {
    const int fd = ::openat(dir_fd, name, kReadFlags);
    if (fd < 0) throw Error(os_error_text(errno));
    return UniqueFd(fd);
}

// The status of the open file, which must be a regular file.
void stat_regular(int fd, struct stat& st) {
    if (::fstat(fd, &st) != 0) throw Error(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) refuse(st);
}

// Reads the open file from its start when it is a regular file.
std::string read_if_regular(const UniqueFd& fd) {
    struct stat st {};
    stat_regular(fd.get(), st);
    return read_all(fd.get(), static_cast<std::size_t>(st.st_size));
}

}  // namespace

std::string read_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw Error(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) refuse(st);
    return read_if_regular(open_for_reading(AT_FDCWD, path.c_str()));
}

namespace {

// The first kOneRead bytes of the open file into `buffer`; fewer when that is
// the whole file.
std::size_t read_start(const UniqueFd& fd, char (&buffer)[kOneRead]) {
    // A file that fits the buffer takes one pread and no fstat: reading
    // hundreds of small files, the fstat was a fifth of the time. pread
    // refuses what cannot seek (a FIFO, a socket, a terminal) and a directory
    // on its own; what fills the buffer is checked as read_regular_file
    // checks it before it is read further.
    ssize_t n = 0;
    do {
        n = ::pread(fd.get(), buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == ESPIPE) throw Error("not a regular file");
        throw Error(os_error_text(errno));
    }
    return static_cast<std::size_t>(n);
}

// Hands `use` the whole content of the listed file `name` in `dir_fd`
// (AT_FDCWD: a path) and returns what it returns: a small file as a view of
// the buffer it was read into, a larger one as a string.
template <class Use>
auto with_listed_content(int dir_fd, const char* name, Use use) {
    const UniqueFd fd = open_for_reading(dir_fd, name);
    char buffer[kOneRead];
    const std::size_t n = read_start(fd, buffer);
    if (n < sizeof buffer) return use(std::string_view(buffer, n));
    // pread left the offset at the start.
    return use(read_if_regular(fd));
}

// read_listed_regular_file of `name` in `dir_fd` (AT_FDCWD: a path).
std::string read_listed(int dir_fd, const char* name) {
    return with_listed_content(dir_fd, name, [](auto content) { return std::string(std::move(content)); });
}

}  // namespace

std::string read_listed_regular_file(const WalkItem& item) {
    // Both views end where the walk's path text does, at its NUL.
    if (item.dir_fd >= 0) return read_listed(item.dir_fd, item.name.data());
    return read_listed(AT_FDCWD, item.path.data());
}

std::string read_listed_regular_file(const std::string& path) { return read_listed(AT_FDCWD, path.c_str()); }

bool listed_regular_file_is_utf8(const char* path) {
    try {
        // A small file is checked where it was read, with nothing allocated.
        return with_listed_content(AT_FDCWD, path, [](const auto& content) { return is_valid_utf8(content); });
    } catch (const Error&) {
        return false;
    }
}

std::optional<UniqueFd> open_regular_at(int dir, const std::string& name, struct stat& st) {
    int fd;
    do {
        fd = ::openat(dir, name.c_str(), kReadFlags | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP) throw Error("not a regular file");  // a link
        throw Error(os_error_text(errno));
    }
    UniqueFd owned(fd);
    stat_regular(fd, st);
    return owned;
}

std::string read_regular_utf8_file(const std::filesystem::path& path) {
    std::string content = read_regular_file(path);
    if (!is_valid_utf8(content)) throw Error("stream did not contain valid UTF-8");
    return content;
}

std::optional<std::string> try_read_utf8_file(const std::filesystem::path& path) {
    try {
        std::string content = read_regular_file(path);
        if (!is_valid_utf8(content)) return std::nullopt;
        return content;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace quarn::common
