#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "cli/commands/commands.hpp"
#include "cli/init/scaffold.hpp"
#include "common/beneath.hpp"
#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/output.hpp"
#include "common/path_text.hpp"
#include "common/unique_fd.hpp"

namespace quarn::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConfigPath = "quarn.toml";
constexpr const char* kSpecDir = "quarn";
constexpr const char* kExamplePath = "quarn/example.quarn.md";

[[nodiscard]] bool is_symlink(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// Something at `path` that is neither a file, a directory nor a link: a
// FIFO would block the write for ever, a device take it elsewhere.
[[nodiscard]] bool is_special(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

[[nodiscard]] bool exists_following_links(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

// Writes `content` and closes `fd`, both checked.
void write_and_close(int fd, std::string_view content) {
    try {
        common::write_all(fd, content);
    } catch (const Error&) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw Error(os_error_text(errno));
}

// Opens for writing without following a final symbolic link, so a link
// planted at the path can never redirect the write elsewhere. Returns the
// descriptor or the negated errno.
[[nodiscard]] int open_no_follow(const char* path, int extra_flags) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extra_flags, 0666);
    return fd >= 0 ? fd : -errno;
}

[[noreturn]] void throw_open_error(const char* path, int err) {
    if (err == ELOOP && is_symlink(path)) {
        throw Error(std::string(path) + " is a symbolic link; refusing to write through it");
    }
    throw Error(os_error_text(err));
}

// Creates quarn.toml whole or not at all: a part of it left by a failed
// write would stop the next init, and could still load with settings
// missing.
void create_config(std::string_view text) {
    const common::UniqueFd here(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (here.get() < 0) throw Error(os_error_text(errno));
    // Another writer may have won the race since the first check: the same answer.
    if (!common::create_file_whole_at(here.get(), kConfigPath, text)) {
        throw Error("quarn.toml already exists in this directory");
    }
}

[[nodiscard]] std::optional<fs::path> working_directory() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return std::nullopt;
    return cwd;
}

}  // namespace

int init_command() {
    // A dangling link would pass an "exists" test that follows links; name it
    // instead of writing the configuration wherever it points.
    if (!exists_following_links(kConfigPath) && is_symlink(kConfigPath)) {
        throw Error("quarn.toml is a symbolic link to a missing file; refusing to write through it");
    }
    if (exists_following_links(kConfigPath)) {
        throw Error("quarn.toml already exists in this directory");
    }
    // Checked before anything is created, so a refused init leaves nothing
    // behind; the write below checks again with O_NOFOLLOW.
    if (is_symlink(kExamplePath)) {
        throw Error("quarn/example.quarn.md is a symbolic link; refusing to write through it");
    }
    if (is_special(kExamplePath)) {
        throw Error("quarn/example.quarn.md is not a regular file; refusing to write to it");
    }
    // A checked-in link in place of the spec directory would take the
    // example out of the project.
    if (!common::resolves_inside(kSpecDir, ".")) {
        throw Error(fmt::format("the spec directory quarn resolves to {}, outside this directory",
                                common::path_text(common::resolved_path(kSpecDir))));
    }

    const std::string language = detect_language(".");

    // The working directory exists, so the spec directory is one mkdir; an
    // existing directory (or a link to one) is fine, anything else there is
    // the system's "File exists".
    if (::mkdir(kSpecDir, 0777) != 0) {
        const int err = errno;
        struct stat st {};
        if (err != EEXIST || ::stat(kSpecDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
            throw Error(os_error_text(err));
        }
    }

    const std::string name = project_name(working_directory());
    const std::string config_text = render_config_template(name, language);

    create_config(config_text);

    // Not waiting for a reader should a FIFO have been put there since.
    const int example_fd = open_no_follow(kExamplePath, O_TRUNC | O_NONBLOCK);
    if (example_fd < 0) throw_open_error(kExamplePath, -example_fd);
    write_and_close(example_fd, example_spec());

    common::print_err("Created quarn.toml and quarn/example.quarn.md\n");
    common::print_err("Detected language: " + language + "\n");
    return 0;
}

}  // namespace quarn::cli
