#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quarn::analysis {

// The one test a probe runs, found in the probed commit's tree.
struct ProbeTest {
    std::string clause_id;
    std::string content;
    std::filesystem::path file_path;  // relative to the test directory
    std::string extension;            // "rs", "py", "ts", "js" or "go"
};

// The test directory of a probe: the first of quarn/quarn-gen, tests, test
// and quarn-gen below `root` that is a directory, else ".".
[[nodiscard]] std::filesystem::path probe_test_dir(const std::filesystem::path& root);

// Where a probe's test was found.
enum class TestLayout { PerClause, Generated };

struct FoundTest {
    ProbeTest test;
    TestLayout layout = TestLayout::PerClause;
};

// The clause's test below `test_dir` (relative to `root`): the per-clause file
// (its path with "_test.rs", "_test.py", ".test.ts", ".test.js" or
// "_test.go"), else the file the generation writes for the clause's section in
// `language`; none when neither is a readable UTF-8 file.
[[nodiscard]] std::optional<FoundTest> find_probe_test(const std::filesystem::path& root,
                                                       const std::filesystem::path& test_dir,
                                                       const std::string& clause_id, const std::string& language);

}  // namespace quarn::analysis
