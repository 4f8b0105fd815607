#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// The work of one test-generation agent, and its JSON form: the model's only
// view of what it is to write.
namespace quarn::gen {

// One clause as an agent receives it.
struct AssignmentClause {
    std::string id;
    std::string keyword;  // the keyword label, "MUST NOT"
    std::string text;
    std::optional<std::string> condition;
    std::optional<std::string> temporal;  // "MUST ALWAYS" or "MUST BY 5s"
    std::string content_hash;
    std::vector<std::string> hints;
    std::vector<AssignmentClause> otherwise;
    friend bool operator==(const AssignmentClause&, const AssignmentClause&) = default;
};

struct ClauseGroup {
    std::string section_path;
    std::vector<AssignmentClause> clauses;
    std::vector<std::string> conditions;
    friend bool operator==(const ClauseGroup&, const ClauseGroup&) = default;
};

// The work of one agent.
struct GenerateAssignment {
    std::string id;  // "agent_{n}"
    std::string project_root;
    std::string config_path;
    std::string test_dir;
    std::string target_language;
    std::vector<std::string> source_paths;  // each once, order not defined
    std::vector<ClauseGroup> groups;
    friend bool operator==(const GenerateAssignment&, const GenerateAssignment&) = default;

    [[nodiscard]] std::size_t clause_count() const;
};

// Keys in declared order; absent optionals are null.
[[nodiscard]] nlohmann::ordered_json to_json(const AssignmentClause& clause);
[[nodiscard]] nlohmann::ordered_json to_json(const ClauseGroup& group);
[[nodiscard]] nlohmann::ordered_json to_json(const GenerateAssignment& assignment);

// The content hash of the clause with this identifier: the groups' clauses in
// order, each followed by its direct OTHERWISE fallbacks (one level). Empty
// when the assignment has no such clause.
[[nodiscard]] std::string clause_hash_of(const GenerateAssignment& assignment, const std::string& clause_id);

}  // namespace quarn::gen
