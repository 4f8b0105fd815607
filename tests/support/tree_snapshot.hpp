#pragma once

// A text form of every file below a work tree (outside .git), so a test can
// check that a command left the tree exactly as it found it.

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace quarn::test_support {

// One line a path: "file <relative>", " mode <bits>" unless it is a link, and
// " = <content>" for a regular file.
inline std::string work_tree_files_text(const std::filesystem::path& top) {
    std::string s;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
        const std::string rel = std::filesystem::relative(entry.path(), top).string();
        if (rel == ".git" || rel.rfind(".git/", 0) == 0) continue;
        s += "file " + rel;
        if (!entry.is_symlink()) {
            s += " mode " + std::to_string(static_cast<unsigned>(entry.status().permissions()));
        }
        if (entry.is_regular_file()) s += " = " + read_text(entry.path());
        s += "\n";
    }
    return s;
}

}  // namespace quarn::test_support
