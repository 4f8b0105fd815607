#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/failure_places.hpp"

namespace quarn::run {
namespace {

GeneratedTest held(std::string file, std::string content) {
    GeneratedTest test;
    test.file_path = std::move(file);
    test.content = std::move(content);
    return test;
}

// A hook's failure of no clause, with `text` as jest wrote it.
TestResult file_failure(std::string text) {
    TestResult r;
    r.clause_id = "Test execution failure: could be caused by test hooks like 'afterAll'.";
    r.status = TestStatus::Failed;
    r.edit_details().stack_trace = text;
    r.set_message(std::move(text));
    return r;
}

// The cart's file under /p/gen, as jest's two reports name a line of it:
// by its whole path (jest-junit's stack) or from where jest started, in
// colour (its JSON's message).
TEST(SettleFailuresInsideClauseTests, TheInnermostClauseBlockAroundTheFirstPlace) {
    const std::vector<GeneratedTest> tests = {
        held("shop/cart.test.js", "describe('Cart', () => {\n"                                  // 1
                                  "  describe('test_shop__cart__must_add_items', () => {\n"     // 2
                                  "    test('adds one', () => {});\n"                           // 3
                                  "    afterAll(() => { throw new Error('locked'); });\n"       // 4
                                  "    describe('test_shop__cart__should_remember', () => {\n"  // 5
                                  "      afterAll(() => { throw new Error('lost'); });\n"       // 6
                                  "    });\n"                                                   // 7
                                  "  });\n"                                                     // 8
                                  "  afterAll(() => { throw new Error('cart'); });\n"           // 9
                                  "});\n"),                                                     // 10
        held("shop/checkout.py", "def test_shop__checkout__must_pay():\n    pass\n"),
    };
    const ExpectedNameMap names = {{"test_shop__cart__must_add_items", "shop::cart::must_add_items"},
                                   {"test_shop__cart__should_remember", "shop::cart::should_remember"},
                                   {"test_shop__checkout__must_pay", "shop::checkout::must_pay"}};
    const std::string unchanged = "Test execution failure: could be caused by test hooks like 'afterAll'.";
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"a whole path", "Error: locked\n    at Object.<anonymous> (/p/gen/shop/cart.test.js:4:30)\n",
         "shop::cart::must_add_items"},
        {"from where jest started, in colour",
         "\x1b[2mat Object.<anonymous> (\x1b[22m\x1b[2mgen/shop/cart.test.js\x1b[2m:6:32)\x1b[22m",
         "shop::cart::should_remember"},
        {"the first place counts", "at a (/p/gen/shop/cart.test.js:6:1)\nat b (/p/gen/shop/cart.test.js:4:1)",
         "shop::cart::should_remember"},
        {"a describe named after no clause", "at (/p/gen/shop/cart.test.js:9:30)", unchanged},
        {"outside every block", "at (/p/gen/shop/cart.test.js:12:1)", unchanged},
        {"a line without a column", "at /p/gen/shop/cart.test.js:4", unchanged},
        {"another directory's file", "at (/p/other/shop/cart.test.js:4:30)", unchanged},
        {"a file that is no script", "at (/p/gen/shop/checkout.py:1:1)", unchanged},
    };
    for (const Case& c : cases) {
        std::vector<TestResult> results = {file_failure(c.text)};
        settle_failures_inside_clause_tests(results, tests, "/p/gen", names);
        EXPECT_EQ(results[0].clause_id.view(), c.expected) << c.what;
    }

    // Passes, and failures already of a clause, stay where they are.
    std::vector<TestResult> results = {file_failure("at (/p/gen/shop/cart.test.js:4:30)"),
                                       file_failure("at (/p/gen/shop/cart.test.js:4:30)")};
    results[0].status = TestStatus::Passed;
    results[1].clause_id = "shop::checkout::must_pay";
    settle_failures_inside_clause_tests(results, tests, "/p/gen", names);
    EXPECT_EQ(results[0].clause_id.view(), unchanged);
    EXPECT_EQ(results[1].clause_id.view(), "shop::checkout::must_pay");
}

// A clause's failure whose first place lies in another clause's test, apart
// from its own (a timer that test left, which jest blames on the test
// running when it fired), is that other clause's failure too; a place in
// its own test, in a test around it, or a test whose own block is not
// found, adds nothing.
TEST(SettleFailuresInsideClauseTests, AFailureFromAnotherClausesTestIsItsToo) {
    const std::vector<GeneratedTest> tests = {
        held("shop/cart.test.js", "test('test_a', () => {\n"                // 1
                                  "  setTimeout(() => { throw 1; }, 5);\n"  // 2
                                  "});\n"                                   // 3
                                  "describe('test_b', () => {\n"            // 4
                                  "  beforeEach(() => { throw 2; });\n"     // 5
                                  "  test('test_c', () => {});\n"           // 6
                                  "});\n"                                   // 7
                                  "test('test_d', () => {});\n"             // 8
                                  "test.each([1])('test_e %s', () => {});\n"),
    };
    const ExpectedNameMap names = {{"test_a", "a"}, {"test_b", "b"}, {"test_c", "c"}, {"test_d", "d"}, {"test_e", "e"}};
    struct Case {
        const char* what;
        std::string failed;  // the clause the runner gave the failure
        std::size_t line;    // where it happened
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"another test's timer", "d", 2, {"d", "a"}},           {"its own test", "a", 2, {"a"}},
        {"a hook of the describe() around it", "c", 5, {"c"}},  {"a place in no clause's test", "d", 9, {"d"}},
        {"a test whose own block is not found", "e", 2, {"e"}},
    };
    for (const Case& c : cases) {
        std::vector<TestResult> results(1);
        results[0].clause_id = c.failed;
        results[0].status = TestStatus::Failed;
        results[0].set_message(
            "Error: 1\n    at Timeout._onTimeout (/p/gen/shop/cart.test.js:" + std::to_string(c.line) + ":28)");
        settle_failures_inside_clause_tests(results, tests, "/p/gen", names);
        std::vector<std::string> got;
        for (const TestResult& r : results) {
            got.emplace_back(r.clause_id.view());
            EXPECT_EQ(r.status, TestStatus::Failed) << c.what;
            EXPECT_EQ(r.message(), results[0].message()) << c.what;
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

}  // namespace
}  // namespace quarn::run
