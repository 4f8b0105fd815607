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
        if (expected[i].message.empty()) {
            EXPECT_FALSE(results[i].message()) << i;
        } else {
            EXPECT_EQ(results[i].message(), expected[i].message) << i;
        }
    }
    EXPECT_EQ(results[0].duration, (Duration{0, 24'000'000}));
    EXPECT_EQ(results[1].duration, Duration{});
}

TEST(ParseJestJson, TextThatIsNotJestsDocumentIsAnError) {
    for (const char* text : {"", "{\"testResults\": [", "[]", "{\"numTotalTests\": 0}", "PASS gen/x.test.ts\n"}) {
        EXPECT_THROW((void)parse_jest_json(text, {}), Error) << text;
    }
    EXPECT_THROW((void)parse_jest_json(std::string(100000, '['), {}), Error) << "deep nesting";
    EXPECT_TRUE(parse_jest_json(R"({"testResults": []})", {}).empty());
}

}  // namespace
}  // namespace quarn::run
