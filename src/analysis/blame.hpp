#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/commit.hpp"
#include "analysis/git.hpp"
#include "common/time.hpp"
#include "run/result.hpp"
#include "spec/model.hpp"

namespace quarn::analysis {

// What blame finds for one clause.
struct BlameResult {
    std::string clause_id;
    std::optional<common::Timestamp> last_passed;
    std::optional<common::Timestamp> first_failed;
    std::optional<CommitInfo> likely_commit;
    std::string narrative;
    std::optional<std::string> suggested_fix;
    friend bool operator==(const BlameResult&, const BlameResult&) = default;
};

// Whether any clause of `sections`, or an OTHERWISE clause directly under
// one, has the identifier; subsections are searched too.
[[nodiscard]] bool find_clause_in_sections(const std::vector<spec::Section>& sections, const std::string& clause_id);

// Explains a clause's state from its result in `run_result` and the recent
// history of the repository git runs in. Never fails: git problems end up in
// the narrative.
[[nodiscard]] BlameResult blame_clause(const std::string& clause_id, const std::vector<spec::Spec>& specs,
                                       const run::RunResult& run_result, const Git& git);

// The same in the process's current directory.
[[nodiscard]] BlameResult blame_clause(const std::string& clause_id, const std::vector<spec::Spec>& specs,
                                       const run::RunResult& run_result);

}  // namespace quarn::analysis
