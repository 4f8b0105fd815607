#pragma once

#include "support/temp_dir.hpp"

namespace quarn::common::test_support {

using ScratchDir = quarn::test_support::TempDir;
using quarn::test_support::ScopedEnv;

}  // namespace quarn::common::test_support
