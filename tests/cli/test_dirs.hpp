#pragma once

#include "support/temp_dir.hpp"

namespace quarn::cli::test_util {

using quarn::test_support::read_text;
using quarn::test_support::ScopedCwd;
using quarn::test_support::TempDir;

}  // namespace quarn::cli::test_util
