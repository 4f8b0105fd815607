// A written test takes the line breaks of the file it goes into, and the
// file's own lines keep theirs byte for byte.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "gen/generated_file_writer.hpp"

namespace quarn::gen {
namespace {

std::string crlf(const std::string& text) { return common::replace_all(text, "\n", "\r\n"); }

struct Case {
    std::string name;
    std::string language;
    std::string file;      // with "\n" line breaks
    std::string code;      // with "\n" line breaks
    std::string expected;  // the merge into `file`, with "\n" line breaks
};

std::vector<Case> cases() {
    const std::string py = "from calc import add\n\ndef test_user():\n    assert add(0, 0) == 0\n";
    const std::string py_class = "from calc import add\n\nclass TestAdding:\n    def test_user(self):\n        "
                                 "assert add(0, 0) == 0\n\n    def test_two(self):\n        assert add(1, 0) == 1\n";
    const std::string go = "package calc_test\n\nimport (\n\t\"testing\"\n)\n\nfunc TestUser(t *testing.T) {}\n";
    const std::string ts = "import { add } from './calc';\n\ndescribe('adding', () => {\n  test('user', () => {\n"
                           "    expect(add(0, 0)).toBe(0);\n  });\n});\n";
    const std::string rs = "use calc::add;\n\n#[test]\nfn user() {\n    assert_eq!(add(0, 0), 0);\n}\n";
    return {
        {"python append", "python", py, "from calc import add\n\ndef test_a():\n    assert add(1, 2) == 3\n",
         py + "\ndef test_a():\n    assert add(1, 2) == 3\n"},
        {"python rewrite", "python", py + "\ndef test_a():\n    assert False\n", "def test_a():\n    assert True\n",
         py + "\ndef test_a():\n    assert True\n"},
        {"python class", "python", py_class,
         "from calc import add\n\nclass TestAdding:\n    def test_a(self):\n        assert add(1, 2) == 3\n",
         py_class + "\n    def test_a(self):\n        assert add(1, 2) == 3\n"},
        {"go import", "go", go,
         "package calc_test\n\nimport (\n\t\"fmt\"\n\t\"testing\"\n)\n\nfunc TestA(t *testing.T) { _ = fmt.Sprint(1) "
         "}\n",
         "package calc_test\n\nimport (\n\t\"testing\"\n\t\"fmt\"\n)\n\nfunc TestUser(t *testing.T) {}\n\nfunc TestA(t "
         "*testing.T) { _ = fmt.Sprint(1) }\n"},
        {"typescript suite", "typescript", ts,
         "import { add } from './calc';\n\ndescribe('adding', () => {\n  test('a', () => {\n    "
         "expect(add(1, 2)).toBe(3);\n  });\n});\n",
         "import { add } from './calc';\n\ndescribe('adding', () => {\n  test('user', () => {\n    "
         "expect(add(0, 0)).toBe(0);\n  });\n\n  test('a', () => {\n    expect(add(1, 2)).toBe(3);\n  });\n});\n"},
        {"rust", "rust", rs, "use calc::add;\n\n#[test]\nfn a() {\n    assert_eq!(add(1, 2), 3);\n}\n",
         rs + "\n#[test]\nfn a() {\n    assert_eq!(add(1, 2), 3);\n}\n"},
    };
}

// A file of "\r\n" lines: its class or suite takes the test as in a file of
// "\n" lines (a class was not found and the write refused as a second
// definition), every line of the result ends in "\r\n", the user's lines
// byte for byte as they were (the last one lost its "\r").
TEST(TestFileLineBreaks, AFileOfCrlfLinesTakesTheTestWithItsOwnLineBreaks) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(new_test_file_text(c.file, c.code, c.language), c.expected);
        EXPECT_EQ(new_test_file_text(crlf(c.file), c.code, c.language), crlf(c.expected));
        // Code of "\r\n" lines into a file of "\n" lines, or of "\r\n" lines.
        EXPECT_EQ(new_test_file_text(c.file, crlf(c.code), c.language), c.expected);
        EXPECT_EQ(new_test_file_text(crlf(c.file), crlf(c.code), c.language), crlf(c.expected));
    }
}

}  // namespace
}  // namespace quarn::gen
