// The source walk, grouping, titles and target names, skipping existing
// targets and dealing groups to agents.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "gen/extract_plan.hpp"
#include "support/temp_dir.hpp"

namespace quarn::gen {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedCwd;
using test_support::TempDir;
using Files = std::vector<std::string>;

// Lists the group keys in the order `walk.groups` iterates them, so the tests below can assert key
// order directly.
std::vector<std::string> keys_of(const SourceWalk& walk) {
    std::vector<std::string> keys;
    for (const auto& [key, files] : walk.groups) keys.push_back(key);
    return keys;
}

// Files are recorded as the project root names them; the group keys still
// come from the root as walked.
TEST(ExtractWalk, FilesRecordedBelowTheGivenRoot) {
    TempDir dir;
    dir.write("src/parser/lexer.rs", "x");
    dir.write("src/lib.rs", "x");
    // Each row is the recorded root, then the expected recorded paths of the nested and the
    // top-level file. The recorded root replaces the walked directory as the path prefix: "." and
    // "" both drop it entirely, while "a/b" stands in front of the relative path.
    for (const auto& [recorded, lexer, lib] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"src", "src/parser/lexer.rs", "src/lib.rs"},
                                                                        {".", "parser/lexer.rs", "lib.rs"},
                                                                        {"", "parser/lexer.rs", "lib.rs"},
                                                                        {"a/b", "a/b/parser/lexer.rs", "a/b/lib.rs"}}) {
        SourceWalk walk;
        collect_source_files(dir.path() / "src", walk, recorded);
        // The top-level file lands under "src" in every row, even for "." and "", because the key
        // is the walked directory's own name, not the recorded string.
        EXPECT_EQ(walk.groups["parser"], Files{lexer}) << recorded;
        EXPECT_EQ(walk.groups["src"], Files{lib}) << recorded;
    }
}

TEST(ExtractWalk, GroupsByFirstDirectoryAndRootNameInByteOrder) {
    TempDir dir;
    for (const char* f : {"src/lib.rs", "src/parser/mod.rs", "src/parser/lexer.rs", "src/data-store/mod.rs",
                          "src/Zeta/z.py", "src/parser/deep/er.go"}) {
        dir.write(f, "x");
    }
    SourceWalk walk;
    collect_source_files(dir.path() / "src", walk);
    // Byte order puts "Zeta" first because 'Z' (0x5A) sorts before 'd' (0x64). Files directly in
    // the root are grouped under the root's name, "src".
    EXPECT_EQ(keys_of(walk), (std::vector<std::string>{"Zeta", "data-store", "parser", "src"}));
    EXPECT_EQ(walk.groups["src"], Files{(dir.path() / "src/lib.rs").string()});
    // Deeper directories fold into their first directory, so parser/deep/er.go joins parser's
    // mod.rs and lexer.rs to make three.
    EXPECT_EQ(walk.groups["parser"].size(), 3u);
    EXPECT_EQ(walk.added, 6u);

    // The groups keep the walk's key order, so index 1 is "data-store" and index 3 is "src".
    const std::vector<ExtractGroup> groups = build_extract_groups(walk);
    ASSERT_EQ(groups.size(), 4u);
    // In the title '-' splits words and each word is capitalised; the target file name keeps the
    // key unchanged and adds ".quarn.md".
    EXPECT_EQ(groups[1].title, "Data Store");
    EXPECT_EQ(groups[1].target_spec_path, "data-store.quarn.md");
    EXPECT_EQ(groups[3].title, "Src");
    EXPECT_EQ(groups[3].source_files, walk.groups["src"]);
}

TEST(ExtractWalk, SkipsHiddenVendoredAndForeignFiles) {
    TempDir dir;
    for (const char* f :
         {"r/keep.rs",     "r/a/keep.py",  "r/a/KEEP.RS",         "r/a/x.c",        "r/a/x.h",       "r/a/x.cpp",
          "r/a/README.md", "r/.git/x.rs",  "r/node_modules/x.js", "r/target/x.rs",  "r/vendor/x.go", "r/venv/x.py",
          "r/dist/x.js",   "r/build/x.ts", "r/__pycache__/x.py",  "r/a/.hidden.rs", "r/.cfg/x.rs",   "r/a/b.tsx",
          "r/a/c.jsx",     "r/a/d.java",   "r/a/e.swift",         "r/a/f.kt",       "r/a/g.rb"}) {
        dir.write(f, "x");
    }
    SourceWalk walk;
    collect_source_files(dir.path() / "r", walk);
    // The dot-directories and the tool directories (.git, node_modules, target, vendor, venv,
    // dist, build, __pycache__) produce no group at all, so only "a" and the root's own group "r"
    // remain.
    EXPECT_EQ(keys_of(walk), (std::vector<std::string>{"a", "r"}));
    // Only seven of the thirteen files under a/ survive the hidden-name and extension filters.
    EXPECT_EQ(walk.groups["a"].size(), 7u);
    EXPECT_EQ(walk.groups["r"], Files{(dir.path() / "r/keep.rs").string()});
}

// `max_files` caps `added` across every call that shares one walk, not per root: "one" adds 2,
// then "two" stops after 1 more, when `added` reaches 3.
TEST(ExtractWalk, MaxFilesCountsOverAllRoots) {
    TempDir dir;
    for (const char* f : {"one/a.rs", "one/b.rs", "two/c.rs", "two/d.rs", "two/e.rs"}) dir.write(f, "x");
    SourceWalk walk;
    walk.max_files = 3;
    collect_source_files(dir.path() / "one", walk);
    collect_source_files(dir.path() / "two", walk);
    EXPECT_EQ(walk.added, 3u);
    EXPECT_EQ(walk.groups["one"].size(), 2u);
    EXPECT_EQ(walk.groups["two"].size(), 1u);

    // A cap of 0 admits nothing; it does not mean unlimited.
    SourceWalk none;
    none.max_files = 0;
    collect_source_files(dir.path() / "one", none);
    EXPECT_TRUE(none.groups.empty());
}

TEST(ExtractWalk, RootNamesAndMergedGroups) {
    TempDir dir;
    dir.write("proj/lib.rs", "x");
    dir.write("proj/api/x.rs", "x");
    dir.write("other/api/y.rs", "x");
    dir.write("other/top.rs", "x");
    // The working directory becomes proj, so "." and "../other" resolve from there.
    const ScopedCwd cwd(dir.path() / "proj");
    SourceWalk walk;
    collect_source_files(".", walk);
    collect_source_files("../other", walk);
    // A root of "." gets the group name "root", and the recorded paths keep the root exactly as it
    // was given, "./" included.
    EXPECT_EQ(walk.groups["root"], Files{"./lib.rs"});
    // The same first-directory name under two roots merges into one group, with the files in the
    // order the roots were walked.
    EXPECT_EQ(walk.groups["api"], (Files{"./api/x.rs", "../other/api/y.rs"}));
    EXPECT_EQ(walk.groups["other"], Files{"../other/top.rs"});

    SourceWalk from_file;
    // A regular file passed as the root yields no groups.
    collect_source_files("lib.rs", from_file);
    EXPECT_TRUE(from_file.groups.empty());

    // A trailing "/" or "/." is ignored when the name is taken; "/", ".", "a/.." and the final
    // malformed name all fall back to "root".
    EXPECT_EQ(source_root_name("."), "root");
    EXPECT_EQ(source_root_name("/"), "root");
    EXPECT_EQ(source_root_name("src/"), "src");
    EXPECT_EQ(source_root_name("src/."), "src");
    EXPECT_EQ(source_root_name("a/.."), "root");
    EXPECT_EQ(source_root_name("/x/y"), "y");
    EXPECT_EQ(source_root_name("bad\xff"), "root");
}

TEST(ExtractWalk, EndsOnDirectoryLinkCycles) {
    TempDir dir;
    dir.write("src/m/a.rs", "x");
    fs::create_directory_symlink(dir.path() / "src", dir.path() / "src/m/up");
    fs::create_directory_symlink(dir.path() / "src/m", dir.path() / "src/m/self");
    SourceWalk walk;
    // The high cap makes sure the walk ends because of the cycles, not because of `max_files`.
    walk.max_files = 1000;
    collect_source_files(dir.path() / "src", walk);
    // Neither link leads back into a second walk of m: a.rs is recorded once, under "m".
    EXPECT_EQ(walk.groups["m"], Files{(dir.path() / "src/m/a.rs").string()});
}

TEST(ExtractGroups, TitlesAndTargets) {
    struct Case {
        std::string key, title, target;
    };
    // '.' is not a word break ("Api.beta"), while '_' and '-' are. Runs of them collapse and edge
    // runs vanish, so "__a--b__" becomes "A B". Only first letters are raised ("CamelCase X").
    // Targets keep the key as is, except that a backslash becomes '_'.
    for (const Case& c : std::vector<Case>{
             {"api.beta", "Api.beta", "api_beta.quarn.md"},
             {"my_module", "My Module", "my_module.quarn.md"},
             {"data-store", "Data Store", "data-store.quarn.md"},
             {"root", "Root", "root.quarn.md"},
             {"__a--b__", "A B", "__a--b__.quarn.md"},
             {"camelCase x", "CamelCase X", "camelCase x.quarn.md"},
             {"\xC3\x9F"
              "ig \xC3\xA9t\xC3\xA9",
              "SSig \xC3\x89t\xC3\xA9",
              "\xC3\x9F"
              "ig \xC3\xA9t\xC3\xA9.quarn.md"},
             {"a\\b", "A\\b", "a_b.quarn.md"},
         }) {
        EXPECT_EQ(group_title(c.key), c.title) << c.key;
        EXPECT_EQ(group_target(c.key), c.target) << c.key;
    }
}

TEST(ExtractTargets, ExistingTargetsAreSkippedUnlessDryRunOrForce) {
    TempDir dir;
    dir.write("quarn/parser.quarn.md", "x");
    const std::vector<ExtractGroup> groups = {{"Lexer", "lexer.quarn.md", {"l.rs"}},
                                              {"Parser", "parser.quarn.md", {"p.rs"}}};
    // Only parser.quarn.md already exists under the specs root, so Lexer is drafted and Parser is
    // skipped.
    const ExtractTargets plain = partition_extract_targets(groups, dir.path() / "quarn", false, false);
    ASSERT_EQ(plain.draft.size(), 1u);
    EXPECT_EQ(plain.draft[0].title, "Lexer");
    ASSERT_EQ(plain.skipped.size(), 1u);
    // A skipped entry carries the full joined path, not the bare target name.
    EXPECT_EQ(plain.skipped[0].path, dir.path() / "quarn/parser.quarn.md");
    // Either dry_run or force drafts every group, in input order, and skips none.
    for (const auto& [dry_run, force] : {std::pair{true, false}, std::pair{false, true}}) {
        const ExtractTargets all = partition_extract_targets(groups, dir.path() / "quarn", dry_run, force);
        EXPECT_EQ(all.draft, groups);
        EXPECT_TRUE(all.skipped.empty());
    }
}

TEST(ExtractBatches, DealsGroupsRoundRobin) {
    std::vector<ExtractGroup> five;
    for (int i = 0; i < 5; ++i) five.push_back({std::to_string(i), std::to_string(i) + ".quarn.md", {"f"}});
    auto titles = [](const std::vector<ExtractGroup>& batch) {
        std::string s;
        for (const auto& g : batch) s += g.title;
        return s;
    };
    // Dealing puts group i into batch i % 2, so the batches come out as 0,2,4 and 1,3.
    const auto two = deal_extract_batches(five, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(titles(two[0]), "024");
    EXPECT_EQ(titles(two[1]), "13");
    // There are never more batches than groups: two groups dealt to eight agents give two batches.
    EXPECT_EQ(deal_extract_batches({five[0], five[1]}, 8).size(), 2u);
    // A count of 0 is treated as a single batch.
    EXPECT_EQ(deal_extract_batches(five, 0).size(), 1u);

    // The fields are in positional order: project root, config path, specs root, then dry_run true
    // and force false, as the checks below confirm.
    AssignmentSettings settings{".", "quarn.toml", "quarn/", true, false};
    // Empty batches get no assignment, but ids come from the batch's position, so the third batch
    // becomes extract_2.
    const std::vector<ExtractAssignment> assignments = build_extract_assignments({two[0], {}, two[1]}, settings);
    ASSERT_EQ(assignments.size(), 2u);
    EXPECT_EQ(assignments[0].id, "extract_0");
    EXPECT_EQ(assignments[1].id, "extract_2");  // the empty batch keeps its number
    EXPECT_EQ(assignments[1].groups, two[1]);
    EXPECT_TRUE(assignments[1].dry_run);
    EXPECT_EQ(assignments[1].specs_root, "quarn/");
}

}  // namespace
}  // namespace quarn::gen
