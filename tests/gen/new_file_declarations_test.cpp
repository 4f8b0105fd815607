#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "gen/generated_file_writer.hpp"

namespace quarn::gen {
namespace {

// Code that starts a new file and declares a name twice at its top level
// is refused where the language refuses the file: nothing written later
// would take the second declaration out. What the language lets stand
// twice is written as it came, and a merge still drops a restated import.
TEST(NewTestFileText, ANewFileNeverDeclaresANameTwice) {
    struct Case {
        std::string language;
        std::string code;
        std::optional<std::string> twice;  // none: written as it came
    };
    const std::string go_test = "func Test_a(t *testing.T) {}\n";
    const std::string js_test = "test('test_a', () => {});\n";
    const std::vector<Case> cases = {
        {"go", "package p_test\n\nimport \"testing\"\nimport \"testing\"\n\n" + go_test, "testing"},
        {"go", "package p_test\n\nimport (\n\t\"testing\"\n\tt2 \"strings\"\n\tt2 \"bytes\"\n)\n\n" + go_test, "t2"},
        {"go", "package p_test\n\nimport \"testing\"\n\nfunc h() {}\n\nfunc h() {}\n\n" + go_test, "h"},
        {"go", "package p_test\n\nimport \"testing\"\n\n" + go_test + "\n" + go_test, "Test_a"},
        {"go", "package p_test\n\nimport \"testing\"\n\nvar k = 1\n\nconst k = 2\n\n" + go_test, "k"},
        {"javascript", "const { add } = require('./ops');\nconst { add } = require('./ops');\n\n" + js_test, "add"},
        {"javascript", "const k = 1;\nlet k = 2;\n\n" + js_test, "k"},
        {"javascript", "class Cart {}\nexport class Cart {}\n\n" + js_test, "Cart"},
        {"typescript", "import { add } from './ops';\nimport { add, sub } from './ops';\n\n" + js_test, "add"},
        // Declarations the language lets stand twice.
        {"go",
         "package p_test\n\nimport (\n\t\"testing\"\n\t_ \"embed\"\n\t_ \"strings\"\n)\n\nfunc init() {}\n\nfunc "
         "init() "
         "{}\n\nvar _ = 1\nvar _ = 2\n\n" +
             go_test,
         std::nullopt},
        {"javascript", "var k = 1;\nvar k = 2;\nfunction h() {}\nfunction h() {}\n\n" + js_test, std::nullopt},
        {"typescript",
         "interface P { a: number }\ninterface P { b: number }\nfunction f(a: string): void;\nfunction f(a: number): "
         "void;\nfunction f(a: unknown) {}\n\n" +
             js_test,
         std::nullopt},
        {"python", "import os\nimport os\n\ndef test_a():\n    assert os.sep\n", std::nullopt},
    };
    for (const Case& c : cases) {
        try {
            const std::string text = new_test_file_text(std::nullopt, c.code, c.language);
            EXPECT_FALSE(c.twice) << c.language << " wrote " << c.code;
            EXPECT_EQ(text, "\n" + c.code) << c.language;
        } catch (const Error& e) {
            ASSERT_TRUE(c.twice) << c.language << " refused " << c.code << ": " << e.what();
            EXPECT_EQ(std::string(e.what()),
                      "the code declares '" + *c.twice + "' twice, which " + c.language + " refuses: declare it once");
        }
    }
    // Merged into a go file, a test the code holds twice is refused too:
    // both copies would replace the file's one.
    const std::string go_file = "package p_test\n\nimport \"testing\"\n\n" + go_test;
    try {
        (void)new_test_file_text(go_file, "package p_test\n\nimport \"testing\"\n\n" + go_test + "\n" + go_test, "go");
        ADD_FAILURE() << "merged a test written twice";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "the code declares 'Test_a' twice, which go refuses: declare it once");
    }
    // Merged into a file, a restated import is dropped as before.
    const std::string file = "const { add } = require('./ops');\n\ntest('test_b', () => {});\n";
    EXPECT_EQ(new_test_file_text(file,
                                 "const { add } = require('./ops');\nconst { add } = require('./ops');\n\n" + js_test,
                                 "javascript"),
              file + "\n" + js_test);
}

// Rust code that declares a name twice at its top level is refused, new
// file or merge: a merge keeps both (only what the file held before is
// dropped), and no later write takes one out. Items rust lets share a
// name are written.
TEST(NewTestFileText, RustCodeNeverDeclaresANameTwice) {
    const std::string test = "#[test]\nfn test_a() {\n    h();\n}\n";
    const std::string file = "#[test]\nfn test_b() {}\n";
    struct Case {
        std::string code;
        std::optional<std::string> twice;
    };
    const std::vector<Case> cases = {
        {"fn h() {}\n\nfn h() {}\n\n" + test, "h"},
        {"use calc::add;\nuse calc::add;\n\nfn h() {}\n\n" + test, "add"},
        {"use calc::{\n    add,\n    sub as add,\n};\n\nfn h() {}\n\n" + test, "add"},
        {"use calc::h;\n\npub(crate) fn h() {}\n\n" + test, "h"},
        {"fn h() {}\n\n" + test + "\n" + test, "test_a"},
        {"struct S;\nconst S: u8 = 1;\nfn h() {}\n\n" + test, "S"},
        {"mod m {}\nmod m {}\nfn h() {}\n\n" + test, "m"},
        // What may share a name.
        {"#[cfg(unix)]\nfn h() {}\n#[cfg(not(unix))]\nfn h() {}\n\n" + test, std::nullopt},
        {"struct h {}\nfn h() {}\n\n" + test, std::nullopt},
        {"use calc::*;\nuse std::fmt::*;\nuse std::io::Write as _;\nuse std::fmt::Write as _;\nfn h() {}\n\n" + test,
         std::nullopt},
        {"struct A;\nstruct B;\nimpl A {\n    fn h() {}\n}\nimpl B {\n    fn h() {}\n}\nfn h() {}\n\n" + test,
         std::nullopt},
    };
    for (const Case& c : cases) {
        for (const std::optional<std::string>& existing : {std::optional<std::string>(), std::optional(file)}) {
            try {
                (void)new_test_file_text(existing, c.code, "rust");
                EXPECT_FALSE(c.twice) << (existing ? "merged " : "new ") << c.code;
            } catch (const Error& e) {
                ASSERT_TRUE(c.twice) << c.code << ": " << e.what();
                EXPECT_EQ(std::string(e.what()),
                          "the code declares '" + *c.twice + "' twice, which rust refuses: declare it once");
            }
        }
    }
}

}  // namespace
}  // namespace quarn::gen
