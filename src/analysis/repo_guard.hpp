#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/git.hpp"
#include "analysis/work_tree_modes.hpp"
#include "common/warning.hpp"

namespace quarn::analysis {

// Where the user's repository stood when bisect began.
struct StartingPosition {
    std::optional<std::string> branch_ref;  // "refs/heads/main"; none when detached
    std::string commit;                     // full hash; empty on an unborn branch

    // The branch name, or the commit hash when detached: how messages name it.
    [[nodiscard]] std::string display() const;
};

// Reads the starting position. Fails with git's start failure, or with "Not in
// a git repository" when HEAD names no commit and no branch.
[[nodiscard]] StartingPosition read_starting_position(const Git& git);

// Refuses to go on when checking out another commit could lose or tangle the
// user's work: unmerged paths, or a merge, rebase, cherry-pick or revert in
// progress. Returns the top directory of the work tree.
[[nodiscard]] std::filesystem::path check_repository_ready(const Git& git);

// Refuses, before anything is stashed, when git stash could not bring the
// user's changes back: an untracked file that the starting commit tracks
// (deleted from the index but kept on disk, as `git rm --cached` leaves it)
// is written again by the stash and then blocks its pop.
void check_stash_round_trip(const Git& git, const std::filesystem::path& top, const std::set<std::string>& head_files);

// Puts the repository back at the starting position after one probe and
// brings back what that probe stashed. Every step is checked; a failure
// throws and says where HEAD is and which stash entry holds the user's
// changes. The destructor restores on paths that did not (exceptions),
// reporting failures to `warn`.
class ProbeRestore {
public:
    // `modes`, when given, are put back once the repository is back.
    ProbeRestore(const Git& git, const StartingPosition& start, std::optional<std::string> stash,
                 common::WarningSink warn, const WorkTreeModes* modes = nullptr, std::filesystem::path top = {});
    ~ProbeRestore();
    ProbeRestore(const ProbeRestore&) = delete;
    ProbeRestore& operator=(const ProbeRestore&) = delete;

    // `probe` names the commit that was probed, for messages.
    void restore(const std::string& probe);

private:
    const Git& git_;
    const StartingPosition& start_;
    std::optional<std::string> stash_;
    common::WarningSink warn_;
    const WorkTreeModes* modes_;
    std::filesystem::path top_;
    bool done_ = false;
};

// Checks the starting position out again and verifies HEAD is back there.
// Throws an error that says where HEAD is, and names `stash` when the user's
// changes wait in it.
void check_out_start(const Git& git, const StartingPosition& start, const std::optional<std::string>& stash,
                     const std::string& after);

// Stashes the user's changes (untracked files included) for one probe and
// returns the hash of the stash entry made, or none when there was nothing
// to save. The process's own output files are left out of the stash (and so
// of its restore). Throws, before anything is checked out, when the working tree is
// still not clean afterwards (having brought back what it saved, with
// `modes` when given).
[[nodiscard]] std::optional<std::string> stash_for_probe(const Git& git, const StartingPosition& start,
                                                         const WorkTreeModes* modes = nullptr,
                                                         const std::filesystem::path& top = {});

// Paths that are not tracked at HEAD (ignored ones included), relative to the
// work tree's top; whole untracked directories end with "/". None when git
// cannot list them.
[[nodiscard]] std::optional<std::vector<std::string>> untracked_paths(const Git& git, const std::filesystem::path& top);

// Removes what a probe left behind: entries of `after` that neither are nor
// lie inside nor contain an entry of `before`.
void remove_new_untracked(const std::filesystem::path& top, const std::vector<std::string>& before,
                          const std::vector<std::string>& after);

// The files tracked by a commit, relative to the work tree's top.
[[nodiscard]] std::optional<std::set<std::string>> tracked_files(const Git& git, const std::filesystem::path& top,
                                                                 const std::string& commit);

// The first file on disk that checking out a commit tracking `probe_files`
// would overwrite although HEAD does not track it (an ignored file, after the
// stash); none when there is no such file.
[[nodiscard]] std::optional<std::string> ignored_file_in_the_way(const std::filesystem::path& top,
                                                                 const std::set<std::string>& head_files,
                                                                 const std::set<std::string>& probe_files);

}  // namespace quarn::analysis
