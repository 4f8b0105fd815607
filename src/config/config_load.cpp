/*
 * Loads a quarn.toml either from a path given by the caller or by walking up from the working
 * directory. load reads the file as a regular UTF-8 file and parses it, and each kind of failure
 * gets the path prefixed through throw_with_context. discover tests each directory's quarn.toml
 * with stat, which follows links, and loads the first regular file it finds.
 */
#include <sys/stat.h>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/path_text.hpp"
#include "common/regular_file.hpp"
#include "config/config.hpp"
#include "config/read_error.hpp"

namespace quarn::config {
namespace {

// Follows symbolic links; a directory, a dangling link or a path whose status
// cannot be read does not count.
bool is_regular_file_followed(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Config Config::load(const std::filesystem::path& path) {
    std::string text;
    try {
        text = common::read_regular_utf8_file(path);
    } catch (const Error&) {
        throw_with_context("failed to read " + common::path_text(path));
    }
    try {
        return parse(text);
    } catch (const ConfigParseError&) {
        throw_with_context("failed to parse " + common::path_text(path));
    }
}

std::pair<std::filesystem::path, Config> Config::discover() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);
    if (ec) throw Error(os_error_text(ec.value()));
    while (true) {
        std::filesystem::path candidate = dir / "quarn.toml";
        if (is_regular_file_followed(candidate)) {
            // A candidate that exists but fails to read or parse throws here; the search does not
            // go on to the parent directories.
            Config config = load(candidate);
            return {std::move(candidate), std::move(config)};
        }
        std::filesystem::path parent = dir.parent_path();
        // current_path is absolute, so the walk ends at the root, whose parent_path is the root
        // itself.
        if (parent == dir || parent.empty()) break;
        dir = std::move(parent);
    }
    throw Error("could not find quarn.toml in any parent directory");
}

}  // namespace quarn::config
