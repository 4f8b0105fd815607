// The verdict of `quarn run` against what the real test tools report: a test
// the runner lost in a failed run is an error of its clause, a bail-out or a
// result file never written fails the run, names as the tools spell them
// reach their clauses, and failures of no clause show in --json and --junit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_util.hpp"
#include "tool_project.hpp"

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

nlohmann::json json_of(const RunResult& r) {
    try {
        return nlohmann::json::parse(r.out);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not JSON: " << e.what() << "\n" << r.out << "\n" << r.err;
        return nlohmann::json::object();
    }
}

// The unmatched entries as "status name: message".
std::vector<std::string> unmatched_of(const nlohmann::json& doc) {
    std::vector<std::string> out;
    for (const auto& u : doc.at("unmatched")) {
        const auto& message = u.at("message");
        out.push_back(u.at("status").get<std::string>() + " " + u.at("name").get<std::string>() + ": " +
                      (message.is_null() ? std::string() : message.get<std::string>()));
    }
    return out;
}

// What a JUnit file's suites count: "name tests failures errors" each.
std::vector<std::string> junit_suites(const fs::path& file) {
    std::vector<std::string> out;
    const std::string text = read_text(file);
    for (std::size_t at = text.find("<testsuite "); at != std::string::npos; at = text.find("<testsuite ", at + 1)) {
        const std::string line = text.substr(at, text.find('>', at) - at);
        const auto attribute = [&line](const std::string& name) {
            const std::size_t start = line.find(" " + name + "=\"") + name.size() + 3;
            return line.substr(start, line.find('"', start) - start);
        };
        out.push_back(attribute("name") + " " + attribute("tests") + " " + attribute("failures") + " " +
                      attribute("errors"));
    }
    return out;
}

// Three packages: one with a failing SHOULD and capitalised test names, one
// that does not build, one whose first MUST panics and takes the second
// with it. Every clause's verdict is what gotestsum saw, and the lost MUSTs
// fail the run although a SHOULD failed too.
TEST(Verdict, GoBuildFailureAndPanicErrorTheMustsTheyLost) {
    ToolProject p("[runner.go]\ntest_dir = \"quarn-gen\"\n");
    write_go_module(p);
    p.write("specs/cart.quarn.md", "# Cart\n\n## Items\n\n- **MUST** add items\n- **SHOULD** remember the cart\n");
    p.write("specs/checkout.quarn.md", "# Checkout\n\n## Payment\n\n- **MUST** take payment\n");
    p.write("specs/refunds.quarn.md", "# Refunds\n\n## Money\n\n- **MUST** refund once\n- **MUST** refund in full\n");
    p.write("quarn-gen/cart/items_test.go",
            "package cart_test\n\nimport (\n\t\"testing\"\n\n\t\"example.com/shop\"\n)\n\n"
            "func TestCart__items__must_add_items(t *testing.T) {\n"
            "\tif shop.Total([]int{1, 2}) != 3 {\n\t\tt.Fatal(\"wrong total\")\n\t}\n}\n\n"
            "func TestCart__items__should_remember_the_cart(t *testing.T) { t.Fatal(\"cart forgotten\") }\n");
    p.write("quarn-gen/checkout/payment_test.go",
            "package checkout_test\n\nimport \"testing\"\n\n"
            "func Test_checkout__payment__must_take_payment(t *testing.T) { chargeCard() }\n");
    p.write("quarn-gen/refunds/money_test.go", "package refunds_test\n\nimport \"testing\"\n\n"
                                               "func Test_refunds__money__must_refund_once(t *testing.T) {\n"
                                               "\tvar paid map[string]int\n\tpaid[\"order\"] = 1\n}\n\n"
                                               "func Test_refunds__money__must_refund_in_full(t *testing.T) {}\n");

    const RunResult r = p.run({"run", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto outcomes = p.outcomes(r);
    expect_outcome(outcomes, "cart::items::must_add_items", "passed");
    expect_outcome(outcomes, "cart::items::should_remember_the_cart", "failed");
    expect_outcome(outcomes, "checkout::payment::must_take_payment", "errored");
    expect_outcome(outcomes, "refunds::money::must_refund_once", "failed");
    expect_outcome(outcomes, "refunds::money::must_refund_in_full", "errored");
    ASSERT_TRUE(outcomes.contains("checkout::payment::must_take_payment"));
    EXPECT_THAT(outcomes.at("checkout::payment::must_take_payment").message,
                StartsWith("no result from the runner: it exited with status "));
    const nlohmann::json doc = json_of(r);
    EXPECT_EQ(doc.at("summary").at("must_total"), 4);
    EXPECT_EQ(doc.at("summary").at("must_passed"), 1);

    // Without the panic, the only failure gotestsum reports is the SHOULD's;
    // the MUST of the package that did not build still fails the run, and
    // the terminal report shows go's own words under it.
    fs::remove(p.root() / "specs/refunds.quarn.md");
    fs::remove_all(p.root() / "quarn-gen/refunds");
    const RunResult terminal = p.run({"run", "--color", "never"});
    EXPECT_EQ(terminal.status, 1) << terminal.out << terminal.err;
    EXPECT_THAT(terminal.out, HasSubstr("✗ SHOULD remember the cart"));
    EXPECT_THAT(terminal.out,
                HasSubstr("! MUST   take payment\n        no result from the runner: it exited with status"));
    EXPECT_THAT(terminal.out, HasSubstr("undefined: chargeCard"));
    EXPECT_TRUE(p.tmp_is_empty());
}

// The clauses' tests as subtests of one go test and of one node test of no
// clause. When only the SHOULD's subtest fails, go and node fail the parent
// too, and that failure is the SHOULD's alone: the run passes. A parent
// that fails on its own fails the run.
TEST(Verdict, AParentOfNoClauseFailedOnlyByASubtestAddsNoFailure) {
    struct Tool {
        const char* name;
        const char* runner;
        const char* file;
        std::string (*text)(bool parent_fails);
    };
    const Tool tools[] = {
        {"go", "[runner.go]\ntest_dir = \"quarn-gen\"\n", "quarn-gen/shop/cart_test.go",
         [](bool parent_fails) {
             return std::string("package shop_test\n\nimport \"testing\"\n\nfunc TestShop(t *testing.T) {\n"
                                "\tt.Run(\"test_shop__cart__must_add_items\", func(t *testing.T) {})\n"
                                "\tt.Run(\"test_shop__cart__should_remember_the_cart\", func(t *testing.T) {\n"
                                "\t\tt.Fatal(\"cart forgotten\")\n\t})\n"
                                "\tt.Run(\"test_shop__checkout__must_take_payment\", func(t *testing.T) {})\n") +
                    (parent_fails ? "\tt.Error(\"shop left open\")\n" : "") + "}\n";
         }},
        {"node",
         "[runner.node]\ncommand = \"node --test --test-reporter=tap {test_dir}\"\ntest_dir = \"quarn-gen\"\n"
         "format = \"tap\"\nfile_extensions = [\"js\"]\n",
         "quarn-gen/shop/cart.test.js",
         [](bool parent_fails) {
             return std::string("const { test } = require('node:test');\nconst assert = require('node:assert');\n\n"
                                "test('Shop', async (t) => {\n"
                                "  await t.test('test_shop__cart__must_add_items', () => {});\n"
                                "  await t.test('test_shop__cart__should_remember_the_cart', () => {\n"
                                "    assert.fail('cart forgotten');\n  });\n"
                                "  await t.test('test_shop__checkout__must_take_payment', () => {});\n") +
                    (parent_fails ? "  assert.fail('shop left open');\n" : "") + "});\n";
         }},
    };
    for (const Tool& tool : tools) {
        for (const bool parent_fails : {false, true}) {
            SCOPED_TRACE(std::string(tool.name) + (parent_fails ? ", the parent failing on its own" : ""));
            ToolProject p(tool.runner);
            if (std::string_view(tool.name) == "go") write_go_module(p);
            p.write("specs/shop.quarn.md", kCartSpec);
            p.write(tool.file, tool.text(parent_fails));

            const RunResult r = p.run({"run", "--json"});
            EXPECT_EQ(r.status, parent_fails ? 1 : 0) << r.out << r.err;
            const auto outcomes = p.outcomes(r);
            expect_outcome(outcomes, "shop::cart::must_add_items", "passed");
            expect_outcome(outcomes, "shop::cart::should_remember_the_cart", "failed");
            expect_outcome(outcomes, "shop::checkout::must_take_payment", "passed");
            const std::vector<std::string> unmatched = unmatched_of(json_of(r));
            ASSERT_EQ(unmatched.size(), parent_fails ? 1u : 0u) << r.out;
            if (parent_fails) {
                EXPECT_THAT(unmatched[0], StartsWith("failed Shop: ")) << r.out;
            }
        }
    }
}

// Cases inside a clause's test that name no clause: go's subtests of a
// clause's subtest, cargo's tests in a module named after a clause (as
// rstest writes the cases of one test), pytest's tests in a class named
// after a clause, jest's tests in a describe() named after a clause inside
// the file's own describe(), node's t.test() subtests and the its of a
// describe() named after a clause, read through node's TAP.
// Their results are the clause's: a failing case of the SHOULD fails the
// SHOULD alone and the run passes; one of a MUST fails that MUST. No
// result is left to match no clause.
TEST(Verdict, CasesInsideAClausesTestAreThatClauses) {
    struct Tool {
        const char* name;
        const char* runner;
        const char* file;
        std::string (*text)(bool must_fails);
    };
    const auto node_text = [](bool must_fails) {
        const std::string fail = "assert.fail('case failed');";
        return "const { describe, it, test } = require('node:test');\nconst assert = require('node:assert');\n\n"
               "test('test_shop__cart__must_add_items', async (t) => {\n"
               "  await t.test('adds one', () => {});\n"
               "  await t.test('adds two', () => { " +
               (must_fails ? fail : "") +
               " });\n});\n\n"
               "describe('test_shop__cart__should_remember_the_cart', () => {\n"
               "  it('after a reload', () => { " +
               (must_fails ? "" : fail) +
               " });\n  it('across tabs', () => {});\n});\n\n"
               "test('test_shop__checkout__must_take_payment', () => {});\n";
    };
    const Tool tools[] = {
        {"go", "[runner.go]\ntest_dir = \"quarn-gen\"\n", "quarn-gen/shop/cart_test.go",
         [](bool must_fails) {
             const std::string fail = "t.Error(\"case failed\")";
             return "package shop_test\n\nimport \"testing\"\n\nfunc TestShop(t *testing.T) {\n"
                    "\tt.Run(\"test_shop__cart__must_add_items\", func(t *testing.T) {\n"
                    "\t\tt.Run(\"adds one\", func(t *testing.T) {})\n"
                    "\t\tt.Run(\"adds two\", func(t *testing.T) { " +
                    (must_fails ? fail : "") +
                    " })\n\t})\n"
                    "\tt.Run(\"test_shop__cart__should_remember_the_cart\", func(t *testing.T) {\n"
                    "\t\tt.Run(\"after a reload\", func(t *testing.T) { " +
                    (must_fails ? "" : fail) +
                    " })\n\t})\n"
                    "\tt.Run(\"test_shop__checkout__must_take_payment\", func(t *testing.T) {})\n}\n";
         }},
        {"cargo",
         "[runner.rust]\ncommand = \"cargo test --offline --no-fail-fast -- --test-threads=1\"\n"
         "test_dir = \"tests\"\n",
         "tests/cart_test.rs",
         [](bool must_fails) {
             const std::string fail = "panic!(\"case failed\");";
             return "#![allow(non_snake_case)]\n\n"
                    "mod test_shop__cart__must_add_items {\n"
                    "    #[test]\n    fn case_1_adds_one() {}\n"
                    "    #[test]\n    fn case_2_adds_two() { " +
                    (must_fails ? fail : "") +
                    " }\n}\n\n"
                    "mod test_shop__cart__should_remember_the_cart {\n"
                    "    #[test]\n    fn case_1_after_a_reload() { " +
                    (must_fails ? "" : fail) +
                    " }\n}\n\n"
                    "#[test]\nfn test_shop__checkout__must_take_payment() {}\n";
         }},
        {"pytest", "[runner.python]\ntest_dir = \"quarn-gen\"\n", "quarn-gen/shop/cart_test.py",
         [](bool must_fails) {
             const std::string fail = "assert False, \"case failed\"";
             return "class Test_shop__cart__must_add_items:\n"
                    "    def test_adds_one(self):\n        pass\n\n"
                    "    def test_adds_two(self):\n        " +
                    (must_fails ? fail : "pass") +
                    "\n\n\nclass Test_shop__cart__should_remember_the_cart:\n"
                    "    def test_after_a_reload(self):\n        " +
                    (must_fails ? "pass" : fail) + "\n\n\ndef test_shop__checkout__must_take_payment():\n    pass\n";
         }},
        {"jest", "[runner.typescript]\ntest_dir = \"quarn-gen\"\n", "quarn-gen/shop/cart.test.js",
         [](bool must_fails) {
             const std::string fail = "expect('case').toBe('failed');";
             return "describe('Cart', () => {\n"
                    "  describe('test_shop__cart__must_add_items', () => {\n"
                    "    test('adds one', () => {});\n"
                    "    test('adds two', () => { " +
                    (must_fails ? fail : "") +
                    " });\n  });\n"
                    "  describe('test_shop__cart__should_remember_the_cart', () => {\n"
                    "    test('after a reload', () => { " +
                    (must_fails ? "" : fail) +
                    " });\n  });\n});\n\n"
                    "test('test_shop__checkout__must_take_payment', () => {});\n";
         }},
        {"node tap",
         "[runner.node]\ncommand = \"node --test --test-reporter=tap {test_dir}\"\ntest_dir = \"quarn-gen\"\n"
         "format = \"tap\"\nfile_extensions = [\"js\"]\n",
         "quarn-gen/shop/cart.test.js", node_text},
    };
    for (const Tool& tool : tools) {
        for (const bool must_fails : {false, true}) {
            SCOPED_TRACE(std::string(tool.name) + (must_fails ? ", a case of the MUST failing" : ", the SHOULD's"));
            ToolProject p(tool.runner);
            if (std::string_view(tool.name) == "go") write_go_module(p);
            if (std::string_view(tool.name) == "cargo") write_cargo_package(p, "shop_cases");
            if (std::string_view(tool.name) == "pytest")
                p.write("pytest.ini", "[pytest]\naddopts = -p no:cacheprovider\n");
            if (std::string_view(tool.name) == "jest") {
                fs::create_directory_symlink(kJestDir / "node_modules", p.root() / "node_modules");
                p.write("package.json", "{\"name\": \"shop\", \"private\": true, "
                                        "\"jest\": {\"cacheDirectory\": \"<rootDir>/cache/jest\"}}\n");
            }
            p.write("specs/shop.quarn.md", kCartSpec);
            p.write(tool.file, tool.text(must_fails));

            const RunResult r = p.run({"run", "--json"});
            EXPECT_EQ(r.status, must_fails ? 1 : 0) << r.out << r.err;
            expect_verdicts(p.outcomes(r), r.err,
                            {{"shop::cart::must_add_items", must_fails ? "failed" : "passed"},
                             {"shop::cart::should_remember_the_cart", must_fails ? "passed" : "failed"},
                             {"shop::checkout::must_take_payment", "passed"}});
            EXPECT_THAT(unmatched_of(json_of(r)), IsEmpty()) << r.out;
        }
    }
}

// node's JUnit reporter writes a test() with subtests as a suite of them,
// with no verdict of its own. A failing subtest of the SHOULD's test is the
// SHOULD's failure alone, and the run passes. A MUST's test whose own body
// fails after its subtests passed loses that failure in the report: node
// still fails the run, and the MUST is never shown passing.
TEST(Verdict, NodeJunitSubtestsFailTheirClauseAndNeverPassIt) {
    ToolProject p("[runner.node]\ncommand = \"node --test --test-reporter=junit "
                  "--test-reporter-destination={junit_path} {test_dir}\"\ntest_dir = \"quarn-gen\"\n"
                  "format = \"junit-xml\"\nfile_extensions = [\"js\"]\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("quarn-gen/shop/checkout.test.js",
            "const { test } = require('node:test');\n\ntest('test_shop__checkout__must_take_payment', () => {});\n");
    const std::string head = "const { test } = require('node:test');\nconst assert = require('node:assert');\n\n";

    p.write("quarn-gen/shop/cart.test.js",
            head + "test('test_shop__cart__must_add_items', () => {});\n\n"
                   "test('test_shop__cart__should_remember_the_cart', async (t) => {\n"
                   "  await t.test('after a reload', () => { assert.fail('forgotten'); });\n"
                   "  await t.test('across tabs', () => {});\n});\n");
    RunResult r = p.run({"run", "--json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_verdicts(p.outcomes(r), r.err,
                    {{"shop::cart::must_add_items", "passed"},
                     {"shop::cart::should_remember_the_cart", "failed"},
                     {"shop::checkout::must_take_payment", "passed"}});
    EXPECT_THAT(unmatched_of(json_of(r)), IsEmpty()) << r.out;

    p.write("quarn-gen/shop/cart.test.js", head + "test('test_shop__cart__must_add_items', async (t) => {\n"
                                                  "  await t.test('adds one', () => {});\n"
                                                  "  assert.fail('never added');\n});\n");
    r = p.run({"run", "--json"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto outcomes = p.outcomes(r);
    ASSERT_TRUE(outcomes.contains("shop::cart::must_add_items")) << r.out;
    EXPECT_NE(outcomes.at("shop::cart::must_add_items").status, "passed") << r.out;
}

// jest-junit writes one suite for a whole file, named after its first
// describe(), and names each case by its path. A failing test outside that
// describe() is no part of the clause it is named after: the clause passes,
// and the failure, of no clause, fails the run.
TEST(Verdict, JestJunitsSuiteOfAFileHoldsNoPartsOfItsFirstDescribe) {
    ASSERT_TRUE(fs::exists(kJestDir / "node_modules/.bin/jest")) << "run scripts/install-deps";
    ToolProject p("[runner.javascript]\ntest_dir = \"gen\"\n"
                  "command = \"npx --no-install jest {test_dir} --reporters=jest-junit\"\n"
                  "format = \"junit-xml\"\nfile_extensions = [\"js\"]\navailable_check = \"npx\"\n\n"
                  "[runner.javascript.env]\nJEST_JUNIT_OUTPUT_FILE = \"{junit_path}\"\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    fs::create_directory_symlink(kJestDir / "node_modules", p.root() / "node_modules");
    p.write("package.json",
            "{\"name\": \"shop\", \"private\": true, \"jest\": {\"cacheDirectory\": \"<rootDir>/cache/jest\"}}\n");
    p.write("gen/shop/cart.test.js", "describe('test_shop__cart__must_add_items', () => {\n"
                                     "  test('adds one', () => {});\n});\n\n"
                                     "test('helper check', () => { expect(1).toBe(2); });\n"
                                     "test('test_shop__cart__should_remember_the_cart', () => {});\n");

    const RunResult r = p.run({"run", "--json"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expect_verdicts(p.outcomes(r), r.err,
                    {{"shop::cart::must_add_items", "passed"}, {"shop::cart::should_remember_the_cart", "passed"}});
    const std::vector<std::string> unmatched = unmatched_of(json_of(r));
    ASSERT_EQ(unmatched.size(), 1u) << r.out;
    EXPECT_THAT(unmatched[0], StartsWith("failed helper check: ")) << r.out;
}

// A go test that skips before its subtests run: gotestsum reports the
// parent skipped and none of the subtests, which are the MUSTs' tests. They
// are skipped, not lost: beside a failing SHOULD the run passes.
TEST(Verdict, AGoTestSkippedBeforeItsSubtestsSkipsTheirClauses) {
    ToolProject p("[runner.go]\ntest_dir = \"quarn-gen\"\n");
    write_go_module(p);
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("quarn-gen/shop/cart_test.go",
            "package shop_test\n\nimport \"testing\"\n\n"
            "func TestShop(t *testing.T) {\n\tt.Skip(\"no database\")\n"
            "\tt.Run(\"test_shop__cart__must_add_items\", func(t *testing.T) {})\n"
            "\tt.Run(\"test_shop__checkout__must_take_payment\", func(t *testing.T) {})\n}\n\n"
            "func Test_shop__cart__should_remember_the_cart(t *testing.T) { t.Fatal(\"cart forgotten\") }\n");

    const RunResult r = p.run({"run", "--json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto outcomes = p.outcomes(r);
    expect_outcome(outcomes, "shop::cart::must_add_items", "skipped");
    expect_outcome(outcomes, "shop::cart::should_remember_the_cart", "failed");
    expect_outcome(outcomes, "shop::checkout::must_take_payment", "skipped");
    ASSERT_TRUE(outcomes.contains("shop::cart::must_add_items"));
    EXPECT_THAT(outcomes.at("shop::cart::must_add_items").message, HasSubstr("no database"));
    EXPECT_TRUE(unmatched_of(json_of(r)).empty()) << r.out;
}

// pytest stops at a module it cannot import: nothing runs. Every clause of
// the collected files is errored, and pytest's own collection error, which
// names no clause, is in both machine-readable reports and their counts.
TEST(Verdict, PytestCollectionErrorErrorsTheClausesAndReportsTheError) {
    ToolProject p("[runner.python]\ntest_dir = \"quarn-gen\"\n");
    p.write("pytest.ini", "[pytest]\naddopts = -p no:cacheprovider\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("quarn-gen/shop/cart_test.py", "def test_shop__cart__must_add_items():\n    assert True\n\n"
                                           "def test_shop__cart__should_remember_the_cart():\n    assert False\n");
    p.write("quarn-gen/shop/checkout_test.py",
            "import no_such_payment_module\n\ndef test_shop__checkout__must_take_payment():\n    assert True\n");

    const RunResult r = p.run({"run", "--json", "--junit", "report.xml"});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto outcomes = p.outcomes(r);
    EXPECT_EQ(outcomes.size(), 3u);
    for (const auto& [id, outcome] : outcomes) {
        EXPECT_EQ(outcome.status, "errored") << id;
        EXPECT_EQ(outcome.message, "no result from the runner: it exited with status 2") << id;
    }
    const nlohmann::json doc = json_of(r);
    const std::vector<std::string> unmatched = unmatched_of(doc);
    ASSERT_EQ(unmatched.size(), 1u);
    EXPECT_THAT(unmatched[0], StartsWith("errored quarn-gen.shop.checkout_test: collection failure"));
    EXPECT_EQ(doc.at("summary").at("errored"), 4);
    EXPECT_EQ(doc.at("summary").at("passed"), 0);
    EXPECT_EQ(doc.at("summary").at("must_coverage_pct"), 0.0);
    EXPECT_EQ(junit_suites(p.root() / "report.xml"), (std::vector<std::string>{"Shop 3 0 3", "unmatched 1 0 1"}));
}

// pytest skips a module while importing it (pytest.importorskip, a skip at
// module level) and reports one skipped entry named by the module in place
// of its tests: their clauses are skipped, whether or not another test
// failed the run, and a skipped MUST neither blocks nor counts as covered.
TEST(Verdict, PytestModuleSkippedAtImportSkipsItsClauses) {
    for (const bool should_fails : {false, true}) {
        SCOPED_TRACE(should_fails ? "beside a failing SHOULD" : "in a run that passed");
        ToolProject p("[runner.python]\ntest_dir = \"quarn-gen\"\n");
        p.write("pytest.ini", "[pytest]\naddopts = -p no:cacheprovider\n");
        p.write("specs/shop.quarn.md", kCartSpec);
        p.write("quarn-gen/shop/cart_test.py",
                std::string("def test_shop__cart__must_add_items():\n    assert True\n\n"
                            "def test_shop__cart__should_remember_the_cart():\n    assert ") +
                    (should_fails ? "False" : "True") + "\n");
        p.write("quarn-gen/shop/checkout_test.py",
                "import pytest\n\nstripe = pytest.importorskip('no_such_payment_module')\n\n"
                "def test_shop__checkout__must_take_payment():\n    assert stripe\n");

        const RunResult r = p.run({"run", "--json", "--junit", "report.xml"});
        EXPECT_EQ(r.status, 0) << r.err;
        const auto outcomes = p.outcomes(r);
        expect_outcome(outcomes, "shop::cart::must_add_items", "passed");
        expect_outcome(outcomes, "shop::cart::should_remember_the_cart", should_fails ? "failed" : "passed");
        expect_outcome(outcomes, "shop::checkout::must_take_payment", "skipped");
        const nlohmann::json doc = json_of(r);
        EXPECT_TRUE(unmatched_of(doc).empty()) << doc.dump();
        EXPECT_EQ(doc.at("summary").at("skipped"), 1);
        EXPECT_EQ(doc.at("summary").at("must_coverage_pct"), 50.0);
        EXPECT_EQ(junit_suites(p.root() / "report.xml"),
                  (std::vector<std::string>{std::string("Shop 3 ") + (should_fails ? "1" : "0") + " 0"}));
    }
}

// A section's test file that holds some clauses' tests but not yet those of
// a MUST and an OTHERWISE: pytest fails the run for a SHOULD or a WONT, and
// the clauses without a test get no result instead of an error that blocks
// the run. A run that pytest never finished still errors every clause whose
// test a file holds by name, the name beyond ASCII too.
TEST(Verdict, ClausesWithoutATestLoseNothingWhenPytestFailsTheRun) {
    const std::string spec = "# Shop\n\n## Cart\n\n- **MUST** add items\n  - **OTHERWISE** queue the item\n"
                             "- **SHOULD** remember the cart\n- **MUST** keep totals\n- **WONT** sell gift cards\n\n"
                             "## Grüße\n\n- **MUST** grüßen höflich\n";
    const std::string add = "def test_shop__cart__must_add_items():\n    assert True\n\n";
    struct Case {
        const char* name;
        std::string cart;
        std::string misc;  // quarn-gen/misc/all_test.py when not empty
        std::vector<std::string> args;
        int status;
        Verdicts verdicts;  // every clause with a result
    };
    const Case cases[] = {
        {"a failing SHOULD",
         add + "def test_shop__cart__should_remember_the_cart():\n    assert False, 'forgotten'\n",
         "",
         {"run", "--json"},
         0,
         {{"shop::cart::must_add_items", "passed"}, {"shop::cart::should_remember_the_cart", "failed"}}},
        {"a failing SHOULD under --fail-on-should",
         add + "def test_shop__cart__should_remember_the_cart():\n    assert False, 'forgotten'\n",
         "",
         {"run", "--json", "--fail-on-should"},
         1,
         {{"shop::cart::must_add_items", "passed"}, {"shop::cart::should_remember_the_cart", "failed"}}},
        {"a failing WONT",
         add + "def test_shop__cart__wont_sell_gift_cards():\n    assert False, 'sold one'\n",
         "",
         {"run", "--json"},
         0,
         {{"shop::cart::must_add_items", "passed"}, {"shop::cart::wont_sell_gift_cards", "failed"}}},
        {"pytest killed by a test",
         add + "def test_shop__cart__should_remember_the_cart():\n    assert True\n",
         "import os\n\ndef test_shop__grüße__must_grüßen_höflich():\n    os.abort()\n",
         {"run", "--json"},
         1,
         {{"shop::cart::must_add_items", "errored"},
          {"shop::cart::should_remember_the_cart", "errored"},
          {"shop::grüße::must_grüßen_höflich", "errored"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolProject p("[runner.python]\ntest_dir = \"quarn-gen\"\n");
        p.write("pytest.ini", "[pytest]\naddopts = -p no:cacheprovider\n");
        p.write("specs/shop.quarn.md", spec);
        p.write("quarn-gen/shop/cart_test.py", c.cart);
        if (!c.misc.empty()) p.write("quarn-gen/misc/all_test.py", c.misc);

        const RunResult r = p.run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const auto outcomes = p.outcomes(r);
        expect_verdicts(outcomes, r.err, c.verdicts);
        EXPECT_EQ(outcomes.size(), c.verdicts.size()) << r.out;
        EXPECT_FALSE(outcomes.contains("shop::cart::must_keep_totals")) << r.out;
        EXPECT_FALSE(outcomes.contains("shop::cart::otherwise_queue_the_item")) << r.out;
        std::size_t musts = 0;
        for (const auto& [id, status] : c.verdicts) musts += id.find("::must_") != std::string::npos ? 1 : 0;
        EXPECT_EQ(json_of(r).at("summary").at("must_total"), musts) << r.out;
    }
}

// A clause text with "µ" (U+00B5): Python names the test with "μ" (U+03BC),
// and the result still reaches the clause. A failing test of no clause
// fails the run and shows in --json and --junit with its counts.
TEST(Verdict, PytestNonAsciiNamesReachTheirClauseAndStrayFailuresAreReported) {
    ToolProject p("[runner.python]\ntest_dir = \"quarn-gen\"\n");
    p.write("pytest.ini", "[pytest]\naddopts = -p no:cacheprovider\n");
    p.write("specs/shop.quarn.md", "# Shop\n\n## Perf\n\n- **MUST** report latency in \xC2\xB5s\n");
    p.write("quarn-gen/shop/perf_test.py",
            "import pytest\n\n"
            "def test_shop__perf__must_report_latency_in_\xC2\xB5s():\n    assert 1000 // 1000 == 1\n\n"
            "@pytest.mark.parametrize('unit', ['ms', 's'])\n"
            "def test_shop__perf__must_report_latency_in_\xC2\xB5s_as(unit):\n    assert unit\n\n"
            "def test_helper_check():\n    assert 1 == 2, 'helper broke'\n");

    const RunResult r = p.run({"run", "--json", "--junit", "report.xml"});
    EXPECT_EQ(r.status, 1) << "a failure of no clause fails the run\n" << r.err;
    const auto outcomes = p.outcomes(r);
    EXPECT_EQ(outcomes.size(), 1u);
    expect_outcome(outcomes, "shop::perf::must_report_latency_in_\xC2\xB5s", "passed");
    const nlohmann::json doc = json_of(r);
    const std::vector<std::string> unmatched = unmatched_of(doc);
    // The parametrised test is another name (no separator after the clause's),
    // it passed and is nowhere; the helper failed and is listed.
    ASSERT_EQ(unmatched.size(), 1u);
    EXPECT_THAT(unmatched[0], StartsWith("failed helper_check: "));
    EXPECT_THAT(unmatched[0], HasSubstr("helper broke"));
    EXPECT_EQ(doc.at("summary").at("failed"), 1);
    EXPECT_EQ(doc.at("summary").at("must_coverage_pct"), 100.0);
    EXPECT_EQ(junit_suites(p.root() / "report.xml"), (std::vector<std::string>{"Shop 1 0 0", "unmatched 1 1 0"}));
    EXPECT_THAT(r.err, HasSubstr("helper_check"));
}

// Every report shows a pending clause as pending whatever its test did, and
// lists a failure of that test as a failure no clause shows: it fails the
// run and is named on standard error, whatever the clause's keyword. A
// pending OTHERWISE's passing test excuses no failed MUST.
TEST(Verdict, PytestFailuresOfPendingClausesFailTheRunAndAreNamed) {
    struct Case {
        const char* name;
        const char* spec;
        const char* tests;
        const char* named;  // on standard error and in `unmatched`; "" for none
    };
    const Case cases[] = {
        {"a pending SHOULD's test fails",
         "# Shop\n\n## Cart\n\n- **MUST** add items\n- **PENDING SHOULD** remember the cart\n",
         "def test_shop__cart__must_add_items():\n    assert True\n\n"
         "def test_shop__cart__should_remember_the_cart():\n    assert False, 'cart forgotten'\n",
         "shop::cart::should_remember_the_cart"},
        {"a pending MUST's test fails", "# Shop\n\n## Cart\n\n- **MUST** add items\n- **PENDING MUST** keep totals\n",
         "def test_shop__cart__must_add_items():\n    assert True\n\n"
         "def test_shop__cart__must_keep_totals():\n    assert False, 'totals lost'\n",
         "shop::cart::must_keep_totals"},
        {"a MUST fails beside the passing test of its pending OTHERWISE",
         "# Shop\n\n## Cart\n\n- **MUST** add items\n  - **PENDING OTHERWISE** refuse politely\n",
         "def test_shop__cart__must_add_items():\n    assert False, 'not added'\n\n"
         "def test_shop__cart__otherwise_refuse_politely():\n    assert True\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolProject p("[runner.python]\ntest_dir = \"quarn-gen\"\n");
        p.write("pytest.ini", "[pytest]\naddopts = -p no:cacheprovider\n");
        p.write("specs/shop.quarn.md", c.spec);
        p.write("quarn-gen/shop/cart_test.py", c.tests);

        const RunResult terminal = p.run({"run", "--color", "never"});
        EXPECT_EQ(terminal.status, 1) << terminal.out << terminal.err;
        const RunResult r = p.run({"run", "--json", "--junit", "report.xml"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const std::vector<std::string> unmatched = unmatched_of(json_of(r));
        if (*c.named == '\0') {
            EXPECT_TRUE(unmatched.empty()) << r.out;
            expect_outcome(p.outcomes(r), "shop::cart::must_add_items", "failed");
            continue;
        }
        EXPECT_THAT(terminal.err, HasSubstr(std::string("  failed  ") + c.named + "\n")) << terminal.out;
        ASSERT_EQ(unmatched.size(), 1u) << r.out;
        EXPECT_THAT(unmatched[0], StartsWith(std::string("failed ") + c.named + ": "));
        expect_outcome(p.outcomes(r), c.named, "pending");
    }
}

// Clauses can share an identifier: the same OTHERWISE text under two
// parents, the same clause text under two GIVENs. The reports show the
// result under each of them, so the run fails when it fails any of them,
// whichever comes last in the spec; a clause's pending fallback excuses it
// never, whatever a fallback of that text under another parent did.
TEST(Verdict, PytestResultSharedByClausesFailsTheRunWhenOneOfThemFails) {
    const std::string must_retry = "- **MUST** answer\n  - **OTHERWISE** retry later\n";
    const std::string should_retry = "- **SHOULD** answer fast\n  - **OTHERWISE** retry later\n";
    const std::string retry_tests = "def test_shop__cart__must_answer():\n    assert True\n\n"
                                    "def test_shop__cart__should_answer_fast():\n    assert True\n\n"
                                    "def test_shop__cart__otherwise_retry_later():\n    assert False, 'no retry'\n";
    const std::string keep_cached = "- **GIVEN** a warm cache\n  - **MUST** keep totals\n"
                                    "    - **OTHERWISE** use the cache\n";
    const std::string keep_plain = "- **GIVEN** a cold cache\n  - **MUST** keep totals\n";
    const std::string keep_cached_too = "- **GIVEN** a cold cache\n  - **MUST** keep totals\n"
                                        "    - **OTHERWISE** use the cache\n";
    const std::string keep_tests = "def test_shop__cart__must_keep_totals():\n    assert False, 'totals lost'\n\n"
                                   "def test_shop__cart__otherwise_use_the_cache():\n    assert True\n";
    const std::string answer_pending_cache = "- **MUST** answer\n  - **PENDING OTHERWISE** use the cache\n";
    const std::string store_cache = "- **MUST** store\n  - **OTHERWISE** use the cache\n";
    const std::string answer_tests = "def test_shop__cart__must_answer():\n    assert False, 'no answer'\n\n"
                                     "def test_shop__cart__must_store():\n    assert True\n\n"
                                     "def test_shop__cart__otherwise_use_the_cache():\n    assert True\n";
    struct Case {
        const char* name;
        std::string clauses;
        const std::string& tests;
        int status;
        int failed = 2;  // the failure shows under both clauses of its identifier
    };
    const Case cases[] = {
        {"a MUST's fallback fails, a SHOULD's fallback of that text last", must_retry + should_retry, retry_tests, 1},
        {"a MUST's fallback fails, a SHOULD's fallback of that text first", should_retry + must_retry, retry_tests, 1},
        {"a MUST fails, its twin without a fallback last", keep_cached + keep_plain, keep_tests, 1},
        {"a MUST fails, its twin without a fallback first", keep_plain + keep_cached, keep_tests, 1},
        {"a MUST fails, both twins excused by their passing fallbacks", keep_cached + keep_cached_too, keep_tests, 0},
        {"a MUST fails, its fallback pending and another's of that text passing", answer_pending_cache + store_cache,
         answer_tests, 1, 1},
        {"as before, the other parent first", store_cache + answer_pending_cache, answer_tests, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolProject p("[runner.python]\ntest_dir = \"quarn-gen\"\n");
        p.write("pytest.ini", "[pytest]\naddopts = -p no:cacheprovider\n");
        p.write("specs/shop.quarn.md", "# Shop\n\n## Cart\n\n" + c.clauses);
        p.write("quarn-gen/shop/cart_test.py", c.tests);

        const RunResult terminal = p.run({"run", "--color", "never"});
        EXPECT_EQ(terminal.status, c.status) << terminal.out << terminal.err;
        EXPECT_THAT(terminal.out, HasSubstr(" failed")) << terminal.out;
        const RunResult r = p.run({"run", "--json", "--junit", "report.xml"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(unmatched_of(json_of(r)).empty()) << r.out;
        EXPECT_EQ(json_of(r).at("summary").at("failed").get<int>(), c.failed) << r.out;
        EXPECT_THAT(read_text(p.root() / "report.xml"), HasSubstr("failures=\"" + std::to_string(c.failed) + "\""))
            << r.out;
    }
}

// A runner configured to write a result file that exits 0 without writing
// it: the run fails, every MUST of the collected file is errored, and the
// reason is in the report.
TEST(Verdict, AResultFileNeverWrittenFailsTheRun) {
    ToolProject p("[runner.python]\ncommand = \"pytest -q {test_dir}\"\noutput_path = \"out.xml\"\n"
                  "test_dir = \"quarn-gen\"\n");
    p.write("pytest.ini", "[pytest]\naddopts = -p no:cacheprovider\n");
    p.write("specs/shop.quarn.md", "# Shop\n\n## Cart\n\n- **MUST** add items\n- **MUST** keep totals\n");
    p.write("quarn-gen/shop/cart_test.py", "def test_shop__cart__must_add_items():\n    assert True\n\n"
                                           "def test_shop__cart__must_keep_totals():\n    assert True\n");

    const RunResult r = p.run({"run", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto outcomes = p.outcomes(r);
    EXPECT_EQ(outcomes.size(), 2u);
    for (const auto& [id, outcome] : outcomes) {
        EXPECT_EQ(outcome.status, "errored") << id;
        EXPECT_THAT(outcome.message, StartsWith("no result from the runner: it exited with status 0 without writing "))
            << id;
        EXPECT_THAT(outcome.message, EndsWith("/out.xml")) << id;
    }
    const nlohmann::json doc = json_of(r);
    const std::vector<std::string> unmatched = unmatched_of(doc);
    ASSERT_EQ(unmatched.size(), 1u);
    EXPECT_THAT(unmatched[0],
                StartsWith("errored : runner python exited with status 0 without writing its results to "));
    EXPECT_THAT(unmatched[0], EndsWith("/out.xml"));
    EXPECT_EQ(doc.at("summary").at("must_coverage_pct"), 0.0);

    // Once pytest writes the file, the same run passes.
    p.configure("[runner.python]\ncommand = \"pytest -q --junit-xml=out.xml {test_dir}\"\n"
                "output_path = \"out.xml\"\ntest_dir = \"quarn-gen\"\n");
    const RunResult written = p.run({"run", "--json"});
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(json_of(written).at("summary").at("must_coverage_pct"), 100.0);
}

// A TAP producer that bails out after one passing test: the run fails, the
// MUST it never reached is errored, and coverage is not 100%.
TEST(Verdict, TapBailOutFailsTheRun) {
    ToolProject p("[runner.tap]\ncommand = \"sh run.sh\"\ntest_dir = \"gen\"\nformat = \"tap\"\n"
                  "file_extensions = [\"sh\"]\n");
    p.write("specs/shop.quarn.md", "# Shop\n\n## Cart\n\n- **MUST** add items\n- **MUST** keep totals\n");
    // A custom runner's tests are named in its own name's layout.
    p.write("gen/shop/cart_test.rs", "");
    p.write("gen/shop/cart.sh", "");
    p.write("run.sh", "echo 'TAP version 13'\necho '1..2'\necho 'ok 1 - test_shop__cart__must_add_items'\n"
                      "echo 'Bail out! no database'\n");
    // Only the layout's file name counts: with "sh" files only, no clause is lost.
    const RunResult r = p.run({"run", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    nlohmann::json doc = json_of(r);
    EXPECT_EQ(unmatched_of(doc), std::vector<std::string>{"errored : runner tap bailed out: Bail out! no database"});
    EXPECT_EQ(p.outcomes(r).size(), 1u);

    p.configure("[runner.tap]\ncommand = \"sh run.sh\"\ntest_dir = \"gen\"\nformat = \"tap\"\n"
                "file_extensions = [\"rs\"]\n");
    const RunResult lost = p.run({"run", "--json"});
    EXPECT_EQ(lost.status, 1) << lost.err;
    const auto outcomes = p.outcomes(lost);
    expect_outcome(outcomes, "shop::cart::must_add_items", "passed");
    expect_outcome(outcomes, "shop::cart::must_keep_totals", "errored");
    EXPECT_EQ(outcomes.at("shop::cart::must_keep_totals").message,
              "no result from the runner: it stopped with \"Bail out! no database\"");
    doc = json_of(lost);
    EXPECT_EQ(doc.at("summary").at("must_coverage_pct"), 50.0);
    EXPECT_EQ(doc.at("summary").at("errored"), 2);
}

}  // namespace
}  // namespace quarn::e2e
