#include <gtest/gtest.h>

#include <string>

#include "run/formats/late_failures.hpp"

namespace quarn::run {
namespace {

// node's words for a test whose asynchronous work threw after it passed,
// in the forms node's versions write, and texts that only look like them.
TEST(ReadNodeLateFailure, TheTestNodeNamesAndNothingElse) {
    const std::string tail =
        " generated asynchronous activity after the test ended. This activity created the error \"Error: late\" "
        "and would have caused the test to fail, but instead triggered an uncaughtException event.";
    struct Case {
        std::string text;
        std::string test;  // empty: none
    };
    const Case cases[] = {
        {"Error: Test \"test_shop__cart__must_add_items\" at shop/cart.test.js:3:1" + tail,
         "test_shop__cart__must_add_items"},
        {"Warning: Test \"test_shop__cart__must_add_items\"" + tail, "test_shop__cart__must_add_items"},
        {"  Error: Test \"say \"hi\" at once\" at my dir/cart.test.js:9:2" + tail + "  ", "say \"hi\" at once"},
        {"Error: Test \"\" at cart.test.js:1:1" + tail, ""},
        {"Error: Test \"test_x\" at cart.test.js:1:1 generated asynchronous activity after the test ended.", ""},
        {"Note: Test \"test_x\" at cart.test.js:1:1" + tail, ""},
        {"Error: test_x at cart.test.js:1:1" + tail, ""},
        {"Error: Test \"test_x at cart.test.js:1:1" + tail, ""},
    };
    for (const Case& c : cases) {
        const auto late = read_node_late_failure(c.text);
        if (c.test.empty()) {
            EXPECT_FALSE(late.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(late.has_value()) << c.text;
        EXPECT_EQ(late->test, c.test);
        EXPECT_EQ(late->message.front(), c.text.find("Warning") == 0 ? 'W' : 'E');
        EXPECT_TRUE(late->message.ends_with("event.")) << late->message;
    }
}

// go's panic in the output of the test that ran when another failed (or
// logged) after it completed, as gotestsum writes that output.
TEST(FindGoLateFailure, TheCompletedTestGoNames) {
    struct Case {
        std::string output;
        std::string test;  // empty: none
    };
    const std::string stack = "\ngoroutine 19 [running]:\ntesting.(*common).Fail(0xc0000829c0)\n";
    const Case cases[] = {
        {"=== RUN   Test_shop__cart__should_remember\npanic: Fail in goroutine after Test_shop__cart__must_add "
         "has completed\n" +
             stack,
         "Test_shop__cart__must_add"},
        {"panic: Log in goroutine after TestCart/test_x#01 has completed: too late\n" + stack, "TestCart/test_x#01"},
        // Quoted, not raised: no stack of go's testing package after it.
        {"AssertionError: 'panic: Fail in goroutine after Test_x has completed' != ''\n", ""},
        {"    cart_test.go:9: Fail in goroutine after Test_x has completed\n" + stack, ""},
        {"panic: Fail in goroutine after  has completed\n" + stack, ""},
        {"panic: runtime error: invalid memory address or nil pointer dereference\n" + stack, ""},
    };
    for (const Case& c : cases) {
        const auto late = find_go_late_failure(c.output);
        if (c.test.empty()) {
            EXPECT_FALSE(late.has_value()) << c.output;
            continue;
        }
        ASSERT_TRUE(late.has_value()) << c.output;
        EXPECT_EQ(late->test, c.test);
        EXPECT_TRUE(late->message.starts_with("panic: ")) << late->message;
        EXPECT_EQ(late->message.find('\n'), std::string::npos) << late->message;
    }
}

}  // namespace
}  // namespace quarn::run
