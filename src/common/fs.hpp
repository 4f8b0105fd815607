#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/unique_fd.hpp"

namespace quarn::common {

// Reads a whole file with open/read, so the failure keeps its errno. Throws
// quarn::Error whose message is os_error_text(errno) alone; callers wrap it in
// their own context ("failed to read {}: {}").
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// read_file, then requires valid UTF-8: throws quarn::Error "stream did not
// contain valid UTF-8" when it is not.
[[nodiscard]] std::string read_utf8_file(const std::filesystem::path& path);

// Reads `fd` to its end, resuming after interrupts. `size_hint` is a regular
// file's size from fstat, or 0 when none is known: once the reads have given
// exactly that many bytes the file is taken as whole, without the one more
// read that would see its end. Throws like read_file.
[[nodiscard]] std::string read_all(int fd, std::size_t size_hint = 0);

// Writes all of `content` to `fd`, resuming after partial writes and
// interrupts, and waiting while a non-blocking `fd` is full. Throws like
// read_file.
void write_all(int fd, std::string_view content);

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), as a read or a
// write on a blocking descriptor would: for a descriptor that another
// process made non-blocking and that answered EAGAIN. Throws like read_file.
void wait_until_ready(int fd, short events);

// Writes a whole file in place (truncating). Throws like read_file.
// Opens `path` for writing from its start, as write_file does (created with
// mode 0666 less the umask, or truncated), for content written in pieces;
// close it with close_checked. Throws like write_file.
[[nodiscard]] UniqueFd open_for_writing(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// Writes to a temporary file in the same directory, syncs it and renames it
// over `path`, so readers see the old or the new content and never half of
// it. A replaced file keeps its permission bits, and one its owner made
// read-only is refused (EACCES) as writing it in place would be; a symbolic
// link keeps pointing at the file, which gets the new content. On failure the
// temporary file is removed and the old content stays. Throws like read_file.
// Durability::ContentSynced syncs the new content before the rename but not
// the directory: after a crash the file holds the old content or the new one,
// whole; the caller makes the rename durable with sync_directory (once for
// several files of one directory). Durability::Unsynced skips the syncs:
// readers still see old or new content, but after a crash the file may hold
// the old one.
enum class Durability { Synced, ContentSynced, Unsynced };
void write_file_atomic(const std::filesystem::path& path, std::string_view content,
                       Durability durability = Durability::Synced);

// New content for a file, written to a temporary file beside it and put in
// place by commit(), as write_file_atomic does in one step. Until then
// readers see the old content; destroyed uncommitted, it removes the
// temporary file. Several replacements that are all synced wait for the
// disk about once when each is started (start_sync) before any is committed.
// While it exists, its temporary file is among those that
// remove_pending_temp_files removes.
class FileReplacement {
public:
    // Writes the content; throws like write_file_atomic.
    FileReplacement(const std::filesystem::path& path, std::string_view content);
    // The same for `name` in the open directory `dir` (duplicated, not taken
    // over): nothing is looked up by path, and a link at `name` is replaced
    // by the file, not followed. A regular file there gives its mode. The
    // content is written to a file without a name, named beside `name`
    // only by the commit, so a process killed while writing it (SIGKILL,
    // which no handler sees) leaves nothing behind.
    FileReplacement(int dir, std::string name, std::string_view content);
    // The content made in pieces: `write` writes it to the descriptor of the
    // temporary file; what it throws is thrown, the temporary file removed.
    FileReplacement(const std::filesystem::path& path, const std::function<void(int fd)>& write);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Starts writing the content to the disk without waiting for it.
    void start_sync();
    // Syncs as `durability` says and renames over the name (once).
    void commit(Durability durability);
    // commit, only while the name still holds `expected` (none: while
    // nothing is there); false, with the file as it is, when it does not.
    // Another writer that saves in between is never overwritten: the swap
    // and the look at what it took out are one step for the other writer.
    // Throws like commit.
    [[nodiscard]] bool commit_if_holds(Durability durability, const std::optional<std::string_view>& expected);

private:
    void write_temp(const std::function<void(int fd)>& write, bool unnamed = false);
    // Makes the temporary file under a fresh name beside the target: `make`
    // creates it at temp_ and fails (errno EEXIST) where that name is taken.
    void make_named_temp(const std::function<bool()>& make);
    void name_temp();
    // Names the temporary file and closes it, synced as `durability` asks.
    void close_temp(Durability durability);
    // After the rename: the temporary file is the target, its directory
    // synced as `durability` asks.
    void settle(Durability durability);
    void drop_temp() noexcept;

    int dir_ = -1;  // owned
    std::string name_;
    std::string temp_;
    int fd_ = -1;
    int slot_ = -1;  // its entry among the pending temporary files
    bool temp_created_ = false;
    bool unnamed_ = false;  // written without a name, linked beside the target by name_temp
    bool committed_ = false;
};

// Removes the temporary files of every FileReplacement alive, and the files
// of every RemovedOnSignal alive, for a process that is about to end on a
// signal. Async-signal-safe.
void remove_pending_temp_files() noexcept;

// While it lives, `name` in the open directory `dir` (which must outlive it)
// is among the files that remove_pending_temp_files removes: a file a
// command makes for its own use only, such as a lock file.
class RemovedOnSignal {
public:
    RemovedOnSignal(int dir, const std::string& name);
    ~RemovedOnSignal();
    RemovedOnSignal(const RemovedOnSignal&) = delete;
    RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

private:
    int slot_ = -1;
};

// Creates `name` in the open directory `dir` with `content` in one step, where
// the file system allows: the content goes into an unnamed file in the
// directory, which is then linked under the name, so readers never see half
// of it and nothing is left behind on failure. Cheaper than write_file_atomic
// for a new file (no named temporary file, no rename). Returns false, having
// changed nothing, when anything (a file or a link, dangling or not) is at the
// name or the file system cannot make unnamed files; the caller then falls
// back to write_file_atomic or FileReplacement, which report any real error.
// Throws like read_file when writing the content fails. Nothing is synced;
// with `kept`, the file's descriptor is handed there, open, for the caller
// to sync (fsync reports what a failed close would), its writing to the disk
// already started.
[[nodiscard]] bool create_new_file_at(int dir, const std::string& name, std::string_view content,
                                      UniqueFd* kept = nullptr);

// Creates `name` in `dir` with `content`, whole or not at all: as
// create_new_file_at, else by an exclusive create whose file is removed
// again when writing it fails. False, having changed nothing, when anything
// is at the name; throws like read_file.
[[nodiscard]] bool create_file_whole_at(int dir, const std::string& name, std::string_view content);

// Makes the renames and creations done in `dir` durable. Not every file system
// can sync a directory; that is not an error, as the entries are in place.
void sync_directory(const std::filesystem::path& dir);

}  // namespace quarn::common
