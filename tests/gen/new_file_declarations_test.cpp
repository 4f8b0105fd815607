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
    // Merged into a file, a restated import is dropped as before.
    const std::string file = "const { add } = require('./ops');\n\ntest('test_b', () => {});\n";
    EXPECT_EQ(new_test_file_text(file,
                                 "const { add } = require('./ops');\nconst { add } = require('./ops');\n\n" + js_test,
                                 "javascript"),
              file + "\n" + js_test);
}

}  // namespace
}  // namespace quarn::gen
