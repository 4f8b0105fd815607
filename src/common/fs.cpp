#include "common/fs.hpp"

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include "common/error.hpp"
#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"

namespace quarn::common {

namespace {

[[noreturn]] void throw_os_error(int errnum) { throw Error(os_error_text(errnum)); }

int open_or_throw(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw_os_error(errno);
    return fd;
}

constexpr std::size_t kRandomSuffix = 6;

std::string random_suffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One draw from the system per process, not per thread: each thread's
    // generator starts from it and the thread's own number.
    static const std::uint64_t process_seed = std::random_device{}();
    static std::atomic<std::uint64_t> threads{0};
    thread_local std::mt19937_64 rng{process_seed ^ (++threads * 0x9e3779b97f4a7c15ULL)};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string text(kRandomSuffix, ' ');
    for (char& c : text) c = kChars[pick(rng)];
    return text;
}

// The temporary files of the replacements alive, for a signal handler to
// remove: a slot is claimed before its file is created and freed once the
// file is renamed or removed, so a handler never misses one (it may try a
// name that was never created or is already gone, which changes nothing).
struct TempSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 in use
    int dir = -1;
    char name[NAME_MAX + 1] = {};
};
constexpr std::size_t kTempSlots = 1024;
TempSlot g_temp_slots[kTempSlots];
static_assert(std::atomic<int>::is_always_lock_free);

int claim_temp_slot(int dir, const std::string& name) {
    if (name.size() > NAME_MAX) return -1;
    for (std::size_t i = 0; i < kTempSlots; ++i) {
        int free = 0;
        if (!g_temp_slots[i].state.compare_exchange_strong(free, 1)) continue;
        g_temp_slots[i].dir = dir;
        std::memcpy(g_temp_slots[i].name, name.c_str(), name.size() + 1);
        g_temp_slots[i].state.store(2);
        return static_cast<int>(i);
    }
    return -1;  // more at once than a run makes; left to the normal cleanup
}

void release_temp_slot(int& slot) {
    if (slot >= 0) g_temp_slots[slot].state.store(0);
    slot = -1;
}

// Writing through a symbolic link replaces the file it points to, not the link.
std::filesystem::path resolve_link(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(path, ec);
    return ec ? path : target;
}

}  // namespace

void wait_until_ready(int fd, short events) {
    pollfd watched{fd, events, 0};
    while (::poll(&watched, 1, -1) < 0) {
        if (errno != EINTR) throw_os_error(errno);
    }
}

void write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor that a parent left non-blocking (a pipe, a shared
            // terminal) is full only for now: the rest of the output waits.
            wait_until_ready(fd, POLLOUT);
            continue;
        }
        if (n < 0) throw_os_error(errno);
        if (n == 0) throw_os_error(EIO);  // took nothing and gave no reason
        content.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string read_all(int fd, std::size_t size_hint) {
    std::string content;
    if (size_hint > 0) {
        // Straight into the string, asking for a byte more than the size:
        // a file that gives exactly its size is whole, and the read that
        // would only find its end is saved. One that gives less or more
        // goes on below.
        content.resize(size_hint + 1);
        std::size_t used = 0;
        while (used < content.size()) {
            const ssize_t n = ::read(fd, content.data() + used, content.size() - used);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw_os_error(errno);
            }
            if (n == 0) {
                content.resize(used);
                return content;
            }
            used += static_cast<std::size_t>(n);
            if (used == size_hint) {
                content.resize(used);
                return content;
            }
        }
    }
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

std::string read_file(const std::filesystem::path& path) {
    UniqueFd fd(open_or_throw(path, O_RDONLY));
    struct stat st {};
    // The size is only a hint: files under /proc report 0 and still have text.
    const bool sized = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    return read_all(fd.get(), sized ? static_cast<std::size_t>(st.st_size) : 0);
}

std::string read_utf8_file(const std::filesystem::path& path) {
    std::string text = read_file(path);
    if (!is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    return text;
}

UniqueFd open_for_writing(const std::filesystem::path& path) {
    return UniqueFd(open_or_throw(path, O_WRONLY | O_CREAT | O_TRUNC, 0666));
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    UniqueFd fd = open_for_writing(path);
    write_all(fd.get(), content);
    fd.close_checked();
}

namespace {

// The part of `name` a temporary file beside it is named after: the whole
// name, cut (at a character's start) where the temporary file's name would
// outgrow a directory entry, which a name near that length would make fail.
std::string temp_stem(const std::string& name) {
    constexpr std::size_t kAround = std::string_view(".").size() + std::string_view(".tmp").size() + kRandomSuffix;
    std::size_t keep = std::min(name.size(), std::size_t{NAME_MAX} - kAround);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return name.substr(0, keep);
}

int open_directory(const std::filesystem::path& dir) {
    int fd;
    do {
        fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw_os_error(errno);
    return fd;
}

}  // namespace

FileReplacement::FileReplacement(const std::filesystem::path& path, std::string_view content)
    : FileReplacement(path, [content](int fd) { write_all(fd, content); }) {}

FileReplacement::FileReplacement(const std::filesystem::path& path, const std::function<void(int fd)>& write) {
    const std::filesystem::path target = resolve_link(path);
    dir_ = open_directory(target.parent_path());
    name_ = target.filename().native();
    write_temp(write);
}

FileReplacement::FileReplacement(int dir, std::string name, std::string_view content) : name_(std::move(name)) {
    dir_ = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (dir_ < 0) throw_os_error(errno);
    write_temp([content](int fd) { write_all(fd, content); }, true);
}

void FileReplacement::write_temp(const std::function<void(int fd)>& write, bool unnamed) {
    try {
        // The rename would replace a file its owner made read-only, which
        // writing the file itself could not.
        struct stat existing {};
        if (::fstatat(dir_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode) &&
            ::faccessat(dir_, name_.c_str(), W_OK, 0) != 0) {
            throw_os_error(errno);
        }
        // A new file next to the target, created with mode 0666 less the
        // umask, like any file the program writes; named by name_temp when
        // unnamed (naming it goes through /proc).
        static const bool proc_fds = ::access("/proc/self/fd", X_OK) == 0;
        if (unnamed && proc_fds) {
            fd_ = ::openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            unnamed_ = fd_ >= 0;
        }
        if (!unnamed_) {
            make_named_temp([this] {
                fd_ = ::openat(dir_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
                return fd_ >= 0;
            });
        }
        if (::fstatat(dir_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode)) {
            if (::fchmod(fd_, existing.st_mode & 07777) != 0) throw_os_error(errno);
        }
        write(fd_);
    } catch (...) {
        drop_temp();
        throw;
    }
}

void FileReplacement::make_named_temp(const std::function<bool()>& make) {
    const std::string base = "." + temp_stem(name_) + ".tmp";
    for (int attempt = 0;; ++attempt) {
        temp_ = base + random_suffix();
        slot_ = claim_temp_slot(dir_, temp_);
        if (make()) {
            temp_created_ = true;
            return;
        }
        const int errnum = errno;
        release_temp_slot(slot_);
        if ((errnum != EEXIST && errnum != EINTR) || attempt >= 100) throw_os_error(errnum);
    }
}

void FileReplacement::name_temp() {
    if (!unnamed_) return;
    const std::string proc_path = "/proc/self/fd/" + std::to_string(fd_);
    make_named_temp([&] { return ::linkat(AT_FDCWD, proc_path.c_str(), dir_, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0; });
    unnamed_ = false;
}

void FileReplacement::drop_temp() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (temp_created_) ::unlinkat(dir_, temp_.c_str(), 0);
    temp_created_ = false;
    release_temp_slot(slot_);
    if (dir_ >= 0) ::close(dir_);
    dir_ = -1;
}

FileReplacement::~FileReplacement() {
    if (!committed_) drop_temp();
}

void FileReplacement::start_sync() {
    // Only a hint: commit's fsync is what makes the content durable.
    if (fd_ >= 0) static_cast<void>(::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE));
}

void FileReplacement::close_temp(Durability durability) {
    name_temp();
    UniqueFd fd(fd_);
    fd_ = -1;
    if (durability != Durability::Unsynced && ::fsync(fd.get()) != 0) throw_os_error(errno);
    fd.close_checked();
}

void FileReplacement::settle(Durability durability) {
    committed_ = true;
    release_temp_slot(slot_);
    UniqueFd dir(dir_);
    dir_ = -1;
    // Make the rename itself durable.
    if (durability == Durability::Synced) ::fsync(dir.get());
}

void FileReplacement::commit(Durability durability) {
    if (committed_) return;
    close_temp(durability);
    if (::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) throw_os_error(errno);
    settle(durability);
}

namespace {

// The status of `name` in `dir` when it is a regular file holding
// `expected`; none otherwise.
std::optional<struct stat> holding(int dir, const std::string& name, std::string_view expected) {
    try {
        struct stat st {};
        const std::optional<UniqueFd> fd = open_regular_at(dir, name, st);
        if (!fd || static_cast<std::size_t>(st.st_size) != expected.size() ||
            read_all(fd->get(), expected.size()) != expected) {
            return std::nullopt;
        }
        return st;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether `name` in `dir` is the file `st` was taken of, unwritten since.
bool same_file(int dir, const std::string& name, const struct stat& st) {
    struct stat now {};
    return ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
           now.st_ino == st.st_ino && now.st_size == st.st_size && now.st_mtim.tv_sec == st.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
}

}  // namespace

bool FileReplacement::commit_if_holds(Durability durability, const std::optional<std::string_view>& expected) {
    if (committed_) return true;
    // Refused: the temporary file, which holds the new text, goes at once.
    const auto refused = [this] {
        drop_temp();
        return false;
    };
    close_temp(durability);
    if (!expected) {
        // Nothing was there: the name is taken only while it stays free.
        if (::renameat2(dir_, temp_.c_str(), dir_, name_.c_str(), RENAME_NOREPLACE) != 0) {
            const int errnum = errno;
            if (errnum == EEXIST) return refused();
            if (errnum != EINVAL) throw_os_error(errnum);
            // A file system without the flag: look, then rename.
            struct stat st {};
            if (::fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return refused();
            if (::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) throw_os_error(errno);
        }
    } else {
        // The text is compared first, then the file that holds it is swapped
        // out with the new one in one step and checked to be that file,
        // unwritten: a save in between, by rename or in place, is swapped back.
        const std::optional<struct stat> read = holding(dir_, name_, *expected);
        if (!read) return refused();
        // Off the signal list for the swap: what it takes out may be another
        // writer's text, which a signal must not remove.
        release_temp_slot(slot_);
        if (::renameat2(dir_, temp_.c_str(), dir_, name_.c_str(), RENAME_EXCHANGE) != 0) {
            const int errnum = errno;
            if (errnum == ENOENT) return refused();
            if (errnum != EINVAL) throw_os_error(errnum);
            // A file system without the swap: the look above, then rename.
            if (::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) throw_os_error(errno);
        } else if (!same_file(dir_, temp_, *read)) {
            if (::renameat2(dir_, temp_.c_str(), dir_, name_.c_str(), RENAME_EXCHANGE) != 0) throw_os_error(errno);
            return refused();
        } else {
            ::unlinkat(dir_, temp_.c_str(), 0);
        }
    }
    settle(durability);
    return true;
}

void remove_pending_temp_files() noexcept {
    for (TempSlot& slot : g_temp_slots) {
        if (slot.state.load() == 2) ::unlinkat(slot.dir, slot.name, 0);
    }
}

RemovedOnSignal::RemovedOnSignal(int dir, const std::string& name) : slot_(claim_temp_slot(dir, name)) {}

RemovedOnSignal::~RemovedOnSignal() { release_temp_slot(slot_); }

void write_file_atomic(const std::filesystem::path& path, std::string_view content, Durability durability) {
    FileReplacement(path, content).commit(durability);
}

bool create_new_file_at(int dir, const std::string& name, std::string_view content, UniqueFd* kept) {
    const int raw = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (raw < 0) return false;  // no unnamed files here, or an error the fallback reports
    UniqueFd fd(raw);
    write_all(fd.get(), content);
    // A file to be synced starts on its way to the disk now, so that the
    // syncs of several such files wait for the disk about once.
    if (kept != nullptr) static_cast<void>(::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE));
    // Linking through /proc needs no privilege, unlike AT_EMPTY_PATH; it never
    // replaces an existing name.
    const std::string proc_path = "/proc/self/fd/" + std::to_string(fd.get());
    if (::linkat(AT_FDCWD, proc_path.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
    if (kept != nullptr) {
        *kept = std::move(fd);
        return true;
    }
    try {
        fd.close_checked();  // a delayed write error means the content may be short
    } catch (...) {
        ::unlinkat(dir, name.c_str(), 0);  // the name is ours: the link made it
        throw;
    }
    return true;
}

bool create_file_whole_at(int dir, const std::string& name, std::string_view content) {
    if (create_new_file_at(dir, name, content)) return true;
    // Something is at the name, or the file system makes no unnamed files.
    const int raw =
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (raw < 0) {
        if (errno == EEXIST) return false;
        throw_os_error(errno);
    }
    UniqueFd fd(raw);
    try {
        write_all(fd.get(), content);
        fd.close_checked();
    } catch (...) {
        ::unlinkat(dir, name.c_str(), 0);  // made by this create, so ours to remove
        throw;
    }
    return true;
}

void sync_directory(const std::filesystem::path& dir) {
    const int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
}

}  // namespace quarn::common
