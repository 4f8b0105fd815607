/*
 * Tests how test code is pulled out of source files and tied to clause identifiers. proof_language
 * turns a runner name into a language name and test-file suffix. scan_proofs cuts each test out of
 * one file's text, with its code, name and summary. collect_proofs and scan_proof_files walk test
 * directories and file what they find in a ProofIndex, keyed by the file's path with "::" between
 * parts. LayoutProofs goes the other way: it takes one clause identifier to the file and test name
 * it expects, reading from disk or from an index it was given.
 */
#include "viewer/proofs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "run/name_map.hpp"
#include "support/temp_dir.hpp"

namespace quarn::viewer {
namespace {

using test_support::TempDir;

// The name is lower-cased before lookup, so "PY" and "Rust" match. Tool names such as "pytest" and
// "cargo" get "plaintext" with an empty suffix, and CollectProofs shows that such a runner's
// directory is never scanned.
TEST(ProofLanguage, FromTheLowerCasedRunnerName) {
    const std::vector<std::pair<std::string, ProofLanguage>> cases = {
        {"PY", {"python", "_test.py"}},     {"python", {"python", "_test.py"}},
        {"js", {"typescript", "_test.ts"}}, {"TypeScript", {"typescript", "_test.ts"}},
        {"go", {"go", "_test.go"}},         {"Rust", {"rust", "_test.rs"}},
        {"pytest", {"plaintext", ""}},      {"cargo", {"plaintext", ""}},
    };
    for (const auto& [name, expected] : cases) {
        const ProofLanguage got = proof_language(name);
        EXPECT_EQ(got.name, expected.name) << name;
        EXPECT_EQ(got.suffix, expected.suffix) << name;
    }
}

TEST(ScanRustTests, AttributesDocCommentsAndBodies) {
    // The text checks several things: a blank doc line, braces inside strings, char literals and
    // line comments, an attribute that is not #[test], CRLF line ends, and a body whose braces
    // never close.
    const std::string text = "use x;\n"
                             "\n"
                             "/// \n"
                             "/// Rejects the input.\n"
                             "///   More words.\n"
                             "#[cfg(test)]\n"
                             "#[test]\n"
                             "#[should_panic]\n"
                             "fn rejects_input() {\n"
                             "    let s = \"}\"; let c = '}'; // }\n"
                             "    if true { x(); }\n"
                             "}\n"
                             "#[tokio::test]\n"
                             "async fn not_a_test() {}\n"
                             "#[test]\r\n"
                             "pub fn skipped_word() {}\r\n"
                             "fn second<T>() -> u8 { 1 }\r\n"
                             "#[test]\n"
                             "fn never_closed() {\n"
                             "  {\n";
    // Only two proofs come out: tokio::test starts none, and never_closed is dropped because its
    // body has no matching closing brace before the text ends.
    const std::vector<Proof> proofs = scan_proofs(text, "rust");
    ASSERT_EQ(proofs.size(), 2u);
    EXPECT_EQ(proofs[0].name, "rejects_input");
    // Only the first non-blank doc-comment line becomes the summary; "More words." is not
    // included.
    EXPECT_EQ(proofs[0].summary, "Rejects the input.");
    // The code starts at the first attribute after the doc comment and leaves that comment out. It
    // ends at the brace that matches the body's opening one, so the "}" characters in the string,
    // char and comment don't end it.
    EXPECT_EQ(proofs[0].code, "#[cfg(test)]\n#[test]\n#[should_panic]\nfn rejects_input() {\n"
                              "    let s = \"}\"; let c = '}'; // }\n    if true { x(); }\n}");
    EXPECT_EQ(proofs[0].language, "rust");
    // A word before "fn " passes the line over; the next "fn " line is taken.
    EXPECT_EQ(proofs[1].name, "second");
    EXPECT_EQ(proofs[1].summary, "");
    // Each CR of the CRLF lines is gone from the code. The passed-over line stays in the block, so
    // the code runs from #[test] to the end of second's one-line body.
    EXPECT_EQ(proofs[1].code, "#[test]\npub fn skipped_word() {}\nfn second<T>() -> u8 { 1 }");
}

TEST(ScanRustTests, AttributeBlockAtTheTopHasNoDocComment) {
    // The trailing newline after the closing brace is not part of the code.
    const std::vector<Proof> proofs = scan_proofs("#[test]\nfn a() {\n}\n", "rust");
    ASSERT_EQ(proofs.size(), 1u);
    EXPECT_EQ(proofs[0].code, "#[test]\nfn a() {\n}");
    // An attribute with no fn line after it gives no proof.
    EXPECT_TRUE(scan_proofs("#[test]\n// no function\n", "rust").empty());
}

// Each test of a file in the other languages is cut out with its decorators
// or attributes; its leading comment (python: else its docstring) is the
// summary, and the rest of the file is no proof.
TEST(ScanProofs, EachTestCutOutOfItsFile) {
    struct Case {
        std::string language;
        std::string text;
        std::vector<Proof> proofs;
    };
    // Python: a "# " comment wins as summary, a triple-quoted string holding "def test_fake():"
    // starts no test, and helper is no proof. A continuation line at column zero stays in the
    // body, while the trailing comment and blank lines do not. Go: a raw backtick string, a rune
    // and a block comment all hold "}". TypeScript: describe and its nested it give nothing, a
    // name with an escaped quote is unescaped, and a template-literal name gives no proof.
    const std::vector<Case> cases = {
        {"python",
         "import pytest\n\n# Adds.\n@pytest.mark.slow\ndef test_a():\n    s = \"\"\"\ndef test_fake():\n\"\"\"\n"
         "    assert s\n\n\ndef helper():\n    pass\n\ndef test_b():\r\n    \"\"\"\r\n    Pays.\r\n    \"\"\"\r\n"
         "    assert f(\n1)\n# trailing\n",
         {{"test_a", "Adds.",
           "@pytest.mark.slow\ndef test_a():\n    s = \"\"\"\ndef test_fake():\n\"\"\"\n    assert s", "python"},
          {"test_b", "Pays.", "def test_b():\n    \"\"\"\n    Pays.\n    \"\"\"\n    assert f(\n1)", "python"}}},
        {"go",
         "package x\n\nimport \"testing\"\n\n// Test_a checks { braces.\nfunc Test_a(t *testing.T) {\n"
         "\ts := `\n}\nfunc Test_fake(t *testing.T) {`\n\tif s == \"}\" || '}' == 0 { t.Fatal(s) } /* } */\n}\n\n"
         "func helper() {}\n\nfunc test_b(t *testing.T) { t.Log(\"b\") }\n",
         {{"Test_a", "Test_a checks { braces.",
           "func Test_a(t *testing.T) {\n\ts := `\n}\nfunc Test_fake(t *testing.T) {`\n"
           "\tif s == \"}\" || '}' == 0 { t.Fatal(s) } /* } */\n}",
           "go"},
          {"test_b", "", "func test_b(t *testing.T) { t.Log(\"b\") }", "go"}}},
        {"typescript",
         "import { add } from './add';\n\n/**\n * Adds two.\n */\ntest('test_a', () => {\n"
         "  expect(`${add(1, 1)} }`).toMatch(/^2 \\}'/);\n});\n\ndescribe('group', () => {\n  it('inner', () => "
         "{});\n});\n"
         "it(\"test_\\\"b\", async () => { expect(1 / 2).toBe(0.5); })\ntest(`t${1}`, () => {});\n",
         {{"test_a", "Adds two.", "test('test_a', () => {\n  expect(`${add(1, 1)} }`).toMatch(/^2 \\}'/);\n});",
           "typescript"},
          {"test_\"b", "", "it(\"test_\\\"b\", async () => { expect(1 / 2).toBe(0.5); })", "typescript"}}},
    };
    for (const Case& c : cases) {
        // Whole Proof vectors are compared, so name, summary, code and language must all agree, in
        // order.
        EXPECT_EQ(scan_proofs(c.text, c.language), c.proofs) << c.language;
    }
}

TEST(CollectProofs, FilesMatchingTheSuffixNamedByTheirRelativePath) {
    TempDir dir;
    // The key is the path relative to the runner's test_dir, with the "_test.py" suffix cut off
    // and the directories joined by "::".
    dir.write("py/shop/cart/checkout_test.py", "import os\n\n# checkout\ndef test_checkout():\n    assert True\n");
    // A matching file with no test in it adds no key, as the index size of three shows.
    dir.write("py/shop/cart/none_test.py", "assert True\n");
    dir.write("py/test_other.py", "x\n");
    dir.write("py/other.test.py", "x\n");
    // Content that is not valid UTF-8 adds no key and does not stop the walk.
    dir.write("py/bad_test.py", std::string("\xFF\xFE", 2));
    dir.write("go/login_test.go", "package x\n\nfunc TestLogin(t *T) {}\n");
    dir.write("rs/src/a_test.rs", "#[test]\nfn one() {}\n#[test]\nfn two() {}\n");
    dir.write("rs/empty_test.rs", "fn helper() {}\n");
    dir.write("tool/x_test.py", "x\n");
    // This link points back up to py. No key starts with "shop::loop", so the link adds no
    // entries.
    std::filesystem::create_directory_symlink(dir.path() / "py", dir.path() / "py/shop/loop");

    config::RunnerMap runners;
    runners["PY"].test_dir = "py";
    runners["go"].test_dir = "go";
    runners["rust"].test_dir = "rs";
    runners["pytest"].test_dir = "tool";
    // "PY" and "python" both map to python; the one with no test_dir adds nothing. The missing
    // "ts" directory adds nothing and throws nothing.
    runners["python"];  // no test_dir
    runners["ts"].test_dir = "missing";
    const ProofIndex index = collect_proofs(runners, dir.path());

    // If the size check fails, the lambda lists the keys that were found.
    ASSERT_EQ(index.size(), 3u) << [&] {
        std::string keys;
        for (const auto& [k, v] : index) keys += k + " ";
        return keys;
    }();
    const ClauseProofs& checkout = index.at("shop::cart::checkout");
    // The stored file is relative to the test directory, without the "py/" prefix.
    EXPECT_EQ(checkout.file, std::filesystem::path("shop/cart/checkout_test.py"));
    ASSERT_EQ(checkout.tests.size(), 1u);
    EXPECT_EQ(checkout.tests[0],
              (Proof{"test_checkout", "checkout", "def test_checkout():\n    assert True", "python"}));
    EXPECT_EQ(index.at("login").tests[0].language, "go");
    const ClauseProofs& rust = index.at("src::a");
    EXPECT_EQ(rust.file, std::filesystem::path("src/a_test.rs"));
    ASSERT_EQ(rust.tests.size(), 2u);
    EXPECT_EQ(rust.tests[1].name, "two");
    // count_proofs adds up tests across all clauses: 1 + 1 + 2 = 4.
    EXPECT_EQ(count_proofs(index), 4u);
}

}  // namespace
}  // namespace quarn::viewer

namespace quarn::viewer {
namespace {

// Below the root the identifiers and paths start with the way to the
// scanned directory; a name that is not UTF-8 reads with U+FFFD in the
// identifier and stays as it is in the path.
TEST(ScanProofFiles, IdentifiersAndPathsFromTheRootDown) {
    TempDir dir;
    dir.write("a/b/c/x_test.py", "# x = 1\ndef test_x(): pass\n");
    dir.write("a/b/\xFF/y_test.py", "def test_y(): pass\n");
    dir.write("a/z_test.py", "outside the scanned directory\n");
    ProofIndex index;
    // The root is dir but only a/b is walked, so keys start with "a::b" and a/z_test.py is never
    // reached.
    scan_proof_files(dir.path(), dir.path() / "a/b", proof_language("python"), index);
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index.at("a::b::c::x").file, std::filesystem::path("a/b/c/x_test.py"));
    // The "# " is taken off the comment; the "=" in it is kept.
    EXPECT_EQ(index.at("a::b::c::x").tests[0].summary, "x = 1");
    EXPECT_EQ(index.at("a::b::\xEF\xBF\xBD::y").file, std::filesystem::path("a/b/\xFF/y_test.py"));
}

TEST(LayoutProofs, FindsAClauseInTheFileGenerationWroteItTo) {
    TempDir dir;
    // The id shop::cart::must_add maps to src/shop/cart_test.rs for rust, with no src for python
    // and go, and to the test name test_shop__cart__must_add. helper_test in the same file is not
    // returned.
    dir.write("rs/src/shop/cart_test.rs",
              "#![allow(dead_code)]\n\n/// Adds.\n#[test]\nfn test_shop__cart__must_add() {\n}\n\n"
              "#[test]\nfn helper_test() {\n}\n");
    // The file holds two tests, yet find returns only the one named for the clause.
    dir.write("py/shop/cart_test.py",
              "def test_shop__cart__must_pay():\n    pass\n\ndef test_shop__cart__must_refund():\n    pass\n");
    dir.write("go/shop/cart_test.go", "package shop\n\nfunc Test_shop__cart__must_ship(t *testing.T) {\n}\n\n"
                                      "func test_shop__cart__must_pack(t *testing.T) {}\n");
    dir.write("py/x_test.py", "def test___x__y(): pass\n");
    config::RunnerMap runners;
    runners["rust"].test_dir = "rs";
    runners["python"].test_dir = "py";
    runners["go"].test_dir = "go";
    runners["pytest"].test_dir = "py";  // no proof language: never consulted
    LayoutProofs layout(runners, dir.path());

    const auto rust = layout.find("shop::cart::must_add");
    ASSERT_TRUE(rust);
    EXPECT_EQ(rust->file, std::filesystem::path("src/shop/cart_test.rs"));
    ASSERT_EQ(rust->tests.size(), 1u);
    // The "#![allow(dead_code)]" line and the doc comment stay out of the code; the doc comment
    // becomes the summary.
    EXPECT_EQ(rust->tests[0],
              (Proof{"test_shop__cart__must_add", "Adds.", "#[test]\nfn test_shop__cart__must_add() {\n}", "rust"}));

    const auto python = layout.find("shop::cart::must_pay");
    ASSERT_TRUE(python);
    EXPECT_EQ(python->file, std::filesystem::path("shop/cart_test.py"));
    ASSERT_EQ(python->tests.size(), 1u);
    EXPECT_EQ(python->tests[0],
              (Proof{"test_shop__cart__must_pay", "", "def test_shop__cart__must_pay():\n    pass", "python"}));

    // go's tests are found under the names the runner maps.
    for (const auto& [id, name] :
         std::vector<std::pair<std::string, std::string>>{{"shop::cart::must_ship", "Test_shop__cart__must_ship"},
                                                          {"shop::cart::must_pack", "test_shop__cart__must_pack"}}) {
        const auto go = layout.find(id);
        ASSERT_TRUE(go) << id;
        EXPECT_EQ(go->file, std::filesystem::path("shop/cart_test.go"));
        ASSERT_EQ(go->tests.size(), 1u) << id;
        EXPECT_EQ(go->tests[0].name, name);
        EXPECT_EQ(go->tests[0].language, "go");
    }

    // In the right file but not under the expected name; a layout that would
    // leave the test directory.
    EXPECT_FALSE(layout.find("shop::cart::must_remove"));
    EXPECT_FALSE(layout.find("..::x::y"));
}

// A file collect_proofs has scanned is taken from its index, not read again:
// the file changed since says which source answered.
TEST(LayoutProofs, TakesFilesAlreadyScannedFromTheIndex) {
    TempDir dir;
    dir.write("py/shop/cart_test.py", "def test_shop__cart__must_pay():\n    pass\n");
    dir.write("rs/src/shop/cart_test.rs", "#[test]\nfn test_shop__cart__must_add() {\n}\n");
    config::RunnerMap runners;
    runners["python"].test_dir = "py";
    runners["rust"].test_dir = "rs";
    ProofIndex index;
    // With root and scanned directory the same, the keys are relative to each test directory, like
    // the ones LayoutProofs derives. The files are changed only after this scan.
    scan_proof_files(dir.path() / "py", dir.path() / "py", proof_language("python"), index);
    scan_proof_files(dir.path() / "rs", dir.path() / "rs", proof_language("rust"), index);
    dir.write("py/shop/cart_test.py", "def test_shop__cart__must_pay():\n    return 2\n");
    dir.write("rs/src/shop/cart_test.rs", "#[test]\nfn test_shop__cart__must_add() {\n    changed();\n}\n");

    // Given the index, find answers from the content read at scan time; without it, find reads the
    // file as it is now.
    LayoutProofs from_index(runners, dir.path(), &index);
    LayoutProofs from_files(runners, dir.path());
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"shop::cart::must_pay", "def test_shop__cart__must_pay():\n    pass",
         "def test_shop__cart__must_pay():\n    return 2"},
        {"shop::cart::must_add", "#[test]\nfn test_shop__cart__must_add() {\n}",
         "#[test]\nfn test_shop__cart__must_add() {\n    changed();\n}"},
    };
    for (const auto& [id, indexed, on_disk] : cases) {
        const auto a = from_index.find(id);
        const auto b = from_files.find(id);
        ASSERT_TRUE(a && b) << id;
        ASSERT_EQ(a->tests.size(), 1u) << id;
        ASSERT_EQ(b->tests.size(), 1u) << id;
        EXPECT_EQ(a->tests[0].code, indexed) << id;
        EXPECT_EQ(b->tests[0].code, on_disk) << id;
        // Both sources report the same relative file.
        EXPECT_EQ(a->file, b->file) << id;
    }
}

}  // namespace
}  // namespace quarn::viewer

namespace quarn::viewer {
namespace {

// Test files are looked for through listings of their directories: links to
// files and to directories still lead to them, what is not a regular file
// never counts, a miss in one section leaves the next one's file found, and
// a refused identifier reads nothing from a file that is there.
TEST(LayoutProofs, FilesThroughLinksAndBetweenMissingSections) {
    TempDir dir;
    // This builds a one-test rust source for a given function name.
    const auto rust_test = [](const std::string& name) { return "#[test]\nfn " + name + "() {\n}\n"; };
    // The second test is named as the refused identifier "shop::cart::"
    // (an empty last part) would expect it.
    dir.write("elsewhere/cart_test.rs", rust_test("test_shop__cart__must_add") + rust_test("test_shop__cart__"));
    dir.write("real/pay_test.rs", rust_test("test_linked__pay__must_pay"));
    dir.write("rs/src/top_test.rs", rust_test("test_top"));
    // Gives the shop directory listing an entry that is not a test file.
    dir.write("rs/src/shop/keep.txt", "");
    // A directory named like a test file, so "shop::dir::must_x" must find nothing.
    std::filesystem::create_directories(dir.path() / "rs/src/shop/dir_test.rs");
    // The relative target is resolved from rs/src/shop, so three ".." steps reach dir.
    std::filesystem::create_symlink("../../../elsewhere/cart_test.rs", dir.path() / "rs/src/shop/cart_test.rs");
    std::filesystem::create_symlink("../../real", dir.path() / "rs/src/linked");
    // A dangling link: "shop::gone::must_x" must find nothing.
    std::filesystem::create_symlink("nowhere_test.rs", dir.path() / "rs/src/shop/gone_test.rs");
    config::RunnerMap runners;
    runners["rust"].test_dir = "rs";
    LayoutProofs layout(runners, dir.path());

    struct Case {
        std::string id;
        std::string file;  // empty: no proofs
    };
    // The order matters: misses come between and after hits, and ids repeat, so a miss or an
    // earlier answer must not change later lookups. A four-part id and an over-deep one must miss.
    // The one-part "top" maps to src/top_test.rs.
    const std::vector<Case> cases = {
        {"shop::cart::", ""},
        {"shop::missing::must_a", ""},
        {"shop::cart::must_add", "src/shop/cart_test.rs"},
        {"shop::missing::must_b", ""},
        {"linked::pay::must_pay", "src/linked/pay_test.rs"},
        {"shop::cart::must_remove", ""},
        {"shop::cart::must_add", "src/shop/cart_test.rs"},
        {"shop::cart::", ""},
        {"shop::gone::must_x", ""},
        {"shop::dir::must_x", ""},
        {"shop::cart::must_add::otherwise_retry", ""},
        {"nothing::here::at::all::must_x", ""},
        {"top", "src/top_test.rs"},
    };
    for (const Case& c : cases) {
        const auto found = layout.find(c.id);
        if (c.file.empty()) {
            EXPECT_FALSE(found) << c.id;
            continue;
        }
        ASSERT_TRUE(found) << c.id;
        EXPECT_EQ(found->file, std::filesystem::path(c.file)) << c.id;
        ASSERT_EQ(found->tests.size(), 1u) << c.id;
        // The test name must be the one run::expected_test_name gives, so the file naming and the
        // lookup share one rule.
        EXPECT_EQ(found->tests[0].name, run::expected_test_name(c.id)) << c.id;
    }
}

}  // namespace
}  // namespace quarn::viewer
