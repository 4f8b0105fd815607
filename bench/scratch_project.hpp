#pragma once

// A project directory for one benchmark under the system's temporary
// directory, removed with everything in it at the end.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quarn::bench {

class ScratchProject {
public:
    // The directory is named "quarn-bench-<name>-XXXXXX".
    explicit ScratchProject(const std::string& name) {
        std::string pattern = (std::filesystem::temp_directory_path() / ("quarn-bench-" + name + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
    }
    ~ScratchProject() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ScratchProject(const ScratchProject&) = delete;
    ScratchProject& operator=(const ScratchProject&) = delete;

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

    // Writes `text` to `relative`, creating its directories.
    void write(const std::string& relative, const std::string& text) const {
        const std::filesystem::path path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

private:
    std::filesystem::path root_;
};

}  // namespace quarn::bench
