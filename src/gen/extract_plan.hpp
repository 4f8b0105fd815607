#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gen/extract_assignment.hpp"

// Planning of an extract run: the walk of the source roots, the grouping of
// source files into target spec files, and the dealing of those targets to
// agents.
namespace quarn::gen {

// The state of the source walk over all roots of one run.
struct SourceWalk {
    std::size_t max_files = 50;
    std::size_t added = 0;  // one counter for every root
    // Group key to the files found for it, keys in byte order, files in walk order.
    std::map<std::string, std::vector<std::string>> groups;
};

// The name that groups the files lying directly in a source root: its last
// component, or "root" when there is none or it is not valid UTF-8.
[[nodiscard]] std::string source_root_name(const std::filesystem::path& root);

// Walks one source root (depth first, links to directories followed but
// never in a loop), skipping hidden names and build/vendor directories, and
// adds every eligible source file until `max_files` files have been added
// over the whole run.
void collect_source_files(const std::filesystem::path& root, SourceWalk& walk);
// The same, each file recorded as `recorded_root` (the root as the project
// root names it; empty or "." for the project root itself) joined with its
// path below the root.
void collect_source_files(const std::filesystem::path& root, SourceWalk& walk,
                          const std::filesystem::path& recorded_root);

// The spec title of a group key: "-" and "_" as blanks, each word's first
// character upper-cased ("data-store" gives "Data Store").
[[nodiscard]] std::string group_title(std::string_view key);

// The target file name of a group key: ".", "/" and "\" become "_", then
// ".quarn.md" ("api.beta" gives "api_beta.quarn.md").
[[nodiscard]] std::string group_target(std::string_view key);

// One group per map entry, in key order.
[[nodiscard]] std::vector<ExtractGroup> build_extract_groups(const SourceWalk& walk);

struct SkippedTarget {
    ExtractGroup group;
    std::filesystem::path path;  // the specs root joined with the target
};

struct ExtractTargets {
    std::vector<ExtractGroup> draft;
    std::vector<SkippedTarget> skipped;
};

// With dry_run or force every group is drafted; otherwise groups whose target
// exists under the specs root (links followed) are skipped. Key order is kept.
[[nodiscard]] ExtractTargets partition_extract_targets(std::vector<ExtractGroup> groups,
                                                       const std::filesystem::path& specs_root, bool dry_run,
                                                       bool force);

// min(agents, groups) batches, group i going to batch i mod that number;
// `agents` 0 counts as 1.
[[nodiscard]] std::vector<std::vector<ExtractGroup>> deal_extract_batches(std::vector<ExtractGroup> groups,
                                                                          std::size_t agents);

struct AssignmentSettings {
    std::string project_root;
    std::string config_path;
    std::string specs_root;
    bool dry_run = false;
    bool force = false;
};

// Batch k becomes "extract_{k}"; an empty batch keeps its number but gives
// no assignment.
[[nodiscard]] std::vector<ExtractAssignment> build_extract_assignments(std::vector<std::vector<ExtractGroup>> batches,
                                                                       const AssignmentSettings& settings);

}  // namespace quarn::gen
