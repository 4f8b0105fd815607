/*
 * Keeps the user's repository recoverable around bisect probes. read_starting_position records the
 * branch and commit; check_repository_ready and check_stash_round_trip refuse trees with unmerged
 * paths, an operation in progress, or changes git stash could not bring back. stash_for_probe sets
 * every change aside and insists the tree is then clean, and a ProbeRestore checks out the start
 * again, verifies HEAD and pops exactly that stash entry. The remaining helpers compare listings
 * so files a probe leaves can be removed and files blocking a checkout can be found.
 */
#include "analysis/repo_guard.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/unicode.hpp"

namespace quarn::analysis {

namespace {

namespace fs = std::filesystem;

// Stripped for display, so "refs/heads/main" shows as "main".
constexpr std::string_view kHeadsPrefix = "refs/heads/";

std::string trimmed(const std::string& text) { return std::string(common::trim(text)); }

std::optional<std::string> resolve(const Git& git, const std::string& rev) {
    // With "-q --verify" git prints nothing and fails when the revision names no object; any
    // failure, including git not starting, gives none.
    const GitResult r = git.run({"rev-parse", "-q", "--verify", rev});
    if (!r.ok()) return std::nullopt;
    return trimmed(r.out);
}

std::optional<std::string> symbolic_head(const Git& git) {
    // Fails when HEAD is detached, so none means detached or an error.
    const GitResult r = git.run({"symbolic-ref", "-q", "HEAD"});
    if (!r.ok()) return std::nullopt;
    return trimmed(r.out);
}

// Where HEAD is right now, in words, for error messages.
std::string describe_head(const Git& git) {
    const std::optional<std::string> commit = resolve(git, "HEAD");
    const std::string at = commit ? *commit : std::string("an unknown commit");
    if (std::optional<std::string> ref = symbolic_head(git)) return fmt::format("{} (commit {})", *ref, at);
    return fmt::format("commit {} (detached)", at);
}

std::string stash_note(const std::optional<std::string>& stash, const StartingPosition& start) {
    if (!stash) return "";
    // "{{0}}" is fmt's escape for literal braces, so the message reads "stash@{0}". With no stash
    // entry the note is empty.
    return fmt::format(
        " Your uncommitted changes are kept in stash entry stash@{{0}} (commit {}); after `git checkout {}`, "
        "bring them back with `git stash pop --index`.",
        *stash, start.display());
}

std::string without_slash(const std::string& p) {
    return !p.empty() && p.back() == '/' ? p.substr(0, p.size() - 1) : p;
}

bool inside(const std::string& path, const std::string& dir) {
    // The character after the prefix must be "/": "a/b" is inside "a", "ab" is not, and equal
    // strings are not inside each other.
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// Whether a directory on disk holds anything that HEAD does not track.
bool holds_untracked(const fs::path& top, const std::string& dir, const std::set<std::string>& head_files) {
    // Any error opening or walking the directory counts as holding untracked content. Real
    // directories are skipped and their contents checked; a symlink, even to a directory, is
    // compared as an entry of its own.
    std::error_code ec;
    fs::recursive_directory_iterator it(top / dir, fs::directory_options::none, ec);
    if (ec) return true;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return true;
        if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
        const std::string rel = it->path().lexically_relative(top).generic_string();
        if (head_files.count(rel) == 0) return true;
    }
    return ec.operator bool();
}

}  // namespace

std::string StartingPosition::display() const {
    if (branch_ref) {
        // A ref outside refs/heads is shown whole; a detached start shows its commit hash.
        return branch_ref->starts_with(kHeadsPrefix) ? branch_ref->substr(kHeadsPrefix.size()) : *branch_ref;
    }
    return commit;
}

StartingPosition read_starting_position(const Git& git) {
    StartingPosition start;
    const GitResult sym = git.run({"symbolic-ref", "-q", "HEAD"});
    // A failing symbolic-ref only means HEAD is detached; it is not an error here.
    if (sym.ok()) start.branch_ref = trimmed(sym.out);
    const GitResult head = git.run({"rev-parse", "--verify", "-q", "HEAD"});
    // git that cannot start is reported with the system's text rather than as "not a repository".
    if (head.outcome == GitOutcome::StartFailed) throw Error(head.start_error);
    if (head.ok()) {
        start.commit = trimmed(head.out);
    } else if (!start.branch_ref) {
        throw Error("Not in a git repository");
    }
    return start;
}

fs::path check_repository_ready(const Git& git) {
    // The top level lets later listings run over the whole work tree, since ls-files run from a
    // subdirectory lists only that subdirectory.
    const GitResult top = git.run({"rev-parse", "--show-toplevel"});
    if (!top.ok()) throw Error("bisect needs a git work tree: " + top.failure_text());
    const fs::path top_dir = trimmed(top.out);

    const GitResult unmerged = git.run_in(top_dir, {"ls-files", "--unmerged", "-z"});
    if (!unmerged.ok()) throw Error("could not list unmerged paths: " + unmerged.failure_text());
    if (!unmerged.out.empty()) {
        throw Error("the repository has unmerged paths; resolve them (or abort the merge) before bisecting");
    }

    static const std::pair<const char*, const char*> kStates[] = {
        {"MERGE_HEAD", "a merge"},    {"CHERRY_PICK_HEAD", "a cherry-pick"},    {"REVERT_HEAD", "a revert"},
        {"rebase-merge", "a rebase"}, {"rebase-apply", "a rebase or `git am`"},
    };
    // rev-parse prints one line per --git-path in argument order, so output line i belongs to
    // kStates[i].
    std::vector<std::string> args = {"rev-parse"};
    for (const auto& state : kStates) {
        args.emplace_back("--git-path");
        args.emplace_back(state.first);
    }
    const GitResult paths = git.run(args);
    if (!paths.ok()) throw Error("could not locate the repository's state files: " + paths.failure_text());
    std::size_t i = 0;
    std::string_view out(paths.out);
    while (!out.empty() && i < std::size(kStates)) {
        const std::size_t nl = out.find('\n');
        const std::string line(out.substr(0, nl));
        out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
        std::error_code ec;
        // --git-path output can be relative to the directory git ran in, hence the join through
        // git.path.
        if (fs::exists(git.path(line), ec)) {
            throw Error(fmt::format("{} is in progress; finish or abort it before bisecting", kStates[i].second));
        }
        ++i;
    }
    return top_dir;
}

void check_stash_round_trip(const Git& git, const fs::path& top, const std::set<std::string>& head_files) {
    // Only non-ignored untracked files are listed here.
    const GitResult r = git.run_in(top, {"ls-files", "--others", "--exclude-standard", "-z"});
    if (!r.ok()) throw Error("could not list untracked files: " + r.failure_text());
    for (const std::string& path : split_nul(r.out)) {
        // A path both in HEAD's tree and untracked is staged as deleted yet still on disk.
        if (head_files.count(path) == 0) continue;
        throw Error(fmt::format("{} is deleted from the index but still in the working tree, and git stash cannot "
                                "set such a file aside and bring it back; commit that change, or undo it with "
                                "`git restore --staged -- {}`, before bisecting (nothing was changed)",
                                path, path));
    }
}

void check_out_start(const Git& git, const StartingPosition& start, const std::optional<std::string>& stash,
                     const std::string& after) {
    std::vector<std::string> args;
    if (start.branch_ref) {
        // By name only when the ref is a local branch, so checking it out
        // attaches HEAD to it again; "--" keeps a file of that name out.
        args = {"checkout", start.display(), "--"};
    } else {
        // A detached start is checked out by hash with --detach, so HEAD stays detached.
        args = {"checkout", "--detach", start.commit, "--"};
    }
    const GitResult r = git.run(args);
    std::string why;
    if (!r.ok()) {
        why = r.failure_text();
    } else {
        // A successful exit is not trusted alone: both the commit and whether HEAD is attached are
        // read back and compared.
        const std::optional<std::string> commit = resolve(git, "HEAD");
        const std::optional<std::string> ref = symbolic_head(git);
        if (!commit || *commit != start.commit) {
            why = "HEAD did not come back to commit " + start.commit;
        } else if (ref != start.branch_ref) {
            why = start.branch_ref ? "HEAD is not on " + *start.branch_ref : "HEAD is not detached";
        }
    }
    if (why.empty()) return;
    throw Error(fmt::format("could not check out {} again after {}: {}. HEAD is now at {}.{}", start.display(), after,
                            why, describe_head(git), stash_note(stash, start)));
}

namespace {

// Files inside the work tree `top` that are this process's own standard
// output or error (same device and inode), relative to `top`.
std::vector<std::string> own_output_files(const fs::path& top) {
    // Lists at most the two files behind descriptors 1 and 2, and finds them through
    // /proc/self/fd; any step that fails drops that descriptor rather than failing.
    std::vector<std::string> out;
    if (top.empty()) return out;
    std::error_code ec;
    const fs::path real_top = fs::canonical(top, ec);
    if (ec) return out;
    for (const int fd : {1, 2}) {
        struct stat open_file {};
        if (::fstat(fd, &open_file) != 0 || !S_ISREG(open_file.st_mode)) continue;
        const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        if (ec) continue;
        // The name must still lead to the very file the descriptor holds.
        struct stat named {};
        // Guards against the name having been renamed or replaced since the descriptor was opened.
        if (::stat(path.c_str(), &named) != 0 || named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino) {
            continue;
        }
        const fs::path real = fs::canonical(path, ec);
        if (ec) continue;
        // Both sides are canonical, so a symlinked path to the repository still matches; a result
        // starting with ".." lies outside the work tree.
        const fs::path relative = real.lexically_relative(real_top);
        if (relative.empty() || *relative.begin() == ".." || relative.is_absolute()) continue;
        std::string text = relative.generic_string();
        // Listed once when stdout and stderr are the same file, as with "> out 2>&1".
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
    }
    return out;
}

}  // namespace

std::optional<std::string> stash_for_probe(const Git& git, const StartingPosition& start, const WorkTreeModes* modes,
                                           const fs::path& top) {
    // A file this process writes its output to (`quarn … > out.json` inside
    // the repository) stays where it is: a stash would take it away and bring
    // back its empty first state over what was written meanwhile.
    std::vector<std::string> pathspec;
    if (const std::vector<std::string> own = own_output_files(top); !own.empty()) {
        pathspec.emplace_back("--");
        pathspec.emplace_back(".");
        // "literal" stops git reading wildcards in the file name, and "exclude" leaves that one
        // path out of ".".
        for (const std::string& file : own) pathspec.push_back(":(exclude,literal)" + file);
    }
    const auto with_pathspec = [&](std::vector<std::string> args) {
        args.insert(args.end(), pathspec.begin(), pathspec.end());
        return args;
    };

    // A stash with nothing to save succeeds without making an entry, so only a changed refs/stash
    // means an entry holds these changes.
    const std::optional<std::string> before = resolve(git, "refs/stash");
    const GitResult stash =
        git.run(with_pathspec(pathspec.empty() ? std::vector<std::string>{"stash", "--include-untracked"}
                                               : std::vector<std::string>{"stash", "push", "--include-untracked"}));
    const std::optional<std::string> after = resolve(git, "refs/stash");
    std::optional<std::string> saved;
    if (after && after != before) saved = after;

    // Uses the same pathspec, so the excluded output file does not count as a change; empty -z
    // output means a clean tree.
    const GitResult status = git.run(with_pathspec({"status", "--porcelain=v1", "-z", "--untracked-files=all"}));
    if (status.ok() && status.out.empty()) return saved;

    std::string why = status.ok() ? "the working tree still has changes after `git stash --include-untracked`"
                                  : "could not read the working tree's status: " + status.failure_text();
    if (!stash.ok()) why += " (git stash: " + stash.failure_text() + ")";
    if (saved) {
        // Give back what was stashed before refusing.
        const GitResult pop = git.run({"stash", "pop", "--index"});
        if (!pop.ok()) {
            throw Error(fmt::format("{}; bisect stopped before checking anything out, and bringing back the "
                                    "stashed changes failed: {}. They are kept in stash entry stash@{{0}} "
                                    "(commit {}) on {}.",
                                    why, pop.failure_text(), *saved, start.display()));
        }
        if (modes) restore_work_tree_modes(top, *modes);
    }
    // Every path that reaches here throws; the function returns only with a clean tree.
    throw Error(why + "; commit or stash your changes yourself before bisecting (nothing was checked out)");
}

ProbeRestore::ProbeRestore(const Git& git, const StartingPosition& start, std::optional<std::string> stash,
                           common::WarningSink warn, const WorkTreeModes* modes, fs::path top)
    : git_(git), start_(start), stash_(std::move(stash)), warn_(std::move(warn)), modes_(modes), top_(std::move(top)) {}

// If restore was never called, for example when a probe throws, the destructor restores and turns
// any error into a warning, since an exception must not leave a destructor.
ProbeRestore::~ProbeRestore() {
    if (done_) return;
    try {
        restore("an interrupted probe");
    } catch (const std::exception& e) {
        warn_(e.what());
    }
}

void ProbeRestore::restore(const std::string& probe) {
    // Set before any step, so a restore that throws is not tried a second time by the destructor.
    done_ = true;
    const std::string after = "probing " + probe;
    check_out_start(git_, start_, stash_, after);
    if (!stash_) {
        if (modes_) restore_work_tree_modes(top_, *modes_);
        return;
    }
    const std::optional<std::string> top = resolve(git_, "refs/stash");
    // pop acts on the newest entry, so if something stashed on top during the probe, popping would
    // apply the wrong changes.
    if (top != stash_) {
        throw Error(fmt::format("after {} the newest stash entry is no longer the one holding your uncommitted "
                                "changes; bring them back with `git stash apply --index {}`",
                                after, *stash_));
    }
    // --index brings back what was staged as staged, not only the file contents.
    const GitResult pop = git_.run({"stash", "pop", "--index"});
    if (!pop.ok()) {
        throw Error(fmt::format("could not bring back your uncommitted changes after {}: {}. They are kept in "
                                "stash entry stash@{{0}} (commit {}); the repository is at {}.",
                                after, pop.failure_text(), *stash_, start_.display()));
    }
    if (modes_) restore_work_tree_modes(top_, *modes_);
}

std::optional<std::vector<std::string>> untracked_paths(const Git& git, const fs::path& top) {
    // --directory lists a wholly untracked directory as one entry ending in "/"; without
    // --exclude-standard, ignored files are listed too.
    const GitResult r = git.run_in(top, {"ls-files", "--others", "--directory", "-z"});
    if (!r.ok()) return std::nullopt;
    return split_nul(r.out);
}

// Example: before {"out/"}, after {"out/", "out/x", "gen/"} removes only top/gen, since "out/x"
// lies inside a known entry. Removal errors are ignored.
void remove_new_untracked(const fs::path& top, const std::vector<std::string>& before,
                          const std::vector<std::string>& after) {
    for (const std::string& entry : after) {
        // The trailing "/" is dropped so "build/" and "build" compare equal.
        const std::string e = without_slash(entry);
        if (e.empty()) continue;
        bool known = false;
        for (const std::string& old : before) {
            const std::string o = without_slash(old);
            if (e == o || inside(e, o) || inside(o, e)) {
                known = true;
                break;
            }
        }
        if (known) continue;
        std::error_code ec;
        fs::remove_all(top / e, ec);
    }
}

std::optional<std::set<std::string>> tracked_files(const Git& git, const fs::path& top, const std::string& commit) {
    // --full-tree names every file relative to the top, whatever directory git runs in; -r lists
    // files, not the directories holding them.
    const GitResult r = git.run_in(top, {"ls-tree", "-r", "--full-tree", "--name-only", "-z", commit});
    if (!r.ok()) return std::nullopt;
    std::vector<std::string> items = split_nul(r.out);
    return std::set<std::string>(items.begin(), items.end());
}

std::optional<std::string> ignored_file_in_the_way(const fs::path& top, const std::set<std::string>& head_files,
                                                   const std::set<std::string>& probe_files) {
    std::set<std::string> checked_dirs;
    for (const std::string& file : probe_files) {
        // Files HEAD tracks are replaced by the checkout itself, so only files new to the probe
        // commit are checked.
        if (head_files.count(file) != 0) continue;
        // A non-directory where the probe needs a directory is in the way too.
        for (std::size_t slash = file.find('/'); slash != std::string::npos; slash = file.find('/', slash + 1)) {
            const std::string dir = file.substr(0, slash);
            // checked_dirs avoids checking a shared parent again for each of its files. Example:
            // the probe adds "gen/a.rs" and "gen" is a plain file on disk, so "gen" is returned.
            if (!checked_dirs.insert(dir).second || head_files.count(dir) != 0) continue;
            struct stat st {};
            if (::lstat((top / dir).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return dir;
        }
        struct stat st {};
        if (::lstat((top / file).c_str(), &st) != 0) continue;
        // lstat does not follow symlinks, so a symlink at the path is in the way even when it
        // points to a directory; a real directory counts only when it holds untracked content.
        if (!S_ISDIR(st.st_mode) || holds_untracked(top, file, head_files)) return file;
    }
    return std::nullopt;
}

}  // namespace quarn::analysis
