/*
 * Tests parse_cargo_test on standard output alone, with no standard error and no one-at-a-time
 * flag. It checks statuses, failure messages from the block after "failures:", reasons of ignored
 * tests and the name map. It also checks that the last " ... " of a line separates name from
 * outcome, and that "test result:" ends a failure block.
 */
#include <gtest/gtest.h>

#include "run/formats/cargo_test.hpp"

namespace quarn::run {
namespace {

// Same text as in the cargo_output tests: the stdout block above "failures:" must not become
// test_x's message.
constexpr const char* kOutput =
    "   Compiling demo v0.1.0\n"
    "running 4 tests\n"
    "---- a::test_x stdout ----\n"
    "not in the failures section\n"
    "test a::test_x ... ok\n"
    "test a::test_y ... FAILED\n"
    "test a::test_z ... ignored\n"
    "test a::test_w ... ignored, needs a database\n"
    "\n"
    "failures:\n"
    "\n"
    "---- a::test_y stdout ----\n"
    "thread 'a::test_y' panicked at src/lib.rs:3:5:\n"
    "assertion failed: false\n"
    "\n"
    "\n"
    "failures:\n"
    "    a::test_y\n"
    "\n"
    "test result: FAILED. 1 passed; 1 failed; 2 ignored; 0 measured; 0 filtered out\n";

TEST(ParseCargoTest, StatusesMessagesAndMapping) {
    // The key test_x maps a::test_x even though it lacks the a:: prefix.
    const ExpectedNameMap map{{"test_x", "spec::must_x"}};
    const auto results = parse_cargo_test(kOutput, map);
    ASSERT_EQ(results.size(), 4u);

    EXPECT_EQ(results[0].clause_id, "spec::must_x");
    EXPECT_EQ(results[0].status, TestStatus::Passed);
    EXPECT_FALSE(results[0].message());
    EXPECT_FALSE(results[0].details().failure_message);

    const std::string panic = "thread 'a::test_y' panicked at src/lib.rs:3:5:\nassertion failed: false";
    EXPECT_EQ(results[1].clause_id, "a::test_y");
    EXPECT_EQ(results[1].status, TestStatus::Failed);
    EXPECT_EQ(results[1].message(), panic);
    EXPECT_EQ(results[1].details().failure_message, panic);

    EXPECT_EQ(results[2].status, TestStatus::Skipped);
    EXPECT_FALSE(results[2].message());

    EXPECT_EQ(results[3].status, TestStatus::Skipped) << "#[ignore = \"reason\"] is a skip with its reason";
    EXPECT_EQ(results[3].message(), "needs a database");
    EXPECT_FALSE(results[3].details().failure_message);
}

TEST(ParseCargoTest, FailedWithoutBlockAndSplitAtLastSeparator) {
    // Only the last " ... " splits the line, so the name keeps its inner separator and the outcome
    // is FAILED. With no block, the message falls back to "test failed" while failure_message
    // stays empty.
    const auto results = parse_cargo_test("test weird ... name ... FAILED\n", {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].clause_id, "weird ... name");
    EXPECT_EQ(results[0].message(), "test failed");
    EXPECT_FALSE(results[0].details().failure_message);
}

TEST(ParseCargoTest, BlockEndsAtTestResultLine) {
    // The block for t stops at "test result:", leaving u's stdout block uncollected.
    const std::string text =
        "test t ... FAILED\n"
        "failures:\n"
        "---- t stdout ----\n"
        "boom\n"
        "test result: FAILED. 0 passed\n"
        "---- u stdout ----\n"
        "not collected: pass 1 ended\n"
        "test u ... FAILED\n";
    const auto results = parse_cargo_test(text, {});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].message(), "boom");
    EXPECT_EQ(results[1].message(), "test failed");
}

TEST(ParseCargoTest, NoTestLinesNoResults) {
    // Compiler errors without any test line yield no results, as does empty output.
    EXPECT_TRUE(parse_cargo_test("error[E0425]: cannot find value `x`\n", {}).empty());
    EXPECT_TRUE(parse_cargo_test("", {}).empty());
}

}  // namespace
}  // namespace quarn::run
