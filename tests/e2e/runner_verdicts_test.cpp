// Verdicts that agree with what the real test tool reported: node --test's
// subtests and suites, a TAP stream with points that have no description,
// jest with a test file that fails to import and a test.todo, and cargo with
// a test binary that aborts, --nocapture output and #[should_panic]. In each
// case the exit status, every clause's status and the summary are checked
// against the tool's own report.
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

// `quarn run --json`, read back.
struct Report {
    int status = -1;
    std::string err;
    std::map<std::string, Outcome> clauses;
    nlohmann::json summary;
};

class Project {
public:
    explicit Project(const std::string& runner) : tool_(runner) {}

    [[nodiscard]] const fs::path& root() const { return tool_.root(); }
    void write(const std::string& relative, const std::string& text) const { tool_.write(relative, text); }

    [[nodiscard]] Report run() const {
        const RunResult r = tool_.run({"run", "--json"});
        Report report;
        report.status = r.status;
        report.err = r.err;
        report.clauses = tool_.outcomes(r);
        report.summary = nlohmann::json::parse(r.out).at("summary");
        return report;
    }

private:
    ToolProject tool_;
};

// The summary counts the clauses as the report lists them.
void expect_summary_counts_clauses(const Report& r) {
    std::map<std::string, int> counted;
    for (const auto& [id, outcome] : r.clauses) counted[outcome.status] += 1;
    EXPECT_EQ(r.summary.at("passed").get<int>(), counted["passed"]) << r.summary.dump();
    EXPECT_EQ(r.summary.at("skipped").get<int>(), counted["skipped"]) << r.summary.dump();
    EXPECT_EQ(r.summary.at("pending").get<int>(), counted["pending"]) << r.summary.dump();
    // Results that reach no clause may add to these two.
    EXPECT_GE(r.summary.at("failed").get<int>(), counted["failed"]) << r.summary.dump();
    EXPECT_GE(r.summary.at("errored").get<int>(), counted["errored"]) << r.summary.dump();
}

void expect_must(const Report& r, int passed, int total) {
    EXPECT_EQ(r.summary.at("must_passed").get<int>(), passed) << r.summary.dump();
    EXPECT_EQ(r.summary.at("must_total").get<int>(), total) << r.summary.dump();
}

// node --test: a describe() is no test, but the parent of t.test() subtests
// is, and its own failure is the clause's.
TEST(NodeTestVerdicts, SubtestParentsKeepTheirVerdictAndSuitesAddNone) {
    Project p("[runner.node]\ncommand = \"node --test --test-reporter=tap {test_dir}\"\ntest_dir = \"gen\"\n"
              "format = \"tap\"\nfile_extensions = [\"js\"]\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    const std::string cart =
        "const { describe, test } = require('node:test');\nconst assert = require('node:assert');\n\n"
        "describe('Cart', () => {\n"
        "  test('test_shop__cart__must_add_items', () => {});\n"
        "  describe('memory', () => {\n"
        "    test('test_shop__cart__should_remember_the_cart', () => { assert.fail('forgotten'); });\n"
        "  });\n"
        "});\n";
    p.write("gen/shop/cart.test.js", cart);
    const auto checkout = [](const std::string& parent_body) {
        return "const { test } = require('node:test');\nconst assert = require('node:assert');\n\n"
               "test('test_shop__checkout__must_take_payment', async (t) => {\n"
               "  await t.test('card accepted', () => {});\n"
               "  await t.test('receipt printed', () => {});\n" +
               parent_body + "});\n";
    };
    p.write("gen/shop/checkout.test.js", checkout("  assert.fail('payment never captured');\n"));

    Report r = p.run();
    EXPECT_EQ(r.status, 1) << "the MUST's own test failed after its subtests passed\n" << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_add_items", "passed"},
                     {"shop::cart::should_remember_the_cart", "failed"},
                     {"shop::checkout::must_take_payment", "failed"}});
    EXPECT_THAT(message_of(r.clauses, "shop::checkout::must_take_payment"), HasSubstr("test failed"));
    expect_summary_counts_clauses(r);
    expect_must(r, 1, 2);

    p.write("gen/shop/checkout.test.js", checkout(""));
    r = p.run();
    EXPECT_EQ(r.status, 0) << "only a SHOULD fails; the suites block nothing\n" << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_add_items", "passed"},
                     {"shop::cart::should_remember_the_cart", "failed"},
                     {"shop::checkout::must_take_payment", "passed"}});
    expect_summary_counts_clauses(r);
    expect_must(r, 2, 2);
}

// node --test: a describe() named after a clause holds that clause's test
// cases, each reported by its own title; the suite's own point, with the
// tests inside it, is the clause's verdict, as jest's describe() names are:
// passing, failing, or skipped when its tests were.
TEST(NodeTestVerdicts, ADescribeNamedAfterAClauseIsItsTest) {
    Project p("[runner.node]\ncommand = \"node --test --test-reporter=tap {test_dir}\"\ntest_dir = \"gen\"\n"
              "format = \"tap\"\nfile_extensions = [\"js\"]\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    // The suite's tests: `options` for both, `body` for the second.
    const auto cart = [](const std::string& options, const std::string& body) {
        return "const { describe, it, test } = require('node:test');\nconst assert = require('node:assert');\n\n"
               "describe('test_shop__cart__must_add_items', () => {\n"
               "  it('adds one item', " +
               options + "() => {});\n  it('adds two items', " + options + "() => { " + body +
               " });\n"
               "});\n"
               "test('test_shop__cart__should_remember_the_cart', () => {});\n";
    };
    p.write("gen/shop/checkout.test.js",
            "const { test } = require('node:test');\n\ntest('test_shop__checkout__must_take_payment', () => {});\n");
    struct Round {
        std::string options;
        std::string body;
        int status;
        std::string verdict;  // the suite's clause's
        int must_passed;
    };
    const Round rounds[] = {
        {"", "", 0, "passed", 2},
        {"", "assert.fail('second item lost');", 1, "failed", 1},
        // Its tests skipped, the suite still passes in node's report, yet
        // nothing of the clause ran.
        {"{ skip: 'no stock' }, ", "", 0, "skipped", 1},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.verdict);
        p.write("gen/shop/cart.test.js", cart(round.options, round.body));
        const Report r = p.run();
        EXPECT_EQ(r.status, round.status) << r.err;
        expect_verdicts(r.clauses, r.err,
                        {{"shop::cart::must_add_items", round.verdict},
                         {"shop::cart::should_remember_the_cart", "passed"},
                         {"shop::checkout::must_take_payment", "passed"}});
        expect_summary_counts_clauses(r);
        expect_must(r, round.must_passed, 2);
    }
}

// node --test: a describe() skipped whole inside another, or a test()
// skipped with its subtests, reports one skipped point and none of the
// tests inside. Their clauses are
// skipped, not lost: beside a failing SHOULD the run still passes.
TEST(NodeTestVerdicts, ADescribeOrATestSkippedWholeSkipsTheClausesInsideIt) {
    Project p("[runner.node]\ncommand = \"node --test --test-reporter=tap {test_dir}\"\ntest_dir = \"gen\"\n"
              "format = \"tap\"\nfile_extensions = [\"js\"]\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("gen/shop/cart.test.js",
            "const { describe, test } = require('node:test');\nconst assert = require('node:assert');\n\n"
            "describe('Cart', () => {\n"
            "  describe('adding', { skip: 'no stock' }, () => {\n"
            "    test('test_shop__cart__must_add_items', () => {});\n"
            "  });\n"
            "  test('test_shop__cart__should_remember_the_cart', () => { assert.fail('forgotten'); });\n"
            "});\n");
    p.write("gen/shop/checkout.test.js", "const { test } = require('node:test');\n\n"
                                         "test('Checkout', { skip: true }, async (t) => {\n"
                                         "  await t.test('test_shop__checkout__must_take_payment', () => {});\n});\n");

    const Report r = p.run();
    EXPECT_EQ(r.status, 0) << "only a SHOULD failed\n" << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_add_items", "skipped"},
                     {"shop::cart::should_remember_the_cart", "failed"},
                     {"shop::checkout::must_take_payment", "skipped"}});
    EXPECT_EQ(r.clauses.at("shop::cart::must_add_items").message, "SKIP no stock");
    expect_summary_counts_clauses(r);
    expect_must(r, 0, 2);
}

// node --test: a todo test, failing or passing, is a todo whichever
// reporter tells it; node does not count its failure and the run passes.
// Its JUnit reporter writes the failure beside the todo's <skipped>.
TEST(NodeTestVerdicts, ATodoTestThatFailsStaysATodoInEveryReporter) {
    const char* const runners[] = {
        "[runner.node]\ncommand = \"node --test --test-reporter=tap {test_dir}\"\ntest_dir = \"gen\"\n"
        "format = \"tap\"\nfile_extensions = [\"js\"]\n",
        "[runner.node]\ncommand = \"node --test --test-reporter=junit --test-reporter-destination={junit_path} "
        "{test_dir}\"\ntest_dir = \"gen\"\nformat = \"junit-xml\"\nfile_extensions = [\"js\"]\n",
    };
    for (const char* runner : runners) {
        SCOPED_TRACE(runner);
        const Project p(runner);
        p.write("specs/shop.quarn.md", kCartSpec);
        p.write("gen/shop/cart.test.js",
                "const { test } = require('node:test');\nconst assert = require('node:assert');\n\n"
                "test('test_shop__cart__must_add_items', { todo: 'no stock' }, () => {\n"
                "  assert.fail('not written yet');\n});\n"
                "test('test_shop__cart__should_remember_the_cart', (t) => {\n"
                "  t.todo('later');\n  assert.fail('forgotten');\n});\n");
        p.write("gen/shop/checkout.test.js", "const { test } = require('node:test');\n\n"
                                             "test('test_shop__checkout__must_take_payment', { todo: true }, "
                                             "() => {});\n");

        const Report r = p.run();
        EXPECT_EQ(r.status, 0) << "node counts no todo's failure\n" << r.err;
        expect_verdicts(r.clauses, r.err,
                        {{"shop::cart::must_add_items", "skipped"},
                         {"shop::cart::should_remember_the_cart", "skipped"},
                         {"shop::checkout::must_take_payment", "skipped"}});
        expect_summary_counts_clauses(r);
        expect_must(r, 0, 2);
    }
}

// node --test: a SHOULD that compares two long texts of TAP-like lines
// fails, and node's TAP writes the texts into the point's YAML block, its
// diff eliding lines with "...". Those lines are the SHOULD's values, not
// points, nor a bail-out: the SHOULD alone fails and the run passes.
TEST(NodeTestVerdicts, TapLinesInAFailuresValuesAreNoTestPoints) {
    const Project p("[runner.node]\ncommand = \"node --test --test-reporter=tap {test_dir}\"\ntest_dir = \"gen\"\n"
                    "format = \"tap\"\nfile_extensions = [\"js\"]\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("gen/shop/cart.test.js",
            "const { test } = require('node:test');\nconst assert = require('node:assert');\n\n"
            "test('test_shop__cart__must_add_items', () => {});\n"
            "test('test_shop__cart__should_remember_the_cart', () => {\n"
            "  const lines = [];\n"
            "  for (let i = 1; i <= 40; i++) lines.push(`${i === 20 ? 'not ok' : 'ok'} ${i} - check ${i}`);\n"
            "  lines.push('Bail out! disk full');\n"
            "  const report = lines.join('\\n');\n"
            "  assert.strictEqual(report, report.replace('not ok 20', 'ok 20'));\n});\n");
    p.write("gen/shop/checkout.test.js",
            "const { test } = require('node:test');\n\ntest('test_shop__checkout__must_take_payment', () => {});\n");

    const Report r = p.run();
    EXPECT_EQ(r.status, 0) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_add_items", "passed"},
                     {"shop::cart::should_remember_the_cart", "failed"},
                     {"shop::checkout::must_take_payment", "passed"}});
    EXPECT_EQ(r.summary.at("failed").get<int>(), 1) << r.summary.dump();
    EXPECT_EQ(r.summary.at("errored").get<int>(), 0) << r.summary.dump();
    expect_must(r, 2, 2);
}

// A TAP producer of its own: a point without a description after a block of
// indented points, then the failing MUST.
TEST(TapVerdicts, PointsWithAndWithoutDescriptions) {
    Project p("[runner.tap]\ncommand = \"sh run-tap.sh {test_dir}\"\ntest_dir = \"gen\"\n"
              "format = \"tap\"\nfile_extensions = [\"sh\"]\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("run-tap.sh", "echo 'TAP version 13'\nfor f in \"$1\"/shop/*.sh; do sh \"$f\"; done\necho '1..7'\n");
    p.write("gen/shop/cart.sh", "echo '# Subtest: cart'\n"
                                "echo '    ok 1 - test_shop__cart__must_add_items'\n"
                                "echo '    not ok 2 - test_shop__cart__should_remember_the_cart'\n"
                                "echo '    1..2'\n"
                                "echo 'ok 5'\n");
    p.write("gen/shop/checkout.sh", "echo 'not ok 7 - test_shop__checkout__must_take_payment'\n");

    const Report r = p.run();
    EXPECT_EQ(r.status, 1) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_add_items", "passed"},
                     {"shop::cart::should_remember_the_cart", "failed"},
                     {"shop::checkout::must_take_payment", "failed"}});
    expect_summary_counts_clauses(r);
    expect_must(r, 1, 2);
}

const char* const kJestSpec = "# Shop\n\n## Cart\n\n- **MUST** add items\n- **SHOULD** remember the cart\n\n"
                              "## Checkout\n\n- **MUST** take payment\n- **MUST** refund a cancelled order\n";

// The typescript preset: a test project in jest's usual set-up, its test
// files importing the code they test.
class JestProject : public Project {
public:
    JestProject() : Project("[runner.typescript]\ntest_dir = \"gen\"\n") {
        write("specs/shop.quarn.md", kJestSpec);
        fs::create_directory_symlink(kJestDir / "node_modules", root() / "node_modules");
        write("package.json",
              "{\"name\": \"shop\", \"private\": true, \"jest\": {\"cacheDirectory\": \"<rootDir>/cache/jest\"}}\n");
        write("babel.config.js", "module.exports = { presets: ['@babel/preset-typescript'],\n"
                                 "  plugins: ['@babel/plugin-transform-modules-commonjs'] };\n");
        write("src/cart.ts", "export function count(items: string[]): number { return items.length; }\n");
        write("gen/shop/checkout.test.ts",
              "describe('Checkout', () => {\n"
              "  test('test_shop__checkout__must_take_payment', () => { expect(1 + 1).toBe(2); });\n"
              "  test.todo('test_shop__checkout__must_refund_a_cancelled_order');\n"
              "});\n");
    }

    // The cart's tests, importing `module` from src/.
    void write_cart(const std::string& module) const {
        write("gen/shop/cart.test.ts",
              "import { count } from '../../src/" + module +
                  "';\n\n"
                  "test('test_shop__cart__must_add_items', () => { expect(count(['apple'])).toBe(1); });\n"
                  "test('test_shop__cart__should_remember_the_cart', () => { expect(count([])).toBe(0); });\n");
    }
};

// A test.todo is written but never ran: a skip that keeps its MUST from
// coverage, without blocking.
TEST(JestVerdicts, ATodoIsNoPass) {
    ASSERT_TRUE(fs::exists(kJestDir / "node_modules/.bin/jest")) << "run scripts/install-deps";
    JestProject p;
    p.write_cart("cart");
    const Report r = p.run();
    EXPECT_EQ(r.status, 0) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_add_items", "passed"},
                     {"shop::cart::should_remember_the_cart", "passed"},
                     {"shop::checkout::must_take_payment", "passed"},
                     {"shop::checkout::must_refund_a_cancelled_order", "skipped"}});
    EXPECT_EQ(message_of(r.clauses, "shop::checkout::must_refund_a_cancelled_order"), "todo");
    expect_summary_counts_clauses(r);
    expect_must(r, 2, 3);
    EXPECT_LT(r.summary.at("must_coverage_pct").get<double>(), 100.0);
    EXPECT_TRUE(fs::is_empty(p.root() / "tmp")) << "the results file is removed";
}

// A test file that cannot import what it tests never ran to a verdict: its
// clauses are errored, and a MUST among them blocks.
TEST(JestVerdicts, AFileThatFailsToImportErrorsItsClauses) {
    ASSERT_TRUE(fs::exists(kJestDir / "node_modules/.bin/jest")) << "run scripts/install-deps";
    JestProject p;
    p.write_cart("basket");
    const Report r = p.run();
    EXPECT_EQ(r.status, 1) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_add_items", "errored"},
                     {"shop::cart::should_remember_the_cart", "errored"},
                     {"shop::checkout::must_take_payment", "passed"},
                     {"shop::checkout::must_refund_a_cancelled_order", "skipped"}});
    EXPECT_THAT(r.err, HasSubstr("Cannot find module '../../src/basket'"));
    expect_summary_counts_clauses(r);
    expect_must(r, 1, 3);
}

const char* const kCargoSpec = "# Shop\n\n## Cart\n\n- **MUST** print the header\n- **MUST** refuse an empty cart\n"
                               "- **SHOULD** show the total\n\n"
                               "## Checkout\n\n- **MUST** open the session\n- **MUST** take payment\n";

// cargo running each binary's tests one at a time, their output shown.
const char* const kCargoOneAtATimeUncaptured =
    "[runner.rust]\ncommand = \"cargo test --offline --no-fail-fast -- --test-threads=1 --nocapture\"\n"
    "test_dir = \"tests\"\n";

// The shop's spec and a cargo package `name` for its tests.
void write_shop_package(const Project& p, const std::string& name) {
    p.write("specs/shop.quarn.md", kCargoSpec);
    write_cargo_package(p, name);
}

// cargo with --nocapture: a test binary that aborts, tests that print and
// #[should_panic].
TEST(CargoVerdicts, AbortNocaptureAndShouldPanic) {
    const Project p(kCargoOneAtATimeUncaptured);
    write_shop_package(p, "shop_verdicts");
    p.write(
        "tests/cart_test.rs",
        "#![allow(non_snake_case)]\n\n"
        "#[test]\nfn test_shop__cart__must_print_the_header() { println!(\"checking header\"); }\n\n"
        "#[test]\n#[should_panic]\nfn test_shop__cart__must_refuse_an_empty_cart() { shop_verdicts::total(&[]); }\n\n"
        "#[test]\nfn test_shop__cart__should_show_the_total() {\n"
        "    print!(\"checking total ... \");\n    assert_eq!(shop_verdicts::total(&[2]), 3, \"wrong total\");\n}\n");
    p.write("tests/checkout_test.rs",
            "#![allow(non_snake_case)]\n\n"
            "#[test]\nfn test_shop__checkout__must_open_the_session() {}\n\n"
            "#[test]\nfn test_shop__checkout__must_take_payment() { std::process::abort(); }\n");

    const Report r = p.run();
    EXPECT_EQ(r.status, 1) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_print_the_header", "passed"},
                     {"shop::cart::must_refuse_an_empty_cart", "failed"},
                     {"shop::cart::should_show_the_total", "failed"},
                     {"shop::checkout::must_open_the_session", "passed"},
                     {"shop::checkout::must_take_payment", "errored"}});
    EXPECT_THAT(message_of(r.clauses, "shop::cart::must_refuse_an_empty_cart"),
                HasSubstr("test did not panic as expected"));
    EXPECT_THAT(message_of(r.clauses, "shop::checkout::must_take_payment"),
                HasSubstr("process didn't exit successfully"));
    EXPECT_THAT(message_of(r.clauses, "shop::checkout::must_take_payment"), HasSubstr("SIGABRT"));
    expect_summary_counts_clauses(r);
    expect_must(r, 2, 4);
}

// With --nocapture a test that prints "ok" (a health check's answer) and
// then aborts leaves "test NAME ... ok" as the binary's last line: that
// is the test's output, not the harness's outcome. The test that aborted is
// errored, never a pass, and the MUSTs are not all covered.
TEST(CargoVerdicts, AnOkPrintedByATestThatAbortsIsNoPass) {
    const Project p(kCargoOneAtATimeUncaptured);
    write_shop_package(p, "shop_printed_ok");
    p.write("tests/cart_test.rs", "#![allow(non_snake_case)]\n\n"
                                  "#[test]\nfn test_shop__cart__must_print_the_header() { println!(\"header\"); }\n\n"
                                  "#[test]\nfn test_shop__cart__must_refuse_an_empty_cart() {\n"
                                  "    println!(\"ok\");\n    std::process::abort();\n}\n");
    p.write("tests/checkout_test.rs",
            "#![allow(non_snake_case)]\n\n"
            "#[test]\nfn test_shop__checkout__must_open_the_session() { print!(\"ok\\n\"); }\n\n"
            "#[test]\nfn test_shop__checkout__must_take_payment() {}\n");

    const Report r = p.run();
    EXPECT_EQ(r.status, 1) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_print_the_header", "passed"},
                     {"shop::cart::must_refuse_an_empty_cart", "errored"},
                     {"shop::checkout::must_open_the_session", "passed"},
                     {"shop::checkout::must_take_payment", "passed"}});
    EXPECT_THAT(message_of(r.clauses, "shop::cart::must_refuse_an_empty_cart"), HasSubstr("SIGABRT"));
    expect_summary_counts_clauses(r);
    expect_must(r, 3, 4);
}

// A test that prints "ok" and ends the whole binary with status 0: cargo
// sees the binary succeed, but the binary never printed its summary. The
// test that ended it and the one it never reached are no passes.
TEST(CargoVerdicts, AnOkPrintedByATestThatExitsWithStatusZeroIsNoPass) {
    const Project p(kCargoOneAtATimeUncaptured);
    write_shop_package(p, "shop_exit_zero");
    p.write("tests/cart_test.rs", "#![allow(non_snake_case)]\n\n"
                                  "#[test]\nfn test_shop__cart__must_print_the_header() { println!(\"header\"); }\n\n"
                                  "#[test]\nfn test_shop__cart__must_refuse_an_empty_cart() {\n"
                                  "    println!(\"ok\");\n    std::process::exit(0);\n}\n\n"
                                  "#[test]\nfn test_shop__cart__should_show_the_total() {}\n");
    p.write("tests/checkout_test.rs", "#![allow(non_snake_case)]\n\n"
                                      "#[test]\nfn test_shop__checkout__must_open_the_session() {}\n\n"
                                      "#[test]\nfn test_shop__checkout__must_take_payment() {}\n");

    const Report r = p.run();
    EXPECT_EQ(r.status, 1) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_print_the_header", "passed"},
                     {"shop::cart::must_refuse_an_empty_cart", "errored"},
                     {"shop::cart::should_show_the_total", "errored"},
                     {"shop::checkout::must_open_the_session", "passed"},
                     {"shop::checkout::must_take_payment", "passed"}});
    expect_summary_counts_clauses(r);
    expect_must(r, 3, 4);
}

// On several threads each test's line is printed whole once it ended; with
// --nocapture another test's "ok" may follow a failure's line. When the
// binary then dies, no closing list of failures tells them apart: the
// failure stands.
TEST(CargoVerdicts, AnotherTestsOkAfterAFailureInABinaryThatDies) {
    Project p("[runner.rust]\ncommand = \"cargo test --offline --no-fail-fast -- --test-threads=2 --nocapture\"\n"
              "test_dir = \"tests\"\n");
    p.write("specs/shop.quarn.md", kCargoSpec);
    write_cargo_package(p, "shop_threads");
    p.write("tests/cart_test.rs",
            "#![allow(non_snake_case)]\n\nuse std::time::Duration;\n\n"
            "#[test]\nfn test_shop__cart__must_refuse_an_empty_cart() {\n"
            "    assert_eq!(shop_threads::total(&[]), 1, \"an empty cart was taken\");\n}\n\n"
            "#[test]\nfn test_shop__cart__must_print_the_header() {\n"
            "    std::thread::sleep(Duration::from_millis(500));\n    println!(\"ok\");\n"
            "    std::thread::sleep(Duration::from_millis(300));\n    std::process::abort();\n}\n");
    p.write("tests/checkout_test.rs",
            "#![allow(non_snake_case)]\n\n#[test]\nfn test_shop__checkout__must_take_payment() {}\n");

    const Report r = p.run();
    EXPECT_EQ(r.status, 1) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_refuse_an_empty_cart", "failed"},
                     {"shop::cart::must_print_the_header", "errored"},
                     {"shop::checkout::must_take_payment", "passed"}});
    expect_summary_counts_clauses(r);
    expect_must(r, 1, 3);
}

// A unit test inside the library's `mod tests` is reported by its module
// path; it reaches its clause all the same, passing or failing.
TEST(CargoVerdicts, ModTestsReachTheirClauses) {
    Project p("[runner.rust]\ncommand = \"cargo test --offline --no-fail-fast -- --test-threads=1\"\n"
              "test_dir = \"tests\"\n");
    p.write("specs/shop.quarn.md", "# Shop\n\n## Cart\n\n- **MUST** add items\n- **MUST** drop items\n");
    write_cargo_package(p, "shop_mod_tests");
    p.write("src/lib.rs",
            "pub fn total(p: &[i32]) -> i32 { p.iter().sum() }\n\n"
            "#[cfg(test)]\nmod tests {\n    #![allow(non_snake_case)]\n"
            "    #[test]\n    fn test_shop__cart__must_add_items() { assert_eq!(super::total(&[1, 2]), 3); }\n"
            "    #[test]\n    fn test_shop__cart__must_drop_items() { assert_eq!(super::total(&[]), 1, \"still "
            "there\"); }\n"
            "}\n");
    p.write("tests/cart_test.rs", "// The clauses' tests live in src/lib.rs.\n");

    const Report r = p.run();
    EXPECT_EQ(r.status, 1) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_add_items", "passed"}, {"shop::cart::must_drop_items", "failed"}});
    EXPECT_THAT(message_of(r.clauses, "shop::cart::must_drop_items"), HasSubstr("still there"));
    expect_summary_counts_clauses(r);
    expect_must(r, 1, 2);
}

}  // namespace
}  // namespace quarn::e2e
