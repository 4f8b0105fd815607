#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "spec/model.hpp"

namespace quarn::cli {

// The files `quarn inspect` looks for, in order: the identifier as typed with
// "::" turned into "/", under the test directory, with each known ending.
[[nodiscard]] std::vector<std::filesystem::path> inspect_candidates(const std::filesystem::path& test_dir,
                                                                    std::string_view typed_id);

// The comment header naming a clause, ending with an empty line.
[[nodiscard]] std::string render_clause_header(const spec::Clause& clause);

}  // namespace quarn::cli
