#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "analysis/git.hpp"

namespace quarn::analysis {

// What a stash, a checkout and a stash pop do not bring back by themselves:
// the permission bits of the files and directories they rewrite (a private
// 0600 file comes back 0644), and directories holding no file, which a stash
// of untracked files drops. Covers tracked and untracked (not ignored) files,
// their directories, and every directory inside an untracked one. Paths are
// relative to the work tree's top.
struct WorkTreeModes {
    std::vector<std::pair<std::string, mode_t>> dirs;  // parents before children
    std::vector<std::pair<std::string, mode_t>> files;
};

// Reads the modes from disk; what git cannot list is left out.
[[nodiscard]] WorkTreeModes record_work_tree_modes(const Git& git, const std::filesystem::path& top);

// Recreates recorded directories that are gone and puts the recorded
// permission bits back where they differ. Never fails: what cannot be
// changed stays as it is.
void restore_work_tree_modes(const std::filesystem::path& top, const WorkTreeModes& modes);

}  // namespace quarn::analysis
