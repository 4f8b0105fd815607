/*
 * Plans an extract run in stages. Walking the source roots fills one SourceWalk, whose map from
 * group key to file paths becomes one ExtractGroup per key, with a title and target file name
 * derived from the key. The groups are then split into those to draft and those skipped because
 * their target already exists. The drafts are dealt round-robin into batches, and each non-empty
 * batch becomes an assignment carrying the run's settings. The same SourceWalk must be passed for
 * every root so the file cap counts across the whole run.
 */
#include "gen/extract_plan.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <optional>
#include <system_error>

#include "common/dir_walk.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"

namespace quarn::gen {

namespace {

namespace fs = std::filesystem;

// Names whose whole subtree the walk skips; matching is exact and case-sensitive, and applies to
// files as well as directories.
constexpr std::array<std::string_view, 7> kSkippedNames = {"venv",   "dist",        "build",       "target",
                                                           "vendor", "__pycache__", "node_modules"};
// Only these final extensions count as source, compared case-sensitively, so "main.PY" is not
// picked up.
constexpr std::array<std::string_view, 11> kSourceExtensions = {".rs", ".py",  ".ts",  ".js",   ".go",   ".rb",
                                                                ".kt", ".tsx", ".jsx", ".java", ".swift"};

bool skipped_name(std::string_view name) {
    // A name that is not UTF-8 counts as empty, which no rule skips.
    if (!common::is_valid_utf8(name)) return false;
    // Dot-prefixed files such as ".eslintrc.js" are skipped here and never reach the extension
    // check.
    if (name.starts_with('.')) return true;
    for (const std::string_view skipped : kSkippedNames) {
        if (name == skipped) return true;
    }
    return false;
}

bool source_extension(std::string_view name) {
    // extension() takes the text from the last dot, so "a.test.ts" gives ".ts", while a bare ".rs"
    // has no extension at all.
    const std::string extension = fs::path(name).extension().native();
    for (const std::string_view wanted : kSourceExtensions) {
        if (extension == wanted) return true;
    }
    return false;
}

void add_source_file(SourceWalk& walk, const std::string& root_name, const fs::path& relative, const fs::path& full) {
    // Once the cap is reached, later files are dropped but the walk itself carries on; the counter
    // is shared by every root.
    if (walk.added >= walk.max_files) return;
    const auto first = relative.begin();
    // A file directly in the root has a one-name relative path and goes under the root's name;
    // deeper files go under their top-level directory, so "api/v1/x.rs" lands in "api". A
    // top-level directory named like the root shares the root's group.
    const bool nested = first != relative.end() && std::next(first) != relative.end();
    std::string key = nested ? common::path_text(*first) : root_name;
    walk.groups[std::move(key)].push_back(common::path_text(full));
    ++walk.added;
}

}  // namespace

// Takes the last meaningful component. Empty components from trailing separators are ignored, and
// "." is ignored except as the first component. So "src/" and "src/." both give "src", while a
// bare "." stays as the last component and falls back to "root".
std::string source_root_name(const fs::path& root) {
    std::optional<fs::path> last;
    bool first = true;
    for (const auto& part : root) {
        const bool skip = part.empty() || (part == "." && !first);
        first = false;
        if (!skip) last = part;
    }
    // "..", a root directory such as "/" and non-UTF-8 names all give the fallback "root".
    if (!last || *last == "." || *last == ".." || last->has_root_directory() ||
        !common::is_valid_utf8(last->native())) {
        return "root";
    }
    return last->native();
}

namespace {

// `recorded_root`: none to record each file's path as the walk found it.
void walk_source_root(const fs::path& root, SourceWalk& walk, const std::optional<fs::path>& recorded_root) {
    // When the recorded root names the project root itself, files are recorded by their relative
    // path alone, with no leading "./".
    const bool at_top = recorded_root && (recorded_root->empty() || *recorded_root == ".");
    const std::string root_name = source_root_name(root);
    common::WalkOptions options;
    options.links = common::LinkPolicy::Follow;
    // Entries come in directory-listing order, so which files fit under the cap can differ from
    // one filesystem to another.
    options.order = common::EntryOrder::AsListed;
    // The relative path of an entry is the chain of names below the root.
    std::vector<std::string> names;
    common::walk_directory(root, options, [&](const common::WalkEntry& entry) {
        // The names stack is cut to the entry's depth before its own name is pushed. After
        // "a/b/c.rs" (depth 2), visiting "d" at depth 1 leaves ["a", "d"].
        names.resize(entry.depth);
        names.push_back(entry.name);
        // A skipped name returns before the source check, so a skipped file is never added either.
        if (skipped_name(entry.name)) return common::WalkStep::SkipChildren;
        if (entry.type == common::EntryType::Regular && source_extension(entry.name)) {
            fs::path relative;
            for (const std::string& name : names) relative /= name;
            // The recorded path is the walk's own path with no recorded root, the relative path at
            // the top, or else the recorded root joined with it.
            add_source_file(walk, root_name, relative,
                            !recorded_root ? entry.path
                            : at_top       ? relative
                                           : *recorded_root / relative);
        }
        return common::WalkStep::Continue;
    });
}

}  // namespace

void collect_source_files(const fs::path& root, SourceWalk& walk) { walk_source_root(root, walk, std::nullopt); }

void collect_source_files(const fs::path& root, SourceWalk& walk, const fs::path& recorded_root) {
    walk_source_root(root, walk, recorded_root);
}

// Upper-cases the first code point of each word and copies the rest unchanged. Runs of blanks
// collapse to one space and outer blanks vanish, so "HTTP_api" gives "HTTP Api" and "__init__"
// gives "Init".
std::string group_title(std::string_view key) {
    std::string spaced(key);
    for (char& c : spaced) {
        if (c == '-' || c == '_') c = ' ';
    }
    std::string title;
    std::size_t pos = 0;
    bool in_word = false;
    while (pos < spaced.size()) {
        const std::size_t start = pos;
        // Only next_code_point moves pos, so start..pos spans one whole code point and multibyte
        // characters are upper-cased intact.
        const char32_t cp = common::next_code_point(spaced, pos);
        if (common::is_white_space(cp)) {
            in_word = false;
            continue;
        }
        if (!in_word) {
            if (!title.empty()) title.push_back(' ');
            title += common::to_upper(std::string_view(spaced).substr(start, pos - start));
            in_word = true;
        } else {
            title.append(spaced, start, pos - start);
        }
    }
    return title;
}

// Replacement is byte by byte, so distinct keys can share a target: "a.b" and "a_b" both give
// "a_b.quarn.md".
std::string group_target(std::string_view key) {
    std::string target(key);
    for (char& c : target) {
        if (c == '.' || c == '/' || c == '\\') c = '_';
    }
    target += ".quarn.md";
    return target;
}

std::vector<ExtractGroup> build_extract_groups(const SourceWalk& walk) {
    std::vector<ExtractGroup> groups;
    groups.reserve(walk.groups.size());
    // Map iteration yields groups in key byte order, each with its files in walk order.
    for (const auto& [key, files] : walk.groups) {
        groups.push_back(ExtractGroup{group_title(key), group_target(key), files});
    }
    return groups;
}

ExtractTargets partition_extract_targets(std::vector<ExtractGroup> groups, const fs::path& specs_root, bool dry_run,
                                         bool force) {
    ExtractTargets targets;
    for (ExtractGroup& group : groups) {
        // fs::exists with an error code returns false on failure, so a target whose existence
        // cannot be determined is drafted rather than skipped.
        fs::path path = specs_root / group.target_spec_path;
        std::error_code ec;
        // Under dry_run or force the filesystem is not consulted at all.
        if (!dry_run && !force && fs::exists(path, ec)) {
            targets.skipped.push_back(SkippedTarget{std::move(group), std::move(path)});
        } else {
            targets.draft.push_back(std::move(group));
        }
    }
    return targets;
}

std::vector<std::vector<ExtractGroup>> deal_extract_batches(std::vector<ExtractGroup> groups, std::size_t agents) {
    // agents 0 counts as 1, and with no groups count is 0 and no batches are made. For example, 5
    // groups and 2 agents give {0,2,4} and {1,3}, while 2 groups and 4 agents give only 2 batches.
    const std::size_t count = std::min(std::max<std::size_t>(agents, 1), groups.size());
    std::vector<std::vector<ExtractGroup>> batches(count);
    for (std::size_t i = 0; i < groups.size(); ++i) batches[i % count].push_back(std::move(groups[i]));
    return batches;
}

std::vector<ExtractAssignment> build_extract_assignments(std::vector<std::vector<ExtractGroup>> batches,
                                                         const AssignmentSettings& settings) {
    std::vector<ExtractAssignment> assignments;
    for (std::size_t k = 0; k < batches.size(); ++k) {
        // Ids stay tied to the batch index, so skipping an empty batch leaves a gap in the
        // numbering instead of renumbering later batches.
        if (batches[k].empty()) continue;
        ExtractAssignment assignment;
        assignment.id = "extract_" + std::to_string(k);
        assignment.project_root = settings.project_root;
        assignment.config_path = settings.config_path;
        assignment.specs_root = settings.specs_root;
        assignment.dry_run = settings.dry_run;
        assignment.force = settings.force;
        assignment.groups = std::move(batches[k]);
        assignments.push_back(std::move(assignment));
    }
    return assignments;
}

}  // namespace quarn::gen
