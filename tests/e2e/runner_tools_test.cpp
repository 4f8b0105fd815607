// The runner presets and result mapping with the real tools a new user has:
// jest with jest-junit (from tests/e2e/jest, installed by install-deps),
// pytest, gotestsum over Debian's go, node --test and cargo, each on a small
// project in the generated layout (one test file per spec section).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_util.hpp"
#include "tool_project.hpp"

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The cart spec and a package using the installed jest, which keeps its
// cache in the project, not in quarn's temporary directory.
void write_jest_shop(const ToolProject& p) {
    p.write("specs/shop.quarn.md", kCartSpec);
    fs::create_directory_symlink(kJestDir / "node_modules", p.root() / "node_modules");
    p.write("package.json",
            "{\"name\": \"shop\", \"private\": true, \"jest\": {\"cacheDirectory\": \"<rootDir>/cache/jest\"}}\n");
}

// A run of the cart's tests: each result reaches its clause, and only the
// SHOULD fails.
void expect_cart_verdicts(const ToolProject& p) {
    const RunResult r = p.run({"run", "--json"});
    EXPECT_EQ(r.status, 0) << "only a SHOULD fails\n" << r.err;
    EXPECT_EQ(r.err, "") << "every result maps to its clause";
    const auto outcomes = p.outcomes(r);
    EXPECT_EQ(outcomes.size(), 3u);
    expect_outcome(outcomes, "shop::cart::must_add_items", "passed");
    expect_outcome(outcomes, "shop::cart::should_remember_the_cart", "failed");
    expect_outcome(outcomes, "shop::checkout::must_take_payment", "passed");
}

TEST(TypescriptPreset, JestWithJestJunitOnTsAndJsTests) {
    ASSERT_TRUE(fs::exists(kJestDir / "node_modules/.bin/jest")) << "run scripts/install-deps";
    ToolProject p("[runner.typescript]\ntest_dir = \"gen\"\n");
    write_jest_shop(p);
    p.write("babel.config.js", "module.exports = { presets: ['@babel/preset-typescript'] };\n");
    p.write("gen/shop/cart.test.ts", "describe('Cart', () => {\n"
                                     "  test('test_shop__cart__must_add_items', () => {\n"
                                     "    const items: string[] = ['apple'];\n"
                                     "    expect(items.length).toBe(1);\n"
                                     "  });\n"
                                     "  test('test_shop__cart__should_remember_the_cart', () => {\n"
                                     "    expect('forgotten').toBe('remembered');\n"
                                     "  });\n"
                                     "});\n");
    p.write("gen/shop/checkout.test.js", "describe('Checkout', () => {\n"
                                         "  describe('cards', () => {\n"
                                         "    test('test_shop__checkout__must_take_payment', () => {});\n"
                                         "  });\n"
                                         "});\n");

    expect_cart_verdicts(p);
    EXPECT_TRUE(p.tmp_is_empty());
}

// jest-junit names a test by the titles of the suites around it, then its
// own ("Cart adding test_x"): each still reaches its clause.
TEST(JestJunit, TestsInsideSuitesReachTheirClauses) {
    ASSERT_TRUE(fs::exists(kJestDir / "node_modules/.bin/jest")) << "run scripts/install-deps";
    ToolProject p("[runner.javascript]\ntest_dir = \"gen\"\n"
                  "command = \"npx --no-install jest {test_dir} --reporters=jest-junit\"\n"
                  "format = \"junit-xml\"\nfile_extensions = [\"js\"]\navailable_check = \"npx\"\n\n"
                  "[runner.javascript.env]\nJEST_JUNIT_OUTPUT_FILE = \"{junit_path}\"\n");
    write_jest_shop(p);
    p.write("gen/shop/cart.test.js", "describe('Cart', () => {\n"
                                     "  describe('adding', () => {\n"
                                     "    test('test_shop__cart__must_add_items', () => {});\n"
                                     "  });\n"
                                     "  test('test_shop__cart__should_remember_the_cart', () => {\n"
                                     "    expect('forgotten').toBe('remembered');\n"
                                     "  });\n"
                                     "});\n");
    p.write("gen/shop/checkout.test.js", "test('test_shop__checkout__must_take_payment', () => {});\n");

    expect_cart_verdicts(p);
}

TEST(TypescriptPreset, AProjectWithoutJestIsAnErrorNotADownload) {
    ToolProject p("[runner.ts]\ntest_dir = \"gen\"\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("package.json", "{\"name\": \"shop\", \"private\": true}\n");
    p.write("gen/shop/cart.test.js", "test('test_shop__cart__must_add_items', () => {});\n");
    const RunResult r = p.run({"run", "--color", "never"});
    EXPECT_EQ(r.status, 1);
    // npm's own words name the missing package (offline here: the test
    // reaches no registry).
    EXPECT_THAT(r.err, HasSubstr("ts failed: npm error"));
    EXPECT_THAT(r.err, HasSubstr("/jest"));
    EXPECT_FALSE(fs::exists(p.root() / "cache/npm/_npx")) << "npx fetched a package";
}

// Two specs with a section of the same name give two errors_test.py files;
// both are collected, and the tests import the project's own package as the
// example project's tests do (pytest.ini's pythonpath). A parametrised case
// counts for its clause, the strictest case deciding.
TEST(PythonPreset, SameSectionNameInTwoSpecsAndParametrisedTests) {
    ToolProject p("[runner.python]\ntest_dir = \"quarn-gen\"\n");
    p.write("pytest.ini", "[pytest]\npythonpath = .\naddopts = -p no:cacheprovider\n");
    p.write("shop/__init__.py", "def total(prices):\n    return sum(prices)\n");
    p.write("specs/cart.quarn.md",
            "# Cart\n\n## Errors\n\n- **MUST** reject bad input\n- **SHOULD** refuse negative counts\n"
            "- **MUST** accept any count\n");
    p.write("specs/orders.quarn.md", "# Orders\n\n## Errors\n\n- **MUST** reject bad input\n");
    p.write("quarn-gen/cart/errors_test.py",
            "import pytest\nfrom shop import total\n\n"
            "def test_cart__errors__must_reject_bad_input():\n    assert total([1, 2]) == 3\n\n"
            "@pytest.mark.parametrize('n', [1, -2, 3])\n"
            "def test_cart__errors__should_refuse_negative_counts(n):\n    assert n > 0\n\n"
            "@pytest.mark.parametrize('n', [0, 5])\n"
            "def test_cart__errors__must_accept_any_count(n):\n    assert total([n]) == n\n");
    p.write("quarn-gen/orders/errors_test.py",
            "from shop import total\n\n"
            "def test_orders__errors__must_reject_bad_input():\n    assert total([]) == 0\n");

    const RunResult r = p.run({"run", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no result is left without a clause";
    const auto outcomes = p.outcomes(r);
    EXPECT_EQ(outcomes.size(), 4u);
    expect_outcome(outcomes, "cart::errors::must_reject_bad_input", "passed");
    expect_outcome(outcomes, "orders::errors::must_reject_bad_input", "passed");
    expect_outcome(outcomes, "cart::errors::should_refuse_negative_counts", "failed");
    expect_outcome(outcomes, "cart::errors::must_accept_any_count", "passed");
    EXPECT_TRUE(p.tmp_is_empty());
}

// gotestsum names go's tests "Test_…".
TEST(GoPreset, GotestsumResultsReachTheirClauses) {
    ToolProject p("[runner.go]\ntest_dir = \"quarn-gen\"\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    write_go_module(p);
    p.write("quarn-gen/shop/cart_test.go",
            "package shop_test\n\nimport (\n\t\"testing\"\n\n\t\"example.com/shop\"\n)\n\n"
            "func Test_shop__cart__must_add_items(t *testing.T) {\n"
            "\tif shop.Total([]int{1, 2}) != 3 {\n\t\tt.Fatal(\"wrong total\")\n\t}\n}\n\n"
            "func Test_shop__cart__should_remember_the_cart(t *testing.T) {\n\tt.Fatal(\"cart forgotten\")\n}\n");
    p.write("quarn-gen/shop/checkout_test.go", "package shop_test\n\nimport \"testing\"\n\n"
                                               "func Test_shop__checkout__must_take_payment(t *testing.T) {}\n");

    const RunResult r = p.run({"run", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto outcomes = p.outcomes(r);
    EXPECT_EQ(outcomes.size(), 3u);
    expect_outcome(outcomes, "shop::cart::must_add_items", "passed");
    expect_outcome(outcomes, "shop::cart::should_remember_the_cart", "failed");
    expect_outcome(outcomes, "shop::checkout::must_take_payment", "passed");

    // A failing MUST blocks through its own clause, not as an unmatched result.
    p.write("quarn-gen/shop/checkout_test.go",
            "package shop_test\n\nimport \"testing\"\n\n"
            "func Test_shop__checkout__must_take_payment(t *testing.T) { t.Fatal(\"declined\") }\n");
    const RunResult failing = p.run({"run", "--color", "never"});
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(failing.err, "");
    EXPECT_THAT(failing.out, HasSubstr("✗ MUST   take payment\n"));
}

// node --test with describe(): the suite's own "not ok" adds no result.
TEST(NodeTestRunner, DescribeBlocksAddNoResults) {
    ToolProject p("[runner.node]\ncommand = \"node --test --test-reporter=tap {test_dir}\"\ntest_dir = \"gen\"\n"
                  "format = \"tap\"\nfile_extensions = [\"js\"]\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("gen/shop/cart.test.js",
            "const { describe, test } = require('node:test');\nconst assert = require('node:assert');\n\n"
            "describe('Cart', () => {\n"
            "  test('test_shop__cart__must_add_items', () => {});\n"
            "  describe('memory', () => {\n"
            "    test('test_shop__cart__should_remember_the_cart', () => { assert.fail('forgotten'); });\n"
            "  });\n"
            "});\n"
            "test('test_shop__checkout__must_take_payment', () => {});\n");

    expect_cart_verdicts(p);  // the suites add no result and block nothing
}

// A test tool's coloured output: raw with --color always, without a single
// ESC byte with --color never, in the report and in the unmatched list.
TEST(ColourOff, NoEscapeSequenceFromTestOutput) {
    ToolProject p("[runner.rust]\ncommand = \"cargo test --offline --no-fail-fast -- --test-threads=1\"\n"
                  "test_dir = \"tests\"\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    write_cargo_package(p, "shop_colour");
    p.write("tests/cart_test.rs",
            "#![allow(non_snake_case)]\n\n"
            "#[test]\nfn test_shop__cart__must_add_items() {\n"
            "    panic!(\"\\x1b[31mred\\x1b[0m total \\x1b]0;title\\x07wrong\");\n}\n\n"
            "#[test]\nfn test_shop__nowhere__must_exist() {\n    panic!(\"\\x1b[1mbold\\x1b[0m stray\");\n}\n\n"
            "#[test]\n#[ignore = \"carrier contract pending\"]\nfn test_shop__checkout__must_take_payment() {}\n");

    const RunResult never = p.run({"run", "--color", "never"});
    EXPECT_EQ(never.status, 1);
    EXPECT_THAT(never.out, HasSubstr("red total wrong"));
    EXPECT_THAT(never.err, HasSubstr("bold stray"));
    EXPECT_EQ(never.out.find('\x1b'), std::string::npos) << never.out;
    EXPECT_EQ(never.err.find('\x1b'), std::string::npos) << never.err;

    const RunResult always = p.run({"run", "--color", "always"});
    EXPECT_THAT(always.out, HasSubstr("\x1b[31mred\x1b[0m total"));

    // #[ignore = "reason"] is a skip with its reason, not an error.
    const RunResult json = p.run({"run", "--json"});
    const auto outcomes = p.outcomes(json);
    ASSERT_TRUE(outcomes.contains("shop::checkout::must_take_payment"));
    EXPECT_EQ(outcomes.at("shop::checkout::must_take_payment").status, "skipped");
    EXPECT_EQ(outcomes.at("shop::checkout::must_take_payment").message, "carrier contract pending");
}

// inspect finds a generated test in its section's file.
TEST(InspectGenerated, ShowsTheSectionFileOfTheClause) {
    ToolProject p("[runner.python]\ntest_dir = \"quarn-gen\"\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    const std::string test = "def test_shop__cart__must_add_items():\n    assert True\n";
    p.write("quarn-gen/shop/cart_test.py", test);

    RunResult r = p.run({"inspect", "shop::cart::must_add_items"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "// Clause: MUST add items\n\n" + test + "\n");

    r = p.run({"inspect", "shop::checkout::must_take_payment"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: no generated test found for clause 'shop::checkout::must_take_payment'\nLooked in: " +
                         (p.root() / "quarn-gen").string() + "\n");
}

// A wrapper script named by a relative path in `available_check` is found
// where the command starts (its working directory), from wherever quarn runs.
TEST(CustomRunner, RelativeAvailableCheckIsLookedForInTheWorkingDirectory) {
    ToolProject p("[runner.checks]\ncommand = \"./run-tests {junit_path} {test_dir}\"\nworking_dir = \"tools\"\n"
                  "available_check = \"./run-tests\"\ntest_dir = \"gen\"\nformat = \"junit-xml\"\n"
                  "file_extensions = [\"py\"]\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("tools/run-tests", "#!/bin/sh\nexec pytest -p no:cacheprovider --junit-xml=\"$1\" \"$2\"\n");
    fs::permissions(p.root() / "tools/run-tests", fs::perms::owner_all);
    p.write("gen/shop/cart_test.py", "def test_shop__cart__must_add_items():\n    pass\n\n"
                                     "def test_shop__cart__should_remember_the_cart():\n    assert False\n");
    p.write("gen/shop/checkout_test.py", "def test_shop__checkout__must_take_payment():\n    pass\n");

    for (const std::string from : {"", "specs"}) {
        SCOPED_TRACE("run from '" + from + "'");
        const RunResult r = p.run_in(from, {"run", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        const auto outcomes = p.outcomes(r);
        expect_outcome(outcomes, "shop::cart::must_add_items", "passed");
        expect_outcome(outcomes, "shop::cart::should_remember_the_cart", "failed");
        expect_outcome(outcomes, "shop::checkout::must_take_payment", "passed");
    }
}

// `cmake --install` puts the binary under the prefix.
TEST(Install, CmakeInstallPutsTheBinaryUnderThePrefix) {
    TempDir prefix;
    common::ProcessSpec spec;
    spec.program = "cmake";
    spec.args = {"--install", fs::path(QUARN_BINARY).parent_path().string(), "--prefix", prefix.path().string()};
    const common::ProcessOutput out = common::run_process(spec);
    ASSERT_TRUE(out.success()) << out.stderr_text;
    const fs::path installed = prefix.path() / "bin/quarn";
    ASSERT_TRUE(fs::exists(installed));
    common::ProcessSpec version;
    version.program = installed.string();
    version.args = {"--version"};
    const common::ProcessOutput shown = common::run_process(version);
    EXPECT_TRUE(shown.success());
    EXPECT_THAT(shown.stdout_text, HasSubstr("quarn"));
}

}  // namespace
}  // namespace quarn::e2e
