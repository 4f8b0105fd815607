#include "common/temp_file.hpp"

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fcntl.h>

#include "common/error.hpp"

namespace quarn::common {

namespace {

// $TMPDIR when set, else /tmp; made absolute so the path still names the file
// for a child that runs in another working directory.
std::filesystem::path temp_directory() {
    const char* dir = std::getenv("TMPDIR");
    std::filesystem::path path = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute;
}

}  // namespace

TempFile::TempFile(std::string_view suffix) {
    // ".tmp", six random letters and digits, then the suffix.
    std::string name = (temp_directory() / ".tmpXXXXXX").string();
    name.append(suffix);
    const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) throw Error(os_error_text(errno));
    ::close(fd);
    path_ = std::move(name);
}

TempFile::~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) ::unlink(path_.c_str());
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

}  // namespace quarn::common
