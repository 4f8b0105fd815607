#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "common/dir_walk.hpp"
#include "common/unique_fd.hpp"

namespace quarn::common {

// Reads a whole file like read_file, but only a regular file (links
// followed): a directory, FIFO, socket or device is refused without reading,
// so a FIFO named like an input cannot hang the caller. Throws quarn::Error
// whose message is the OS error text alone, or "not a regular file".
[[nodiscard]] std::string read_regular_file(const std::filesystem::path& path);

// read_regular_file for an entry that a directory walk has just listed as a
// regular file: opened by name in the walk's open directory, without a
// check first. Neither the open nor the read can block. An entry swapped for
// something else since is refused when it is a directory, FIFO, socket or
// terminal, or when it gives a full first read; a seekable device swapped in
// that gives less (/dev/null) is read as a file.
[[nodiscard]] std::string read_listed_regular_file(const WalkItem& item);
// The same for an entry a walk listed earlier, opened again by its path.
[[nodiscard]] std::string read_listed_regular_file(const std::string& path);
// Whether read_listed_regular_file of `path` would give valid UTF-8; false
// when it would throw. The content is not kept.
[[nodiscard]] bool listed_regular_file_is_utf8(const char* path);

// Opens `name` in `dir` for reading without following a link or blocking on a
// FIFO. None when nothing is there; throws like read_regular_file, and "not
// a regular file" for a link too. `st` receives the file's status.
[[nodiscard]] std::optional<UniqueFd> open_regular_at(int dir, const std::string& name, struct stat& st);

// read_regular_file, then requires valid UTF-8 like read_utf8_file (same
// error text).
[[nodiscard]] std::string read_regular_utf8_file(const std::filesystem::path& path);

// read_regular_file as UTF-8 text; none when the file cannot be read or is
// not valid UTF-8.
[[nodiscard]] std::optional<std::string> try_read_utf8_file(const std::filesystem::path& path);

}  // namespace quarn::common
