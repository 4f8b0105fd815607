#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "run/test_layout.hpp"

// Checks that keep a model-supplied clause identifier's test file inside the
// test directory.
namespace quarn::gen {

// The layout itself lives in run (bisect and the runners need it too).
using run::test_file_path;
using run::test_file_suffix;

// Why a model-supplied clause identifier may not name a test file, or none when
// it may (spec::clause_id_fault): a part that is empty, "." or "..", absolute
// or holding "/", NUL or another control character. The text names the
// identifier.
[[nodiscard]] std::optional<std::string> clause_id_refusal(std::string_view clause_id);

// clause_id_refusal, then the file's directory must resolve (links included)
// inside the test directory. Returns the file path or throws quarn::Error
// with the refusal.
[[nodiscard]] std::filesystem::path contained_test_file_path(std::string_view test_dir,
                                                             std::string_view clause_id,
                                                             std::string_view language);

}  // namespace quarn::gen
