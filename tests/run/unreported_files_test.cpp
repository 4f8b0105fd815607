#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "run/unreported_files.hpp"

namespace quarn::run {
namespace {

GeneratedTest held(std::string file, std::string content) {
    GeneratedTest test;
    test.file_path = std::move(file);
    test.content = std::move(content);
    return test;
}

TestResult passed(std::string id) {
    TestResult r;
    r.clause_id = std::move(id);
    return r;
}

// Two files under /p/gen, the runner started in /p: the cart's file holds
// two clauses' tests, the till's one, the helpers' none.
TEST(FindFileWithoutItsTests, ANamedFileOrPackageWhoseClausesHaveNoResult) {
    const std::vector<GeneratedTest> tests = {
        held("shop/cart.test.js", "test('test_shop__cart__must_add_items', () => {});\n"
                                  "test('test_shop__cart__must_keep_totals', () => {});\n"),
        held("shop/till.test.js", "test('test_shop__till__must_open', () => {});\n"),
        held("shop/helpers.test.js", "module.exports = {};\n"),
    };
    const ExpectedNameMap names = {{"test_shop__cart__must_add_items", "shop::cart::must_add_items"},
                                   {"test_shop__cart__must_keep_totals", "shop::cart::must_keep_totals"},
                                   {"test_shop__till__must_open", "shop::till::must_open"}};
    const std::string cut = "gen/shop/cart.test.js reported none of its tests";
    struct Case {
        const char* what;
        WholeFileReports reports;
        std::vector<std::string> results;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"absolute path", {{"/p/gen/shop/cart.test.js"}, {}}, {"shop::till::must_open"}, cut},
        {"from the working directory", {{"gen/shop/cart.test.js"}, {}}, {}, cut},
        {"from the test directory, spelled loosely", {{"./shop//cart.test.js"}, {}}, {}, cut},
        {"one of its clauses reported",
         {{"/p/gen/shop/cart.test.js"}, {}},
         {"shop::cart::must_keep_totals"},
         std::nullopt},
        {"a file of no clause's test", {{"/p/gen/shop/helpers.test.js"}, {}}, {}, std::nullopt},
        {"no handed file", {{"/p/gen/shop/other.test.js", "/elsewhere/cart.test.js"}, {}}, {}, std::nullopt},
        {"a directory is no file", {{"gen/shop"}, {}}, {}, std::nullopt},
        {"a package ending in its directory", {{}, {"example.com/p/gen/shop"}}, {"shop::till::must_open"}, cut},
        {"a package of a file that reported",
         {{}, {"example.com/p/gen/shop"}},
         {"shop::cart::must_add_items", "shop::till::must_open"},
         std::nullopt},
        {"a package elsewhere", {{}, {"example.com/p/gen/store", "pytest"}}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<TestResult> results;
        for (const std::string& id : c.results) results.push_back(passed(id));
        EXPECT_EQ(find_file_without_its_tests(tests, "/p/gen", "/p", c.reports, results, names), c.expected) << c.what;
    }
    // quarn-json names its clauses itself: no names, nothing to tell.
    EXPECT_EQ(find_file_without_its_tests(tests, "/p/gen", "/p", {{"gen/shop/cart.test.js"}, {}}, {}, {}),
              std::nullopt);
}

// "status id" of each result, in order.
std::vector<std::string> shown(const std::vector<TestResult>& results) {
    std::vector<std::string> out;
    for (const TestResult& r : results) {
        out.push_back(std::string(r.status == TestStatus::Skipped  ? "skipped "
                                  : r.status == TestStatus::Passed ? "passed "
                                                                   : "other ") +
                      r.clause_id.str());
    }
    return out;
}

TEST(SpreadSkippedModules, AModuleSkippedWholeSkipsTheClausesItsFileHolds) {
    const std::vector<GeneratedTest> tests = {
        held("shop/cart_test.py", "def test_shop__cart__must_add_items():\n    pass\n\n"
                                  "def test_shop__cart__must_keep_totals():\n    pass\n"),
        held("old/shop/cart_test.py", "def test_old__cart__must_open():\n    pass\n"),
    };
    const ExpectedNameMap names = {{"test_shop__cart__must_add_items", "shop::cart::must_add_items"},
                                   {"test_shop__cart__must_keep_totals", "shop::cart::must_keep_totals"},
                                   {"test_old__cart__must_open", "old::cart::must_open"}};
    const auto skipped = [](std::string id) {
        TestResult r = passed(std::move(id));
        r.status = TestStatus::Skipped;
        r.set_message("collection skipped");
        return r;
    };
    const auto ran_and_skipped = [](std::string id) {
        TestResult r = passed(std::move(id));
        r.status = TestStatus::Skipped;
        r.set_message("not on this platform");
        return r;
    };
    struct Case {
        const char* what;
        std::vector<TestResult> results;
        std::vector<std::string> expected;
    };
    TestResult failed_module = passed("gen.shop.cart_test");
    failed_module.status = TestStatus::Errored;
    const Case cases[] = {
        {"named from a root above the test directory",
         {skipped("quarn.gen.shop.cart_test")},
         {"skipped shop::cart::must_add_items", "skipped shop::cart::must_keep_totals"}},
        {"named from the test directory",
         {skipped("shop.cart_test"), passed("old::cart::must_open")},
         {"passed old::cart::must_open", "skipped shop::cart::must_add_items", "skipped shop::cart::must_keep_totals"}},
        {"a clause with a result of its own keeps it",
         {passed("shop::cart::must_keep_totals"), skipped("gen.shop.cart_test")},
         {"passed shop::cart::must_keep_totals", "skipped shop::cart::must_add_items"}},
        {"the longest ending names the file", {skipped("gen.old.shop.cart_test")}, {"skipped old::cart::must_open"}},
        {"no handed file",
         {skipped("gen.shop.till_test"), skipped("pytest")},
         {"skipped gen.shop.till_test", "skipped pytest"}},
        {"a test skipped while it ran, named like a module",
         {ran_and_skipped("shop.cart_test")},
         {"skipped shop.cart_test"}},
        {"a module that failed to import is left to the run's ending", {failed_module}, {"other gen.shop.cart_test"}},
    };
    for (const Case& c : cases) {
        std::vector<TestResult> results = c.results;
        spread_skipped_modules(tests, results, names);
        EXPECT_EQ(shown(results), c.expected) << c.what;
    }
    std::vector<TestResult> results = {skipped("gen.shop.cart_test")};
    spread_skipped_modules(tests, results, names);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.front().message(), std::optional<std::string>("collection skipped"));
}

// A describe() that node skipped whole gives its skip to the clauses whose
// tests it holds, in every handed script file, unless they have a result.
TEST(SpreadSkippedSuites, ASuiteSkippedWholeSkipsTheClausesInsideIt) {
    const std::vector<GeneratedTest> tests = {
        held("shop/cart.test.js", "describe('Cart', () => {\n"
                                  "  describe.skip('memory', () => {\n"
                                  "    test('test_shop__cart__must_add_items', () => {});\n"
                                  "    test('test_shop__cart__must_keep_totals', () => {});\n"
                                  "  });\n"
                                  "  test('test_shop__till__must_open', () => {});\n"
                                  "});\n"),
        held("shop/cart.test.js", "ignored: the same file again"),
        held("shop/memory_test.py", "# describe('memory', () => { test_shop__till__must_close })\n"),
    };
    const ExpectedNameMap names = {{"test_shop__cart__must_add_items", "shop::cart::must_add_items"},
                                   {"test_shop__cart__must_keep_totals", "shop::cart::must_keep_totals"},
                                   {"test_shop__till__must_open", "shop::till::must_open"},
                                   {"test_shop__till__must_close", "shop::till::must_close"}};
    TestResult memory = passed("memory");
    memory.status = TestStatus::Skipped;
    memory.set_message("SKIP later");
    std::vector<TestResult> results = {passed("shop::cart::must_keep_totals")};
    spread_skipped_suites(tests, results, names, {memory});
    EXPECT_EQ(shown(results),
              (std::vector<std::string>{"passed shop::cart::must_keep_totals", "skipped shop::cart::must_add_items"}));
    EXPECT_EQ(results.back().message(), std::optional<std::string>("SKIP later"));

    results.clear();
    spread_skipped_suites(tests, results, names, {});
    EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace quarn::run
