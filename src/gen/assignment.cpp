/*
 * Turns an assignment into ordered JSON, keeping keys in the order set here, and looks up clause
 * hashes. Serialisation nests through the overloads: assignment, then groups, then clauses, then
 * their OTHERWISE fallbacks.
 */
#include "gen/assignment.hpp"

#include "common/json.hpp"

namespace quarn::gen {

// Counts each group's top-level clauses only; OTHERWISE fallbacks add nothing.
std::size_t GenerateAssignment::clause_count() const {
    std::size_t count = 0;
    for (const auto& group : groups) count += group.clauses.size();
    return count;
}

nlohmann::ordered_json to_json(const AssignmentClause& clause) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = clause.id;
    out["keyword"] = clause.keyword;
    out["text"] = clause.text;
    // An absent optional becomes JSON null rather than a missing key, so every clause object has
    // the same keys.
    out["condition"] = clause.condition ? nlohmann::ordered_json(*clause.condition) : nullptr;
    out["temporal"] = clause.temporal ? nlohmann::ordered_json(*clause.temporal) : nullptr;
    out["content_hash"] = clause.content_hash;
    out["hints"] = clause.hints;
    nlohmann::ordered_json otherwise = nlohmann::ordered_json::array();
    // Fallbacks go through this same overload, so nested OTHERWISE chains keep their full depth.
    for (const auto& fallback : clause.otherwise) otherwise.push_back(to_json(fallback));
    out["otherwise"] = std::move(otherwise);
    return out;
}

nlohmann::ordered_json to_json(const ClauseGroup& group) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["section_path"] = group.section_path;
    nlohmann::ordered_json clauses = nlohmann::ordered_json::array();
    for (const auto& clause : group.clauses) clauses.push_back(to_json(clause));
    out["clauses"] = std::move(clauses);
    out["conditions"] = group.conditions;
    return out;
}

nlohmann::ordered_json to_json(const GenerateAssignment& assignment) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = assignment.id;
    out["project_root"] = assignment.project_root;
    out["config_path"] = assignment.config_path;
    out["test_dir"] = assignment.test_dir;
    out["target_language"] = assignment.target_language;
    out["source_paths"] = assignment.source_paths;
    nlohmann::ordered_json groups = nlohmann::ordered_json::array();
    for (const auto& group : assignment.groups) groups.push_back(to_json(group));
    out["groups"] = std::move(groups);
    return out;
}

// First match wins; fallbacks of fallbacks are not searched, and the empty result for no match
// cannot be told from a clause whose hash is empty.
std::string clause_hash_of(const GenerateAssignment& assignment, const std::string& clause_id) {
    for (const auto& group : assignment.groups) {
        for (const auto& clause : group.clauses) {
            if (clause.id == clause_id) return clause.content_hash;
            for (const auto& fallback : clause.otherwise) {
                if (fallback.id == clause_id) return fallback.content_hash;
            }
        }
    }
    return {};
}

}  // namespace quarn::gen
