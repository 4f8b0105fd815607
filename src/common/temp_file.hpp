#pragma once

#include <filesystem>
#include <string_view>

namespace quarn::common {

// An empty file created with mkstemps in the temporary directory, removed when the
// object is destroyed, on every path.
class TempFile {
public:
    // Throws quarn::Error when the file cannot be created.
    explicit TempFile(std::string_view suffix);
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace quarn::common
