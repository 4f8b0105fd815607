/*
 * Adapts the project's run::TestRunner to the ProbeRunner interface the bisect search calls, so
 * each probe's single test runs through the same runner as a full test run. The four-argument
 * bisect_clause builds that adapter plus a Git over a system process runner in the current
 * directory, then hands off to the five-argument search.
 */
#include "analysis/bisect.hpp"

namespace quarn::analysis {

namespace {

// Hands each probe's one test to the project's runner.
class TestRunnerProbe final : public ProbeRunner {
public:
    TestRunnerProbe(run::TestRunner& runner, std::span<const spec::Spec> specs) : runner_(runner), specs_(specs) {}

    run::RunResult run(const ProbeTest& test, const std::filesystem::path& test_dir) override {
        const run::GeneratedTest generated{test.clause_id, test.content, test.file_path,
                                           run::language_of_extension(test.extension)};
        // The span points at the local `generated`, so it is only valid for the duration of this
        // call.
        return runner_.run(std::span<const run::GeneratedTest>(&generated, 1), test_dir, specs_);
    }
    std::string name() const override { return std::string(runner_.name()); }

private:
    run::TestRunner& runner_;
    // Views the caller's spec vector without copying it, so that vector must outlive the probe;
    // bisect_clause below keeps both alive for the whole search.
    std::span<const spec::Spec> specs_;
};

}  // namespace

BisectResult bisect_clause(const std::string& clause_id, const std::vector<spec::Spec>& specs, run::TestRunner& runner,
                           const BisectOptions& options) {
    common::SystemProcessRunner processes;
    TestRunnerProbe probe(runner, specs);
    return bisect_clause(clause_id, specs, probe, options, Git(processes));
}

}  // namespace quarn::analysis
