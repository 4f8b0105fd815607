#pragma once

#include "run/test_layout.hpp"

// Generation writes model-supplied clause identifiers' tests through the
// checked layout in run.
namespace quarn::gen {

using run::clause_id_refusal;
using run::contained_test_file_path;
using run::test_file_path;
using run::test_file_suffix;

}  // namespace quarn::gen
