#include "run/source_scanner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::run {
namespace {

std::vector<std::string> names(const SourceTests& scanned) {
    std::vector<std::string> out;
    for (const SourceTest& t : scanned.tests) out.push_back(t.name);
    return out;
}

// Only top-level tests count: nested ones, helpers, look-alikes inside
// strings and comments, and calls without a literal title are passed over.
TEST(ScanSourceTests, FindsTopLevelTestsOnly) {
    struct Case {
        std::string language;
        std::string text;
        std::vector<std::string> names;
    };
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
         "func TestGeneric[T any](t *testing.T) {}\n"
         "func TestMain(m *testing.M) {\n\tos.Exit(m.Run())\n}\n",
         {"Test_a", "test_b"}},
        {"javascript",
         "describe('d', () => {\n  test('nested', () => {});\n});\n"
         "const re = /test\\('fake'/;\n"
         "test('a', () => { const s = `${'}'}`; });\n"
         "it.skip('skipped', () => {});\n"
         "test.concurrent.only('modified', async () => {});\n"
         "test.each([1])('table %i', () => {});\n"
         "it.skip.each([[1, 2]])(\n  'rows $a',\n  () => {},\n);\n"
         "test.each`\n  a | b\n  ${(1)} | ${'('}\n`('tagged $a', ({ a }) => {});\n"
         "test.each([1])('%i', () => {});\n"
         "test.each([1])(name, () => {});\n"
         "test.other('unknown', () => {});\n"
         "test(name, () => {});\n"
         "  it(\n    'b\\'s',\n    () => {},\n  );\n"
         "testing('c', () => {});\n",
         {"a", "skipped", "modified", "table", "rows", "tagged", "b's"}},
    };
    for (const Case& c : cases) {
        const SourceTests scanned = scan_source_tests(c.text, c.language);
        EXPECT_FALSE(scanned.fault) << c.language << ": " << *scanned.fault;
        EXPECT_EQ(names(scanned), c.names) << c.language;
    }
    EXPECT_TRUE(scan_source_tests("def test_a(): pass\n", "ruby").tests.empty());
}

// A rust test's body ends at its own closing brace, whatever its literals,
// comments and lifetimes hold.
TEST(ScanSourceTests, RustBodiesEndAtTheirOwnBrace) {
    const std::string text =
        "#[test]\nfn first() {\n    let s = r#\"a \" }\"#;\n    let c = '}'; // }\n"
        "    fn keep<'a>(s: &'a str) -> &'a str { s }\n    /* } /* } */ */\n}\n\n#[test]\nfn second() {}\n";
    const SourceTests scanned = scan_source_tests(text, "rust");
    ASSERT_EQ(names(scanned), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(scanned.tests[0].code_end, text.find("}\n\n#[test]") + 1);
}

// A rust test begins at its doc comment, line or block, so a rewrite takes
// the old doc with it; a plain comment above is not its doc. Its summary is
// the first line comment right above its attributes.
TEST(ScanSourceTests, RustTestsBeginAtTheirDocComment) {
    struct Case {
        std::string above;
        std::string begins;  // what the test's text begins with
        std::string summary;
    };
    const std::vector<Case> cases = {
        {"/** Rejects. */\n", "/** Rejects.", ""},
        {"/**\n * Rejects the input.\n */\n#[should_panic]\n", "/**\n * Rejects", ""},
        {"/// Line.\n/** Block.\n*/\n", "/// Line.", ""},
        {"/** Block. */\n///\n/// Line.\n", "/** Block.", "Line."},
        {"/*** plain */\n", "#[test]", ""},
        {"/**/\n", "#[test]", ""},
        {"/* plain\n */\n", "#[test]", ""},
        {"/** doc */\n/* plain */\n", "#[test]", ""},
        {"const A: u8 = 1; /* a\n */\n", "#[test]", ""},
    };
    for (const Case& c : cases) {
        const std::string text = "use x;\n\n" + c.above + "#[test]\nfn a() {}\n";
        const SourceTests scanned = scan_source_tests(text, "rust");
        ASSERT_EQ(scanned.tests.size(), 1u) << c.above;
        EXPECT_TRUE(text.substr(scanned.tests[0].begin).starts_with(c.begins)) << c.above;
        EXPECT_EQ(scanned.tests[0].summary, c.summary) << c.above;
    }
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
        std::string text;
    };
    using Kind = TestReplacement::Kind;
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
        {"typescript", "test.concurrent('test_a', async () => {\n  expect(1).toBe(2);\n});\n",
         "test('test_a', () => {\n  expect(1).toBe(1);\n});\n", Kind::Replaced,
         "test('test_a', () => {\n  expect(1).toBe(1);\n});\n"},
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

// Appending or rewriting keeps one preamble: what the file holds is not
// repeated, go's imports join the file's declarations at the top (and one
// only the replaced test used goes), python's future imports go to the top,
// and a name bound to something else refuses the write.
TEST(MergeTests, KeepsOnePreamble) {
    struct Case {
        std::string language;
        std::string existing;
        std::string code;
        std::string text;  // the merged file, or the refusal
        bool refused = false;
    };
    const std::string go_file = "package calc_test\n\nimport (\n\t\"testing\"\n\n\t\"example.com/calc\"\n)\n\n"
                                "func TestA(t *testing.T) {\n\t_ = calc.Add(1, 2)\n}\n";
    const std::string dot_file =
        "package calc_test\n\nimport (\n\t\"testing\"\n\n\t. \"example.com/calc\"\n)\n\n"
        "type Pair struct{ A int }\n\nfunc TestA(t *testing.T) {\n\t_ = Add(Pair{A: 1}.A, 2)\n}\n";
    const std::string go_main = "package p\n\nimport (\n\t\"os\"\n\t\"testing\"\n)\n\n"
                                "func TestMain(m *testing.M) {\n\tos.Exit(m.Run())\n}\n";
    const std::string py_class = "from calc import add\n\n\nclass TestCart:\n    def test_a(self):\n"
                                 "        s = \"\"\"x\n    y\"\"\"\n\n\ndef test_z():\n    pass\n";
    const std::vector<Case> cases = {
        // go: a second self-contained test, imports single and in another order, one new.
        {"go", go_file,
         "package calc_test\n\nimport \"example.com/calc\"\nimport \"strings\"\nimport \"testing\"\n\n"
         "func TestB(t *testing.T) {\n\t_ = calc.Add(len(strings.ToUpper(\"\")), 2)\n}\n",
         "package calc_test\n\nimport (\n\t\"testing\"\n\n\t\"example.com/calc\"\n\t\"strings\"\n)\n\n"
         "func TestA(t *testing.T) {\n\t_ = calc.Add(1, 2)\n}\n\n"
         "func TestB(t *testing.T) {\n\t_ = calc.Add(len(strings.ToUpper(\"\")), 2)\n}\n"},
        // go: a rewrite regrouped, with an alias; the import only the old test used goes.
        {"go", go_file,
         "package calc_test\n\nimport (\n\t\"testing\"\n\tstr \"strings\"\n)\n\n"
         "func TestA(t *testing.T) {\n\t_ = str.ToUpper(\"\")\n}\n",
         "package calc_test\n\nimport (\n\t\"testing\"\n\n\tstr \"strings\"\n)\n\n"
         "func TestA(t *testing.T) {\n\t_ = str.ToUpper(\"\")\n}\n"},
        // go: a dot import goes only when the old tests may have used it and nothing left can (a capital
        // word not after "." that the file does not declare); one that another test may still use stays.
        {"go", dot_file,
         "package calc_test\n\nimport (\n\t\"testing\"\n\n\t\"example.com/calc\"\n)\n\n"
         "func TestA(t *testing.T) {\n\t_ = calc.Add(Pair{A: 1}.A, 2) // Add\n}\n",
         "package calc_test\n\nimport (\n\t\"testing\"\n\n\t\"example.com/calc\"\n)\n\n"
         "type Pair struct{ A int }\n\nfunc TestA(t *testing.T) {\n\t_ = calc.Add(Pair{A: 1}.A, 2) // Add\n}\n"},
        {"go", dot_file + "\nfunc TestB(t *testing.T) {\n\tswitch 1 {\n\tcase Zero:\n\t}\n}\n",
         "package calc_test\n\nimport (\n\t\"testing\"\n\n\t\"example.com/calc\"\n)\n\n"
         "func TestA(t *testing.T) {\n\t_ = calc.Add(1, 2)\n}\n",
         "package calc_test\n\nimport (\n\t\"testing\"\n\n\t. \"example.com/calc\"\n\t\"example.com/calc\"\n)\n\n"
         "type Pair struct{ A int }\n\nfunc TestA(t *testing.T) {\n\t_ = calc.Add(1, 2)\n}\n\n"
         "func TestB(t *testing.T) {\n\tswitch 1 {\n\tcase Zero:\n\t}\n}\n"},
        // go: a file of single imports gets one more after them; one without any after its package clause.
        {"go", "package p\n\nimport \"testing\"\n\nfunc TestA(t *testing.T) {}\n",
         "package p\n\nimport (\n\t\"fmt\"\n\t\"testing\"\n)\n\nfunc TestB(t *testing.T) { fmt.Print() }\n",
         "package p\n\nimport \"testing\"\nimport \"fmt\"\n\nfunc TestA(t *testing.T) {}\n\n"
         "func TestB(t *testing.T) { fmt.Print() }\n"},
        {"go", "package p\n\nfunc TestA(t *T) {}\n", "package p\n\nimport \"testing\"\n\nfunc TestB(t *testing.T) {}\n",
         "package p\n\nimport \"testing\"\n\nfunc TestA(t *T) {}\n\nfunc TestB(t *testing.T) {}\n"},
        // go: a path the file imports under the same name, spelled or implied, is held.
        {"go", go_file,
         "package calc_test\n\nimport (\n\t\"testing\"\n\n\tcalc \"example.com/calc\"\n)\n\n"
         "func TestB(t *testing.T) {\n\t_ = calc.Add(2, 2)\n}\n",
         go_file + "\nfunc TestB(t *testing.T) {\n\t_ = calc.Add(2, 2)\n}\n"},
        {"go", "package p\n\nimport c \"example.com/calc\"\n\nfunc TestA(t *T) { c.A() }\n",
         "package p\n\nimport \"example.com/calc\"\n\nfunc TestB(t *T) { calc.A() }\n",
         "package p\n\nimport c \"example.com/calc\"\nimport \"example.com/calc\"\n\nfunc TestA(t *T) { c.A() }\n\n"
         "func TestB(t *T) { calc.A() }\n"},
        {"go", go_file, "package other\n\nfunc TestB(t *testing.T) {}\n",
         "the code's 'package other' differs from the file's 'package calc_test' in f", true},
        {"go", "package p\n\nimport \"math/rand\"\n\nfunc TestA(t *T) { rand.Int() }\n",
         "import \"crypto/rand\"\n\nfunc TestB(t *T) { _ = rand.Reader }\n", "'rand' is already declared in f", true},
        {"go", "package p\n\nfunc helper() int { return 1 }\n\nfunc TestA(t *T) {}\n",
         "func helper() int { return 2 }\n\nfunc TestB(t *T) {}\n", "'helper' is already declared in f", true},
        {"go", "package p\n\ntype s struct{}\n\nfunc (x *s) TestA() { x.a() }\n\nfunc (s) helper() {}\n",
         "func (x *s) TestA() { x.b() }\n", "'s.TestA' is already declared in f", true},
        // go: the file's TestMain is the user's, never replaced by another; restated, it is held.
        {"go", go_main,
         "package p\n\nimport \"testing\"\n\nfunc TestMain(m *testing.M) {\n\tm.Run()\n}\n\nfunc TestB(t *T) {}\n",
         "'TestMain' is already declared in f", true},
        {"go", go_main, "func TestMain(m *testing.M) {\n\tos.Exit(m.Run())\n}\n\nfunc TestB(t *T) {}\n",
         go_main + "\nfunc TestB(t *T) {}\n"},
        // go: a helper named test… reads as a test and still binds its name.
        {"go", "package p\n\nfunc testCases() []int { return nil }\n\nfunc TestA(t *T) {}\n",
         "var testCases = []int{1}\n\nfunc TestB(t *T) {}\n", "'testCases' is already declared in f", true},
        {"go", "package p\n\nvar testCases = []int{1}\n\nfunc TestA(t *T) {}\n",
         "func testCases() []int { return nil }\n\nfunc TestB(t *T) {}\n", "'testCases' is already declared in f",
         true},
        {"go", "package p\n\ntype s struct{}\n\nfunc (x *s) TestA() { x.a() }\n\nfunc (s) helper() {}\n",
         "func (x *s) TestA() { x.a() }\n\ntype u struct{}\n\nfunc (u) helper() {}\n",
         "package p\n\ntype s struct{}\n\nfunc (x *s) TestA() { x.a() }\n\nfunc (s) helper() {}\n\n"
         "type u struct{}\n\nfunc (u) helper() {}\n"},
        // go: build constraints stand above the package clause only: the file's rule, or go above the one it gets.
        {"go", "package p\n\nimport \"testing\"\n\nfunc TestA(t *testing.T) {}\n",
         "//go:build !race\n// +build !race\n\npackage p\n\nimport \"testing\"\n\nfunc TestB(t *testing.T) {}\n",
         "package p\n\nimport \"testing\"\n\nfunc TestA(t *testing.T) {}\n\nfunc TestB(t *testing.T) {}\n"},
        {"go", "", "//go:build !race\n\n// Shared.\n\npackage p\n\nfunc TestB(t *T) {}\n",
         "//go:build !race\n\npackage p\n\n// Shared.\n\nfunc TestB(t *T) {}\n"},
        // javascript: the same require dropped, a partly new one keeps only its new names.
        {"javascript",
         "\nconst assert = require(\"node:assert\");\nconst { add } = require(\"./ops\");\n\ntest(\"a\", () => {});\n",
         "const assert = require('assert');\nconst { add, sub } = require(\"./ops\");\n\ntest(\"b\", () => {});\n",
         "\nconst assert = require(\"node:assert\");\nconst { add } = require(\"./ops\");\n\ntest(\"a\", () => {});\n\n"
         "const { sub } = require(\"./ops\");\n\ntest(\"b\", () => {});\n"},
        {"javascript", "\nconst assert = require(\"node:assert\");\n\ntest(\"a\", () => {});\n",
         "const assert = require(\"node:assert\").strict;\n\ntest(\"b\", () => {});\n",
         "'assert' is already declared in f", true},
        {"javascript", "\nconst limit = 3;\n\ntest(\"a\", () => {});\n", "let limit = 4;\n\ntest(\"b\", () => {});\n",
         "'limit' is already declared in f", true},
        // typescript: import forms, a default with named ones, type imports.
        {"typescript",
         "import { test, expect } from '@jest/globals';\nimport React, { useState } from 'react';\n\ntest('a', () => "
         "{});\n",
         "import { expect, test } from '@jest/globals';\nimport React, { useEffect } from 'react';\n"
         "import type { Props } from './props';\n\ntest('b', () => {});\n",
         "import { test, expect } from '@jest/globals';\nimport React, { useState } from 'react';\n\ntest('a', () => "
         "{});\n\n"
         "import { useEffect } from 'react';\nimport type { Props } from './props';\n\ntest('b', () => {});\n"},
        {"typescript", "import * as path from 'path';\n\ntest('a', () => {});\n",
         "import path from 'node:path';\n\ntest('a', () => { path.sep; });\n",
         "import * as path from 'path';\n\ntest('a', () => { path.sep; });\n"},
        {"typescript", "import { add } from './ops';\n\ntest('a', () => {});\n",
         "import { sub as add } from './ops';\n\ntest('b', () => {});\n", "'add' is already declared in f", true},
        // typescript: a name the file imports as a type and the code as a value becomes a value import (the
        // other names of the file's import stay types); `./calc.ts` is `./calc`; a rebuilt list keeps `type`.
        {"typescript", "import type { Calc, Opts } from './calc';\n\ntest('a', () => {});\n",
         "import { Calc } from './calc.ts';\n\ntest('b', () => { new Calc(); });\n",
         "import { Calc, type Opts } from './calc';\n\ntest('a', () => {});\n\ntest('b', () => { new Calc(); });\n"},
        {"typescript", "import { type Calc, add } from './calc';\nimport type D from './d';\n\ntest('a', () => {});\n",
         "import D from './d.js';\nimport { add, Calc } from './calc';\n\ntest('b', () => { new Calc(); new D(); });\n",
         "import { Calc, add } from './calc';\nimport D from './d';\n\ntest('a', () => {});\n\n"
         "test('b', () => { new Calc(); new D(); });\n"},
        {"typescript", "import { Calc, add } from './calc';\n\ntest('a', () => {});\n",
         "import type { Calc } from './calc';\nimport { add, type Opts } from './calc';\n\ntest('b', () => {});\n",
         "import { Calc, add } from './calc';\n\ntest('a', () => {});\n\n"
         "import { type Opts } from './calc';\n\ntest('b', () => {});\n"},
        // python: code python cannot read, a line indented where no ":" opens a block or a block closed to no
        // indentation it opened, is refused; lines in strings or brackets, after a backslash, or of comments
        // alone start no block.
        {"python", "\ndef test_a():\n    pass\n", "def test_b():\n    if x:\n        y = 1\n      z = 2\n",
         "the code does not compile: line 4 is indented less than its block, and as no block around it", true},
        {"python", "\ndef test_a():\n    pass\n", "def test_b():\n    assert 1\n  x = 2\n",
         "the code does not compile: line 3 is indented less than its block, and as no block around it", true},
        {"python", "\ndef test_a():\n    pass\n",
         "def test_b():\n    s = '''\n  x\n'''\n    t = (1,\n  2)\n    u = 1 + \\\n  2\n  # odd comment\n    if s:\n"
         "        pass\n    else:\n        pass\n",
         "\ndef test_a():\n    pass\n\ndef test_b():\n    s = '''\n  x\n'''\n    t = (1,\n  2)\n    u = 1 + \\\n  2\n"
         "  # odd comment\n    if s:\n        pass\n    else:\n        pass\n"},
        {"python", "\ndef test_a():\n    pass\n", "def test_b():\n    x = 1\n        y = 2\n",
         "the code does not compile: line 3 is indented deeper than its block, which no \":\" opens", true},
        {"python", "\ndef test_a():\n    pass\n",
         "def test_b(\n    a,\n):  # a header\n    \"\"\"Doc.\"\"\"\n    pass\n",
         "\ndef test_a():\n    pass\n\ndef test_b(\n    a,\n):  # a header\n    \"\"\"Doc.\"\"\"\n    pass\n"},
        // python: future imports go to the top, a re-import of the same thing is harmless, a rebinding is not.
        {"python", "\"\"\"Doc.\"\"\"\nimport pytest\n\n\ndef test_a():\n    pass\n",
         "from __future__ import annotations\n\nimport pytest\nimport os\n\n\ndef test_b():\n    assert os\n",
         "\"\"\"Doc.\"\"\"\nfrom __future__ import annotations\nimport pytest\n\n\ndef test_a():\n    pass\n\n"
         "import os\n\n\ndef test_b():\n    assert os\n"},
        {"python", "\nfrom calc.ops import add\n\ndef test_a():\n    pass\n",
         "from calc.other import add\n\ndef test_b():\n    pass\n", "'add' is already declared in f", true},
        {"python", "\nimport pytest\n\n@pytest.fixture\ndef two():\n    return 2\n\ndef test_a(two):\n    pass\n",
         "import pytest\n\n@pytest.fixture\ndef two():\n    return 2\n\ndef test_b(two):\n    pass\n",
         "\nimport pytest\n\n@pytest.fixture\ndef two():\n    return 2\n\ndef test_a(two):\n    pass\n\n"
         "def test_b(two):\n    pass\n"},
        // python: methods of a class the file has under the same header go into it, its imports above it.
        {"python", py_class,
         "from calc import sub\n\n\nclass TestCart:\n    def test_b(self):\n        assert sub(2, 1) == 1\n",
         "from calc import add\n\n\nfrom calc import sub\n\n\nclass TestCart:\n    def test_a(self):\n"
         "        s = \"\"\"x\n    y\"\"\"\n\n    def test_b(self):\n        assert sub(2, 1) == 1\n\n\n"
         "def test_z():\n    pass\n"},
        {"python", py_class, "class TestCart:\n    def test_a(self):\n        assert add(1, 1) == 2\n",
         "from calc import add\n\n\nclass TestCart:\n    def test_a(self):\n        assert add(1, 1) == 2\n\n\n"
         "def test_z():\n    pass\n"},
        {"python", "class TestCart:\n\tdef test_a(self):\n\t\tpass\n",
         "class TestCart:\n    def helper(self):\n        return 1\n\n    def test_b(self):\n        assert "
         "self.helper()\n",
         "class TestCart:\n\tdef test_a(self):\n\t\tpass\n\n\tdef helper(self):\n\t    return 1\n\n"
         "\tdef test_b(self):\n\t    assert self.helper()\n"},
        {"python", "class TestCart:\n    def helper(self):\n        return 1\n",
         "class TestCart:\n    def helper(self):\n        return 2\n\n    def test_b(self):\n        pass\n",
         "'helper' is already declared in f", true},
        // A test written in another place than the file holds it (at top level, in a class or suite of another
        // name) replaces it there: the old version goes, with its class or suite when nothing else is left.
        {"python", py_class, "def test_a():\n    assert add(1, 1) == 2\n",
         "from calc import add\n\n\ndef test_z():\n    pass\n\ndef test_a():\n    assert add(1, 1) == 2\n"},
        {"python",
         "import pytest\n\n\nclass TestCart:\n    # a\n    def test_a(self):\n        pass\n\n"
         "    def test_b(self):\n        pass\n",
         "class TestOther:\n    def test_a(self):\n        assert 1\n",
         "import pytest\n\n\nclass TestCart:\n    def test_b(self):\n        pass\n\n"
         "class TestOther:\n    def test_a(self):\n        assert 1\n"},
        {"python", py_class, "class TestOther:\n    def test_z(self):\n        assert 1\n",
         "from calc import add\n\n\nclass TestCart:\n    def test_a(self):\n        s = \"\"\"x\n    y\"\"\"\n\n"
         "class TestOther:\n    def test_z(self):\n        assert 1\n"},
        {"javascript", "describe('Adding', () => {\n  test('a', () => {});\n  test('b', () => {});\n});\n",
         "test('a', () => { expect(1).toBe(1); });\n",
         "describe('Adding', () => {\n  test('b', () => {});\n});\n\ntest('a', () => { expect(1).toBe(1); });\n"},
        // The last of its block goes with the blank lines above it: the block ends as it did before.
        {"javascript", "describe('Adding', () => {\n  test('b', () => {});\n\n  test('a', () => {});\n});\n",
         "test('a', () => { expect(1).toBe(1); });\n",
         "describe('Adding', () => {\n  test('b', () => {});\n});\n\ntest('a', () => { expect(1).toBe(1); });\n"},
        {"python",
         "class TestCart:\n    def test_b(self):\n        pass\n\n    def test_a(self):\n        pass\n\n\nx = 1\n",
         "def test_a():\n    assert 1\n",
         "class TestCart:\n    def test_b(self):\n        pass\n\n\nx = 1\n\ndef test_a():\n    assert 1\n"},
        {"typescript", "test('a', () => {});\n\ntest('b', () => {});\n",
         "describe('S', () => {\n  test('a', () => { expect(1).toBe(1); });\n});\n",
         "test('b', () => {});\n\ndescribe('S', () => {\n  test('a', () => { expect(1).toBe(1); });\n});\n"},
        // Nested blocks too: the old version goes from the inner block, and so does every block it leaves
        // empty; a rewrite in the same nested place replaces the old version, which the merge does not reach.
        {"javascript",
         "describe('O', () => {\n  describe('I', () => {\n    test('a', () => {});\n  });\n\n  test('b', () => "
         "{});\n});\n",
         "test('a', () => { x(); });\n",
         "describe('O', () => {\n  test('b', () => {});\n});\n\ntest('a', () => { x(); });\n"},
        {"typescript", "describe('O', () => {\n  describe('I', () => {\n    test('a', () => {});\n  });\n});\n",
         "describe('O', () => {\n  describe('I', () => {\n    test('a', () => { x(); });\n  });\n});\n",
         "\n\ndescribe('O', () => {\n  describe('I', () => {\n    test('a', () => { x(); });\n  });\n});\n"},
        {"python",
         "class TestO:\n    class TestI:\n        def test_a(self):\n            pass\n\n    def test_b(self):\n       "
         " pass\n",
         "def test_a():\n    assert 0\n",
         "class TestO:\n    def test_b(self):\n        pass\n\ndef test_a():\n    assert 0\n"},
        // A suite of the same title with a comment after its braces: the rewrite replaces the test in it.
        {"javascript",
         "describe('Cart', () => { // the cart\n  test('a', () => { expect(1).toBe(2); });\n  test('c', () => "
         "{});\n}); "
         "// Cart\n",
         "describe('Cart', () => {\n  test('a', () => { expect(1).toBe(1); });\n});\n",
         "describe('Cart', () => { // the cart\n  test('a', () => { expect(1).toBe(1); });\n  test('c', () => "
         "{});\n}); "
         "// Cart\n"},
        // The same header but for a comment, the spacing or a base of `object` only: the same class.
        {"python", "class TestCart:  # the cart\n    def test_a(self):\n        pass\n",
         "class TestCart(object):\n    def test_b(self):\n        pass\n",
         "class TestCart:  # the cart\n    def test_a(self):\n        pass\n\n    def test_b(self):\n        pass\n"},
        {"python", "class TestCart (  ):\n    def test_a(self):\n        pass\n",
         "class TestCart:\n    def test_b(self):\n        pass\n",
         "class TestCart (  ):\n    def test_a(self):\n        pass\n\n    def test_b(self):\n        pass\n"},
        // Another header, or a line of the class that could not be indented back as it was: not merged.
        {"python", py_class, "class TestCart(Base):\n    def test_b(self):\n        pass\n",
         "'TestCart' is already declared in f", true},
        {"python", py_class, "class TestCart:\n    def test_b(self):\n        s = '''x\ny'''\n",
         "'TestCart' is already declared in f", true},
        // Code that cannot be taken apart is refused rather than appended.
        {"typescript", "test('a', () => {});\n", "test('b', () => {\n",
         "cannot take the new code apart safely: bracket opened on line 1 is never closed", true},
        {"python", "def test_a():\n    s = \"\"\"open\n", "def test_b():\n    pass\n",
         "cannot take the file apart safely: unterminated string starting on line 2", true},
    };
    for (const Case& c : cases) {
        const auto merged = merge_tests(c.existing, c.code, c.language, "f");
        if (c.refused) {
            ASSERT_FALSE(merged.has_value()) << c.language << ": " << c.code << "\n" << merged.value();
            EXPECT_EQ(merged.error(), c.text) << c.language << ": " << c.code;
        } else {
            ASSERT_TRUE(merged.has_value()) << c.language << ": " << c.code << "\n" << merged.error();
            EXPECT_EQ(merged.value(), c.text) << c.language << ": " << c.code;
        }
    }
}

// `import a.b` binds `a` as `import a` does and loads the module a.b too:
// below a file's `import a` it was dropped as restated, and the test failed
// on `a.b` that nothing had loaded. It is dropped only when the file loads
// that module as well.
TEST(MergeTests, APythonImportOfASubmoduleStaysUnlessTheFileLoadsIt) {
    const std::string test = "\ndef test_b():\n    assert calc.ops.add(1, 2) == 3\n";
    const auto file = [](const std::string& imports) { return imports + "\n\ndef test_a():\n    assert calc\n"; };
    struct Case {
        std::string existing;
        std::string code;
        std::string merged;
    };
    const std::vector<Case> cases = {
        {file("import calc"), "import calc.ops\n" + test, file("import calc") + "\nimport calc.ops\n" + test},
        {file("import calc.ops as ops"), "import calc.ops\n" + test,
         file("import calc.ops as ops") + "\nimport calc.ops\n" + test},
        {file("import calc"), "import calc.ops as ops\n" + test,
         file("import calc") + "\nimport calc.ops as ops\n" + test},
        // Loaded by the file already: restated.
        {file("import calc.ops"), "import calc.ops\n" + test, file("import calc.ops") + test},
        {file("import calc.ops"), "import calc\n" + test, file("import calc.ops") + test},
        {file("import calc.ops.x"), "import calc, calc.ops\n" + test, file("import calc.ops.x") + test},
    };
    for (const Case& c : cases) {
        const auto merged = merge_tests(c.existing, c.code, "python", "f");
        ASSERT_TRUE(merged.has_value()) << c.code << "\n" << merged.error();
        EXPECT_EQ(merged.value(), c.merged) << c.existing << c.code;
    }
}

// Node runs a javascript file with an import or export as an ES module,
// where require() is not defined, and one without as CommonJS, where an
// import does not parse: code that would leave both in a file that had one
// is refused, and none of the file's tests stops running. What the merge
// drops as restated does not count; typescript is compiled, and left alone.
TEST(MergeTests, AJavascriptFileKeepsItsModuleSystem) {
    const std::string cjs = "'use strict';\nconst test = require('node:test');\n\ntest('a', () => {});\n\n"
                            "module.exports = {};\n";
    const std::string esm = "import test from 'node:test';\n\ntest('a', () => {});\n";
    const std::string to_esm = "the file loads its modules with require(): an import or export would make it an ES "
                               "module, where require() is not defined; use require() as the file does";
    const std::string to_cjs =
        "the file is an ES module, where require() and exports are not defined: import what the code needs";
    struct Case {
        std::string language;
        std::string existing;
        std::string code;
        std::string refusal;  // empty when written
    };
    const std::vector<Case> cases = {
        {"javascript", cjs, "import fs from 'node:fs';\n\ntest('b', () => { fs.x(); });\n", to_esm},
        {"javascript", cjs, "export const n = 1;\ntest('b', () => {});\n", to_esm},
        {"javascript", esm, "const fs = require('node:fs');\n\ntest('b', () => { fs.x(); });\n", to_cjs},
        {"javascript", esm, "test('b', () => {});\n\nexports.n = 1;\n", to_cjs},
        {"javascript", esm, "test('b', () => {});\n\nmodule.exports = {};\n", to_cjs},
        // Written: the same module system, a dynamic import, a require only restated, a test's own body.
        {"javascript", cjs, "const fs = require('node:fs');\n\ntest('b', () => { fs.x(); });\n", ""},
        {"javascript", cjs, "test('b', async () => { await import('node:fs'); });\n", ""},
        {"javascript", esm, "const test = require('node:test');\n\ntest('b', () => {});\n", ""},
        {"javascript", esm, "import fs from 'node:fs';\n\ntest('b', () => { fs.x(); });\n", ""},
        {"javascript",
         "import { createRequire } from 'node:module';\nconst require = createRequire(import.meta.url);\n\n"
         "test('a', () => {});\n",
         "const fs = require('node:fs');\n\ntest('b', () => { fs.x(); });\n", ""},
        {"javascript", "test('a', () => {});\n", "import fs from 'node:fs';\n\ntest('b', () => {});\n", ""},
        {"typescript", esm, "const fs = require('node:fs');\n\ntest('b', () => { fs.x(); });\n", ""},
    };
    for (const Case& c : cases) {
        const auto merged = merge_tests(c.existing, c.code, c.language, "f");
        if (c.refusal.empty()) {
            EXPECT_TRUE(merged.has_value()) << c.code << (merged.has_value() ? "" : merged.error());
        } else {
            ASSERT_FALSE(merged.has_value()) << c.code << "\n" << merged.value();
            EXPECT_EQ(merged.error(), c.refusal) << c.code;
        }
    }
}

// Javascript ends no statement at a line break before "(", "[", a template,
// "+", "-", "/" or "<": code beginning with one, written below a statement
// without its semicolon, continued it, and the file stopped loading or the
// user's code changed. It is written with a ";" in front, and with one at
// its end in place of a test followed by such a statement; other code as it
// came.
TEST(MergeTests, ScriptCodeThatWouldContinueTheStatementAboveIsSetApart) {
    const std::string file = "const { add } = require('./ops')\n\ntest('a', () => {\n  expect(add(0, 0)).toBe(0)\n})\n";
    const std::string suite = "describe('Cart', () => {\n  test('a', () => {})\n})\n";
    struct Case {
        std::string language;
        std::string existing;
        std::string code;
        std::string merged;
    };
    const std::vector<Case> cases = {
        {"javascript", file, "[[1, 2]].forEach(([a, b]) => test('b', () => {}))\n",
         file + "\n;[[1, 2]].forEach(([a, b]) => test('b', () => {}))\n"},
        {"javascript", file, "// one case\n(() => {\n  test('b', () => {})\n})()\n",
         file + "\n// one case\n;(() => {\n  test('b', () => {})\n})()\n"},
        {"typescript", file, "`tag`\ntest('b', () => {})\n", file + "\n;`tag`\ntest('b', () => {})\n"},
        {"javascript", file, "/x/.test('x')\ntest('b', () => {})\n", file + "\n;/x/.test('x')\ntest('b', () => {})\n"},
        {"typescript", file, "<number>add(1, 2)\ntest('b', () => {})\n",
         file + "\n;<number>add(1, 2)\ntest('b', () => {})\n"},
        // What the code restates goes first; the rest is set apart.
        {"javascript", file, "const { add } = require('./ops')\n\n[1].forEach(() => test('b', () => {}))\n",
         file + "\n;[1].forEach(() => test('b', () => {}))\n"},
        // Into a suite, and in place of the test it replaces.
        {"javascript", suite, "describe('Cart', () => {\n  [1].forEach(() => test('b', () => {}))\n})\n",
         "describe('Cart', () => {\n  test('a', () => {})\n\n  ;[1].forEach(() => test('b', () => {}))\n})\n"},
        {"javascript", file + "\ntest('b', () => {})\n",
         "[1].forEach(() => {})\ntest('b', () => { expect(1).toBe(1) })\n",
         file + "\n;[1].forEach(() => {})\ntest('b', () => { expect(1).toBe(1) })\n"},
        // In place of a test followed by a statement that begins so, the code ends with a ";".
        {"javascript", "test('b', () => {});\n\n[1].forEach(() => test('c', () => {}));\n",
         "test('b', () => {\n  expect(1).toBe(1)\n}) // b\n",
         "test('b', () => {\n  expect(1).toBe(1)\n}); // b\n\n[1].forEach(() => test('c', () => {}));\n"},
        {"javascript", "test('b', () => {});\ntest('a', () => {});\n(() => {})();\n",
         "test('a', () => {})\ntest('b', () => {})\n", "test('a', () => {})\ntest('b', () => {});\n(() => {})();\n"},
        // Code that cannot continue a statement is written as it came.
        {"javascript", file, "test('b', () => {})\n", file + "\ntest('b', () => {})\n"},
        {"javascript", file, "'use strict'\ntest('b', () => {})\n", file + "\n'use strict'\ntest('b', () => {})\n"},
    };
    for (const Case& c : cases) {
        const auto merged = merge_tests(c.existing, c.code, c.language, "f");
        ASSERT_TRUE(merged.has_value()) << c.code << "\n" << merged.error();
        EXPECT_EQ(merged.value(), c.merged) << c.code;
    }
}

TEST(ScriptBlocks, EachCallThatHoldsTestsWithItsTitleAndLines) {
    const std::string text = "const { describe, suite, test } = require('node:test');\n"
                             "describe('Cart', () => {\n"
                             "  describe.skip('memory', () => {\n"
                             "    test('a', () => {});\n"
                             "  });\n"
                             "  it.concurrent.skip(\"b\", { skip: true }, () => {});\n"
                             "});\n"
                             "// describe('memory', () => { test('d') });\n"
                             "const s = `\ndescribe('memory', () => {})\n`;\n"
                             "describe(memory, () => { test('e', () => {}); });  // e does not begin its line\n"
                             "suite(`Shop`, async (t) => { await t.test('f', () => {}); });\n"
                             "describeAll('g', () => {});\n";
    std::vector<std::pair<std::string, std::string_view>> blocks;
    for (const ScriptBlock& b : script_blocks(text)) blocks.emplace_back(b.title, b.text);
    const std::string_view view = text;
    const auto lines = [&](std::string_view first, std::string_view last) {
        const std::size_t from = view.find(first);
        const std::size_t to = view.find(last, from) + last.size();
        return view.substr(from, to - from);
    };
    EXPECT_EQ(blocks,
              (std::vector<std::pair<std::string, std::string_view>>{{"Cart", lines("describe('Cart'", "});\n});")},
                                                                     {"memory",
                                                                      lines("  describe.skip('memory'", "  });")},
                                                                     {"a", lines("    test('a'", "{});")},
                                                                     {"b", lines("  it.concurrent", "() => {});")},
                                                                     {"Shop", lines("suite(`Shop`", "{}); });")}}));
}

TEST(IsExpectedTest, NamesTheRunnerMapsToTheClause) {
    EXPECT_TRUE(is_expected_test("test_a__b__must_c", "test_a__b__must_c"));
    EXPECT_TRUE(is_expected_test("Test_a__b__must_c", "test_a__b__must_c"));
    EXPECT_FALSE(is_expected_test("TEST_a__b__must_c", "test_a__b__must_c"));
    EXPECT_FALSE(is_expected_test("test_a__b__must_c", "Test_a__b__must_c"));
    EXPECT_FALSE(is_expected_test("test_a__b__must_cd", "test_a__b__must_c"));
}

}  // namespace
}  // namespace quarn::run
