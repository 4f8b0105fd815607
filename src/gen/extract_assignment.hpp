#pragma once

#include <string>
#include <vector>

namespace quarn::gen {

// One spec file an extraction agent is to draft.
struct ExtractGroup {
    std::string title;             // the draft's first heading
    std::string target_spec_path;  // relative to the specs root, ending in ".quarn.md"
    std::vector<std::string> source_files;

    friend bool operator==(const ExtractGroup&, const ExtractGroup&) = default;
};

// The work of one extraction agent. Paths are held as text (lossy UTF-8).
struct ExtractAssignment {
    std::string id;  // "extract_{}"
    std::string project_root;
    std::string config_path;
    std::string specs_root;
    bool dry_run = false;
    bool force = false;
    std::vector<ExtractGroup> groups;

    friend bool operator==(const ExtractAssignment&, const ExtractAssignment&) = default;
};

// Compact JSON with the keys in field order; what `get_assignment` returns.
[[nodiscard]] std::string to_json(const ExtractAssignment& assignment);

}  // namespace quarn::gen
