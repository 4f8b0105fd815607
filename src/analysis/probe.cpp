/*
 * Locates, in the tree of the commit being probed, the test file a bisect probe runs for one
 * clause. probe_test_dir picks the test directory from fixed candidates. find_probe_test first
 * tries a per-clause file at the clause's path with each known suffix, then the file the
 * generation writes for the target language, and returns its content with a path relative to the
 * test directory.
 */
#include "analysis/probe.hpp"

#include <string_view>

#include "analysis/clause_path.hpp"
#include "common/regular_file.hpp"
#include "run/generated_layout.hpp"

namespace quarn::analysis {

namespace {

namespace fs = std::filesystem;

std::string extension_of(const fs::path& p) {
    std::string ext = p.extension().native();
    // Drops the leading dot: "x_test.rs" gives "rs"; a path without an extension gives "".
    return ext.empty() ? ext : ext.substr(1);
}

}  // namespace

fs::path probe_test_dir(const fs::path& root) {
    for (const char* candidate : {"quarn/quarn-gen", "tests", "test", "quarn-gen"}) {
        std::error_code ec;
        // With an empty root the candidate is checked against the current directory; errors are
        // held in `ec` and count as "not a directory". The candidate itself, not root/candidate,
        // is returned.
        if (fs::is_directory(root.empty() ? fs::path(candidate) : root / candidate, ec)) return candidate;
    }
    return ".";
}

std::optional<FoundTest> find_probe_test(const fs::path& root, const fs::path& test_dir, const std::string& clause_id,
                                         const std::string& language) {
    const fs::path base = root.empty() ? test_dir : root / test_dir;
    // Throws Error for an invalid identifier before any file is read; "a::b" becomes "a/b", which
    // each suffix then extends, e.g. "a/b_test.py".
    const std::string stem = clause_path(clause_id).native();
    for (const run::TestFileKind& kind : run::kTestFileKinds) {
        const fs::path relative = stem + std::string(kind.suffix);
        if (std::optional<std::string> content = common::try_read_utf8_file(base / relative)) {
            return FoundTest{{clause_id, std::move(*content), relative, std::string(kind.extension)},
                             TestLayout::PerClause};
        }
    }
    // Built with an empty test directory, so the path is relative to `base`, like the per-clause
    // one.
    const fs::path relative = generated_test_file_path({}, clause_id, language);
    if (std::optional<std::string> content = common::try_read_utf8_file(base / relative)) {
        return FoundTest{{clause_id, std::move(*content), relative, extension_of(relative)}, TestLayout::Generated};
    }
    return std::nullopt;
}

}  // namespace quarn::analysis
