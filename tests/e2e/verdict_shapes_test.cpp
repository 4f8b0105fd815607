// Verdicts in shapes where the real tool reports a test under a name or in a
// place that is not the clause's own test name: go's numbered duplicate
// subtests, pytest's test classes it does not collect, jest's afterAll()
// that threw inside a clause's describe(), node's JUnit suites of a
// clause's test, and node's and go's words for a test that failed after it
// ended. Each clause shows what its test did, never a pass it did not
// earn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_util.hpp"
#include "tool_project.hpp"

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// go numbers a subtest named like an earlier one of its parent ("#01"): a
// failure there is the clause's, which must not show passed.
TEST(VerdictShapes, GoDuplicateSubtestNamesReachTheirClause) {
    ToolProject p("[runner.go]\ntest_dir = \"quarn-gen\"\n");
    write_go_module(p);
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("quarn-gen/shop/cart_test.go",
            "package shop_test\n\nimport \"testing\"\n\n"
            "func TestCart(t *testing.T) {\n"
            "\tt.Run(\"test_shop__cart__must_add_items\", func(t *testing.T) {})\n"
            "\tt.Run(\"test_shop__cart__must_add_items\", func(t *testing.T) { t.Fatal(\"second pass lost it\") })\n"
            "\tt.Run(\"test_shop__cart__should_remember_the_cart\", func(t *testing.T) {})\n"
            "\tt.Run(\"test_shop__cart__should_remember_the_cart\", func(t *testing.T) {\n"
            "\t\tt.Run(\"reload\", func(t *testing.T) { t.Fatal(\"forgotten on reload\") })\n\t})\n"
            "}\n\n"
            "func Test_shop__checkout__must_take_payment(t *testing.T) {}\n");

    const RunResult r = p.run({"run", "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto outcomes = p.outcomes(r);
    expect_verdicts(outcomes, r.err,
                    {{"shop::cart::must_add_items", "failed"},
                     {"shop::cart::should_remember_the_cart", "failed"},
                     {"shop::checkout::must_take_payment", "passed"}});
    EXPECT_EQ(r.err.find("match no clause"), std::string::npos) << r.err;
}

// pytest collects no test class with an __init__ (or a __new__) and only
// warns, exiting 0: the tests in it never ran. Their clauses are errored;
// a lost MUST fails the run, a lost SHOULD does not.
TEST(VerdictShapes, PytestClassesItCannotCollectLoseTheirTests) {
    const std::string must = "shop::cart::must_add_items";
    const std::string should = "shop::cart::should_remember_the_cart";
    const std::string init = "def __init__(self):\n        self.items = []";
    struct Case {
        std::string constructor;
        std::string lost;  // the clause whose test is in the class
        std::string kept;  // the clause whose test is outside it
        int status;
    };
    const Case cases[] = {
        {init, must, should, 1},
        {"def __new__(cls):\n        return object.__new__(cls)", must, should, 1},
        {init, should, must, 0},
    };
    const auto test_of = [](const std::string& id) {
        return id == "shop::cart::must_add_items" ? "test_shop__cart__must_add_items"
                                                  : "test_shop__cart__should_remember_the_cart";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.constructor + " around " + c.lost);
        ToolProject p("[runner.python]\ntest_dir = \"quarn-gen\"\n");
        p.write("pytest.ini", "[pytest]\naddopts = -p no:cacheprovider\n");
        p.write("specs/shop.quarn.md", kCartSpec);
        p.write("quarn-gen/shop/test_cart.py", "class TestCart:\n    " + c.constructor + "\n\n    def " +
                                                   test_of(c.lost) + "(self):\n        assert False\n\ndef " +
                                                   test_of(c.kept) + "():\n    pass\n");
        p.write("quarn-gen/shop/test_checkout.py", "def test_shop__checkout__must_take_payment():\n    pass\n");

        const RunResult r = p.run({"run", "--json"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const auto outcomes = p.outcomes(r);
        expect_verdicts(outcomes, r.err,
                        {{c.lost, "errored"}, {c.kept, "passed"}, {"shop::checkout::must_take_payment", "passed"}});
        EXPECT_THAT(message_of(outcomes, c.lost), HasSubstr("did not collect class TestCart"));
    }

    // A helper class pytest cannot collect holds no clause's test: a clause
    // whose test is only named elsewhere in the file loses nothing to it.
    ToolProject p("[runner.python]\ntest_dir = \"quarn-gen\"\n");
    p.write("pytest.ini", "[pytest]\naddopts = -p no:cacheprovider\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("quarn-gen/shop/test_cart.py", "class TestData:\n    def __init__(self):\n        self.items = [1]\n\n"
                                           "# test_shop__cart__should_remember_the_cart: still to be written\n\n"
                                           "def test_shop__cart__must_add_items():\n    assert TestData().items\n");
    p.write("quarn-gen/shop/test_checkout.py", "def test_shop__checkout__must_take_payment():\n    pass\n");
    const RunResult r = p.run({"run", "--json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto outcomes = p.outcomes(r);
    expect_verdicts(outcomes, r.err, {{must, "passed"}, {"shop::checkout::must_take_payment", "passed"}});
    EXPECT_FALSE(outcomes.contains(should)) << r.out;
}

// jest reports an afterAll() that threw as a failure of the whole file,
// with the hook's stack: inside a describe() named after a clause it is a
// failure of that clause's test, which must not show passed. One at the top
// of the file stays a failure of no clause; one inside a SHOULD's describe()
// fails the SHOULD alone. Both of jest's reports agree.
TEST(VerdictShapes, JestAfterAllThatThrowsInsideAClausesDescribeFailsIt) {
    ASSERT_TRUE(fs::exists(kJestDir / "node_modules/.bin/jest")) << "run scripts/install-deps";
    // jest's JSON errors the file, jest-junit adds a failing test case.
    struct Runner {
        std::string table;
        std::string hook_status;
    };
    const Runner runners[] = {
        {"[runner.typescript]\ntest_dir = \"gen\"\n", "errored"},
        {"[runner.javascript]\ntest_dir = \"gen\"\n"
         "command = \"npx --no-install jest {test_dir} --reporters=jest-junit\"\n"
         "format = \"junit-xml\"\nfile_extensions = [\"js\"]\navailable_check = \"npx\"\n\n"
         "[runner.javascript.env]\nJEST_JUNIT_OUTPUT_FILE = \"{junit_path}\"\n",
         "failed"},
    };
    const std::string must = "shop::cart::must_add_items";
    const std::string should = "shop::cart::should_remember_the_cart";
    const std::string hook = "  afterAll(() => { throw new Error('cart store left locked'); });\n";
    struct Case {
        std::string cart;
        std::string hooked;  // the clause whose describe() holds the hook; none at the top
        int status;
    };
    const Case cases[] = {
        {"describe('test_shop__cart__must_add_items', () => {\n  test('adds one', () => {});\n" + hook +
             "});\ntest('test_shop__cart__should_remember_the_cart', () => {});\n",
         must, 1},
        {"describe('Cart', () => {\n  describe('test_shop__cart__should_remember_the_cart', () => {\n"
         "    test('after a reload', () => {});\n  " +
             hook + "  });\n  test('test_shop__cart__must_add_items', () => {});\n});\n",
         should, 0},
        {"test('test_shop__cart__must_add_items', () => {});\n" + hook +
             "test('test_shop__cart__should_remember_the_cart', () => {});\n",
         "", 1},
    };
    for (const Runner& runner : runners) {
        for (const Case& c : cases) {
            SCOPED_TRACE(runner.table + c.cart);
            ToolProject p(runner.table);
            p.write("specs/shop.quarn.md", kCartSpec);
            fs::create_directory_symlink(kJestDir / "node_modules", p.root() / "node_modules");
            p.write("package.json", "{\"name\": \"shop\", \"private\": true, \"jest\": "
                                    "{\"cacheDirectory\": \"<rootDir>/cache/jest\"}}\n");
            p.write("gen/shop/cart.test.js", c.cart);
            p.write("gen/shop/checkout.test.js", "test('test_shop__checkout__must_take_payment', () => {});\n");

            const RunResult r = p.run({"run", "--json"});
            EXPECT_EQ(r.status, c.status) << r.out << r.err;
            const auto outcomes = p.outcomes(r);
            expect_verdicts(outcomes, r.err,
                            {{must, c.hooked == must ? runner.hook_status : "passed"},
                             {should, c.hooked == should ? runner.hook_status : "passed"},
                             {"shop::checkout::must_take_payment", "passed"}});
            if (!c.hooked.empty()) {
                EXPECT_THAT(message_of(outcomes, c.hooked), HasSubstr("cart store left locked"));
            }
            // At the top of the file the hook is the file's: a failure of no clause.
            EXPECT_EQ(r.err.find("match no clause") != std::string::npos, c.hooked.empty()) << r.err;
        }
    }
}

// A jest test that leaves a timer which throws after it ended: jest blames
// the test running when it fires. That one is a SHOULD; the MUST whose code
// threw fails too, and the run with it.
TEST(VerdictShapes, JestTimerThatThrowsAfterItsTestFailsThatTestsClause) {
    ASSERT_TRUE(fs::exists(kJestDir / "node_modules/.bin/jest")) << "run scripts/install-deps";
    ToolProject p("[runner.typescript]\ntest_dir = \"gen\"\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    fs::create_directory_symlink(kJestDir / "node_modules", p.root() / "node_modules");
    p.write("package.json",
            "{\"name\": \"shop\", \"private\": true, \"jest\": {\"cacheDirectory\": \"<rootDir>/cache/jest\"}}\n");
    p.write("gen/shop/cart.test.js", "test('test_shop__cart__must_add_items', () => {\n"
                                     "  setTimeout(() => { throw new Error('items lost after the test'); }, 50);\n});\n"
                                     "test('test_shop__cart__should_remember_the_cart', async () => {\n"
                                     "  await new Promise((r) => setTimeout(r, 300));\n});\n");
    p.write("gen/shop/checkout.test.js", "test('test_shop__checkout__must_take_payment', () => {});\n");

    const RunResult r = p.run({"run", "--json"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto outcomes = p.outcomes(r);
    expect_verdicts(outcomes, r.err,
                    {{"shop::cart::must_add_items", "failed"},
                     {"shop::cart::should_remember_the_cart", "failed"},
                     {"shop::checkout::must_take_payment", "passed"}});
    EXPECT_THAT(message_of(outcomes, "shop::cart::must_add_items"), HasSubstr("items lost after the test"));
}

// node's JUnit reporter writes a test() with subtests, and a describe(), as
// a suite with no verdict of its own. In a run that exited 0 nothing failed,
// its own body included: a suite named after a clause whose cases passed is
// that clause's pass, and its MUST counts as covered.
TEST(VerdictShapes, NodeJunitSuitesOfAClauseThatPassedPassIt) {
    ToolProject p("[runner.node]\ncommand = \"node --test --test-reporter=junit "
                  "--test-reporter-destination={junit_path} {test_dir}\"\ntest_dir = \"quarn-gen\"\n"
                  "format = \"junit-xml\"\nfile_extensions = [\"js\"]\n");
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("quarn-gen/shop/checkout.test.js",
            "const { describe, it } = require('node:test');\n\n"
            "describe('test_shop__checkout__must_take_payment', () => {\n  it('charges the card', () => {});\n"
            "  it.skip('refunds', () => {});\n});\n");
    p.write("quarn-gen/shop/cart.test.js",
            "const { test } = require('node:test');\n\n"
            "test('test_shop__cart__must_add_items', async (t) => {\n"
            "  await t.test('adds one', () => {});\n  await t.test('adds two', () => {});\n});\n\n"
            "test('test_shop__cart__should_remember_the_cart', async (t) => {\n"
            "  await t.test('after a reload', { skip: true }, () => {});\n});\n");

    const RunResult r = p.run({"run", "--json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_verdicts(p.outcomes(r), r.err,
                    {{"shop::cart::must_add_items", "passed"}, {"shop::checkout::must_take_payment", "passed"}});
    // Its cases all skipped: no pass.
    const auto outcomes = p.outcomes(r);
    const auto should = outcomes.find("shop::cart::should_remember_the_cart");
    EXPECT_NE(should == outcomes.end() ? std::string("none") : should->second.status, "passed") << r.out;
    EXPECT_THAT(r.out, HasSubstr("\"must_passed\": 2")) << r.out;
}

// A node test that passed, then threw from work it left running: node
// tells so only in a diagnostic naming the test, and fails the file. With
// either reporter the test's clause fails, never shows passed.
TEST(VerdictShapes, NodeTestThatThrowsAfterItPassedFailsItsClause) {
    const std::string reporters[] = {"--test-reporter=tap {test_dir}\"\nformat = \"tap\"",
                                     "--test-reporter=junit --test-reporter-destination={junit_path} "
                                     "{test_dir}\"\nformat = \"junit-xml\""};
    for (const std::string& reporter : reporters) {
        SCOPED_TRACE(reporter);
        ToolProject p("[runner.node]\ncommand = \"node --test " + reporter +
                      "\ntest_dir = \"gen\"\nfile_extensions = [\"js\"]\n");
        p.write("specs/shop.quarn.md", kCartSpec);
        p.write("gen/shop/cart.test.js",
                "const { test } = require('node:test');\n\n"
                "test('test_shop__cart__should_remember_the_cart', () => {});\n"
                "test('test_shop__cart__must_add_items', () => {\n"
                "  setTimeout(() => { throw new Error('cart lost its items'); }, 50);\n});\n"
                "test('waits for it', async () => { await new Promise((r) => setTimeout(r, 300)); });\n");
        p.write(
            "gen/shop/checkout.test.js",
            "const { test } = require('node:test');\n\ntest('test_shop__checkout__must_take_payment', () => {});\n");

        const RunResult r = p.run({"run", "--json"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const auto outcomes = p.outcomes(r);
        expect_verdicts(outcomes, r.err,
                        {{"shop::cart::must_add_items", "failed"},
                         {"shop::cart::should_remember_the_cart", "passed"},
                         {"shop::checkout::must_take_payment", "passed"}});
        EXPECT_THAT(message_of(outcomes, "shop::cart::must_add_items"), HasSubstr("cart lost its items"));
    }
}

// A go test whose goroutine fails after the test completed: go panics in
// the test running then, which gotestsum reports failed in its place, and
// the test itself passed. The panicking test's clause is a SHOULD; the MUST
// whose goroutine failed must fail, and the run with it.
TEST(VerdictShapes, GoTestThatFailsAfterItCompletedFailsItsClause) {
    ToolProject p("[runner.go]\ntest_dir = \"quarn-gen\"\n");
    write_go_module(p);
    p.write("specs/shop.quarn.md", kCartSpec);
    p.write("quarn-gen/shop/cart_test.go",
            "package shop_test\n\nimport (\n\t\"testing\"\n\t\"time\"\n)\n\n"
            "func Test_shop__cart__must_add_items(t *testing.T) {\n"
            "\tgo func() {\n\t\ttime.Sleep(50 * time.Millisecond)\n\t\tt.Error(\"items lost\")\n\t}()\n}\n\n"
            "func Test_shop__cart__should_remember_the_cart(t *testing.T) { time.Sleep(500 * time.Millisecond) }\n");
    p.write("quarn-gen/checkout/checkout_test.go", "package checkout_test\n\nimport \"testing\"\n\nfunc "
                                                   "Test_shop__checkout__must_take_payment(t *testing.T) {}\n");

    const RunResult r = p.run({"run", "--json"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto outcomes = p.outcomes(r);
    expect_verdicts(outcomes, r.err,
                    {{"shop::cart::must_add_items", "failed"},
                     {"shop::cart::should_remember_the_cart", "failed"},
                     {"shop::checkout::must_take_payment", "passed"}});
    EXPECT_THAT(message_of(outcomes, "shop::cart::must_add_items"), HasSubstr("has completed"));
}

}  // namespace
}  // namespace quarn::e2e
