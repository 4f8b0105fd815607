#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "gen/generated_file_writer.hpp"
#include "gen/rust_merge.hpp"
#include "support/temp_dir.hpp"

namespace quarn::gen {
namespace {

using test_support::TempDir;

const std::string kHeader = std::string(kRustTestHeader) + "\n";

struct WriterFixture {
    TempDir tmp;
    GenerateAssignment assignment;
    ManifestHandle manifest = std::make_shared<SharedManifest>();
    std::filesystem::path manifest_path;

    explicit WriterFixture(const std::string& language) {
        assignment.id = "agent_0";
        assignment.project_root = tmp.path().string();
        assignment.test_dir = (tmp.path() / "gen").string();
        assignment.target_language = language;
        AssignmentClause clause;
        clause.id = "spec::sec::must_a";
        clause.content_hash = "1111111111111111";
        AssignmentClause fallback;
        fallback.id = "spec::sec::otherwise_b";
        fallback.content_hash = "2222222222222222";
        clause.otherwise.push_back(fallback);
        assignment.groups.push_back(ClauseGroup{"Spec > Sec", {clause}, {}});
        manifest_path = tmp.path() / "gen" / "manifest.toml";
    }

    std::filesystem::path write(const std::string& id, std::string_view code) {
        return write_test_file(assignment, manifest, manifest_path, id, code);
    }
};

TEST(MergeRustTest, ReplacesTheOlderVersionAndKeepsTheRestByteForByte) {
    const std::string existing = kHeader + "\n/// first\n#[test]\nfn test_one() {\n    assert!(true);\n}\n"
                                           "\n/// old doc\n#[test]\nfn test_two() {\n    if x { y } \n}\n"
                                           "\n#[test]\nfn test_three() {}\n";
    const auto merged = merge_rust_test(existing, "/// new doc\n#[test]\nfn test_two() {\n    assert!(false);\n}\n\n");
    ASSERT_TRUE(merged);
    EXPECT_EQ(*merged, kHeader + "\n/// first\n#[test]\nfn test_one() {\n    assert!(true);\n}\n"
                                 "\n/// new doc\n#[test]\nfn test_two() {\n    assert!(false);\n}\n"
                                 "\n#[test]\nfn test_three() {}\n");
}

TEST(MergeRustTest, FindsNoPlaceForUnmarkedGenericOrUnbalancedCode) {
    const std::string existing =
        "#[test]\nfn test_a() {\n}\n\n#[test]\nfn test_g<T>() {}\n\n#[test]\nfn test_open() {\n";
    EXPECT_FALSE(merge_rust_test(existing, "#[tokio::test]\nfn test_a() {}"));  // no #[test] line
    EXPECT_FALSE(merge_rust_test(existing, "#[test]\nfn test_g<T>() {}"));      // generic name
    EXPECT_FALSE(merge_rust_test(existing, "#[test]\nfn test_open() {}"));      // braces never close
    EXPECT_FALSE(merge_rust_test(existing, "#[test]\nfn test_new() {}"));       // nothing older
}

TEST(MergeRustTest, IndentedFunctionLosesItsIndentationAndAttributes) {
    const std::string existing = "mod m {\n    #[test]\n    fn test_a() { old(); }\n}\n";
    const auto merged = merge_rust_test(existing, "#[test]\nfn test_a() { new(); }");
    ASSERT_TRUE(merged);
    EXPECT_EQ(*merged, "mod m {\n#[test]\nfn test_a() { new(); }\n}\n");
}

TEST(NewTestFileText, NewFilesAndAppends) {
    EXPECT_EQ(new_test_file_text(std::nullopt, "#[test]\nfn t() {}\n\n", "rust"), kHeader + "\n#[test]\nfn t() {}\n");
    EXPECT_EQ(new_test_file_text(std::nullopt, "def test_a():\n    pass  \n", "python"), "\ndef test_a():\n    pass\n");
    EXPECT_EQ(new_test_file_text(std::string("\ndef test_a():\n    pass\n\n\n"), "\n  def test_b(): ...  \n", "python"),
              "\ndef test_a():\n    pass\n\ndef test_b(): ...\n");
    // A test of the same name is replaced where it stands.
    EXPECT_EQ(new_test_file_text(std::string("\ndef test_a():\n    pass\n\n\n"), "\ndef test_a(): ...  \n", "python"),
              "\ndef test_a(): ...\n\n\n");
}

// A byte order mark is read only as a file's first bytes: the code's never
// lands inside the file, and the file's own stays in front. Code wrapped in
// a Markdown fence, no code at all, or code with a NUL byte is refused,
// whatever the file holds.
TEST(NewTestFileText, AByteOrderMarkStaysInFrontAndFencedEmptyOrNulCodeIsRefused) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string language;
        std::optional<std::string> existing;
        std::string code;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"python", std::nullopt, bom + "import os\n\ndef test_a():\n    assert os.sep\n",
         "\nimport os\n\ndef test_a():\n    assert os.sep\n"},
        {"python", bom + "import os\n\n\ndef test_a():\n    assert os.sep\n",
         bom + "import os\n\ndef test_b():\n    assert os.sep\n",
         bom + "import os\n\n\ndef test_a():\n    assert os.sep\n\ndef test_b():\n    assert os.sep\n"},
        {"go", bom + "package cart_test\n\nimport \"testing\"\n\nfunc Test_a(t *testing.T) {}\n",
         bom + "package cart_test\n\nimport \"testing\"\n\nfunc Test_b(t *testing.T) {}\n",
         bom + "package cart_test\n\nimport \"testing\"\n\nfunc Test_a(t *testing.T) {}\n\nfunc Test_b(t *testing.T) "
               "{}\n"},
        {"go", "\npackage cart_test\n\nimport \"testing\"\n\nfunc Test_a(t *testing.T) {}\n",
         bom + "package cart_test\n\nimport \"testing\"\n\nfunc Test_b(t *testing.T) {}\n",
         "\npackage cart_test\n\nimport \"testing\"\n\nfunc Test_a(t *testing.T) {}\n\nfunc Test_b(t *testing.T) {}\n"},
        {"rust", std::nullopt, bom + "use shop::add;\n\n#[test]\nfn test_a() {}\n",
         kHeader + "\nuse shop::add;\n\n#[test]\nfn test_a() {}\n"},
        {"rust", bom + kHeader + "\nuse shop::add;\n\n#[test]\nfn test_a() {}\n",
         bom + "use shop::add;\n\n#[test]\nfn test_b() {}\n",
         bom + kHeader + "\nuse shop::add;\n\n#[test]\nfn test_a() {}\n\n#[test]\nfn test_b() {}\n"},
        {"javascript", bom + "const test = require('node:test');\n\ntest('test_a', () => {});\n",
         bom + "const test = require('node:test');\n\ntest('test_b', () => {});\n",
         bom + "const test = require('node:test');\n\ntest('test_a', () => {});\n\ntest('test_b', () => {});\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(new_test_file_text(c.existing, c.code, c.language), c.expected) << c.language;
        std::string fenced = c.code.substr(bom.size());
        fenced = "```" + c.language + "\n" + fenced + "```\n";
        const std::string fence = "the code is wrapped in a Markdown code fence (```); send the code alone";
        const std::string empty = "the code is empty; send the test's code";
        const std::string nul = "the code holds a NUL byte; write it as an escape in a string";
        for (const auto& [code, refusal] :
             std::vector<std::pair<std::string, std::string>>{{fenced, fence},
                                                              {"\n" + fenced, fence},
                                                              {bom + fenced, fence},
                                                              {"", empty},
                                                              {bom + " \n\t\n", empty},
                                                              {c.code + std::string(1, '\0'), nul},
                                                              {std::string("x = '") + '\0' + "'\n" + c.code, nul}}) {
            try {
                (void)new_test_file_text(c.existing, code, c.language);
                ADD_FAILURE() << c.language << " accepted " << code;
            } catch (const Error& e) {
                EXPECT_EQ(std::string(e.what()), refusal) << c.language;
            }
        }
    }
}

// Python code indented as a whole cannot stand at a file's top level: it
// loses that indentation on every line, not on its first alone, which left
// it unreadable and broke the file's own tests below which it was merged.
TEST(NewTestFileText, PythonCodeIndentedAsAWholeIsDedented) {
    const std::string file = "\ndef test_a():\n    pass\n";
    EXPECT_EQ(new_test_file_text(file, "    import os\n\n    def test_b():\n        assert os\n", "python"),
              file + "\nimport os\n\ndef test_b():\n    assert os\n");
    EXPECT_EQ(new_test_file_text(std::nullopt, "# b\n\n\tdef test_b():\n\t\ts = '''\n\t\tx\n\t'''\n", "python"),
              "\n# b\n\ndef test_b():\n\ts = '''\n\tx\n'''\n");
    EXPECT_EQ(new_test_file_text(file, "    # b\ndef test_b():\n    pass\n", "python"),
              file + "\n# b\ndef test_b():\n    pass\n");
    // A line indented less than the first cannot be placed: the write is refused.
    try {
        (void)new_test_file_text(file, "    def test_b():\n        s = '''\n  x'''\n", "python");
        ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "the code is indented, a line below its first less: python's top level starts in the first column");
    }
    // Elsewhere indentation means nothing to the compiler.
    EXPECT_EQ(new_test_file_text(std::nullopt, "  test('b', () => {});\n", "javascript"), "\n  test('b', () => {});\n");
}

// A "#!" line goes as a byte order mark does: node reads it only as a
// file's first line, go and rustc nowhere; rust's inner attributes stay.
TEST(NewTestFileText, AShebangLineOfTheCodeIsDropped) {
    const std::string js = "\nconst test = require('node:test');\n\ntest('test_a', () => {});\n";
    EXPECT_EQ(
        new_test_file_text(js, "#!/usr/bin/env node\nconst test = require('node:test');\n\ntest('test_b', () => {});\n",
                           "javascript"),
        js + "\ntest('test_b', () => {});\n");
    EXPECT_EQ(new_test_file_text(std::nullopt, "#!/usr/bin/env node\ntest('test_a', () => {});\n", "typescript"),
              "\ntest('test_a', () => {});\n");
    EXPECT_EQ(new_test_file_text(std::nullopt, "#!/usr/bin/env -S go run\npackage p\n\nfunc TestA(t *testing.T) {}\n",
                                 "go"),
              "\npackage p\n\nfunc TestA(t *testing.T) {}\n");
    EXPECT_EQ(new_test_file_text(std::nullopt, "#![allow(unused)]\n#[test]\nfn test_a() {}\n", "rust"),
              kHeader + "\n#![allow(unused)]\n#[test]\nfn test_a() {}\n");
}

// Code that starts a new file is refused for what would refuse it in an
// existing one (a string, comment or bracket left open, a one-line string
// of python or go left open at its line's end, python indented
// where no block opens), and go code without a package clause too: the
// file would not compile, nor any test later merged into it. Written into
// a file, the same code gets the same answer.
TEST(NewTestFileText, CodeThatCannotStartAFileIsRefusedAsInAMerge) {
    struct Case {
        std::string language;
        std::string file;  // a file that holds another test
        std::string code;
        std::string refusal;
    };
    const std::string apart = "cannot take the new code apart safely: ";
    const std::vector<Case> cases = {
        {"python", "def test_a():\n    pass\n", "def test_b():\n    s = '''abc\n",
         apart + "unterminated string starting on line 2"},
        {"python", "def test_a():\n    pass\n", "def test_b():\n    f(1,\n",
         apart + "bracket opened on line 2 is never closed"},
        {"python", "def test_a():\n    pass\n", "def test_b():\n    a = 1\n        b = 2\n",
         "the code does not compile: line 3 is indented deeper than its block, which no \":\" opens"},
        {"python", "def test_a():\n    pass\n", "def test_b():\n    s = \"abc\n    assert s\n",
         "the code does not compile: the string on line 2 is never closed"},
        {"go", "package p_test\n\nfunc Test_a(t *testing.T) {}\n",
         "package p_test\n\nvar s = 'a\n\nfunc Test_b(t *testing.T) { t.Log(s) }\n",
         "the code does not compile: the string on line 3 is never closed"},
        {"go", "package p_test\n\nfunc Test_a(t *testing.T) {}\n", "package p_test\n\nfunc Test_b(t *testing.T) {\n",
         apart + "bracket opened on line 3 is never closed"},
        {"go", "package p_test\n\nfunc Test_a(t *testing.T) {}\n",
         "package p_test\n\nfunc Test_b(t *testing.T) {}\n/* end\n", apart + "unterminated comment starting on line 4"},
        {"javascript", "test('test_a', () => {});\n", "test('test_b', () => {\n",
         apart + "bracket opened on line 1 is never closed"},
        {"javascript", "test('test_a', () => {});\n",
         "import test from 'node:test';\nconst fs = require('node:fs');\n\ntest('test_b', () => {});\n",
         "the code uses import or export, which make the file an ES module, and require() or exports, which are not "
         "defined in one: use one of the two"},
        {"rust", "#[test]\nfn test_a() {}\n", "#[test]\nfn test_b() {\n    assert!(true);\n",
         apart + "bracket opened on line 2 is never closed"},
        {"rust", "#[test]\nfn test_a() {}\n", "#[test]\nfn test_b() {\n    let s = \"}\";\n    let c = '}';\n",
         apart + "bracket opened on line 2 is never closed"},
        {"rust", "#[test]\nfn test_a() {}\n", "#[test]\nfn test_b() {\n    let s = \"abc;\n}\n",
         apart + "bracket opened on line 2 is never closed"},
        {"rust", "#[test]\nfn test_a() {}\n", "#[test]\nfn test_b() { f(]; }\n",
         apart + "unbalanced closing bracket on line 2"},
        {"typescript", "test('test_a', () => {});\n", "test('test_b', () => {});\nconst s = `x\n",
         apart + "unterminated string starting on line 2"},
    };
    for (const Case& c : cases) {
        for (const std::optional<std::string>& existing : {std::optional<std::string>(), std::optional(c.file)}) {
            try {
                (void)new_test_file_text(existing, c.code, c.language);
                ADD_FAILURE() << c.language << " accepted " << c.code;
            } catch (const Error& e) {
                EXPECT_EQ(std::string(e.what()), c.refusal) << c.language << (existing ? " merged" : " new");
            }
        }
    }
    // A future import below other code: a merge moves it to the file's top, code that is the whole file must
    // have it there already.
    const std::string late_future =
        "\"\"\"Docs.\"\"\"\nimport os\nfrom __future__ import annotations\n\ndef test_b():\n    assert os.sep\n";
    try {
        (void)new_test_file_text(std::nullopt, late_future, "python");
        ADD_FAILURE() << "accepted " << late_future;
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "the code does not compile: a 'from __future__' import stands below other code; put it first");
    }
    EXPECT_EQ(new_test_file_text(std::string("def test_a():\n    pass\n"), late_future, "python").substr(0, 35),
              "from __future__ import annotations\n");
    const std::string first_future = "\"\"\"Docs.\"\"\"\nfrom __future__ import annotations\nimport os\n";
    EXPECT_EQ(new_test_file_text(std::nullopt, first_future, "python"), "\n" + first_future);
    const std::string no_package = "the code has no package clause, and it starts a new file: begin it with the "
                                   "'package' line of the directory's other test files";
    for (const std::string code :
         {"import \"testing\"\n\nfunc Test_a(t *testing.T) {}\n", "// package p\nfunc Test_a(t *testing.T) {}\n"}) {
        try {
            (void)new_test_file_text(std::nullopt, code, "go");
            ADD_FAILURE() << "accepted " << code;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), no_package);
        }
        // An empty file has no package clause to give it either.
        try {
            (void)new_test_file_text(std::string("\n"), code, "go");
            ADD_FAILURE() << "accepted into an empty file " << code;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), no_package);
        }
    }
    EXPECT_EQ(new_test_file_text(std::nullopt, "// a\npackage p\n\nfunc Test_a(t *testing.T) {}\n", "go"),
              "\n// a\npackage p\n\nfunc Test_a(t *testing.T) {}\n");
}

// A rewritten test replaces the old one in every language; a file that
// cannot be taken apart safely is left as it was and the write fails.
TEST(WriteTestFile, RewritesReplaceInPlaceAndUnsafeFilesAreLeftAlone) {
    struct Case {
        std::string language;
        std::string file;
        std::string first;
        std::string other;
        std::string rewrite;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"python", "gen/spec/sec_test.py", "def test_a():\n    assert 1", "def test_b():\n    assert 2",
         "def test_a():\n    assert 3", "\ndef test_a():\n    assert 3\n\ndef test_b():\n    assert 2\n"},
        {"go", "gen/spec/sec_test.go", "package spec_test\n\nfunc Test_a(t *testing.T) {\n}",
         "func Test_b(t *testing.T) {}", "// again\nfunc Test_a(t *testing.T) { t.Log(\"}\") }",
         "\npackage spec_test\n\n// again\nfunc Test_a(t *testing.T) { t.Log(\"}\") }\n\nfunc Test_b(t *testing.T) "
         "{}\n"},
        {"javascript", "gen/spec/sec.test.js", "test('test_a', () => {\n});", "it('test_b', () => {});",
         "test('test_a', () => {\n  expect(1).toBe(1);\n});",
         "\ntest('test_a', () => {\n  expect(1).toBe(1);\n});\n\nit('test_b', () => {});\n"},
        // A table of cases and a plain test of the same name are one test.
        {"javascript", "gen/spec/sec.test.js", "test.each([1, 2])('test_a %i', (n) => {\n  expect(n).toBe(n);\n});",
         "it.each`\n  n\n  ${1}\n`('test_b $n', ({ n }) => {});", "test('test_a', () => {});",
         "\ntest('test_a', () => {});\n\nit.each`\n  n\n  ${1}\n`('test_b $n', ({ n }) => {});\n"},
        {"javascript", "gen/spec/sec.test.js", "test('test_a', () => {});", "it('test_b', () => {});",
         "test.each([[1, 2]])('test_a %i+%i', (a, b) => {});",
         "\ntest.each([[1, 2]])('test_a %i+%i', (a, b) => {});\n\nit('test_b', () => {});\n"},
        {"typescript", "gen/spec/sec.test.ts", "test(\"test_a\", () => {});", "test(\"test_b\", () => {});",
         "test(\"test_a\", (): void => {});", "\ntest(\"test_a\", (): void => {});\n\ntest(\"test_b\", () => {});\n"},
    };
    for (const Case& c : cases) {
        WriterFixture f(c.language);
        f.write("spec::sec::must_a", c.first);
        f.write("spec::sec::otherwise_b", c.other);
        const auto path = f.write("spec::sec::must_a", c.rewrite);
        EXPECT_EQ(path, f.tmp.path() / c.file) << c.language;
        EXPECT_EQ(f.tmp.read(c.file), c.expected) << c.language;

        // An unterminated string or comment: where the old test ends cannot be known.
        const bool python = c.language == "python";
        const std::string broken = c.expected + (python ? "x = '''\n" : "/*\n");
        const auto line = std::count(c.expected.begin(), c.expected.end(), '\n') + 1;
        f.tmp.write(c.file, broken);
        try {
            f.write("spec::sec::must_a", c.first);
            ADD_FAILURE() << c.language << ": accepted";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "failed to write test file " + (f.tmp.path() / c.file).string() +
                                                 ": cannot take the file apart safely: unterminated " +
                                                 (python ? "string" : "comment") + " starting on line " +
                                                 std::to_string(line))
                << c.language;
        }
        EXPECT_EQ(f.tmp.read(c.file), broken) << c.language;
    }
}

TEST(WriteTestFile, WritesMergesAndRecordsEveryWriteInTheManifest) {
    WriterFixture f("rust");
    const auto path = f.write("spec::sec::must_a", "/// a\n#[test]\nfn test_a() { assert!(true); }");
    EXPECT_EQ(path, f.tmp.path() / "gen" / "src" / "spec" / "sec_test.rs");
    f.write("spec::sec::otherwise_b", "#[test]\nfn test_b() {}");
    f.write("spec::sec::must_a", "/// a2\n#[test]\nfn test_a() { assert!(false); }");
    EXPECT_EQ(f.tmp.read("gen/src/spec/sec_test.rs"),
              kHeader + "\n/// a2\n#[test]\nfn test_a() { assert!(false); }\n\n#[test]\nfn test_b() {}\n");

    // A block doc comment goes with the test it documents.
    f.write("spec::sec::must_a", "/**\n * a3\n */\n#[test]\nfn test_a() {}");
    f.write("spec::sec::must_a", "#[test]\nfn test_a() { assert!(true); }");
    EXPECT_EQ(f.tmp.read("gen/src/spec/sec_test.rs"),
              kHeader + "\n#[test]\nfn test_a() { assert!(true); }\n\n#[test]\nfn test_b() {}\n");

    f.write("elsewhere::sec::must_z", "#[test]\nfn test_z() {}");
    const config::Manifest saved = config::Manifest::load(f.manifest_path);
    ASSERT_EQ(saved.entries.size(), 3u);
    EXPECT_EQ(saved.entries.at("spec::sec::must_a").clause_hash, "1111111111111111");
    EXPECT_EQ(saved.entries.at("spec::sec::otherwise_b").clause_hash, "2222222222222222");
    EXPECT_EQ(saved.entries.at("elsewhere::sec::must_z").clause_hash, "");
    EXPECT_EQ(saved.entries.at("elsewhere::sec::must_z").model, "agent");
}

// Self-contained rust tests: a name the file imports already is not imported
// again, however the code groups it (rust refuses a name defined twice); one
// the file binds to something else refuses the write and leaves the file.
TEST(WriteTestFile, RustImportsEachNameOnce) {
    WriterFixture f("rust");
    f.write("spec::sec::must_a", "use calc::add;\n\n#[test]\nfn test_a() { add(1, 2); }");
    f.write("spec::sec::must_b", "use calc::{add, sub};\nuse std::fmt::Write as _;\n\n#[test]\nfn test_b() {}");
    f.write("spec::sec::must_c", "use calc::{\n    add,\n    sub,\n};\nuse std::fmt::Write as _;\n\n"
                                 "#[test]\nfn test_c() {}");
    const std::string expected = kHeader + "\nuse calc::add;\n\n#[test]\nfn test_a() { add(1, 2); }\n\n"
                                           "use calc::sub;\nuse std::fmt::Write as _;\n\n#[test]\nfn test_b() {}\n\n"
                                           "#[test]\nfn test_c() {}\n";
    EXPECT_EQ(f.tmp.read("gen/src/spec/sec_test.rs"), expected);

    // A rewrite in place keeps what the file imports once too.
    f.write("spec::sec::must_a", "use calc::{add, mul};\n\n#[test]\nfn test_a() { mul(add(1, 2), 3); }");
    const std::string rewritten = f.tmp.read("gen/src/spec/sec_test.rs");
    EXPECT_NE(rewritten.find("use calc::mul;\n\n#[test]\nfn test_a() { mul(add(1, 2), 3); }"), std::string::npos)
        << rewritten;
    EXPECT_EQ(rewritten.find("use calc::{add, mul};"), std::string::npos) << rewritten;

    try {
        f.write("spec::sec::must_d", "use std::cmp::max as add;\n\n#[test]\nfn test_d() {}");
        ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
        const std::string file = (f.tmp.path() / "gen/src/spec/sec_test.rs").string();
        EXPECT_EQ(std::string(e.what()),
                  "failed to write test file " + file + ": 'add' is already declared in " + file);
    }
    EXPECT_EQ(f.tmp.read("gen/src/spec/sec_test.rs"), rewritten);
}

// Rewrites of rust tests as a model sends them on later passes: the old
// version goes whole (its comments, attributes of one line or several), a
// brace or a `fn` in a literal or comment is not code, every test of the
// code replaces its own old version, one written into a module replaces the
// one held outside it, a module's `use` is read at the file's indentation,
// and a helper whose body holds a blank line is not written twice. The same write again leaves the file as it is.
TEST(NewTestFileText, RustRewritesReplaceEveryOldVersionWhole) {
    struct Case {
        std::string existing;
        std::string code;
        std::string expected;
    };
    const std::string test_a = "// a, again\n#[test]\nfn a() {\n    assert!(true);\n}\n";
    const std::vector<Case> cases = {
        {"use c::x;\n\n// a\n#[test]\n#[should_panic(\n    expected = \"boom\"\n)]\nfn a() {\n    x();\n}\n\n"
         "#[test]\n#[ignore]\nfn b() {}\n",
         test_a, "use c::x;\n\n" + test_a + "\n#[test]\n#[ignore]\nfn b() {}\n"},
        {"#[test]\nfn raw() {\n    let s = r#\"fn a() { \"}\" \"#;\n    let c = '}';\n}\n\n"
         "#[test]\nfn a() {\n    let t = \"}\"; // }\n}\n\n#[test]\nfn z() {}\n",
         test_a,
         "#[test]\nfn raw() {\n    let s = r#\"fn a() { \"}\" \"#;\n    let c = '}';\n}\n\n" + test_a +
             "\n#[test]\nfn z() {}\n"},
        {"mod h {\n    pub fn a() {}\n}\n\n#[test]\nfn a() {}\n", "#[test]\nfn a() { h::a(); }\n",
         "mod h {\n    pub fn a() {}\n}\n\n#[test]\nfn a() { h::a(); }\n"},
        {"#[test]\nfn a() {}\n\n#[test]\nfn m() {}\n\n#[test]\nfn b() {}\n",
         "#[test]\nfn b() { b2(); }\n\n#[test]\nfn a() { a2(); }\n",
         "#[test]\nfn b() { b2(); }\n\n#[test]\nfn a() { a2(); }\n\n#[test]\nfn m() {}\n"},
        {"use c::x;\n\n#[test]\nfn a() {}\n\n#[cfg(test)]\nmod tests {\n    use super::*;\n\n    #[test]\n    fn b() "
         "{}\n}\n",
         "#[cfg(test)]\nmod tests {\n    use super::*;\n\n    #[test]\n    fn a() { x(); }\n}\n",
         "use c::x;\n\n#[cfg(test)]\nmod tests {\n    use super::*;\n\n    #[test]\n    fn b() {}\n\n"
         "    #[test]\n    fn a() { x(); }\n}\n"},
        {"fn a() -> i32 { 1 }\n\nmod tests {\n    #[test]\n    fn b() {}\n}\n",
         "mod tests {\n    #[test]\n    fn a() { assert_eq!(super::a(), 1); }\n}\n",
         "fn a() -> i32 { 1 }\n\nmod tests {\n    #[test]\n    fn b() {}\n\n"
         "    #[test]\n    fn a() { assert_eq!(super::a(), 1); }\n}\n"},
        {"use c::x;\n\n#[test]\nfn a() {}\n\n#[test]\nfn b() {}\n",
         "#[cfg(test)]\nmod tests {\n    use c::x;\n\n    #[test]\n    fn a() { x(); }\n}\n",
         "use c::x;\n\n#[cfg(test)]\nmod tests {\n    use c::x;\n\n    #[test]\n    fn a() { x(); }\n}\n\n"
         "#[test]\nfn b() {}\n"},
        {"mod tests {\n\tuse c::x;\n\n\t#[test]\n\tfn a() {}\n}\n",
         "mod tests {\n    use c::x;\n\n    #[test]\n    fn b() { x(); }\n}\n",
         "mod tests {\n\tuse c::x;\n\n\t#[test]\n\tfn a() {}\n\n    #[test]\n    fn b() { x(); }\n}\n"},
        // The module's header written otherwise: still the file's module.
        {"#[cfg(test)] mod tests {\n    #[test]\n    fn a() {}\n}\n",
         "#[cfg(test)] mod tests {\n    #[test]\n    fn b() {}\n}\n",
         "#[cfg(test)] mod tests {\n    #[test]\n    fn a() {}\n\n    #[test]\n    fn b() {}\n}\n"},
        {"#[cfg(test)]\npub(crate) mod tests\n{\n    #[test]\n    fn a() {}\n}\n",
         "#[cfg(test)]\nmod tests{\n    #[test]\n    fn b() {}\n}\n",
         "#[cfg(test)]\npub(crate) mod tests\n{\n    #[test]\n    fn a() {}\n\n    #[test]\n    fn b() {}\n}\n"},
        // A comment after the module's opening or closing brace: still the file's module.
        {"#[cfg(test)]\nmod tests { // unit tests\n    #[test]\n    fn a() {}\n} // mod tests\n",
         "#[cfg(test)]\nmod tests { /* more */\n    #[test]\n    fn b() {}\n}\n",
         "#[cfg(test)]\nmod tests { // unit tests\n    #[test]\n    fn a() {}\n\n    #[test]\n    fn b() {}\n} // mod "
         "tests\n"},
        // An inner doc comment stands only at the top of its module: below the file's items rust refuses the
        // file, so it goes; an inner attribute goes to the file's top.
        {"//! cart\n\n#[test]\nfn a() {}\n", "//! more\n#![allow(unused)]\n\n#[test]\nfn b() {}\n",
         "#![allow(unused)]\n//! cart\n\n#[test]\nfn a() {}\n\n#[test]\nfn b() {}\n"},
        {"mod tests {\n    //! unit\n    #[test]\n    fn a() {}\n}\n",
         "mod tests {\n    //! unit tests\n    #[test]\n    fn b() {}\n}\n",
         "mod tests {\n    //! unit\n    #[test]\n    fn a() {}\n\n    #[test]\n    fn b() {}\n}\n"},
        {"#[test]\nfn a() {}\n", "fn helper() -> i32 {\n    let x = 1;\n\n    x\n}\n\n#[test]\nfn b() { helper(); }\n",
         "#[test]\nfn a() {}\n\nfn helper() -> i32 {\n    let x = 1;\n\n    x\n}\n\n#[test]\nfn b() { helper(); }\n"},
    };
    for (const Case& c : cases) {
        const std::string once = new_test_file_text(c.existing, c.code, "rust");
        EXPECT_EQ(once, c.expected) << c.code;
        EXPECT_EQ(new_test_file_text(once, c.code, "rust"), once) << c.code;
    }
    // A helper the file holds, restated under a comment of its own, is held; written otherwise, a second
    // definition would not compile.
    const std::string restated =
        new_test_file_text(cases.back().expected,
                           "/// Helps.\nfn helper() -> i32 {\n    let x = 1;\n\n    x\n}\n\n#[test]\nfn c() {}\n",
                           "rust");
    EXPECT_EQ(restated, cases.back().expected + "\n#[test]\nfn c() {}\n");
    // A second definition would not compile, and a test named as a helper would take the helper's place.
    for (const std::string& code : {std::string("fn helper() -> i32 {\n    2\n}\n\n#[test]\nfn b() { helper(); }\n"),
                                    std::string("#[test]\nfn helper() { assert!(true); }\n")}) {
        try {
            (void)new_test_file_text(cases.back().expected, code, "rust", "F");
            ADD_FAILURE() << "accepted " << code;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "'helper' is already declared in F");
        }
    }
    // Names beyond ASCII are read whole: one that shares only its ASCII start with the file's is another.
    const std::string umlauts = "use calc::größe;\n\nfn hälfte() -> i64 { 1 }\n\nmod prüfung {}\n";
    EXPECT_EQ(new_test_file_text(umlauts, "use calc::grün;\n\nfn hälften() -> i64 { 2 }\n\nmod prüfen {}\n", "rust"),
              umlauts + "\nuse calc::grün;\n\nfn hälften() -> i64 { 2 }\n\nmod prüfen {}\n");
    EXPECT_THROW((void)new_test_file_text(umlauts, "fn hälfte() -> i64 { 2 }\n", "rust"), Error);
    try {
        (void)new_test_file_text("mod tests {\n    fn setup() {}\n\n    #[test]\n    fn a() { setup(); }\n}\n",
                                 "mod tests {\n    #[test]\n    fn setup() {}\n}\n", "rust", "F");
        ADD_FAILURE() << "accepted a test named as the module's helper";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "'setup' is already declared in F");
    }
}

// Tests wrapped in a module the file already has go into that module, each
// name imported once there and above it; a rewrite replaces the test where
// it stands in the module.
TEST(WriteTestFile, RustTestsInAModuleGoIntoTheFilesModule) {
    const auto module = [](const std::string& uses, const std::string& items) {
        return "#[cfg(test)]\nmod tests {\n    use super::*;\n" + uses + "\n" + items + "}\n";
    };
    const std::string first =
        new_test_file_text(std::nullopt, module("", "    #[test]\n    fn test_a() { assert_eq!(1, 1); }\n"), "rust");
    const std::string second = new_test_file_text(
        first,
        "use calc::add;\n\n" +
            module("    use calc::{add, sub};\n",
                   "    fn helper() -> i64 { 1 }\n\n    #[test]\n    fn test_b() { add(helper(), 1); }\n"),
        "rust");
    EXPECT_EQ(second, kHeader +
                          "\nuse calc::add;\n\n#[cfg(test)]\nmod tests {\n    use super::*;\n\n    #[test]\n"
                          "    fn test_a() { assert_eq!(1, 1); }\n\n    use calc::{add, sub};\n\n"
                          "    fn helper() -> i64 { 1 }\n\n    #[test]\n    fn test_b() { add(helper(), 1); }\n}\n");

    // What the module holds already is not written again; a rewrite stays in place.
    const std::string third = new_test_file_text(
        second,
        module("    use calc::sub;\n",
               "    fn helper() -> i64 { 1 }\n\n    #[test]\n    fn test_a() { assert_eq!(sub(3, 2), helper()); }\n"),
        "rust");
    EXPECT_EQ(third, kHeader +
                         "\nuse calc::add;\n\n#[cfg(test)]\nmod tests {\n    use super::*;\n\n    #[test]\n"
                         "    fn test_a() { assert_eq!(sub(3, 2), helper()); }\n\n    use calc::{add, sub};\n\n"
                         "    fn helper() -> i64 { 1 }\n\n    #[test]\n    fn test_b() { add(helper(), 1); }\n}\n");

    // A name the module binds to something else refuses the write.
    EXPECT_THROW(
        (void)new_test_file_text(third, module("    use std::cmp::max as add;\n", "    #[test]\n    fn test_c() {}\n"),
                                 "rust", "F"),
        Error);
    // A module the file lacks is added as it is.
    const std::string other = new_test_file_text(third, "mod more {\n    #[test]\n    fn test_d() {}\n}\n", "rust");
    EXPECT_EQ(other, third + "\nmod more {\n    #[test]\n    fn test_d() {}\n}\n");

    // A module the file declares out of line would be declared twice: rust refuses the crate. Restated
    // as the file has it, it is held.
    for (const std::string file : {"#[cfg(test)]\nmod tests;\n", "pub(crate) mod tests;\n"}) {
        try {
            (void)new_test_file_text(file, module("", "    #[test]\n    fn test_c() {}\n"), "rust", "F");
            ADD_FAILURE() << "accepted a second module beside " << file;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "'tests' is already declared in F");
        }
    }
    EXPECT_EQ(new_test_file_text("mod helpers;\n", "mod helpers;\n\n#[test]\nfn test_c() {}\n", "rust"),
              "mod helpers;\n\n#[test]\nfn test_c() {}\n");
}

// Tests written as a suite the file has go into that suite: a rewrite
// replaces the old version instead of leaving it to run beside the new one,
// and the suite's imports go above it, each name bound once.
TEST(WriteTestFile, ScriptTestsInASuiteGoIntoTheFilesSuite) {
    const auto suite = [](const std::string& title, const std::string& name, const std::string& body) {
        return "describe('" + title + "', () => {\n  test('" + name + "', () => {\n    " + body + "\n  });\n});\n";
    };
    const std::string first = new_test_file_text(std::nullopt,
                                                 "const { add } = require('../ops');\n\n" +
                                                     suite("adding", "test_a", "expect(add(1, 2)).toBe(4);"),
                                                 "javascript");
    const std::string second = new_test_file_text(first,
                                                  "const { add, sub } = require('../ops');\n\n" +
                                                      suite("adding", "test_b", "expect(sub(1, 1)).toBe(0);"),
                                                  "javascript");
    const std::string rewritten =
        new_test_file_text(second, suite("adding", "test_a", "expect(add(1, 2)).toBe(3);"), "javascript");
    EXPECT_EQ(rewritten,
              "\nconst { add } = require('../ops');\n\nconst { sub } = require('../ops');\n\n"
              "describe('adding', () => {\n  test('test_a', () => {\n    expect(add(1, 2)).toBe(3);\n  });\n\n"
              "  test('test_b', () => {\n    expect(sub(1, 1)).toBe(0);\n  });\n});\n");

    // Another title is a suite of its own; a name bound to something else is refused.
    EXPECT_EQ(new_test_file_text(rewritten, suite("more", "test_c", ""), "javascript"),
              rewritten + "\n" + suite("more", "test_c", ""));
    EXPECT_THROW((void)new_test_file_text(rewritten, "const add = require('x');\n" + suite("adding", "test_d", ""),
                                          "javascript", "F"),
                 Error);
}

// A merge replaces the file whole, so it keeps the mode the user gave it and
// leaves no temporary file beside it.
TEST(WriteTestFile, AMergeKeepsTheFilesModeAndLeavesNoTemporaryFile) {
    namespace fs = std::filesystem;
    WriterFixture f("rust");
    const auto path = f.write("spec::sec::must_a", "#[test]\nfn test_a() {}");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    f.write("spec::sec::must_a", "#[test]\nfn test_a() { assert!(true); }");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(f.tmp.read("gen/src/spec/sec_test.rs"), kHeader + "\n#[test]\nfn test_a() { assert!(true); }\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"sec_test.rs"});
}

TEST(WriteTestFile, RefusesIdentifiersThatLeaveTheTestDirectoryAndWritesNothing) {
    WriterFixture f("python");
    for (const char* id : {"..::..::must_x", "/tmp::x::must_y", "a::b/../../c::must"}) {
        try {
            f.write(id, "def test_x(): pass");
            ADD_FAILURE() << id << " was accepted";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(id), std::string::npos) << e.what();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(f.tmp.path() / "gen"));
    EXPECT_FALSE(std::filesystem::exists(f.manifest_path));
    EXPECT_TRUE(f.manifest->snapshot().entries.empty());
}

TEST(WriteTestFile, ErrorsAreReportedWithTheirContext) {
    WriterFixture f("python");
    f.tmp.write("gen/spec/sec_test.py", "\xff\xfe not utf-8");
    try {
        f.write("spec::sec::must_a", "def test_a(): pass");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("failed to read " +
                                                      (f.tmp.path() / "gen/spec/sec_test.py").string() + ": "))
            << e.what();
    }
    // A manifest that cannot be saved fails the write after the test is written.
    std::filesystem::create_directories(f.manifest_path);
    EXPECT_THROW(f.write("other::sec::must_a", "def test_a(): pass"), Error);
    EXPECT_TRUE(f.tmp.exists("gen/other/sec_test.py"));
    EXPECT_EQ(f.manifest->snapshot().entries.count("other::sec::must_a"), 1u);
}

// The go files of one directory and package share one scope: code that
// declares a helper or a test another file of the package declares refuses
// the write, the file left as it was; used from there, or declared in the
// directory's other package, it is written.
TEST(WriteTestFile, GoFilesOfOnePackageNeverDeclareANameTwice) {
    WriterFixture f("go");
    f.write("spec::sec::must_a", "package spec_test\n\nimport \"testing\"\n\nfunc newCart() []int { return nil }\n\n"
                                 "func Test_a(t *testing.T) { _ = newCart() }\n");
    f.write("spec::other::must_c", "package spec_test\n\nimport \"testing\"\n\nfunc Test_c(t *testing.T) {}\n");
    const std::string other = f.tmp.read("gen/spec/other_test.go");
    const std::string failed = "failed to write test file " + (f.tmp.path() / "gen/spec/other_test.go").string() + ": ";
    const std::string elsewhere = " is already declared in sec_test.go, another file of the package: use it from there "
                                  "instead of declaring it again";
    for (const auto& [code, name] : std::vector<std::pair<std::string, std::string>>{
             {"func newCart() []int { return nil }\n\nfunc Test_d(t *testing.T) { _ = newCart() }\n", "newCart"},
             {"type newCart struct{}\n\nfunc Test_d(t *testing.T) {}\n", "newCart"},
             {"func Test_a(t *testing.T) {}\n", "Test_a"}}) {
        try {
            f.write("spec::other::must_d", code);
            ADD_FAILURE() << "accepted " << code;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), failed + "'" + name + "'" + elsewhere);
        }
        EXPECT_EQ(f.tmp.read("gen/spec/other_test.go"), other);
    }
    f.write("spec::other::must_d", "func Test_d(t *testing.T) { _ = newCart() }\n");
    EXPECT_EQ(f.tmp.read("gen/spec/other_test.go"), other + "\nfunc Test_d(t *testing.T) { _ = newCart() }\n");
    f.write("spec::inner::must_e",
            "package spec\n\nfunc newCart() []int { return nil }\n\nfunc Test_e(t *testing.T) {}\n");
    EXPECT_TRUE(f.tmp.exists("gen/spec/inner_test.go"));
}

// A directory builds one go package and its external test package: a new
// file in a package of another name stopped go from building any test of
// the directory, and is refused. A file the user's build constraints may
// leave out, or code behind its own, says nothing of the package.
TEST(WriteTestFile, GoFilesOfOneDirectoryKeepToItsPackages) {
    WriterFixture f("go");
    const std::string existing = "package shop_test\n\nimport \"testing\"\n\nfunc Test_a(t *testing.T) {}\n";
    f.tmp.write("gen/spec/sec_test.go", existing);
    const auto code = [](const std::string& package) {
        return "package " + package + "\n\nimport \"testing\"\n\nfunc Test_c(t *testing.T) {}\n";
    };
    const std::string failed = "failed to write test file " + (f.tmp.path() / "gen/spec/other_test.go").string() + ": ";
    for (const std::string package : {"orders_test", "orders", "spec_test", "shop_test_test", "main"}) {
        try {
            f.write("spec::other::must_c", code(package));
            ADD_FAILURE() << "accepted " << package;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), failed + "'package " + package +
                                                 "' does not build beside sec_test.go's 'package shop_test' in one "
                                                 "directory: write the code in 'package shop_test' instead");
        }
        EXPECT_FALSE(f.tmp.exists("gen/spec/other_test.go")) << package;
    }
    for (const std::string package : {"shop_test", "shop"}) {
        f.write("spec::other::must_c", code(package));
        EXPECT_EQ(f.tmp.read("gen/spec/other_test.go"), "\n" + code(package));
        std::filesystem::remove(f.tmp.path() / "gen/spec/other_test.go");
    }
    f.write("spec::other::must_c", "//go:build ignore\n\n" + code("orders"));
    EXPECT_TRUE(f.tmp.exists("gen/spec/other_test.go"));
    std::filesystem::remove(f.tmp.path() / "gen/spec/other_test.go");
    f.tmp.write("gen/spec/sec_test.go", "//go:build linux\n\n" + existing);
    f.write("spec::other::must_c", code("orders"));
    EXPECT_TRUE(f.tmp.exists("gen/spec/other_test.go"));
    // The package of a file the user wrote beside the tests counts too.
    std::filesystem::remove(f.tmp.path() / "gen/spec/other_test.go");
    f.tmp.write("gen/spec/sec_test.go", existing);
    f.tmp.write("gen/spec/helpers.go", "package shop\n\nfunc helper() int { return 1 }\n");
    EXPECT_THROW(f.write("spec::other::must_c", code("orders_test")), Error);
    f.write("spec::other::must_c", code("shop"));
    EXPECT_TRUE(f.tmp.exists("gen/spec/other_test.go"));
}

TEST(WriteTestFile, ParallelWritersOfOneFileLoseNoTest) {
    WriterFixture f("python");
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&f, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                f.write("spec::sec::must_" + name, "def test_" + name + "(): pass");
            }
        });
    }
    threads.clear();
    const std::string text = f.tmp.read("gen/spec/sec_test.py");
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            const std::string name = "def test_t" + std::to_string(t) + "_" + std::to_string(i) + "():";
            EXPECT_NE(text.find(name), std::string::npos) << name;
        }
    }
    EXPECT_EQ(config::Manifest::load(f.manifest_path).entries.size(), std::size_t{kThreads * kEach});
}

TEST(WriteTestFile, AnUnreadableManifestIsKeptAsBakByTheFirstWriteAndNeverOverwritten) {
    WriterFixture f("python");
    f.tmp.write("gen/manifest.toml", "not [toml\n");
    std::vector<std::string> warnings;
    f.manifest =
        std::make_shared<SharedManifest>(config::Manifest::load_or_empty(f.manifest_path),
                                         [&warnings](const std::string& message) { warnings.push_back(message); });
    f.write("spec::sec::must_a", "def test_a(): pass");
    f.write("spec::sec::must_b", "def test_b(): pass");
    EXPECT_EQ(f.tmp.read("gen/manifest.toml.bak"), "not [toml\n");
    EXPECT_EQ(config::Manifest::load(f.manifest_path).entries.size(), 2u);
    EXPECT_EQ(warnings.size(), 1u);
}

// A section directory swapped for a link to an outside directory and back,
// as fast as the system allows, while tests are written into it: every
// test lands inside the test directory or is refused.
TEST(WriteTestFile, ARenameExchangeRaceNeverCarriesATestOut) {
    namespace fs = std::filesystem;
    WriterFixture f("python");
    const fs::path gen = f.tmp.path() / "gen";
    fs::create_directories(gen / "shop");
    fs::create_directories(f.tmp.path() / "outside");
    fs::create_directory_symlink(f.tmp.path() / "outside", gen / "swap");
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread racer([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!stop.load() && std::chrono::steady_clock::now() < until) {
            if (::renameat2(AT_FDCWD, (gen / "shop").c_str(), AT_FDCWD, (gen / "swap").c_str(), RENAME_EXCHANGE) == 0) {
                ++swaps;
            }
        }
    });
    int written = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string id = "shop::s" + std::to_string(i % 7) + "::must_" + std::to_string(i);
        try {
            f.write(id, "def test_" + std::to_string(i) + "(): pass");
            ++written;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("outside the test directory"), std::string::npos) << e.what();
        }
    }
    for (int i = 0; i < 100; ++i) {
        std::vector<std::pair<std::string, std::string>> batch;
        for (int k = 0; k < 3; ++k) {
            batch.emplace_back("shop::b" + std::to_string(k) + "::must_" + std::to_string(i), "def test_x(): pass");
        }
        (void)run_write_tests_batch(f.assignment, f.manifest, f.manifest_path, batch);
    }
    stop = true;
    racer.join();
    EXPECT_GT(swaps.load(), 0);
    EXPECT_GT(written, 0);
    EXPECT_TRUE(fs::is_empty(f.tmp.path() / "outside"));
}

TEST(WriteTestFile, AFifoWhereTheTestFileGoesIsAWriteErrorNotAHang) {
    WriterFixture f("python");
    std::filesystem::create_directories(f.tmp.path() / "gen" / "spec");
    const std::filesystem::path fifo = f.tmp.path() / "gen" / "spec" / "sec_test.py";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening the FIFO the plain way would wait for a writer for ever.
    ::alarm(60);
    try {
        f.write("spec::sec::must_a", "def test_a(): pass");
        ADD_FAILURE() << "written into a FIFO";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "failed to write test file " + fifo.string() + ": not a regular file");
    }
    const auto batch =
        run_write_tests_batch(f.assignment, f.manifest, f.manifest_path, {{"spec::sec::must_a", "def test_a(): pass"}});
    ::alarm(0);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].error, "failed to write test file " + fifo.string() + ": not a regular file");
    EXPECT_TRUE(f.manifest->snapshot().entries.empty());
}

// An editor that saves the test file while a test is merged into it keeps
// what it saved (the write fails and says why), and the next write merges
// into the saved text.
TEST(WriteTestFile, AFileSavedMeanwhileKeepsWhatWasSaved) {
    WriterFixture f("python");
    // Long enough that merging into it takes a while.
    std::string original = "import os\n";
    for (int i = 0; i < 20000; ++i) original += "\n\ndef test_user_" + std::to_string(i) + "():\n    assert True\n";
    f.tmp.write("gen/spec/sec_test.py", original);
    const std::string saved = original + "\n\ndef test_saved():\n    assert True\n";
    f.tmp.write("saved.py", saved);
    const std::filesystem::path file = f.tmp.path() / "gen/spec/sec_test.py";

    const int events = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(events, 0);
    ASSERT_GE(::inotify_add_watch(events, file.c_str(), IN_CLOSE_NOWRITE), 0);
    std::thread editor([&] {
        // Saved, as editors do, the moment the writer has read the file.
        pollfd ready{events, POLLIN, 0};
        alignas(struct inotify_event) char buffer[4096];
        if (::poll(&ready, 1, 30'000) == 1 && ::read(events, buffer, sizeof buffer) > 0) {
            std::filesystem::rename(f.tmp.path() / "saved.py", file);
        }
    });
    try {
        f.write("spec::sec::must_a", "def test_spec__sec__must_a():\n    assert True\n");
        // Written only when the editor came after the whole write.
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "failed to write test file " + file.string() +
                                             ": it changed while the test was written; it was left as it is, write "
                                             "the test again");
    }
    editor.join();
    ::close(events);
    EXPECT_TRUE(f.tmp.read("gen/spec/sec_test.py") == saved);  // too long for a readable difference

    f.write("spec::sec::must_a", "def test_spec__sec__must_a():\n    assert True\n");
    const std::string merged = f.tmp.read("gen/spec/sec_test.py");
    EXPECT_TRUE(merged.starts_with(saved));
    EXPECT_NE(merged.find("def test_spec__sec__must_a():"), std::string::npos);
}

TEST(WriteTestsBatch, GoesOnAfterAFailureAndReportsEveryEntry) {
    WriterFixture f("python");
    const auto entries = run_write_tests_batch(f.assignment, f.manifest, f.manifest_path,
                                               {{"spec::sec::must_a", "def test_a(): pass"},
                                                {"..::x::must_b", "x"},
                                                {"spec::sec::must_c", "def test_c(): pass"}});
    const auto json = batch_write_json(entries);
    EXPECT_EQ(json["total"], 3);
    EXPECT_EQ(json["results"][0].dump(), R"({"clause_id":"spec::sec::must_a","file_path":")" +
                                             (f.tmp.path() / "gen/spec/sec_test.py").string() +
                                             R"(","status":"written"})");
    EXPECT_EQ(json["results"][1]["status"], "error");
    EXPECT_EQ(std::string(json["results"][1].begin().key()), "clause_id");
    EXPECT_EQ(json["results"][2]["status"], "written");
}

// A test of a batch that its file refuses fails alone, with its own reason:
// the file's other tests are written and recorded, as writes one after
// another would leave them, and the manifest names just those.
TEST(WriteTestsBatch, ARefusedTestFailsAloneAndItsFilesOtherTestsAreWritten) {
    WriterFixture f("python");
    const std::string file = (f.tmp.path() / "gen/spec/sec_test.py").string();
    const std::string bracket = "failed to write test file " + file +
                                ": cannot take the new code apart safely: bracket opened on line 2 is never closed";
    const auto entries = run_write_tests_batch(f.assignment, f.manifest, f.manifest_path,
                                               {{"spec::sec::must_a", "def test_a():\n    pass\n"},
                                                {"spec::sec::must_b", "def test_b():\n    f(\n"},
                                                {"spec::sec::must_c", "def test_c():\n    pass\n"},
                                                {"spec::sec::must_d", "```python\ndef test_d(): pass\n```\n"}});
    EXPECT_FALSE(entries[0].error);
    EXPECT_EQ(entries[1].error, bracket);
    EXPECT_FALSE(entries[2].error);
    EXPECT_EQ(entries[3].error, "failed to write test file " + file +
                                    ": the code is wrapped in a Markdown code fence (```); send the code alone");
    EXPECT_EQ(f.tmp.read("gen/spec/sec_test.py"), "\ndef test_a():\n    pass\n\ndef test_c():\n    pass\n");
    const config::Manifest saved = config::Manifest::load(f.manifest_path);
    EXPECT_EQ(saved.entries.size(), 2u);
    EXPECT_EQ(saved.entries.count("spec::sec::must_a") + saved.entries.count("spec::sec::must_c"), 2u);

    // Every test of a file refused: the file is left as it was, each with its reason.
    const auto refused = run_write_tests_batch(f.assignment, f.manifest, f.manifest_path,
                                               {{"spec::sec::must_b", "def test_b():\n    f(\n"},
                                                {"spec::other::must_e", "def test_e():\n    pass\n"},
                                                {"spec::sec::must_d", "def test_d():\n    s = \"x\n"}});
    EXPECT_EQ(refused[0].error, bracket);
    EXPECT_FALSE(refused[1].error);
    EXPECT_EQ(refused[2].error, "failed to write test file " + file +
                                    ": the code does not compile: the string on line 2 is never closed");
    EXPECT_EQ(f.tmp.read("gen/spec/sec_test.py"), "\ndef test_a():\n    pass\n\ndef test_c():\n    pass\n");
    EXPECT_EQ(config::Manifest::load(f.manifest_path).entries.size(), 3u);
}

// A batch is recorded by one save; when that save fails, every test it would
// have recorded reports the failure, and the tests stay written.
TEST(WriteTestsBatch, OneSaveRecordsTheBatchAndItsFailureIsEveryWrittenTestsError) {
    WriterFixture f("python");
    const auto first = run_write_tests_batch(f.assignment, f.manifest, f.manifest_path,
                                             {{"spec::sec::must_a", "def test_a(): pass"},
                                              {"..::x::must_b", "x"},
                                              {"other::sec::must_c", "def test_c(): pass"}});
    EXPECT_FALSE(first[0].error);
    EXPECT_TRUE(first[1].error);
    EXPECT_FALSE(first[2].error);
    const config::Manifest saved = config::Manifest::load(f.manifest_path);
    EXPECT_EQ(saved.entries.size(), 2u);
    EXPECT_EQ(saved.entries.at("spec::sec::must_a").clause_hash, "1111111111111111");
    EXPECT_EQ(saved.entries.count("other::sec::must_c"), 1u);

    std::filesystem::remove(f.manifest_path);
    std::filesystem::create_directories(f.manifest_path);
    const auto failed = run_write_tests_batch(f.assignment, f.manifest, f.manifest_path,
                                              {{"third::sec::must_d", "def test_d(): pass"},
                                               {"/abs::x::must_e", "x"},
                                               {"third::sec::must_f", "def test_f(): pass"}});
    ASSERT_TRUE(failed[0].error && failed[2].error);
    EXPECT_TRUE(failed[0].error->starts_with("failed to write manifest ")) << *failed[0].error;
    EXPECT_EQ(failed[2].error, failed[0].error);
    EXPECT_NE(failed[1].error->find("/abs::x::must_e"), std::string::npos) << *failed[1].error;
    EXPECT_EQ(f.tmp.read("gen/third/sec_test.py"), "\ndef test_d(): pass\n\ndef test_f(): pass\n");
    EXPECT_EQ(batch_write_json(failed)["results"][0]["status"], "error");
}

// Rewrites of existing files in a batch (synced, their directory once at the
// end) give the same text as one write after another, and leave no
// temporary file.
TEST(WriteTestsBatch, RewritesExistingFilesAsSingleWritesWould) {
    namespace fs = std::filesystem;
    WriterFixture f("rust");
    f.write("spec::sec::must_a", "#[test]\nfn test_a() {}");
    const auto entries = run_write_tests_batch(f.assignment, f.manifest, f.manifest_path,
                                               {{"spec::sec::must_a", "#[test]\nfn test_a() { assert!(true); }"},
                                                {"spec::sec::otherwise_b", "#[test]\nfn test_b() {}"},
                                                {"spec::sec::must_a", "#[test]\nfn test_a() { assert!(false); }"}});
    for (const auto& entry : entries) EXPECT_FALSE(entry.error) << *entry.error;
    EXPECT_EQ(f.tmp.read("gen/src/spec/sec_test.rs"),
              kHeader + "\n#[test]\nfn test_a() { assert!(false); }\n\n#[test]\nfn test_b() {}\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(f.tmp.path() / "gen/src/spec"))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"sec_test.rs"});
    EXPECT_EQ(config::Manifest::load(f.manifest_path).entries.size(), 2u);
}

// Batches take the locks of all their files at once: batches over the same
// files in different orders neither deadlock nor lose a test.
TEST(WriteTestsBatch, ParallelBatchesOverSharedFilesLoseNoTest) {
    WriterFixture f("python");
    constexpr int kThreads = 8;
    constexpr int kRounds = 5;
    const std::vector<std::string> sections = {"s0", "s1", "s2", "s3"};
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&f, &sections, t] {
            for (int r = 0; r < kRounds; ++r) {
                std::vector<std::pair<std::string, std::string>> batch;
                for (std::size_t k = 0; k < sections.size(); ++k) {
                    const std::string& section = sections[(k + static_cast<std::size_t>(t)) % sections.size()];
                    const std::string name = section + "_t" + std::to_string(t) + "_r" + std::to_string(r);
                    batch.emplace_back("spec::" + section + "::must_" + name, "def test_" + name + "(): pass");
                }
                for (const auto& entry : run_write_tests_batch(f.assignment, f.manifest, f.manifest_path, batch)) {
                    EXPECT_FALSE(entry.error) << *entry.error;
                }
            }
        });
    }
    threads.clear();
    for (const std::string& section : sections) {
        const std::string text = f.tmp.read("gen/spec/" + section + "_test.py");
        for (int t = 0; t < kThreads; ++t) {
            for (int r = 0; r < kRounds; ++r) {
                const std::string name =
                    "def test_" + section + "_t" + std::to_string(t) + "_r" + std::to_string(r) + "():";
                EXPECT_NE(text.find(name), std::string::npos) << name;
            }
        }
    }
    EXPECT_EQ(config::Manifest::load(f.manifest_path).entries.size(), std::size_t{kThreads * kRounds * 4});
}

}  // namespace
}  // namespace quarn::gen
