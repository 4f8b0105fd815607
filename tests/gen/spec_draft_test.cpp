// Validating and writing spec drafts: the four answers and every refused target.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "gen/spec_draft.hpp"
#include "support/temp_dir.hpp"

namespace quarn::gen {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedCwd;
using test_support::TempDir;

// A draft that parses cleanly: a title, a context line, one section and one MUST obligation.
const std::string kDraft = "# Auth\n\ncontext: logging in\n\n## Login\n\n- **MUST** reject a bad password\n";
const std::string kBadDraft = "# Auth\n\n## Login\n\n- **MUST BY** soon\n- **OTHERWISE** at the top\n";
// Each error reads "line N: " followed by the parser's message.
const std::vector<std::string> kBadDraftErrors = {
    "line 5: MUST BY requires a duration (e.g. MUST BY 200ms, MUST BY 5s)",
    "line 6: OTHERWISE must be nested under a parent obligation (MUST, SHOULD, etc.), not at the top level"};

// Builds an assignment for one spec root; force and dry_run default to off.
ExtractAssignment assignment_for(const fs::path& root, bool force = false, bool dry_run = false) {
    ExtractAssignment assignment;
    assignment.id = "extract_0";
    assignment.specs_root = root.string();
    assignment.force = force;
    assignment.dry_run = dry_run;
    return assignment;
}

// The error text of a write that must fail.
std::string refusal(const ExtractAssignment& assignment, const std::string& target,
                    const std::string& content = kDraft) {
    // A write that succeeds yields "no error: " plus its JSON, so a failed expectation shows what
    // happened; the race test also sorts answers by that prefix.
    try {
        const WriteSpecResult result = write_spec_file(assignment, target, content);
        return "no error: " + to_json(result);
    } catch (const Error& e) {
        return e.what();
    }
}

TEST(ValidateDraft, ReportsEveryParseErrorWithItsLine) {
    // A clean draft serialises with ok true and an empty errors array.
    EXPECT_EQ(to_json(validate_draft_spec(kDraft)), R"({"ok":true,"errors":[]})");
    const ValidateResult bad = validate_draft_spec(kBadDraft);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.errors, kBadDraftErrors);
    EXPECT_EQ(format_validation_error({"f.quarn.md", 0, "not tied to a line"}), "line 0: not tied to a line");
}

TEST(WriteSpec, WritesCreatesSubdirectoriesAndKeepsTheJoinedPathUnnormalised) {
    TempDir dir;
    const fs::path root = dir.path() / "quarn";
    const ExtractAssignment assignment = assignment_for(root);

    // resolved_path is the root joined with the target as given, and bytes is the draft length.
    // The root directory did not exist before and was created.
    EXPECT_EQ(to_json(write_spec_file(assignment, "auth.quarn.md", kDraft)),
              R"({"status":"written","target_path":"auth.quarn.md","resolved_path":")" + root.string() +
                  R"(/auth.quarn.md","bytes":)" + std::to_string(kDraft.size()) + "}");
    EXPECT_EQ(dir.read("quarn/auth.quarn.md"), kDraft);

    // Missing parent directories under the root are created for a nested target.
    EXPECT_EQ(write_spec_file(assignment, "api/users.quarn.md", kDraft),
              WriteSpecResult(
                  SpecWritten{"api/users.quarn.md", (root / "api/users.quarn.md").string(), kDraft.size()}));
    EXPECT_EQ(dir.read("quarn/api/users.quarn.md"), kDraft);

    // resolved_path keeps "a/../" as written, yet the file lands at quarn/b.quarn.md.
    EXPECT_EQ(write_spec_file(assignment, "a/../b.quarn.md", kDraft),
              WriteSpecResult(SpecWritten{"a/../b.quarn.md", root.string() + "/a/../b.quarn.md", kDraft.size()}));
    EXPECT_EQ(dir.read("quarn/b.quarn.md"), kDraft);
    // Folding happens before directories are made, so the a directory never appears.
    EXPECT_FALSE(dir.exists("quarn/a"));
}

TEST(WriteSpec, ExistingTargetIsSkippedUnlessForced) {
    TempDir dir;
    const fs::path root = dir.path() / "quarn";
    dir.write("quarn/auth.quarn.md", "old");
    fs::create_directories(root / "dir.quarn.md");

    // Without force, an existing target is a skip, not an error, and the file is left alone.
    EXPECT_EQ(to_json(write_spec_file(assignment_for(root), "auth.quarn.md", kDraft)),
              R"({"status":"skipped_exists","target_path":"auth.quarn.md",)"
              R"("reason":"target already exists; rerun with --force to overwrite"})");
    EXPECT_EQ(dir.read("quarn/auth.quarn.md"), "old");
    // "missing/../auth.quarn.md" folds to the existing file, so it is skipped too and no missing
    // directory is made.
    EXPECT_TRUE(std::holds_alternative<SpecSkippedExists>(
        write_spec_file(assignment_for(root), "missing/../auth.quarn.md", kDraft)));
    EXPECT_EQ(dir.read("quarn/auth.quarn.md"), "old");
    EXPECT_FALSE(dir.exists("quarn/missing"));
    // An existing directory at the target also counts as existing; the reason is the shared
    // kSkippedExistsReason text.
    EXPECT_EQ(write_spec_file(assignment_for(root), "dir.quarn.md", kDraft),
              WriteSpecResult(SpecSkippedExists{"dir.quarn.md", std::string(kSkippedExistsReason)}));

    const ExtractAssignment forced = assignment_for(root, true);
    // Force replaces the old file's content.
    EXPECT_TRUE(std::holds_alternative<SpecWritten>(write_spec_file(forced, "auth.quarn.md", kDraft)));
    EXPECT_EQ(dir.read("quarn/auth.quarn.md"), kDraft);
    // Forced onto a directory, the write fails with the OS text and its number in "(os error N)"
    // form.
    EXPECT_EQ(refusal(forced, "dir.quarn.md"),
              "failed to write " + (root / "dir.quarn.md").string() + ": Is a directory (os error 21)");
}

TEST(WriteSpec, MissingRootIsCreated) {
    TempDir dir;
    const fs::path root = dir.path() / "not" / "yet";
    EXPECT_TRUE(std::holds_alternative<SpecWritten>(write_spec_file(assignment_for(root), "x.quarn.md", kDraft)));
    EXPECT_EQ(dir.read("not/yet/x.quarn.md"), kDraft);
}

TEST(WriteSpec, InvalidDraftIsRejectedAndNeverWrittenOrPrinted) {
    TempDir dir;
    const fs::path root = dir.path() / "quarn";
    for (const bool dry_run : {false, true}) {
        std::string printed;
        // This target leaves the root and lacks the suffix, yet the answer is a rejection naming
        // the draft errors rather than a thrown refusal, so the draft is checked first.
        const WriteSpecResult result = write_spec_file(assignment_for(root, true, dry_run), "../anywhere.py", kBadDraft,
                                                       [&](std::string_view s) { printed += s; });
        EXPECT_EQ(result, WriteSpecResult(SpecRejected{"../anywhere.py", kBadDraftErrors}));
        // The printer is never called for an invalid draft, even in a dry run.
        EXPECT_EQ(printed, "");
    }
    // Neither attempt created the spec root.
    EXPECT_FALSE(dir.exists("quarn"));
    // A rejection serialises with its status, target and error list.
    EXPECT_EQ(to_json(SpecRejected{"t.quarn.md", {"line 1: x"}}),
              R"({"status":"rejected","target_path":"t.quarn.md","errors":["line 1: x"]})");
}

TEST(WriteSpec, DryRunPrintsTheDraftEvenOverAnExistingFile) {
    TempDir dir;
    const fs::path root = dir.path() / "quarn";
    dir.write("quarn/auth.quarn.md", "old");
    std::string printed;
    const WriteSpecResult result = write_spec_file(assignment_for(root, false, true), "auth.quarn.md", kDraft,
                                                   [&](std::string_view s) { printed += s; });
    // A dry run without force reports dry_run over an existing file rather than skipped_exists.
    EXPECT_EQ(to_json(result), R"({"status":"dry_run","target_path":"auth.quarn.md","resolved_path":")" +
                                   root.string() + R"(/auth.quarn.md"})");
    // The printer receives a header naming the resolved path, then the draft, then one more line
    // break.
    EXPECT_EQ(printed, "# --- " + root.string() + "/auth.quarn.md ---\n" + kDraft + "\n");
    // Nothing reaches the disk.
    EXPECT_EQ(dir.read("quarn/auth.quarn.md"), "old");
}

TEST(WriteSpec, TargetsThatLeaveTheRootOrAreNoSpecFileAreRefused) {
    TempDir dir;
    const fs::path root = dir.path() / "quarn";
    fs::create_directories(root);
    const std::string r = root.string();
    // The shared tail of the outside-the-root message, which names the root as given.
    const std::string outside = "' resolves outside specs_root '" + r + "'";
    struct Case {
        std::string target;
        std::string error;
    };
    // An empty target and "." name the root itself, which counts as outside; the empty one fails
    // this way rather than on its suffix. Control characters appear as \x plus two lowercase hex
    // digits, so a line break prints as \x0a. The NUL case is built with an explicit length of 12
    // so the NUL stays in the string.
    const std::vector<Case> cases = {
        {"../outside.quarn.md", "target_path '../outside.quarn.md" + outside},
        {"a/../../x.quarn.md", "target_path 'a/../../x.quarn.md" + outside},
        {dir.path().string() + "/abs.quarn.md", "target_path '" + dir.path().string() + "/abs.quarn.md" + outside},
        {"", "target_path '" + outside},
        {".", "target_path '." + outside},
        {".hidden/x.quarn.md", "target_path '.hidden/x.quarn.md' has a component beginning with '.'"},
        {"sub/.envrc.quarn.md", "target_path 'sub/.envrc.quarn.md' has a component beginning with '.'"},
        {".quarn.md", "target_path '.quarn.md' has a component beginning with '.'"},
        {"conftest.py", "target_path 'conftest.py' does not end in .quarn.md"},
        {"sub/Makefile", "target_path 'sub/Makefile' does not end in .quarn.md"},
        {"x.quarn.md.bak", "target_path 'x.quarn.md.bak' does not end in .quarn.md"},
        {"a\nb.quarn.md", "target_path 'a\\x0ab.quarn.md' contains a control character"},
        {std::string("a\0b.quarn.md", 12), "target_path 'a\\x00b.quarn.md' contains a control character"},
        {"a\x7f.quarn.md", "target_path 'a\\x7f.quarn.md' contains a control character"},
    };
    // Every refusal holds for all four combinations of force and dry_run, 56 calls in all.
    for (const bool force : {false, true}) {
        for (const bool dry_run : {false, true}) {
            for (const Case& c : cases) {
                EXPECT_EQ(refusal(assignment_for(root, force, dry_run), c.target), c.error) << c.target;
            }
        }
    }
    // Only the quarn root sits in the temporary directory, and it stays empty, so no refused
    // target left anything behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(root));
}

TEST(WriteSpec, RelativeRootsAreComparedAsAbsolutePaths) {
    TempDir dir;
    fs::create_directories(dir.path() / "work" / "quarn");
    const ScopedCwd cwd(dir.path() / "work");

    // Folding "quarn/../../quarn" lexically from the relative root would keep
    // the leading "quarn" and accept a file in another directory.
    EXPECT_EQ(refusal(assignment_for("quarn"), "../../quarn/x.quarn.md"),
              "target_path '../../quarn/x.quarn.md' resolves outside specs_root 'quarn'");
    // The refused write created nothing at the folded location.
    EXPECT_FALSE(dir.exists("quarn"));

    // Four spellings of the same directory all pass. resolved_path joins the root as given, so
    // "quarn/" with "r.quarn.md" gives "quarn/r.quarn.md".
    for (const std::string root : {"quarn", "./quarn", "quarn/", "../work/quarn"}) {
        EXPECT_EQ(write_spec_file(assignment_for(root), "r.quarn.md", kDraft),
                  WriteSpecResult(SpecWritten{"r.quarn.md", (fs::path(root) / "r.quarn.md").string(), kDraft.size()}))
            << root;
        // Removed so the next spelling, written without force, is not skipped as existing.
        fs::remove(dir.path() / "work/quarn/r.quarn.md");
    }
}

TEST(WriteSpec, NeverWritesThroughALinkThatLeavesTheRoot) {
    TempDir dir;
    const fs::path root = dir.path() / "quarn";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(root / "real");
    fs::create_directories(elsewhere);
    dir.write("elsewhere/victim.quarn.md", "precious");
    dir.write("quarn/other.quarn.md", "other");
    // out leads outside the root; in stays inside it.
    fs::create_directory_symlink(elsewhere, root / "out");
    fs::create_directory_symlink(root / "real", root / "in");
    // Three file links follow: one to an existing file outside, one dangling outside, and one to a
    // file inside.
    fs::create_symlink(elsewhere / "victim.quarn.md", root / "file.quarn.md");
    fs::create_symlink(elsewhere / "new.quarn.md", root / "dangling.quarn.md");
    fs::create_symlink(root / "other.quarn.md", root / "inner.quarn.md");
    const std::string outside = "' resolves outside specs_root '" + root.string() + "'";

    for (const bool force : {false, true}) {
        const ExtractAssignment assignment = assignment_for(root, force);
        // Refused with and without force, because the path passes through the outside directory
        // link.
        EXPECT_EQ(refusal(assignment, "out/x.quarn.md"), "target_path 'out/x.quarn.md" + outside);
        EXPECT_EQ(refusal(assignment, "out/new/x.quarn.md"), "target_path 'out/new/x.quarn.md" + outside);
        // A dangling link is refused even without force, so it is not treated as an existing
        // target to skip.
        EXPECT_EQ(refusal(assignment, "dangling.quarn.md"), "target_path 'dangling.quarn.md" + outside);
    }
    const ExtractAssignment forced = assignment_for(root, true);
    EXPECT_EQ(refusal(forced, "file.quarn.md"), "target_path 'file.quarn.md" + outside);
    // A link that stays inside the root is still not written through when forced, and it gets its
    // own message.
    EXPECT_EQ(refusal(forced, "inner.quarn.md"),
              "target_path 'inner.quarn.md' is a link; refusing to write through it");
    // Without force an existing link target is simply skipped.
    EXPECT_TRUE(
        std::holds_alternative<SpecSkippedExists>(write_spec_file(assignment_for(root), "file.quarn.md", kDraft)));

    EXPECT_EQ(dir.read("elsewhere/victim.quarn.md"), "precious");
    EXPECT_EQ(dir.read("quarn/other.quarn.md"), "other");
    // elsewhere still holds only victim.quarn.md, so the dangling link's target was never created.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);

    // A link that stays inside the root may be passed through on the way.
    EXPECT_TRUE(std::holds_alternative<SpecWritten>(write_spec_file(forced, "in/x.quarn.md", kDraft)));
    // The file is reached through the inside link and lands in real.
    EXPECT_EQ(dir.read("quarn/real/x.quarn.md"), kDraft);
}

TEST(WriteSpec, ARenameExchangeRaceNeverCarriesADraftOut) {
    TempDir dir;
    const fs::path root = dir.path() / "specs";
    fs::create_directories(root / "shop");
    fs::create_directories(dir.path() / "outside");
    // swap is a link to outside. The racer exchanges it with the shop directory, so at times shop/
    // names the outside directory.
    fs::create_directory_symlink(dir.path() / "outside", root / "swap");
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    // Exchanges the two names atomically with renameat2 until told to stop or 5 seconds pass,
    // counting the swaps that succeed.
    std::thread racer([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!stop.load() && std::chrono::steady_clock::now() < until) {
            if (::renameat2(AT_FDCWD, (root / "shop").c_str(), AT_FDCWD, (root / "swap").c_str(), RENAME_EXCHANGE) ==
                0) {
                ++swaps;
            }
        }
    });
    int written = 0;
    for (int i = 0; i < 400; ++i) {
        // Odd iterations force, and each name is used by two consecutive iterations, so forced
        // writes meet both new and existing targets.
        const ExtractAssignment assignment = assignment_for(root, i % 2 == 1);
        const std::string target = "shop/d" + std::to_string(i / 2) + ".quarn.md";
        const std::string answer = refusal(assignment, target);
        if (answer.starts_with("no error: {\"status\":\"written\"")) {
            ++written;
        } else if (!answer.starts_with("no error: {\"status\":\"skipped_exists\"")) {
            EXPECT_EQ(answer, "target_path '" + target + "' resolves outside specs_root '" + root.string() + "'");
        }
    }
    stop = true;
    racer.join();
    // The race must really have happened, and some writes must still have succeeded, for the final
    // check to mean anything.
    EXPECT_GT(swaps.load(), 0);
    EXPECT_GT(written, 0);
    // No draft ended up in the directory outside the root.
    EXPECT_TRUE(fs::is_empty(dir.path() / "outside"));
}

TEST(WriteSpec, AForcedWriteReplacesTheFileWholeKeepingItsMode) {
    TempDir dir;
    const fs::path root = dir.path() / "specs";
    const fs::path spec = dir.write("specs/auth.quarn.md", "# Old\n");
    // Mode 0640, which the replacement must carry over.
    fs::permissions(spec, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct stat before {};
    ASSERT_EQ(::stat(spec.c_str(), &before), 0);
    EXPECT_TRUE(
        std::holds_alternative<SpecWritten>(write_spec_file(assignment_for(root, true), "auth.quarn.md", kDraft)));
    EXPECT_EQ(dir.read("specs/auth.quarn.md"), kDraft);
    EXPECT_EQ(fs::status(spec).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct stat after {};
    ASSERT_EQ(::stat(spec.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a new file, not rewritten in place";

    // A write that fails half way (here: the file size limit) leaves the old
    // spec whole and nothing beside it.
    const std::string big = kDraft + "\n" + std::string(8192, ' ') + "\n";
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignoring it
    // makes the write fail with an error instead.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string answer = refusal(assignment_for(root, true), "auth.quarn.md", big);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(answer.starts_with("failed to write " + spec.string() + ": ")) << answer;
    // The spec still holds the draft from the forced write above.
    EXPECT_EQ(dir.read("specs/auth.quarn.md"), kDraft);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename());
    // No temporary file was left beside the spec.
    EXPECT_EQ(names, std::vector<std::string>{"auth.quarn.md"});

    // A FIFO at the target is neither opened for writing nor replaced.
    ASSERT_EQ(::mkfifo((root / "pipe.quarn.md").c_str(), 0600), 0);
    EXPECT_EQ(refusal(assignment_for(root, true), "pipe.quarn.md"),
              "failed to write " + (root / "pipe.quarn.md").string() + ": not a regular file");
    // The FIFO is still there and was not replaced by a regular file.
    EXPECT_TRUE(fs::is_fifo(root / "pipe.quarn.md"));
}

TEST(WriteSpec, RootReachedThroughALinkAcceptsItsCanonicalForm) {
    TempDir dir;
    fs::create_directories(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "specs");
    // The root is given through the specs link to real.
    const ExtractAssignment assignment = assignment_for(dir.path() / "specs");
    const std::string absolute = (dir.path() / "real" / "c.quarn.md").string();
    // An absolute target under the link's destination is accepted, since the root is compared in
    // its canonical form.
    EXPECT_TRUE(std::holds_alternative<SpecWritten>(write_spec_file(assignment, absolute, kDraft)));
    // Relative targets also land in real.
    EXPECT_TRUE(std::holds_alternative<SpecWritten>(write_spec_file(assignment, "d.quarn.md", kDraft)));
    EXPECT_EQ(dir.read("real/c.quarn.md"), kDraft);
    EXPECT_EQ(dir.read("real/d.quarn.md"), kDraft);
}

TEST(NormalizedAbsoluteComponents, FoldsDotsWithoutLeavingTheRoot) {
    using V = std::vector<std::string>;
    // A relative path is placed under the base before dots are folded: /base/a/./b/../c gives
    // base, a, c.
    EXPECT_EQ(normalized_absolute_components("a/./b/../c", "/base"), (V{"base", "a", "c"}));
    // An absolute path ignores the base, and .. at the top stays at the top, so /../x gives just
    // x.
    EXPECT_EQ(normalized_absolute_components("/../x", "/base"), (V{"x"}));
    // Three ups from /b stop at the top, leaving no components.
    EXPECT_EQ(normalized_absolute_components("../../..", "/b"), V{});
    // Repeated and trailing slashes produce no empty components.
    EXPECT_EQ(normalized_absolute_components("//a//b/", "/ignored"), (V{"a", "b"}));
    EXPECT_EQ(normalized_absolute_components("..", "/w/x"), (V{"w"}));
    // An empty path yields the base's own components.
    EXPECT_EQ(normalized_absolute_components("", "/w/x"), (V{"w", "x"}));
}

}  // namespace
}  // namespace quarn::gen

namespace quarn::gen {
namespace {

// requires: entries resolve as loading resolves them, beside the target (or
// as written); one that names no spec file rejects the draft with the
// message check prints, in a dry run too, and nothing is written.
TEST(WriteSpec, RequiresMustNameSpecFilesThatLoad) {
    TempDir dir;
    const fs::path root = dir.path() / "quarn";
    // One real spec and one Markdown file that is not a spec, both under core.
    dir.write("quarn/core/base.quarn.md", "# Base\n");
    dir.write("quarn/core/notes.md", "# Notes\n");
    // A valid draft whose single requires: entry links to the given path.
    const auto draft = [](const std::string& target) {
        return "# Api\n\nrequires: [Dep](" + target + ")\n\n## Users\n\n- **MUST** answer 404\n";
    };
    struct Case {
        std::string target;
        std::string required;
        std::string resolved;  // empty: accepted
    };
    // Entries resolve beside the target. From sub/api.quarn.md, ../core/base.quarn.md reaches
    // quarn/core/base.quarn.md, while core/base.quarn.md would mean quarn/sub/core/base.quarn.md,
    // which does not exist. An absolute path is taken as written. A missing file, a .md file that
    // is not a spec, and a directory are all rejected.
    const std::vector<Case> cases = {
        {"api.quarn.md", "core/base.quarn.md", ""},
        {"sub/api.quarn.md", "../core/base.quarn.md", ""},
        {"api.quarn.md", (root / "core/base.quarn.md").string(), ""},
        {"api.quarn.md", "core/missing.quarn.md", "quarn/core/missing.quarn.md"},
        {"sub/api.quarn.md", "core/base.quarn.md", "quarn/sub/core/base.quarn.md"},
        {"api.quarn.md", "core/notes.md", "quarn/core/notes.md"},
        {"api.quarn.md", "core", "quarn/core"},
    };
    // Accepted cases come before rejected ones for the same target, so the checks after the loop
    // see what a rejection leaves on disk.
    for (const Case& c : cases) {
        for (const bool dry_run : {false, true}) {
            std::string printed;
            // Forced, so accepted drafts are really written in the runs that are not dry.
            const WriteSpecResult result =
                write_spec_file(assignment_for(root, true, dry_run), c.target, draft(c.required),
                                [&](std::string_view s) { printed += s; });
            if (c.resolved.empty()) {
                EXPECT_FALSE(std::holds_alternative<SpecRejected>(result)) << c.required << ": " << to_json(result);
                continue;
            }
            const std::string message = "line 0: unresolved cross-reference: '" + c.required + "' (resolved to '" +
                                        (dir.path() / c.resolved).string() + "')";
            EXPECT_EQ(result, WriteSpecResult(SpecRejected{c.target, {message}})) << c.required;
            // A rejected draft prints nothing in a dry run.
            EXPECT_EQ(printed, "");
        }
    }
    // The rejected drafts replaced nothing.
    EXPECT_EQ(dir.read("quarn/api.quarn.md"), draft((root / "core/base.quarn.md").string()));
    // Each target keeps its last accepted draft; for api.quarn.md that is the absolute-path one,
    // since the later forced drafts were rejected.
    EXPECT_EQ(dir.read("quarn/sub/api.quarn.md"), draft("../core/base.quarn.md"));
    // Checking a draft on its own does not resolve requires:, so a link to nothing passes.
    EXPECT_EQ(validate_draft_spec(draft("nowhere.quarn.md")), (ValidateResult{true, {}}));
}

// A draft whose requires: lead back to itself (directly, through specs on
// disk, or through drafts written before it) is rejected with check's own
// cycle message, and the spec on disk is left as it was.
TEST(WriteSpec, RequiresThatCloseACycleAreRejected) {
    TempDir dir;
    const fs::path root = dir.path() / "quarn";
    const auto draft = [](const std::vector<std::string>& required) {
        std::string text = "# Spec\n\n";
        for (const std::string& r : required) text += "requires: [Dep](" + r + ")\n";
        return text + "\n## Part\n\n- **MUST** hold\n";
    };
    // A chain on disk: top requires mid, and mid requires base.
    dir.write("quarn/base.quarn.md", draft({}));
    dir.write("quarn/mid.quarn.md", draft({"base.quarn.md"}));
    const std::string on_disk = draft({"mid.quarn.md"});
    dir.write("quarn/top.quarn.md", on_disk);
    const ExtractAssignment forced = assignment_for(root, true, false);
    const auto cycle = [&](const std::vector<std::string>& chain) {
        std::string text = "line 0: circular dependency detected: ";
        for (std::size_t k = 0; k < chain.size(); ++k) text += (k ? " -> " : "") + (root / chain[k]).string();
        return text;
    };
    struct Case {
        std::string target;
        std::vector<std::string> required;
        std::vector<std::string> chain;  // empty: accepted
    };
    // self requires itself, and base requiring top closes base, top, mid. A path that leaves and
    // re-enters the root still resolves to mid. new requires top and base without a cycle and is
    // written. After that, top requiring new closes top, new, and base requiring new closes base,
    // new.
    const std::vector<Case> cases = {
        {"self.quarn.md", {"self.quarn.md"}, {"self.quarn.md"}},
        {"base.quarn.md", {"top.quarn.md"}, {"base.quarn.md", "top.quarn.md", "mid.quarn.md"}},
        {"base.quarn.md", {"../quarn/mid.quarn.md"}, {"base.quarn.md", "mid.quarn.md"}},
        {"new.quarn.md", {"top.quarn.md", "base.quarn.md"}, {}},
        // Written before this one, the draft above is part of the graph.
        {"top.quarn.md", {"mid.quarn.md", "new.quarn.md"}, {"top.quarn.md", "new.quarn.md"}},
        {"base.quarn.md", {"new.quarn.md"}, {"base.quarn.md", "new.quarn.md"}},
    };
    for (const Case& c : cases) {
        // Every case is forced, so an accepted draft replaces the file and joins the graph for
        // later cases.
        const WriteSpecResult result = write_spec_file(forced, c.target, draft(c.required));
        if (c.chain.empty()) {
            EXPECT_TRUE(std::holds_alternative<SpecWritten>(result)) << c.target << ": " << to_json(result);
        } else {
            EXPECT_EQ(result, WriteSpecResult(SpecRejected{c.target, {cycle(c.chain)}})) << to_json(result);
        }
    }
    // Rejected drafts left base and top as they were, and self was never created.
    EXPECT_EQ(dir.read("quarn/base.quarn.md"), draft({}));
    EXPECT_EQ(dir.read("quarn/top.quarn.md"), on_disk);
    EXPECT_FALSE(dir.exists("quarn/self.quarn.md"));
}

}  // namespace
}  // namespace quarn::gen
