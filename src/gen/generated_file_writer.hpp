#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "gen/assignment.hpp"
#include "gen/shared_manifest.hpp"

// Writing one generated test into its file and recording it in the manifest.
namespace quarn::gen {

// The first line of a new rust test file, without its line break.
inline constexpr std::string_view kRustTestHeader = "#![allow(dead_code, clippy::all, non_snake_case, unused_imports)]";

// The file's new text: a new file gets the header (rust) and the code; an
// existing rust file the merge, else an append after one blank line, either
// without the `use` lines and helpers it already holds. In the other
// languages run::merge_tests writes the code in, keeping one preamble; a
// write it refuses throws quarn::Error with the reason (naming the file as
// `file_name`), and is not to be written.
[[nodiscard]] std::string new_test_file_text(const std::optional<std::string>& existing, std::string_view code,
                                             std::string_view language, std::string_view file_name = "the file");

// Writes the test of `clause_id` into its file under the assignment's test
// directory and records it in the manifest, saved under the manifest lock.
// The read, merge and write of one file never overlap with another write of
// the same file. Returns the file's path; throws quarn::Error with the message
// for the model (the refusal of an identifier that would leave the test
// directory, "failed to read {}: {}", "failed to write test file {}: {}", the
// manifest save's message).
std::filesystem::path write_test_file(const GenerateAssignment& assignment, const ManifestHandle& manifest,
                                      const std::filesystem::path& manifest_path, const std::string& clause_id,
                                      std::string_view code);

// The `write_test` result: {"clause_id","file_path","status":"written"}.
[[nodiscard]] nlohmann::ordered_json run_write_test(const GenerateAssignment& assignment,
                                                    const ManifestHandle& manifest,
                                                    const std::filesystem::path& manifest_path,
                                                    const std::string& clause_id, std::string_view code);

// One entry of a batch write; `error` set for a failed write.
struct BatchWriteEntry {
    std::string clause_id;
    std::string file_path;
    std::optional<std::string> error;
};

// Writes every pair in order, going on after failures; the written entries
// are recorded in the manifest and the call returns once one save holds them
// all (its failure is the error of each test it would have recorded).
[[nodiscard]] std::vector<BatchWriteEntry> run_write_tests_batch(
    const GenerateAssignment& assignment, const ManifestHandle& manifest, const std::filesystem::path& manifest_path,
    const std::vector<std::pair<std::string, std::string>>& tests);

// {"results":[...],"total":n}
[[nodiscard]] nlohmann::ordered_json batch_write_json(const std::vector<BatchWriteEntry>& entries);

}  // namespace quarn::gen
