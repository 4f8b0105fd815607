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

}  // namespace
}  // namespace quarn::run
