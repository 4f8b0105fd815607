/*
 * Checks the source scanner and the test rewriter against tables of small Python, Go, JavaScript
 * and TypeScript texts. scan_source_tests returns either the top-level test names or a fault that
 * says why the text could not be split. replace_tests swaps one test's text into a file and
 * reports Replaced, NoSuchTest or Unsafe, and its Unsafe text carries the scanner's fault.
 * is_expected_test compares a runner's test name with the expected one. Each table row carries its
 * language, so a failure message says which case broke.
 */
#include "run/test_source.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::run {
namespace {

// Reduces a scan to its test names, in the order the scanner gave them, so that each case compares
// a single vector.
std::vector<std::string> names(const SourceTests& scanned) {
    std::vector<std::string> out;
    for (const SourceTest& t : scanned.tests) out.push_back(t.name);
    return out;
}

// Only top-level tests count: nested ones, helpers, look-alikes inside
// strings and comments, and calls without a literal title are passed over.
TEST(ScanSourceTests, FindsTopLevelTestsOnly) {
    // One source text and the names expected from it, in order.
    struct Case {
        std::string language;
        std::string text;
        std::vector<std::string> names;
    };
    // Python: test_method sits in a class and test_in_string inside a triple-quoted string, so
    // neither counts, while a def split over lines, an async def and a name after two spaces do.
    // Go: a method with a receiver, a generic function, and funcs inside a raw string or a block
    // comment are passed over; the '{' rune must not open a bracket, and lowercase test_b still
    // counts. JavaScript: the nested test, the regex look-alike, it.skip, a non-literal title and
    // testing( are passed over; the '}' inside ${} must not close the callback, and the escaped
    // quote comes back as b's.
    const std::vector<Case> cases = {
        {"python",
         "class TestX:\n    def test_method(self):\n        pass\n\n"
         "def helper():\n    '''\ndef test_in_string():\n'''\n\n"
         "async def test_async():\n    pass\n\n"
         "def test_long(\n    a,\n):\n    pass\n"
         "x = [\ndef_not_a_test\n]\n"
         "def  test_spaced (): pass\n",
         {"test_async", "test_long", "test_spaced"}},
        {"go",
         "package p\n\nfunc (s *S) TestMethod(t *testing.T) {}\n\nfunc helper() {\n\tx := `\nfunc Test_raw(t "
         "*testing.T) {}\n`\n}\n"
         "/*\nfunc Test_comment(t *testing.T) {}\n*/\nfunc Test_a(t *testing.T) {\n\tr := '{'\n}\nfunc test_b(t *T) "
         "{}\n"
         "func TestGeneric[T any](t *testing.T) {}\n",
         {"Test_a", "test_b"}},
        {"javascript",
         "describe('d', () => {\n  test('nested', () => {});\n});\n"
         "const re = /test\\('fake'/;\n"
         "test('a', () => { const s = `${'}'}`; });\n"
         "it.skip('skipped', () => {});\n"
         "test(name, () => {});\n"
         "  it(\n    'b\\'s',\n    () => {},\n  );\n"
         "testing('c', () => {});\n",
         {"a", "b's"}},
    };
    for (const Case& c : cases) {
        const SourceTests scanned = scan_source_tests(c.text, c.language);
        // The streamed *scanned.fault is evaluated only when the expectation fails, that is, only
        // when a fault is present, so it is never read empty.
        EXPECT_FALSE(scanned.fault) << c.language << ": " << *scanned.fault;
        EXPECT_EQ(names(scanned), c.names) << c.language;
    }
    // A language the scanner doesn't know yields no tests rather than a Python-style guess.
    EXPECT_TRUE(scan_source_tests("def test_a(): pass\n", "ruby").tests.empty());
}

TEST(ScanSourceTests, TextsThatCannotBeTakenApartSafely) {
    struct Case {
        std::string language;
        std::string text;
        std::string fault;
    };
    const std::vector<Case> cases = {
        {"python", "def test_a():\n    s = \"\"\"\n    open\n", "unterminated string starting on line 2"},
        {"python", "def test_a():\n    f(\n\ndef test_b(): pass\n", "bracket opened on line 2 is never closed"},
        {"python", "def test_a():\n    f())\n", "unbalanced closing bracket on line 2"},
        {"go", "func Test_a(t *T) {\n\ts := `raw\n}\n", "unterminated string starting on line 2"},
        {"go", "func Test_a(t *T) {\n\n/* c\n}\n", "unterminated comment starting on line 3"},
        {"go", "func Test_a(t *T) {\n\tif x {\n}\n", "bracket opened on line 1 is never closed"},
        {"typescript", "test('a', () => {\n  `${x\n});\n", "unterminated string starting on line 2"},
        {"javascript", "test('a', () => {\n});\n}\n", "unbalanced closing bracket on line 3"},
    };
    for (const Case& c : cases) {
        const SourceTests scanned = scan_source_tests(c.text, c.language);
        // ASSERT_TRUE ends the test before *scanned.fault is read if no fault came back.
        ASSERT_TRUE(scanned.fault) << c.language << ": " << c.text;
        EXPECT_EQ(*scanned.fault, c.fault) << c.language << ": " << c.text;
    }
}

// The rewrite lands where the old test stood, with its leading comment;
// every other byte stays, imports the file has are not repeated, and older
// copies of the same test (appended before) go.
TEST(ReplaceTests, ReplacesInPlaceAndKeepsEverythingElse) {
    struct Case {
        std::string language;
        std::string existing;
        std::string code;
        TestReplacement::Kind kind;
        // For Replaced this is the whole rewritten file, for Unsafe it is the reason, and for
        // NoSuchTest it is empty.
        std::string text;
    };
    using Kind = TestReplacement::Kind;
    // In the first case, `import pytest` is already present, so only `import os` is added, just
    // above the new test; test_b's old text, from `# b` through the decorator to `# end of b`, is
    // swapped out, while test_a's trailing spaces and blank lines stay. In the second case, the
    // later copy of test_a is dropped and the code given without a final newline gains one. The Go
    // cases keep the CRLF and are not fooled by braces inside strings, and they add no import
    // block that matches the file's.
    const std::vector<Case> cases = {
        {"python",
         "\nimport pytest\n\n# a\ndef test_a():\n    assert 1  \n\n\n# b\n@pytest.mark.slow\ndef test_b():\n    assert "
         "2\n"
         "    # end of b\n\n# c\ndef test_c():\n    assert 3\n",
         "import pytest\nimport os\n\n# b, again\ndef test_b():\n    assert os\n", Kind::Replaced,
         "\nimport pytest\n\n# a\ndef test_a():\n    assert 1  \n\n\nimport os\n\n# b, again\ndef test_b():\n    "
         "assert os\n"
         "\n# c\ndef test_c():\n    assert 3\n"},
        {"python", "\ndef test_a():\n    pass\n\ndef test_b():\n    pass\n\ndef test_a():\n    pass\n",
         "def test_a():\n    assert True", Kind::Replaced,
         "\ndef test_a():\n    assert True\n\ndef test_b():\n    pass\n\n"},
        {"go",
         "package p\n\nimport \"testing\"\n\n// Test_a doc\nfunc Test_a(t *testing.T) {\n\tt.Log(\"{\")\n}\n\n"
         "func Test_b(t *testing.T) {\n}\r\n",
         "// Test_a doc\nfunc Test_a(t *testing.T) {\n\tt.Log(\"}\")\n}\n", Kind::Replaced,
         "package p\n\nimport \"testing\"\n\n// Test_a doc\nfunc Test_a(t *testing.T) {\n\tt.Log(\"}\")\n}\n\n"
         "func Test_b(t *testing.T) {\n}\r\n"},
        {"go",
         "\npackage calc_test\n\nimport (\n\t\"testing\"\n\n\t\"example.com/calc\"\n)\n\n"
         "func Test_a(t *testing.T) {\n\tcalc.A()\n}\n\nfunc Test_b(t *testing.T) {}\n",
         "package calc_test\n\nimport (\n\t\"testing\"\n\n\t\"example.com/calc\"\n)\n\n"
         "func Test_a(t *testing.T) {\n\tcalc.B()\n}\n",
         Kind::Replaced,
         "\npackage calc_test\n\nimport (\n\t\"testing\"\n\n\t\"example.com/calc\"\n)\n\n"
         "func Test_a(t *testing.T) {\n\tcalc.B()\n}\n\nfunc Test_b(t *testing.T) {}\n"},
        {"javascript",
         "\nconst { add } = require('./add');\n\ntest('test_a', () => {\n  expect(add(1, 1)).toBe(2);\n});\n\n"
         "test('test_b', () => {});",
         "const { add } = require('./add');\n\ntest('test_b', () => {\n  expect(add(0, 0)).toBe(0);\n});\n",
         Kind::Replaced,
         "\nconst { add } = require('./add');\n\ntest('test_a', () => {\n  expect(add(1, 1)).toBe(2);\n});\n\n"
         "test('test_b', () => {\n  expect(add(0, 0)).toBe(0);\n});\n"},
        {"typescript", "\nimport { add } from './add';\n\ntest('test_a', () => {});\n",
         "import { add } from './add';\n\ntest('test_z', () => {});", Kind::NoSuchTest, ""},
        {"go", "func Test_a(t *T) {\n", "func Test_a(t *T) {}", Kind::Unsafe,
         "cannot take the file apart safely: bracket opened on line 1 is never closed"},
        {"python", "def test_a(:\n", "x = 1\n", Kind::NoSuchTest, ""},
        {"rust", "#[test]\nfn a() {}\n", "#[test]\nfn a() { }", Kind::NoSuchTest, ""},
    };
    for (const Case& c : cases) {
        const TestReplacement got = replace_tests(c.existing, c.code, c.language);
        EXPECT_EQ(got.kind, c.kind) << c.language << ": " << c.code;
        EXPECT_EQ(got.text, c.text) << c.language << ": " << c.code;
    }
}

// Only the first letter may differ, and only as a lowercase expected t written T by the runner. An
// uppercase expected name, an all-caps TEST_ prefix or an extra trailing character each fail to
// match.
TEST(IsExpectedTest, NamesTheRunnerMapsToTheClause) {
    EXPECT_TRUE(is_expected_test("test_a__b__must_c", "test_a__b__must_c"));
    EXPECT_TRUE(is_expected_test("Test_a__b__must_c", "test_a__b__must_c"));
    EXPECT_FALSE(is_expected_test("TEST_a__b__must_c", "test_a__b__must_c"));
    EXPECT_FALSE(is_expected_test("test_a__b__must_c", "Test_a__b__must_c"));
    EXPECT_FALSE(is_expected_test("test_a__b__must_cd", "test_a__b__must_c"));
}

}  // namespace
}  // namespace quarn::run
