/*
 * Checks the helpers that tie runner output back to clauses through a map from test names to
 * clause ids. for_each_clause_named_in finds whole test names in any text.
 * find_file_without_its_tests names a handed file or package none of whose clauses got a result.
 * spread_skipped_modules and spread_skips_of_no_clause turn a skip of a whole module, suite or
 * enclosing test into skipped results for the clauses inside it, and leave alone any clause that
 * has a result of its own. Generated files are built with held() and results with passed().
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "run/unreported_files.hpp"

namespace quarn::run {
namespace {

// Builds a generated test from its path under the test directory and its source text.
GeneratedTest held(std::string file, std::string content) {
    GeneratedTest test;
    test.file_path = std::move(file);
    test.content = std::move(content);
    return test;
}

// Builds a result for a clause id with every other field at its default, which shown() prints as
// passed.
TestResult passed(std::string id) {
    TestResult r;
    r.clause_id = std::move(id);
    return r;
}

// The clauses a text names by their tests' names: ASCII names as words,
// and a name beyond ASCII whole (in the file's spelling or NFKC's), never
// a piece of it; an ASCII name beside a curly quote is still found.
TEST(ForEachClauseNamedIn, NamesInAsciiAndBeyond) {
    const std::string greet = "café::grüße::must_grüßen_höflich";
    const ExpectedNameMap names = {{"test_shop__cart__must_add_items", "shop::cart::must_add_items"},
                                   {"test_café__grüße__must_grüßen_höflich", greet},
                                   {"test_shop__perf__must_report_in_µs", "shop::perf::must_report_in_µs"}};
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> expected;
    };
    // Ids come back in the order their names appear in the text, as the quoted case shows with the
    // non-ASCII name first. The cut-short name is a prefix of a map key, and a prefix never
    // matches.
    const Case cases[] = {
        {"a python def", "def test_shop__cart__must_add_items():\n", {"shop::cart::must_add_items"}},
        {"a name beyond ASCII", "def test_café__grüße__must_grüßen_höflich():\n", {greet}},
        {"one in quotes beside an ASCII one",
         "test('test_café__grüße__must_grüßen_höflich');\ntest('test_shop__cart__must_add_items');\n",
         {greet, "shop::cart::must_add_items"}},
        // U+03BC for U+00B5, as Python spells the name.
        {"NFKC's spelling", "def test_shop__perf__must_report_in_μs():\n", {"shop::perf::must_report_in_µs"}},
        {"an ASCII name beside curly quotes", "# “test_shop__cart__must_add_items”\n", {"shop::cart::must_add_items"}},
        {"a name cut short is none", "def test_café__grüße__must_grüßen():\n", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> found;
        for_each_clause_named_in(c.text, names, [&](std::string_view id) { found.emplace_back(id); });
        EXPECT_EQ(found, c.expected) << c.what;
    }
}

// Two files under /p/gen, the runner started in /p: the cart's file holds
// two clauses' tests, the till's one, the helpers' none.
TEST(FindFileWithoutItsTests, ANamedFileOrPackageWhoseClausesHaveNoResult) {
    // The helpers file holds no clause's test, so it can never be reported.
    const std::vector<GeneratedTest> tests = {
        held("shop/cart.test.js", "test('test_shop__cart__must_add_items', () => {});\n"
                                  "test('test_shop__cart__must_keep_totals', () => {});\n"),
        held("shop/till.test.js", "test('test_shop__till__must_open', () => {});\n"),
        held("shop/helpers.test.js", "module.exports = {};\n"),
    };
    const ExpectedNameMap names = {{"test_shop__cart__must_add_items", "shop::cart::must_add_items"},
                                   {"test_shop__cart__must_keep_totals", "shop::cart::must_keep_totals"},
                                   {"test_shop__till__must_open", "shop::till::must_open"}};
    // The message spells the file from the working directory /p, whatever spelling the report
    // used.
    const std::string cut = "gen/shop/cart.test.js reported none of its tests";
    struct Case {
        const char* what;
        // The first list holds handed file paths and the second holds package paths.
        WholeFileReports reports;
        std::vector<std::string> results;
        std::optional<std::string> expected;
    };
    // A file is reported while none of its clauses has a result: the till's result doesn't clear
    // the cart, but any one cart result does. A package matches when its path ends in a file's
    // directory, so the shop package reports the cart until one of the cart's clauses has a
    // result. A store package, a bare name, a directory and files outside /p/gen match nothing.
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
        // The arguments are the generated tests, the test directory, the working directory, the
        // handed reports, the results and the name map.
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
        // Every status other than Skipped and Passed prints as other, so an Errored result reads
        // "other id".
        out.push_back(std::string(r.status == TestStatus::Skipped  ? "skipped "
                                  : r.status == TestStatus::Passed ? "passed "
                                                                   : "other ") +
                      r.clause_id.str());
    }
    return out;
}

// A skipped result whose id is a dotted path stands for the held Python file whose path, with dots
// for slashes and the extension dropped, ends it; for example, gen.old.shop.cart_test fits both
// files, and the longer ending, old/shop/cart_test, wins. The module's result goes away, and skips
// for its clauses that have no result are appended after the results that stay.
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
    // This differs from skipped() only in its message; with it, a result named like the module is
    // left as it stands.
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
    // A module whose status is Errored is not spread at all.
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
    // The spread skips carry the module's own message.
    std::vector<TestResult> results = {skipped("gen.shop.cart_test")};
    spread_skipped_modules(tests, results, names);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.front().message(), std::optional<std::string>("collection skipped"));
}

// A test skipped whole, given as a suite or as a skipped result of no
// clause, gives its skip to the clauses whose tests it holds in every
// handed script or go file, unless they have a result; a title or name is
// compared as a result of no clause spells it.
TEST(SpreadSkipsOfNoClause, ATestSkippedWholeSkipsTheClausesInsideIt) {
    // The repeated cart.test.js entry and the Python file's commented describe(...) act as decoys:
    // no case's expected output holds must_count.
    const std::vector<GeneratedTest> tests = {
        held("shop/cart.test.js", "describe('Cart', () => {\n"
                                  "  describe.skip('Testing memory', () => {\n"
                                  "    test('test_shop__cart__must_add_items', () => {});\n"
                                  "    test('test_shop__cart__must_keep_totals', () => {});\n"
                                  "  });\n"
                                  "  test('Till', { skip: true }, async (t) => {\n"
                                  "    await t.test('test_shop__till__must_open', () => {});\n"
                                  "  });\n"
                                  "});\n"),
        held("shop/cart.test.js", "ignored: the same file again"),
        held("shop/till_test.go", "package shop\n\nfunc TestDrawer(t *testing.T) {\n\tt.Skip()\n"
                                  "\tt.Run(\"test_shop__till__must_close\", func(t *testing.T) {})\n}\n"),
        held("shop/memory_test.py", "# describe('memory', () => { test_shop__till__must_count })\n"),
    };
    const ExpectedNameMap names = {{"test_shop__cart__must_add_items", "shop::cart::must_add_items"},
                                   {"test_shop__cart__must_keep_totals", "shop::cart::must_keep_totals"},
                                   {"test_shop__till__must_open", "shop::till::must_open"},
                                   {"test_shop__till__must_close", "shop::till::must_close"},
                                   {"test_shop__till__must_count", "shop::till::must_count"}};
    const auto skip = [](std::string id, std::string message) {
        TestResult r = passed(std::move(id));
        r.status = TestStatus::Skipped;
        r.set_message(std::move(message));
        return r;
    };
    // suites are whole-suite skips passed to the helper apart from the results. results are the
    // run's own results, in which a skipped id may name no clause.
    struct Case {
        const char* what;
        std::vector<TestResult> suites;
        std::vector<TestResult> results;
        std::vector<std::string> expected;
    };
    // The skipped suite itself adds no result; only add_items, which has none, is skipped. A
    // skipped Till or Drawer result stays and is followed by the clause it holds; in Go, t.Skip()
    // comes before t.Run. A skipped clause spreads nothing to its sibling, and a passing Till
    // spreads nothing.
    const Case cases[] = {
        // A title is spelled as a name that reaches no clause: "Test" dropped.
        {"a describe() skipped whole",
         {skip("ing memory", "SKIP later")},
         {passed("shop::cart::must_keep_totals")},
         {"passed shop::cart::must_keep_totals", "skipped shop::cart::must_add_items"}},
        {"a test() skipped with its subtests",
         {},
         {skip("Till", "SKIP")},
         {"skipped Till", "skipped shop::till::must_open"}},
        {"a go test skipped before its subtests ran",
         {},
         {skip("Drawer", "--- SKIP: TestDrawer")},
         {"skipped Drawer", "skipped shop::till::must_close"}},
        {"a skipped clause's own test stands for no other",
         {},
         {skip("shop::cart::must_add_items", "SKIP")},
         {"skipped shop::cart::must_add_items"}},
        {"nothing skipped", {}, {passed("Till")}, {"passed Till"}},
    };
    for (const Case& c : cases) {
        std::vector<TestResult> results = c.results;
        spread_skips_of_no_clause(tests, results, names, c.suites);
        EXPECT_EQ(shown(results), c.expected) << c.what;
    }
    // With no results at all, the suite's skip still yields clause results that carry its message.
    std::vector<TestResult> results;
    spread_skips_of_no_clause(tests, results, names, {skip("ing memory", "SKIP later")});
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.front().message(), std::optional<std::string>("SKIP later"));
}

}  // namespace
}  // namespace quarn::run
