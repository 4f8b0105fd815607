/*
 * Brings the shared temporary-directory helper and a file-reading shortcut into these tests.
 */
#pragma once

#include "support/temp_dir.hpp"

using quarn::test_support::TempDir;

inline std::string slurp(const std::filesystem::path& path) { return quarn::test_support::read_text(path); }
