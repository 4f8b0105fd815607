/*
 * Checks how a clause identifier becomes the path of its generated test file, and which
 * identifiers are turned away first. test_file_path maps an id and a language name to a path under
 * a given directory. clause_id_refusal returns a reason string for an id that could escape that
 * directory, and nothing when the id passes. contained_test_file_path builds the same path inside
 * a real directory on disk and throws Error when a symbolic link on the way, or the file itself,
 * leads out of it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "run/generated_layout.hpp"
#include "support/temp_dir.hpp"

namespace quarn::run {
namespace {

// Each part before the last two becomes a directory and the second-to-last names the file, so
// "a::b::c::d::must_e" gives t/a/b/c/d_test.py. A one-part id such as "lonely" names the file
// itself, and only "rust" puts the file under src/.
TEST(TestFilePath, MapsIdentifierAndLanguageToTheSectionFile) {
    struct Case {
        const char* id;
        const char* language;
        const char* expected;
    };
    // Language names match exactly: "ts" and "Rust" are not recognised and fall back to the
    // _test.rs form without src/, unlike "typescript" and "rust".
    const Case cases[] = {
        {"parser::clause_ir::must_generate_foo", "rust", "t/src/parser/clause_ir_test.rs"},
        {"parser::clause_ir::must_generate_foo", "python", "t/parser/clause_ir_test.py"},
        {"parser::clause_ir::must_generate_foo", "go", "t/parser/clause_ir_test.go"},
        {"parser::clause_ir::must_generate_foo", "typescript", "t/parser/clause_ir.test.ts"},
        {"parser::clause_ir::must_generate_foo", "javascript", "t/parser/clause_ir.test.js"},
        {"parser::clause_ir::must_generate_foo", "ts", "t/parser/clause_ir_test.rs"},
        {"parser::clause_ir::must_generate_foo", "Rust", "t/parser/clause_ir_test.rs"},
        {"spec::must_x", "rust", "t/src/spec_test.rs"},
        {"spec::must_x", "python", "t/spec_test.py"},
        {"lonely", "go", "t/lonely_test.go"},
        {"a::b::c::d::must_e", "python", "t/a/b/c/d_test.py"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test_file_path("t", c.id, c.language), std::filesystem::path(c.expected))
            << c.id << " " << c.language;
    }
}

TEST(ClauseIdRefusal, RefusesPartsThatCouldLeaveTheTestDirectory) {
    struct Case {
        std::string id;
        std::string why;
    };
    const std::string empty = "it has an empty part";
    const std::string dots = "a part is \".\" or \"..\"";
    const std::string slash = "a part holds \"/\" or is absolute";
    const std::string control = "it holds a control character";
    // The last case passes the length 11 so the string keeps its NUL byte; built from the literal
    // alone it would end at "a::b".
    const std::vector<Case> cases = {
        {"..::..::must_x", dots},
        {"/etc::passwd::must_x", slash},
        {"a::b/c::must_x", slash},
        {"a::.::must_x", dots},
        {"a::::must_x", empty},
        {"a::b::", empty},
        {"a::b\x1b[2J::must_x", control},
        {"a::b\x7f::m", control},
        {"a::b\tc::must", control},
        {"", empty},
        {std::string("a::b\0::must", 11), control},
    };
    for (const Case& c : cases) {
        const auto why = clause_id_refusal(c.id);
        ASSERT_TRUE(why.has_value()) << c.id;
        EXPECT_TRUE(why->starts_with("refusing clause id '")) << *why;
        EXPECT_TRUE(why->ends_with("': " + c.why)) << *why;
        // The reason names the id yet leaves out its control characters; ESC and NUL are checked
        // here.
        EXPECT_EQ(why->find('\x1b'), std::string::npos) << "control characters are not echoed";
        EXPECT_EQ(why->find('\0'), std::string::npos) << "control characters are not echoed";
    }
    EXPECT_EQ(clause_id_refusal("..::x"), "refusing clause id '..::x': " + dots);
    EXPECT_FALSE(clause_id_refusal("spec::section::must_do_the_thing").has_value());
    // The bytes of non-ASCII UTF-8 letters are not control characters, so such ids are accepted.
    EXPECT_FALSE(clause_id_refusal("spécial::ünïcode::must_work").has_value());
}

TEST(ContainedTestFilePath, RefusesALinkThatLeadsOutOfTheTestDirectory) {
    test_support::TempDir tmp;
    std::filesystem::create_directories(tmp.path() / "tests");
    std::filesystem::create_directories(tmp.path() / "outside");
    // tests/spec links to a sibling directory, so an id starting with spec leads outside and must
    // throw. tests/other, which does not exist yet, is still returned as a path.
    std::filesystem::create_directory_symlink(tmp.path() / "outside", tmp.path() / "tests" / "spec");
    const std::string test_dir = (tmp.path() / "tests").string();
    EXPECT_THROW((void)contained_test_file_path(test_dir, "spec::sec::must_x", "python"), Error);
    EXPECT_EQ(contained_test_file_path(test_dir, "other::sec::must_x", "python"),
              tmp.path() / "tests" / "other" / "sec_test.py");
    // The test file itself a link out; a link that stays inside is fine.
    std::filesystem::create_directories(tmp.path() / "tests" / "real");
    std::filesystem::create_directory_symlink(tmp.path() / "tests" / "real", tmp.path() / "tests" / "inside");
    EXPECT_EQ(contained_test_file_path(test_dir, "inside::sec::must_x", "python"),
              tmp.path() / "tests" / "inside" / "sec_test.py");
    // The test file's own path is made a link to a file outside, which throws whether it is
    // reached through the inside link or through the real directory that link points to.
    std::ofstream(tmp.path() / "outside" / "victim.py") << "# not a test\n";
    std::filesystem::create_symlink(tmp.path() / "outside" / "victim.py",
                                    tmp.path() / "tests" / "real" / "sec_test.py");
    EXPECT_THROW((void)contained_test_file_path(test_dir, "inside::sec::must_x", "python"), Error);
    EXPECT_THROW((void)contained_test_file_path(test_dir, "real::sec::must_x", "python"), Error);
}

}  // namespace
}  // namespace quarn::run
