// Runs whose real test tool ended in shapes that must not read as a pass: a
// test case with several outcomes, output cut short with status 0, a hook
// or a suite that failed beside other failures, reports concatenated, and a
// run that never had results. In each case the exit status, every clause's
// verdict, the summary and the JUnit file tell the same story as the tool.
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
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// `quarn run --json --junit report.xml`, read back.
struct Report {
    int status = -1;
    std::string err;
    std::map<std::string, Outcome> clauses;
    nlohmann::json doc;
    std::string junit;
};

Report run_reported(const ToolProject& p) {
    const RunResult r = p.run({"run", "--json", "--junit", "report.xml"});
    Report report;
    report.status = r.status;
    report.err = r.err;
    try {
        report.doc = nlohmann::json::parse(r.out);
        report.clauses = p.outcomes(r);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not JSON: " << e.what() << "\n" << r.out << "\n" << r.err;
    }
    if (fs::exists(p.root() / "report.xml")) report.junit = read_text(p.root() / "report.xml");
    return report;
}

// The JUnit file's suites, summed, agree with --json's summary: their
// failures and errors are the summary's failed and errored counts,
// unmatched results included.
void expect_junit_agrees(const Report& r) {
    ASSERT_FALSE(r.junit.empty()) << "no JUnit report";
    int failures = 0;
    int errors = 0;
    for (std::size_t at = r.junit.find("<testsuite "); at != std::string::npos;
         at = r.junit.find("<testsuite ", at + 1)) {
        const std::string head = r.junit.substr(at, r.junit.find('>', at) - at);
        const auto count = [&head](const std::string& name) {
            const std::size_t start = head.find(" " + name + "=\"") + name.size() + 3;
            return std::stoi(head.substr(start, head.find('"', start) - start));
        };
        failures += count("failures");
        errors += count("errors");
    }
    EXPECT_EQ(failures, r.doc.at("summary").at("failed").get<int>()) << r.junit;
    EXPECT_EQ(errors, r.doc.at("summary").at("errored").get<int>()) << r.junit;
}

void expect_must(const Report& r, int passed, int total) {
    EXPECT_EQ(r.doc.at("summary").at("must_passed").get<int>(), passed) << r.doc.at("summary").dump();
    EXPECT_EQ(r.doc.at("summary").at("must_total").get<int>(), total) << r.doc.at("summary").dump();
}

std::vector<std::string> unmatched_names(const Report& r) {
    std::vector<std::string> out;
    for (const auto& u : r.doc.at("unmatched")) out.push_back(u.at("name").get<std::string>());
    return out;
}

// pytest writes <failure> then <skipped> for a test whose fixture skips in
// its teardown, and <error> then <skipped> when setup failed: the strictest
// outcome is the clause's. A passing test whose teardown skips stays skipped.
TEST(RunnerEndings, PytestTeardownSkipAfterAFailureIsAFailure) {
    ToolProject p("[runner.python]\ntest_dir = \"quarn-gen\"\n");
    p.write("pytest.ini", "[pytest]\naddopts = -p no:cacheprovider\n");
    p.write("specs/shop.quarn.md", "# Shop\n\n## Cart\n\n- **MUST** add items\n- **MUST** keep prices\n"
                                   "- **SHOULD** remember the cart\n- **MUST** mark xfail\n");
    p.write("quarn-gen/shop/cart_test.py",
            "import pytest\n\n"
            "@pytest.fixture\ndef skips_after():\n    yield\n    pytest.skip('teardown skipped')\n\n"
            "@pytest.fixture\ndef xfails_after():\n    yield\n    pytest.xfail('teardown xfail')\n\n"
            "@pytest.fixture\ndef broken_setup():\n    raise RuntimeError('setup broke')\n\n"
            "def test_shop__cart__must_add_items(skips_after):\n    assert 1 == 2, 'items lost'\n\n"
            "def test_shop__cart__must_keep_prices(skips_after, broken_setup):\n    pass\n\n"
            "def test_shop__cart__should_remember_the_cart(skips_after):\n    pass\n\n"
            "def test_shop__cart__must_mark_xfail(xfails_after):\n    assert False, 'xfail after failure'\n");

    const Report r = run_reported(p);
    EXPECT_EQ(r.status, 1) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_add_items", "failed"},
                     {"shop::cart::must_keep_prices", "errored"},
                     {"shop::cart::should_remember_the_cart", "skipped"},
                     {"shop::cart::must_mark_xfail", "failed"}});
    EXPECT_THAT(message_of(r.clauses, "shop::cart::must_add_items"), HasSubstr("items lost"));
    EXPECT_THAT(message_of(r.clauses, "shop::cart::must_keep_prices"), HasSubstr("setup broke"));
    expect_must(r, 0, 3);
    expect_junit_agrees(r);
}

// pytest.exit(returncode=0) ends the session with status 0: inside a test
// after another passed (pytest leaves a test case without a name), in a
// module's setup before any test ran (no test case at all), or in the setup
// of a later file after an earlier one passed (nothing in the report; only
// pytest's banner says so). Each time the clauses that never ran are errored
// and the run fails.
TEST(RunnerEndings, PytestExitWithStatusZeroFailsTheRun) {
    const std::string spec = "# Shop\n\n## Cart\n\n- **MUST** add items\n- **MUST** keep prices\n\n"
                             "## Till\n\n- **MUST** open\n";
    const std::string till = "def test_shop__till__must_open():\n    pass\n";
    const std::string exit_in_setup = "import pytest\n\ndef setup_module():\n    pytest.exit('done', returncode=0)\n\n";
    struct Case {
        std::string cart;
        std::string till;
        std::map<std::string, std::string> verdicts;
        std::string ending;
        int must_passed;
    };
    const Case cases[] = {
        {"import pytest\n\ndef test_shop__cart__must_add_items():\n    pass\n\n"
         "def test_shop__cart__must_keep_prices():\n    pytest.exit('done', returncode=0)\n",
         "",
         {{"shop::cart::must_add_items", "passed"}, {"shop::cart::must_keep_prices", "errored"}},
         "cut short",
         1},
        {exit_in_setup +
             "def test_shop__cart__must_add_items():\n    pass\n\ndef test_shop__cart__must_keep_prices():\n    pass\n",
         "",
         {{"shop::cart::must_add_items", "errored"}, {"shop::cart::must_keep_prices", "errored"}},
         "cut short: pytest.exit() ended the session: done",
         0},
        {"def test_shop__cart__must_add_items():\n    pass\n\ndef test_shop__cart__must_keep_prices():\n    pass\n",
         exit_in_setup + till,
         {{"shop::cart::must_add_items", "passed"},
          {"shop::cart::must_keep_prices", "passed"},
          {"shop::till::must_open", "errored"}},
         "cut short: pytest.exit() ended the session: done",
         2},
    };
    for (const Case& c : cases) {
        ToolProject p("[runner.python]\ntest_dir = \"quarn-gen\"\n");
        p.write("pytest.ini", "[pytest]\naddopts = -p no:cacheprovider\n");
        p.write("specs/shop.quarn.md", spec);
        p.write("quarn-gen/shop/cart_test.py", c.cart);
        if (!c.till.empty()) p.write("quarn-gen/shop/till_test.py", c.till);
        const Report r = run_reported(p);
        EXPECT_EQ(r.status, 1) << c.cart << r.err;
        expect_verdicts(r.clauses, r.err, c.verdicts);
        EXPECT_THAT(r.err, HasSubstr(c.ending));
        expect_must(r, c.must_passed, c.till.empty() ? 2 : 3);
        expect_junit_agrees(r);
    }
}

const char* const kCargoSpec = "# Shop\n\n## Cart\n\n- **MUST** print the version\n- **MUST** refuse an empty cart\n"
                               "- **MUST** show the total\n\n## Checkout\n\n- **MUST** take payment\n";

// A test that ends the process with status 0 (a CLI's --version path) cuts
// its binary short: cargo exits 0, but every clause the binary held without
// a result is errored and the run fails. The other binary's verdicts stand.
TEST(RunnerEndings, CargoTestThatExitsTheProcessCutsItsBinaryShort) {
    ToolProject p("[runner.rust]\ncommand = \"cargo test --offline --no-fail-fast -- --test-threads=1\"\n"
                  "test_dir = \"tests\"\n");
    p.write("specs/shop.quarn.md", kCargoSpec);
    write_cargo_package(p, "shop_cut_short");
    p.write(
        "tests/cart_test.rs",
        "#![allow(non_snake_case)]\n\n"
        "#[test]\nfn test_shop__cart__must_print_the_version() { std::process::exit(0); }\n\n"
        "#[test]\nfn test_shop__cart__must_refuse_an_empty_cart() { assert_eq!(shop_cut_short::total(&[]), 1); }\n\n"
        "#[test]\nfn test_shop__cart__must_show_the_total() {}\n");
    p.write("tests/checkout_test.rs",
            "#![allow(non_snake_case)]\n\n#[test]\nfn test_shop__checkout__must_take_payment() {}\n");

    const Report r = run_reported(p);
    EXPECT_EQ(r.status, 1) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_print_the_version", "errored"},
                     {"shop::cart::must_refuse_an_empty_cart", "errored"},
                     {"shop::cart::must_show_the_total", "errored"},
                     {"shop::checkout::must_take_payment", "passed"}});
    EXPECT_THAT(message_of(r.clauses, "shop::cart::must_show_the_total"), HasSubstr("no result from the runner"));
    EXPECT_THAT(r.err, HasSubstr("cut short"));
    expect_must(r, 1, 4);
    EXPECT_LT(r.doc.at("summary").at("must_coverage_pct").get<double>(), 100.0);
    expect_junit_agrees(r);
}

// With --nocapture a test's own output may look like the harness's closing
// list of failures; only the harness's list, before a result line that
// reports failures, names failed tests.
TEST(RunnerEndings, CargoNocaptureOutputThatLooksLikeTheFailuresList) {
    ToolProject p("[runner.rust]\ncommand = \"cargo test --offline --no-fail-fast -- --test-threads=1 --nocapture\"\n"
                  "test_dir = \"tests\"\n");
    p.write("specs/shop.quarn.md", "# Shop\n\n## Cart\n\n- **MUST** print a report\n- **MUST** add items\n");
    write_cargo_package(p, "shop_nocapture");
    const auto cart = [](const std::string& add_items_body) {
        return "#![allow(non_snake_case)]\n\n"
               "#[test]\nfn test_shop__cart__must_print_a_report() {\n"
               "    println!();\n    println!(\"failures:\");\n"
               "    println!(\"    test_shop__cart__must_add_items\");\n"
               "    println!(\"    test_shop__cart__must_print_a_report\");\n    println!();\n}\n\n"
               "#[test]\nfn test_shop__cart__must_add_items() { " +
               add_items_body + " }\n";
    };
    p.write("tests/cart_test.rs", cart("assert_eq!(shop_nocapture::total(&[1]), 1);"));

    Report r = run_reported(p);
    EXPECT_EQ(r.status, 0) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_print_a_report", "passed"}, {"shop::cart::must_add_items", "passed"}});
    expect_must(r, 2, 2);
    expect_junit_agrees(r);

    // A real failure beside it: the harness's own list names only that one.
    p.write("tests/cart_test.rs", cart("assert_eq!(shop_nocapture::total(&[1]), 2, \"wrong sum\");"));
    r = run_reported(p);
    EXPECT_EQ(r.status, 1) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_print_a_report", "passed"}, {"shop::cart::must_add_items", "failed"}});
    expect_must(r, 1, 2);
    expect_junit_agrees(r);
}

const char* const kNodeRunner = "[runner.node]\ncommand = \"node --test --test-reporter=tap {test_dir}\"\n"
                                "test_dir = \"gen\"\nformat = \"tap\"\nfile_extensions = [\"js\"]\n";
// The same with node's JUnit reporter writing the result file.
const char* const kNodeJunitRunner =
    "[runner.node]\ncommand = \"node --test --test-reporter=junit --test-reporter-destination={junit_path} "
    "{test_dir}\"\ntest_dir = \"gen\"\nformat = \"junit-xml\"\nfile_extensions = [\"js\"]\n";

// node --test: a suite whose after() hook throws fails on its own, and a
// failing SHOULD elsewhere must not hide it. A suite named after a clause
// errors that clause; one named after none is unmatched and blocks.
TEST(RunnerEndings, NodeSuiteHookFailureIsAResultOfItsOwn) {
    ToolProject p(kNodeRunner);
    p.write("specs/shop.quarn.md", "# Shop\n\n## Cart\n\n- **MUST** close the session\n- **MUST** add items\n"
                                   "- **SHOULD** remember the cart\n");
    p.write("gen/shop/cart.test.js",
            "const { describe, it, after } = require('node:test');\nconst assert = require('node:assert');\n\n"
            "describe('test_shop__cart__must_close_the_session', () => {\n"
            "  after(() => { throw new Error('session left open'); });\n"
            "  it('test_shop__cart__must_add_items', () => {});\n"
            "});\n"
            "describe('memory', () => {\n"
            "  it('test_shop__cart__should_remember_the_cart', () => { assert.fail('forgotten'); });\n"
            "});\n");

    Report r = run_reported(p);
    EXPECT_EQ(r.status, 1) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_close_the_session", "errored"},
                     {"shop::cart::must_add_items", "passed"},
                     {"shop::cart::should_remember_the_cart", "failed"}});
    EXPECT_THAT(message_of(r.clauses, "shop::cart::must_close_the_session"), HasSubstr("session left open"));
    expect_must(r, 1, 2);
    expect_junit_agrees(r);

    // The hook in a suite named after no clause, its body throwing too.
    p.write("gen/shop/cart.test.js",
            "const { describe, it, before } = require('node:test');\nconst assert = require('node:assert');\n\n"
            "describe('setup', () => {\n"
            "  before(() => { throw new Error('database down'); });\n"
            "  it('test_shop__cart__must_close_the_session', () => {});\n"
            "});\n"
            "it('test_shop__cart__must_add_items', () => {});\n"
            "it('test_shop__cart__should_remember_the_cart', () => { assert.fail('forgotten'); });\n");
    r = run_reported(p);
    EXPECT_EQ(r.status, 1) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_add_items", "passed"}, {"shop::cart::should_remember_the_cart", "failed"}});
    EXPECT_THAT(unmatched_names(r), ::testing::Contains("setup")) << r.doc.at("unmatched").dump();
    expect_junit_agrees(r);
}

// A test file that ends before it reports its tests, with status 0: node
// --test names the file as one passing point (a passing test case in its
// JUnit report), gotestsum writes the package as a suite of no test cases.
// Either way the run was cut short, and the clauses whose tests the file
// held are errored.
TEST(RunnerEndings, AFileThatEndsBeforeReportingItsTestsFailsTheRun) {
    for (const char* runner : {kNodeRunner, kNodeJunitRunner}) {
        SCOPED_TRACE(runner);
        ToolProject node(runner);
        node.write("specs/shop.quarn.md", kCartSpec);
        node.write("gen/shop/cart.test.js",
                   "const test = require('node:test');\n\n"
                   "test('test_shop__cart__must_add_items', () => {});\n"
                   "test('test_shop__cart__should_remember_the_cart', () => { process.exit(0); });\n");
        node.write("gen/shop/checkout.test.js", "const test = require('node:test');\n\n"
                                                "test('test_shop__checkout__must_take_payment', () => {});\n");
        Report r = run_reported(node);
        EXPECT_EQ(r.status, 1) << r.err;
        expect_verdicts(r.clauses, r.err,
                        {{"shop::cart::must_add_items", "errored"},
                         {"shop::cart::should_remember_the_cart", "errored"},
                         {"shop::checkout::must_take_payment", "passed"}});
        EXPECT_THAT(message_of(r.clauses, "shop::cart::must_add_items"),
                    HasSubstr("gen/shop/cart.test.js reported none of its tests"));
        expect_must(r, 1, 2);
        expect_junit_agrees(r);

        // The exit gone, every test reports and the run passes.
        node.write("gen/shop/cart.test.js", "const test = require('node:test');\n\n"
                                            "test('test_shop__cart__must_add_items', () => {});\n"
                                            "test('test_shop__cart__should_remember_the_cart', () => {});\n");
        r = run_reported(node);
        EXPECT_EQ(r.status, 0) << r.err;
        expect_must(r, 2, 2);
    }

    ToolProject go("[runner.go]\ntest_dir = \"quarn-gen\"\n");
    write_go_module(go);
    go.write("specs/shop.quarn.md", kCartSpec);
    go.write("quarn-gen/shop/cart_test.go", "package shop_test\n\nimport (\n\t\"os\"\n\t\"testing\"\n)\n\n"
                                            "func TestMain(m *testing.M) { os.Exit(0) }\n\n"
                                            "func Test_shop__cart__must_add_items(t *testing.T) {}\n\n"
                                            "func Test_shop__cart__should_remember_the_cart(t *testing.T) {}\n");
    go.write("quarn-gen/checkout/checkout_test.go", "package checkout_test\n\nimport \"testing\"\n\n"
                                                    "func Test_shop__checkout__must_take_payment(t *testing.T) {}\n");
    Report r = run_reported(go);
    EXPECT_EQ(r.status, 1) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_add_items", "errored"},
                     {"shop::cart::should_remember_the_cart", "errored"},
                     {"shop::checkout::must_take_payment", "passed"}});
    EXPECT_THAT(message_of(r.clauses, "shop::cart::must_add_items"),
                HasSubstr("quarn-gen/shop/cart_test.go reported none of its tests"));
    expect_junit_agrees(r);

    go.write("quarn-gen/shop/cart_test.go", "package shop_test\n\nimport (\n\t\"os\"\n\t\"testing\"\n)\n\n"
                                            "func TestMain(m *testing.M) { os.Exit(m.Run()) }\n\n"
                                            "func Test_shop__cart__must_add_items(t *testing.T) {}\n\n"
                                            "func Test_shop__cart__should_remember_the_cart(t *testing.T) {}\n");
    r = run_reported(go);
    EXPECT_EQ(r.status, 0) << r.err;
    expect_must(r, 2, 2);
}

// A TAP stream whose plan promises more points than came was cut short,
// whatever the producer's exit status.
TEST(RunnerEndings, TapPlanShortfallFailsTheRun) {
    ToolProject p("[runner.tap]\ncommand = \"sh run-tap.sh\"\ntest_dir = \"gen\"\nformat = \"tap\"\n"
                  "file_extensions = [\"sh\"]\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("gen/shop/cart.sh", "echo 'ok 1 - test_shop__cart__must_add_items'\n"
                                "echo 'ok 2 - test_shop__cart__should_remember_the_cart'\n");
    p.write("gen/shop/checkout.sh", "echo 'ok 3 - test_shop__checkout__must_take_payment'\n");
    // The producer ends after the cart's tests, with status 0.
    p.write("run-tap.sh", "echo 'TAP version 13'\necho '1..3'\nsh gen/shop/cart.sh\nexit 0\n");

    Report r = run_reported(p);
    EXPECT_EQ(r.status, 1) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_add_items", "passed"},
                     {"shop::cart::should_remember_the_cart", "passed"},
                     {"shop::checkout::must_take_payment", "errored"}});
    EXPECT_THAT(r.err, HasSubstr("promised 3 test points and 2 came"));
    expect_must(r, 1, 2);
    expect_junit_agrees(r);

    // The plan kept: a pass.
    p.write("run-tap.sh", "echo '1..3'\nsh gen/shop/cart.sh\nsh gen/shop/checkout.sh\n");
    r = run_reported(p);
    EXPECT_EQ(r.status, 0) << r.err;
    expect_must(r, 2, 2);
}

// jest: an afterAll that throws is a failure of the file, reported as
// "Test suite failed to run" beside a failing SHOULD of the same file; and a
// describe() named after a clause maps its tests by their full name.
TEST(RunnerEndings, JestFileFailureBesideAFailingTestAndDescribeNames) {
    ASSERT_TRUE(fs::exists(kJestDir / "node_modules/.bin/jest")) << "run scripts/install-deps";
    ToolProject p("[runner.typescript]\ntest_dir = \"gen\"\n");
    p.write("specs/shop.quarn.md", "# Shop\n\n## Cart\n\n- **MUST** add items\n- **SHOULD** remember the cart\n\n"
                                   "## Checkout\n\n- **MUST** take payment\n");
    fs::create_directory_symlink(kJestDir / "node_modules", p.root() / "node_modules");
    p.write("package.json",
            "{\"name\": \"shop\", \"private\": true, \"jest\": {\"cacheDirectory\": \"<rootDir>/cache/jest\"}}\n");
    p.write("babel.config.js", "module.exports = { presets: ['@babel/preset-typescript'] };\n");
    p.write("gen/shop/cart.test.ts",
            "afterAll(() => { throw new Error('cart store left locked'); });\n"
            "test('test_shop__cart__must_add_items', () => { expect(1).toBe(1); });\n"
            "test('test_shop__cart__should_remember_the_cart', () => { expect(1).toBe(2); });\n");
    p.write("gen/shop/checkout.test.ts", "describe('test_shop__checkout__must_take_payment', () => {\n"
                                         "  it('charges the card', () => { expect(2).toBe(2); });\n"
                                         "});\n");

    const Report r = run_reported(p);
    EXPECT_EQ(r.status, 1) << r.err;
    expect_verdicts(r.clauses, r.err,
                    {{"shop::cart::must_add_items", "passed"},
                     {"shop::cart::should_remember_the_cart", "failed"},
                     {"shop::checkout::must_take_payment", "passed"}});
    ASSERT_EQ(r.doc.at("unmatched").size(), 1u) << r.doc.at("unmatched").dump();
    EXPECT_THAT(r.doc.at("unmatched")[0].at("message").get<std::string>(), HasSubstr("cart store left locked"));
    EXPECT_THAT(r.err, HasSubstr("cart store left locked"));
    expect_must(r, 2, 2);
    expect_junit_agrees(r);
}

// A runner script that writes `xml` to its {junit_path}.
const char* const kJunitWriter = "[runner.sh]\ncommand = \"sh write-report.sh {junit_path}\"\ntest_dir = \"gen\"\n"
                                 "format = \"junit-xml\"\nfile_extensions = [\"sh\"]\n";

void write_junit_writer(const ToolProject& p, const std::string& xml) {
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("gen/shop/cart.sh", "# the cart's tests\n");
    p.write("gen/shop/checkout.sh", "# the checkout's tests\n");
    p.write("report.in", xml);
    p.write("write-report.sh", "cat report.in > \"$1\"\n");
}

const char* const kGreenSuite = "<testsuites><testsuite name=\"a\">"
                                "<testcase name=\"test_shop__cart__must_add_items\"/>"
                                "<testcase name=\"test_shop__cart__should_remember_the_cart\"/>"
                                "<testcase name=\"test_shop__checkout__must_take_payment\"/>"
                                "</testsuite></testsuites>\n";

// Reports of several runs concatenated: every root element is read, and a
// later failure of the same test is the strictest outcome. Text after the
// last root that is not XML is an error of the run, never ignored.
TEST(RunnerEndings, JunitWithSeveralRootsAndTrailingText) {
    {
        const ToolProject p(kJunitWriter);
        write_junit_writer(p, std::string(kGreenSuite) +
                                  "<?xml version=\"1.0\"?>\n<testsuite name=\"b\">"
                                  "<testcase name=\"test_shop__checkout__must_take_payment\">"
                                  "<failure message=\"card declined\"/></testcase></testsuite>\n");
        const Report r = run_reported(p);
        EXPECT_EQ(r.status, 1) << r.err;
        expect_verdicts(r.clauses, r.err,
                        {{"shop::cart::must_add_items", "passed"}, {"shop::checkout::must_take_payment", "failed"}});
        EXPECT_EQ(message_of(r.clauses, "shop::checkout::must_take_payment"), "card declined");
        EXPECT_THAT(unmatched_names(r), IsEmpty());
        expect_junit_agrees(r);
    }
    {
        const ToolProject p(kJunitWriter);
        write_junit_writer(p, std::string(kGreenSuite) +
                                  "Traceback (most recent call last):\n  File \"conftest.py\", line 3\n"
                                  "RuntimeError: session teardown failed\n");
        const Report r = run_reported(p);
        EXPECT_EQ(r.status, 1) << r.err;
        expect_verdicts(r.clauses, r.err,
                        {{"shop::cart::must_add_items", "passed"}, {"shop::checkout::must_take_payment", "passed"}});
        EXPECT_THAT(r.err, HasSubstr("text after the last XML element at line 2 column 1"));
        expect_junit_agrees(r);
    }
}

// A runner that exits 0 with a report of no test at all ran none of the
// clause tests it was handed: that is no pass.
TEST(RunnerEndings, AReportOfNoTestAtAllFailsTheRun) {
    for (const std::string xml :
         {"<testsuites></testsuites>\n", "<testsuites><testsuite name=\"pytest\" tests=\"0\"/></testsuites>\n"}) {
        const ToolProject p(kJunitWriter);
        write_junit_writer(p, xml);
        // The tests name their clauses, so the handed files are known to hold them.
        p.write("gen/shop/cart.sh", "test_shop__cart__must_add_items\ntest_shop__cart__should_remember_the_cart\n");
        p.write("gen/shop/checkout.sh", "test_shop__checkout__must_take_payment\n");
        const Report r = run_reported(p);
        EXPECT_EQ(r.status, 1) << xml << r.err;
        expect_verdicts(r.clauses, r.err,
                        {{"shop::cart::must_add_items", "errored"}, {"shop::checkout::must_take_payment", "errored"}});
        EXPECT_EQ(message_of(r.clauses, "shop::cart::must_add_items"),
                  "no result from the runner: it exited with status 0 without reporting any test");
        EXPECT_THAT(r.err, HasSubstr("without reporting any of the tests it was handed"));
        expect_must(r, 0, 2);
        expect_junit_agrees(r);
    }
}

// A failing test whose name left its spec part out reaches its SHOULD by the
// tail of its identifier in every report alike; a tail that two clauses
// share reaches neither and blocks in every report alike.
TEST(RunnerEndings, OneMappingForEveryReport) {
    ToolProject p("[runner.tap]\ncommand = \"sh run-tap.sh\"\ntest_dir = \"gen\"\nformat = \"tap\"\n"
                  "file_extensions = [\"sh\"]\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("specs/store.quarn.md", "# Store\n\n## Cart\n\n- **SHOULD** show the total\n");
    p.write("specs/depot.quarn.md", "# Depot\n\n## Cart\n\n- **SHOULD** show the total\n");
    p.write("gen/shop/cart.sh", "# the cart's tests\n");
    p.write("run-tap.sh", "echo 'ok 1 - test_shop__cart__must_add_items'\n"
                          "echo 'not ok 2 - test_cart__should_remember_the_cart'\n"
                          "echo 'ok 3 - test_shop__checkout__must_take_payment'\n");

    Report r = run_reported(p);
    EXPECT_EQ(r.status, 0) << r.err;
    expect_verdicts(r.clauses, r.err, {{"shop::cart::should_remember_the_cart", "failed"}});
    EXPECT_THAT(unmatched_names(r), IsEmpty());
    EXPECT_EQ(r.doc.at("summary").at("failed").get<int>(), 1);
    EXPECT_THAT(r.junit, HasSubstr("<failure"));
    EXPECT_THAT(r.junit, Not(HasSubstr("unmatched")));
    expect_junit_agrees(r);

    p.write("run-tap.sh", "echo 'ok 1 - test_shop__cart__must_add_items'\n"
                          "echo 'not ok 2 - test_cart__should_show_the_total'\n"
                          "echo 'ok 3 - test_shop__checkout__must_take_payment'\n");
    r = run_reported(p);
    EXPECT_EQ(r.status, 1) << "a tail of two clauses is no clause's\n" << r.err;
    EXPECT_EQ(unmatched_names(r), (std::vector<std::string>{"cart::should_show_the_total"}));
    EXPECT_THAT(r.err, HasSubstr("cart::should_show_the_total"));
    expect_junit_agrees(r);
}

// A run that ends before it has results leaves no green JUnit file behind:
// the file says why, and a command that cannot start names its program.
TEST(RunnerEndings, NoStaleJunitAfterARunThatCouldNotRun) {
    ToolProject p("[runner.tap]\ncommand = \"sh run-tap.sh\"\ntest_dir = \"gen\"\nformat = \"tap\"\n"
                  "file_extensions = [\"sh\"]\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("gen/shop/cart.sh", "# the cart's tests\n");
    p.write("run-tap.sh", "echo 'ok 1 - test_shop__cart__must_add_items'\n"
                          "echo 'ok 2 - test_shop__cart__should_remember_the_cart'\n"
                          "echo 'ok 3 - test_shop__checkout__must_take_payment'\n");
    const Report green = run_reported(p);
    ASSERT_EQ(green.status, 0) << green.err;
    ASSERT_THAT(green.junit, Not(HasSubstr("<error")));

    struct Case {
        std::string runner;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"[runner.tap]\ncommand = \"pytst {test_dir}\"\ntest_dir = \"gen\"\nformat = \"tap\"\n"
         "file_extensions = [\"sh\"]\n",
         "not available"},
        {"[runner.tap]\ncommand = \"pytst {test_dir}\"\navailable_check = \"sh\"\ntest_dir = \"gen\"\n"
         "format = \"tap\"\nfile_extensions = [\"sh\"]\n",
         "cannot start &apos;pytst&apos;: No such file or directory"},
    };
    for (const Case& c : cases) {
        p.configure(c.runner);
        p.write("report.xml", green.junit);
        const RunResult r = p.run({"run", "--junit", "report.xml"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.cause == "not available" ? c.cause : "cannot start 'pytst'"));
        const std::string junit = read_text(p.root() / "report.xml");
        EXPECT_THAT(junit, HasSubstr("<error")) << c.cause;
        EXPECT_THAT(junit, HasSubstr(c.cause)) << junit;
    }
}

}  // namespace
}  // namespace quarn::e2e
