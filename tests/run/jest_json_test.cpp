/*
 * Checks parse_jest_json, which reads the report of `jest --json` into TestResults named by
 * clause. Each assertion result becomes one result, named through the ExpectedNameMap or, failing
 * that, from its title. A file whose run itself failed adds an Errored result, named by the file's
 * path, after that file's tests. Text that is not such a report throws Error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.hpp"
#include "run/formats/jest_json.hpp"

namespace quarn::run {
namespace {

// What `jest --json` wrote (trimmed) for a file whose tests ran and a file
// that failed to import; jest-junit, when it is also a reporter, adds an
// untitled "error" entry to the latter.
constexpr const char* kJestJson = R"({
  "numFailedTestSuites": 1, "numTodoTests": 1, "success": false,
  "testResults": [
    {
      "assertionResults": [
        {"ancestorTitles": ["Checkout"], "duration": 24, "failureMessages": [],
         "fullName": "Checkout test_shop__checkout__must_take_payment", "status": "passed",
         "title": "test_shop__checkout__must_take_payment"},
        {"ancestorTitles": [], "duration": null, "failureMessages": [],
         "fullName": "test_shop__checkout__must_refund", "status": "todo",
         "title": "test_shop__checkout__must_refund"},
        {"ancestorTitles": [], "duration": null, "failureMessages": [],
         "fullName": "test_shop__checkout__should_skip", "status": "pending",
         "title": "test_shop__checkout__should_skip"},
        {"ancestorTitles": [], "duration": 3, "failureMessages": ["Error: expect(received).toBe(expected)\n\nExpected: 2\nReceived: 1\n"],
         "fullName": "test_shop__checkout__should_total", "status": "failed",
         "title": "test_shop__checkout__should_total"}
      ],
      "message": "  ● test_shop__checkout__should_total\n\n    expect(received).toBe(expected)\n",
      "name": "/p/gen/shop/checkout.test.ts", "status": "failed"
    },
    {
      "assertionResults": [
        {"ancestorTitles": [], "duration": 0, "failureMessages": ["  ● Test suite failed to run\n"], "status": "error"}
      ],
      "message": "  ● Test suite failed to run\n\n    Cannot find module '../../src/missing' from 'gen/shop/cart.test.ts'\n",
      "name": "/p/gen/shop/cart.test.ts", "status": "failed", "testExecError": {"message": "Cannot find module"}
    },
    {
      "assertionResults": [
        {"ancestorTitles": [], "duration": 1, "failureMessages": [], "status": "passed",
         "title": "test_shop__hooks__must_run"}
      ],
      "message": "  ● afterAll failed\n", "name": "/p/gen/shop/hooks.test.ts", "status": "failed"
    }
  ]
})";

// The untitled "error" entry for cart.test.ts gives no result of its own: the file's failure shows
// only as the Errored result that carries the file's message.
TEST(ParseJestJson, TestsTodosAndFilesThatFailedToRun) {
    const ExpectedNameMap map{{"test_shop__checkout__must_take_payment", "shop::checkout::must_take_payment"}};
    const auto results = parse_jest_json(kJestJson, map);
    struct Expected {
        std::string clause_id;
        TestStatus status;
        std::string message;  // empty: none
    };
    const std::vector<Expected> expected = {
        {"shop::checkout::must_take_payment", TestStatus::Passed, ""},
        {"shop::checkout::must_refund", TestStatus::Skipped, "todo"},
        {"shop::checkout::should_skip", TestStatus::Skipped, ""},
        {"shop::checkout::should_total", TestStatus::Failed,
         "Error: expect(received).toBe(expected)\n\nExpected: 2\nReceived: 1"},
        {"/p/gen/shop/cart.test.ts", TestStatus::Errored,
         "● Test suite failed to run\n\n    Cannot find module '../../src/missing' from 'gen/shop/cart.test.ts'"},
        {"shop::hooks::must_run", TestStatus::Passed, ""},
        {"/p/gen/shop/hooks.test.ts", TestStatus::Errored, "● afterAll failed"},
    };
    ASSERT_EQ(results.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(results[i].clause_id, expected[i].clause_id) << i;
        EXPECT_EQ(results[i].status, expected[i].status) << i;
        // Messages lose their outer whitespace: the trailing newline of a failure message and the
        // two leading spaces of a file message are gone.
        if (expected[i].message.empty()) {
            EXPECT_FALSE(results[i].message()) << i;
        } else {
            EXPECT_EQ(results[i].message(), expected[i].message) << i;
        }
    }
    // Durations come in milliseconds: 24 becomes Duration{0, 24'000'000}, that is 24,000,000
    // nanoseconds, and a null duration leaves the default.
    EXPECT_EQ(results[0].duration, (Duration{0, 24'000'000}));
    EXPECT_EQ(results[1].duration, Duration{});
}

// An afterAll that threw beside a failing test: jest adds a "Test suite
// failed to run" block to the file's message, and the file's own failure is
// a result beside the test's. A title that names no clause reaches one
// through its describe()s: the full name maps by its prefix.
TEST(ParseJestJson, FileFailureBesideFailingTestsAndFullNames) {
    constexpr const char* kJson = R"({"testResults": [
      {"assertionResults": [
         {"ancestorTitles": [], "failureMessages": ["Error: expected 2"], "fullName": "test_shop__cart__should_b",
          "status": "failed", "title": "test_shop__cart__should_b"},
         {"ancestorTitles": ["test_shop__cart__must_pay"], "failureMessages": [],
          "fullName": "test_shop__cart__must_pay charges the card", "status": "passed", "title": "charges the card"},
         {"ancestorTitles": ["test_shop__cart__must_pay", "refunds"], "failureMessages": [],
          "status": "passed", "title": "refunds the card"},
         {"ancestorTitles": ["elsewhere"], "failureMessages": [], "fullName": "elsewhere stray",
          "status": "passed", "title": "stray"}
       ],
       "message": "  \u25cf test_shop__cart__should_b\n\n    expected 2\n\n\n  \u25cf Test suite failed to run\n\n    afterAll boom\n",
       "name": "/p/gen/shop/cart.test.ts", "status": "failed"},
      {"assertionResults": [
         {"ancestorTitles": [], "failureMessages": ["Error: x"], "status": "failed", "title": "test_shop__cart__should_c"}
       ],
       "message": "  \u25cf test_shop__cart__should_c\n\n    x\n", "name": "/p/gen/shop/other.test.ts", "status": "failed"}
    ]})";
    // must_pay is mapped but none of the titles under it are. The full name
    // "test_shop__cart__must_pay charges the card" starts with it, and the entry with no fullName
    // reaches it through its ancestor titles.
    const ExpectedNameMap map{{"test_shop__cart__must_pay", "shop::cart::must_pay"},
                              {"test_shop__cart__should_b", "shop::cart::should_b"}};
    const auto results = parse_jest_json(kJson, map);
    std::vector<std::string> seen;
    for (const TestResult& r : results) {
        seen.push_back(std::string(to_text(r.status)) + " " + std::string(r.clause_id.view()) + " " +
                       r.message().value_or(""));
    }
    // A file message holding both a test's block and a "Test suite failed to run" block yields an
    // Errored result with only the latter, while other.test.ts, with just a failing test's block,
    // adds none. "stray", with no test_ prefix and no mapped describe, keeps its title.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "Failed shop::cart::should_b Error: expected 2",
                        "Passed shop::cart::must_pay ",
                        "Passed shop::cart::must_pay ",
                        "Passed stray ",
                        "Errored /p/gen/shop/cart.test.ts \u25cf Test suite failed to run\n\n    afterAll boom",
                        "Failed shop::cart::should_c Error: x",
                    }));
}

TEST(ParseJestJson, TextThatIsNotJestsDocumentIsAnError) {
    // Empty text, a cut-off document, an array, an object without testResults and jest's plain
    // console output all throw.
    for (const char* text : {"", "{\"testResults\": [", "[]", "{\"numTotalTests\": 0}", "PASS gen/x.test.ts\n"}) {
        EXPECT_THROW((void)parse_jest_json(text, {}), Error) << text;
    }
    // A document nested 100000 levels deep is refused with the same Error.
    EXPECT_THROW((void)parse_jest_json(std::string(100000, '['), {}), Error) << "deep nesting";
    // An empty testResults array is a valid report with no results.
    EXPECT_TRUE(parse_jest_json(R"({"testResults": []})", {}).empty());
}

}  // namespace
}  // namespace quarn::run
