/*
 * Serialises an extraction assignment into the compact JSON text an agent receives, building each
 * group's object first and then the top-level object that holds them.
 */
#include "gen/extract_assignment.hpp"

#include "common/json.hpp"

namespace quarn::gen {

std::string to_json(const ExtractAssignment& assignment) {
    // Ordered JSON keeps keys in insertion order, so the order written here is what the agent
    // sees; with no groups, "groups" is still an empty array.
    nlohmann::ordered_json groups = nlohmann::ordered_json::array();
    for (const ExtractGroup& group : assignment.groups) {
        nlohmann::ordered_json entry;
        entry["title"] = group.title;
        entry["target_spec_path"] = group.target_spec_path;
        entry["source_files"] = group.source_files;
        groups.push_back(std::move(entry));
    }
    nlohmann::ordered_json json;
    json["id"] = assignment.id;
    json["project_root"] = assignment.project_root;
    json["config_path"] = assignment.config_path;
    json["specs_root"] = assignment.specs_root;
    json["dry_run"] = assignment.dry_run;
    json["force"] = assignment.force;
    json["groups"] = std::move(groups);
    return common::dump_json(json);
}

}  // namespace quarn::gen
