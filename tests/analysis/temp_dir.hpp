#pragma once

#include "support/temp_dir.hpp"

namespace quarn::analysis::testing {

using quarn::test_support::TempDir;

}  // namespace quarn::analysis::testing
