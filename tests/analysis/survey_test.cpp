/*
 * Tests for the source survey, which finds function declarations in source files and reports those
 * that no spec clause mentions. `scan_source_file` handles one file's text against a set of clause
 * texts. `run_survey` walks paths, or the specs' own source entries, and orders the findings. The
 * helpers `spec_of` and `scan` build single-section specs and run one file through the scanner
 * with their clause texts collected first. Later cases also cover identifier extraction, the spec
 * a finding is filed under, link following limited to a root, and the comparison of paths by
 * component.
 */
#include "analysis/survey.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/clause_edit.hpp"
#include "support/temp_dir.hpp"

namespace quarn::analysis {
namespace {

using quarn::test_support::set_text;

namespace fs = std::filesystem;
using quarn::test_support::TempDir;

// Builds a spec with one section titled "S" that holds one clause per given text; `sources` become
// the spec's source entries, which decide the suggested spec and what `run_survey` walks.
spec::Spec spec_of(const fs::path& path, std::vector<std::string> clause_texts, std::vector<std::string> sources) {
    spec::Section section;
    section.title = "S";
    for (auto& text : clause_texts) {
        spec::Clause c;
        set_text(c, std::move(text));
        section.clauses.push_back(std::move(c));
    }
    spec::Spec s;
    s.name = "Spec";
    s.source_path = path;
    s.sections.push_back(std::move(section));
    s.metadata.sources = std::move(sources);
    return s;
}

std::vector<UncoveredBehavior> scan(const std::string& content, const std::vector<spec::Spec>& specs = {},
                                    const fs::path& path = "src/refund.rs") {
    ClauseTextSet set;
    for (const auto& s : specs) collect_clause_texts(s.sections, set);
    std::vector<UncoveredBehavior> out;
    scan_source_file(path, content, set, specs, out);
    return out;
}

// Leading spaces are skipped, and non-ASCII letters count as word characters. The result is
// nullopt when the first non-space character is not a word character or the input is empty.
TEST(TakeIdentifier, TakesTheLeadingRunOfWordCharacters) {
    EXPECT_EQ(take_identifier("  handle_login(x)"), "handle_login");
    EXPECT_EQ(take_identifier("größe2 ="), "größe2");
    EXPECT_EQ(take_identifier("(x)"), std::nullopt);
    EXPECT_EQ(take_identifier(""), std::nullopt);
}

// Rust `pub fn` and `pub async fn` are public, while `pub(crate)`, `pub(super)` and a bare `fn`
// are private. A Python `def` is public even with one leading underscore, but a dunder name is
// skipped. JS `export` is public and a plain `function` is private. A Go method needs a closed
// receiver. A `static fn` line and an `fn` with no name give nothing.
TEST(ScanSourceFile, RecognisesTheDeclarationForms) {
    struct Case {
        const char* line;
        const char* name;  // nullptr: nothing found
        bool is_public;
    };
    const Case cases[] = {
        {"pub fn refund(x: u32) {", "refund", true},
        {"pub async fn fetch_all() {", "fetch_all", true},
        {"pub(crate) fn helper() {", "helper", false},
        {"pub(super) fn helper2() {", "helper2", false},
        {"    fn inner() {", "inner", false},
        {"def _internal(self):", "_internal", true},
        {"def __init__(self):", nullptr, false},
        {"export function render() {", "render", true},
        {"export async function load() {", "load", true},
        {"function local() {", "local", false},
        {"async function later() {", "later", false},
        {"func (s *Server) Serve() {", "Serve", true},
        {"func (s *Server Serve() {", nullptr, false},
        {"func Main() {", "Main", true},
        {"static fn nope() {", nullptr, false},
        {"fn (x)", nullptr, false},
    };
    // Each line is scanned as a whole file, so a recognised form yields exactly one record.
    for (const Case& c : cases) {
        const auto found = scan(c.line);
        if (c.name == nullptr) {
            EXPECT_TRUE(found.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.line;
        const std::string vis = c.is_public ? "public" : "private";
        EXPECT_EQ(found[0].description, vis + " function `" + c.name + "` has no corresponding spec clause") << c.line;
        // A public function gets the MUST keyword and a private one gets SHOULD.
        EXPECT_EQ(found[0].suggested_keyword, c.is_public ? spec::Keyword::Must : spec::Keyword::Should);
    }
}

TEST(ScanSourceFile, FillsTheRecordWithLineNumbersAndTheStemSpec) {
    const auto found = scan("\n\ndef _internal():\r\n    pass\n");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file, fs::path("src/refund.rs"));
    EXPECT_EQ(found[0].line, 3u);
    EXPECT_EQ(found[0].suggested_clause, "MUST handle  internal correctly");
    EXPECT_EQ(found[0].suggested_spec, fs::path("quarn/refund.quarn.md"));
    // Empty or blank content yields no findings.
    EXPECT_TRUE(scan("").empty());
    EXPECT_TRUE(scan("\n\n  \n").empty());
}

TEST(ScanSourceFile, CoverageMatchesTheNameOrItsSpacedForm) {
    // A function counts as covered when some clause text holds its name or its spaced form,
    // ignoring case. "handle_login" is spaced to "handle login", which appears in "MUST Handle
    // Login quickly". A hyphenated or joined spelling does not match, and an empty clause covers
    // nothing.
    const auto covered = [](const std::string& fn, const std::string& clause) {
        return scan("pub fn " + fn + "() {}", {spec_of("quarn/a.quarn.md", {clause}, {})}).empty();
    };
    EXPECT_TRUE(covered("handle_login", "MUST Handle Login quickly"));
    EXPECT_FALSE(covered("handle_login", "must handle-login"));
    EXPECT_FALSE(covered("handle_login", "HandleLogin"));
    EXPECT_TRUE(covered("HandleLogin", "calls HANDLELOGIN"));
    EXPECT_FALSE(covered("x", ""));  // the empty clause text has no "x"
}

// Specs are tried in order, and the first one with a matching source entry wins. "./src/refund"
// matches "src/refund.rs" even though it begins with "./" and names only the start of the path,
// while "lib/" does not match.
TEST(ScanSourceFile, SuggestsTheFirstSpecWhoseSourceEntryTheFileMatches) {
    const std::vector<spec::Spec> specs = {spec_of("quarn/a.quarn.md", {}, {"lib/"}),
                                           spec_of("quarn/b.quarn.md", {}, {"./src/refund"}),
                                           spec_of("quarn/c.quarn.md", {}, {""})};
    EXPECT_EQ(scan("fn f() {}", specs).at(0).suggested_spec, fs::path("quarn/b.quarn.md"));
    // An empty entry matches every file that no earlier spec claims.
    EXPECT_EQ(scan("fn f() {}", specs, "other/x.py").at(0).suggested_spec, fs::path("quarn/c.quarn.md"));
}

// Only known source extensions are scanned inside directories, but a file named directly
// ("direct.txt") is scanned anyway. A directory named "target" is skipped while "Target" is kept,
// so the comparison is case-sensitive. ".github" is walked, and a missing path is passed over
// without failing.
TEST(RunSurvey, WalksDirectoriesSkippingToolDirectoriesAndOtherExtensions) {
    TempDir dir;
    dir.write("src/a.rs", "pub fn alpha() {}\n");
    dir.write("src/notes.txt", "pub fn ignored() {}\n");
    dir.write("src/target/gen.rs", "pub fn generated() {}\n");
    dir.write("src/Target/kept.rs", "fn kept() {}\n");
    dir.write("src/.github/x.py", "def hook(): pass\n");
    dir.write("direct.txt", "def direct(): pass\n");

    auto found = run_survey({}, {dir.path() / "src", dir.path() / "direct.txt", dir.path() / "missing"});
    std::vector<std::string> names;
    // Cutting at the first backtick drops the public or private word, so the names compare
    // whatever visibility was found.
    for (const auto& b : found) names.push_back(b.description.substr(b.description.find('`')));
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("`alpha` has no corresponding spec clause",
                                                       "`kept` has no corresponding spec clause",
                                                       "`hook` has no corresponding spec clause",
                                                       "`direct` has no corresponding spec clause"));
}

// The links ".." and "." lead back to ancestors of the walk, so a.py is still reported once.
TEST(RunSurvey, DirectoryLinksBackToAnAncestorAreNotFollowedAgain) {
    TempDir dir;
    dir.write("src/a.py", "def alpha(): pass\n");
    fs::create_directory_symlink("..", dir.path() / "src" / "up");
    fs::create_directory_symlink(".", dir.path() / "src" / "self");
    const auto found = run_survey({}, {dir.path()});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file, dir.path() / "src" / "a.py");
}

// Given a root, the walk skips links whose targets lie outside it (src/lib, y.rs), as well as an
// outside path named directly. A link that stays inside the root ("../shared") is followed.
TEST(RunSurvey, WithinARootWhatLeadsOutOfItIsPassedOver) {
    TempDir outside;
    outside.write("lib/x.rs", "fn outside_dir() {}\n");
    outside.write("y.rs", "fn outside_file() {}\n");
    TempDir dir;
    dir.write("src/a.rs", "fn inside() {}\n");
    dir.write("shared/b.rs", "fn inside_link() {}\n");
    fs::create_directory_symlink(outside.path() / "lib", dir.path() / "src" / "lib");
    fs::create_symlink("../" + outside.path().filename().string() + "/y.rs", dir.path() / "y.rs");
    fs::create_directory_symlink("../shared", dir.path() / "src" / "shared");
    const auto names = [](const std::vector<UncoveredBehavior>& found) {
        std::vector<std::string> out;
        for (const auto& b : found) out.push_back(b.suggested_clause);
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<fs::path> paths = {dir.path() / "src", dir.path() / "y.rs", outside.path() / "lib"};
    // Without a root there are five findings: inside, inside_link, outside_file, and outside_dir
    // twice, once through the src/lib link and once through the direct path.
    EXPECT_THAT(names(run_survey({}, paths, dir.path())),
                ::testing::ElementsAre("SHOULD handle inside correctly", "SHOULD handle inside link correctly"));
    // Without a root every link is followed.
    EXPECT_EQ(names(run_survey({}, paths)).size(), 5u);
    // The specs' own source entries are held to it the same way.
    dir.write("quarn/pay.quarn.md", "");
    // Source entries resolve against the spec file's directory (quarn/). "../src" reaches dir/src,
    // while "../../" points above the root and is passed over.
    const auto by_spec =
        run_survey({spec_of(dir.path() / "quarn/pay.quarn.md", {}, {"../src", "../../"})}, {}, dir.path());
    EXPECT_THAT(names(by_spec),
                ::testing::ElementsAre("SHOULD handle inside correctly", "SHOULD handle inside link correctly"));
}

// With no paths given, the walk uses each spec's source entries, resolved beside the spec file
// ("src" becomes quarn/src). Findings are filed under that spec.
TEST(RunSurvey, DefaultsToSourceEntriesBesideTheSpec) {
    TempDir dir;
    dir.write("quarn/pay.quarn.md", "");
    dir.write("quarn/src/pay.go", "func Pay() {}\n");
    const auto found = run_survey({spec_of(dir.path() / "quarn/pay.quarn.md", {}, {"src"})}, {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].file, dir.path() / "quarn/src/pay.go");
    EXPECT_EQ(found[0].suggested_spec, dir.path() / "quarn/pay.quarn.md");
    // A spec with no source entries and no paths to walk gives nothing.
    EXPECT_TRUE(run_survey({spec_of("x.quarn.md", {}, {})}, {}).empty());
}

// Findings are sorted by suggested spec (a.rs before b.rs through their stem specs), then public
// before private. Otherwise they keep discovery order, so make_public, which is private and comes
// first in its file, precedes b_private.
TEST(RunSurvey, OrdersBySpecThenPublicFirstKeepingDiscoveryOrder) {
    TempDir dir;
    dir.write("b.rs", "fn make_public() {}\nfn b_private() {}\npub fn b_public() {}\n");
    dir.write("a.rs", "fn a_private() {}\npub fn a_public() {}\n");
    const auto found = run_survey({}, {dir.path() / "b.rs", dir.path() / "a.rs"});
    std::vector<std::string> order;
    for (const auto& b : found) order.push_back(b.suggested_clause);
    EXPECT_THAT(order, ::testing::ElementsAre("MUST handle a public correctly", "SHOULD handle a private correctly",
                                              "SHOULD handle make public correctly", "MUST handle b public correctly",
                                              "SHOULD handle b private correctly"));
}

// Comparison is by path component, so a doubled separator changes nothing and a path sorts before
// any longer path that it is a prefix of.
TEST(ComparePathComponents, IgnoresDoubledSeparators) {
    EXPECT_EQ(compare_path_components("quarn//a.quarn.md", "quarn/a.quarn.md"), 0);
    EXPECT_LT(compare_path_components("quarn/a", "quarn/a/b"), 0);
    EXPECT_GT(compare_path_components("quarn/b", "quarn/a/b"), 0);
}

}  // namespace
}  // namespace quarn::analysis
