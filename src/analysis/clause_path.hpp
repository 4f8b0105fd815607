#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quarn::analysis {

// The "::"-separated parts of a clause identifier, each checked to be a plain
// file name (spec::clause_id_fault): a part that is empty, ".", "..", or holds
// "/" would reach outside the test directory, and one with a control
// character names no clause, so it is refused with an error naming the
// identifier.
[[nodiscard]] std::vector<std::string> checked_clause_parts(const std::string& clause_id);

// The identifier as a relative path: "a::b::c" is "a/b/c". Checks the parts.
[[nodiscard]] std::filesystem::path clause_path(const std::string& clause_id);

// Where the generation writes the test of a clause for a target language:
// the second-to-last part is the file's stem and the parts before it are
// directories (one part: that part is the stem), below "src" for "rust",
// with the language's test suffix. Checks the parts.
[[nodiscard]] std::filesystem::path generated_test_file_path(const std::filesystem::path& test_dir,
                                                             const std::string& clause_id, const std::string& language);

}  // namespace quarn::analysis
