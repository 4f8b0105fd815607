#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/commit.hpp"
#include "analysis/git.hpp"
#include "analysis/probe.hpp"
#include "common/warning.hpp"
#include "run/result.hpp"
#include "run/runner.hpp"
#include "spec/model.hpp"

namespace quarn::analysis {

// What bisect finds for one clause.
struct BisectResult {
    std::string clause_id;
    CommitInfo breaking_commit;
    std::string diff_summary;
    // Set when no probe found a test file for the clause, so nothing was
    // tested: the warning the caller's sink was also given.
    std::optional<std::string> warning = std::nullopt;
    friend bool operator==(const BisectResult&, const BisectResult&) = default;
};

struct BisectOptions {
    std::optional<std::string> range;  // default "HEAD~20..HEAD"
    bool regenerate = false;           // carried, not acted on
    common::WarningSink warn;          // must be set
};

// What bisect needs of a test runner.
class ProbeRunner {
public:
    virtual ~ProbeRunner() = default;
    // Runs one test; an exception makes the probe an error probe.
    [[nodiscard]] virtual run::RunResult run(const ProbeTest& test, const std::filesystem::path& test_dir) = 0;
    // The runner's name, which is also the target language of generated tests.
    [[nodiscard]] virtual std::string name() const = 0;
};

// Finds the commit of a range at which the clause's test starts to fail, by
// binary search over checkouts in the repository git runs in. The user's
// changes are stashed around each probe and brought back; every restore is
// checked, and SIGINT, SIGTERM or SIGHUP stop the search once the repository
// is back.
[[nodiscard]] BisectResult bisect_clause(const std::string& clause_id, const std::vector<spec::Spec>& specs,
                                         ProbeRunner& runner, const BisectOptions& options, const Git& git);

// The same with the project's test runner, in the process's current
// directory.
[[nodiscard]] BisectResult bisect_clause(const std::string& clause_id, const std::vector<spec::Spec>& specs,
                                         run::TestRunner& runner, const BisectOptions& options);

}  // namespace quarn::analysis
