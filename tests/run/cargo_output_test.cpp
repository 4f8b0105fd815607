/*
 * Tests parse_cargo_output, which turns cargo test's standard output and standard error into one
 * result per test line. It also tests the helpers that read a test command's flags and that find
 * binaries cut short. A failure's message comes from its block under "failures:", and a map or a
 * naming rule gives each clause id. Captured outputs pin down how tests are judged when their
 * binary died, when they print with --nocapture, or when the output holds look-alike failure
 * lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/formats/cargo_output.hpp"

namespace quarn::run {
namespace {

// The stdout block above "failures:" belongs to no failure, so test_x gets no message. Only the
// block after that header becomes test_y's message, with its trailing blank lines dropped.
constexpr const char* kOutput = "   Compiling demo v0.1.0\n"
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

TEST(ParseCargoOutput, StatusesMessagesAndMapping) {
    // The key test_x has no a:: prefix and still maps a::test_x, while the unmapped a::test_y
    // keeps its printed name.
    const ExpectedNameMap map{{"test_x", "spec::must_x"}};
    const auto results = parse_cargo_output(kOutput, map);
    ASSERT_EQ(results.size(), 4u);

    EXPECT_EQ(results[0].clause_id, "spec::must_x");
    EXPECT_EQ(results[0].status, TestStatus::Passed);
    EXPECT_FALSE(results[0].message());
    EXPECT_FALSE(results[0].details().failure_message);

    const std::string panic = "thread 'a::test_y' panicked at src/lib.rs:3:5:\nassertion failed: false";
    EXPECT_EQ(results[1].clause_id, "a::test_y");
    EXPECT_EQ(results[1].status, TestStatus::Failed);
    EXPECT_EQ(results[1].message(), panic);
    // A collected block serves as both the message and the failure_message.
    EXPECT_EQ(results[1].details().failure_message, panic);

    EXPECT_EQ(results[2].status, TestStatus::Skipped);
    EXPECT_FALSE(results[2].message());

    EXPECT_EQ(results[3].status, TestStatus::Skipped) << "#[ignore = \"reason\"] is a skip with its reason";
    // The text after "ignored, " becomes the skip's reason.
    EXPECT_EQ(results[3].message(), "needs a database");
    EXPECT_FALSE(results[3].details().failure_message);
}

TEST(ParseCargoOutput, FailedWithoutBlockIsTestFailed) {
    const auto results = parse_cargo_output("test weird ... FAILED\n", {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].clause_id, "weird");
    // With no block, message() falls back to "test failed" but failure_message stays empty, so the
    // two differ for uncollected failures.
    EXPECT_EQ(results[0].message(), "test failed");
    EXPECT_FALSE(results[0].details().failure_message);
}

// Real outputs of `cargo test -- --test-threads=1` (trimmed), with
// --nocapture where named. Standard error is what cargo printed there.
struct Expected {
    std::string clause_id;
    TestStatus status;
    std::string message;  // empty: none
};

struct Case {
    // Printed with each failing assertion to name the case.
    const char* what;
    const char* out;
    // Standard error, where cargo reports a test binary that did not exit successfully.
    const char* err;
    std::vector<Expected> expected;
    bool one_at_a_time_uncaptured = false;  // what the configured command tells
};

// A test line with no outcome is Errored. Its message is the "process didn't exit successfully"
// line when standard error has one, otherwise a fixed message. One death line serves only the
// first binary that ended without its result line. An outcome printed whole stands, unless the
// flag or the dying command shows one test thread with no capture; then the last test's "ok" may
// be its own output. The closing failures list decides status, but a look-alike list printed
// before a test's outcome does not.
const Case kCases[] = {
    {"a test binary that aborts",
     "\nrunning 1 test\n"
     "test tests::test_shop__cart__must_add_items ... ok\n"
     "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n"
     "\nrunning 3 tests\n"
     "test test_shop__checkout__must_never_run ... ok\n"
     "test test_shop__checkout__must_take_payment ... \n"
     "running 1 test\n"
     "test test_shop__cart__must_print ... ok\n"
     "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n\n",
     "     Running unittests src/lib.rs (target/debug/deps/shop-4d8a)\n"
     "     Running tests/abort_test.rs (target/debug/deps/abort_test-55bc)\n"
     "error: test failed, to rerun pass `--test abort_test`\n\nCaused by:\n"
     "  process didn't exit successfully: `target/debug/deps/abort_test-55bc --test-threads=1` "
     "(signal: 6, SIGABRT: process abort signal)\n"
     "     Running tests/cart_test.rs (target/debug/deps/cart_test-fa13)\n",
     {{"shop::cart::must_add_items", TestStatus::Passed, ""},
      {"shop::checkout::must_never_run", TestStatus::Passed, ""},
      {"shop::checkout::must_take_payment", TestStatus::Errored,
       "process didn't exit successfully: `target/debug/deps/abort_test-55bc --test-threads=1` "
       "(signal: 6, SIGABRT: process abort signal)"},
      {"shop::cart::must_print", TestStatus::Passed, ""}}},
    {"a binary that dies in its last test without a word on standard error",
     "running 2 tests\ntest test_a__b__must_c ... ok\ntest test_a__b__must_d ... half a line",
     "",
     {{"a::b::must_c", TestStatus::Passed, ""},
      {"a::b::must_d", TestStatus::Errored, "the test binary ended before the test reported an outcome"}}},
    {"--nocapture: the last test prints \"ok\", then the binary aborts",
     "running 3 tests\n"
     "test test_a__b__must_c ... ok\n"
     "test test_a__b__must_d ... ok\n"
     "\nrunning 2 tests\n"
     "test test_a__b__must_e ... ok\n"
     "test test_a__b__must_f ... checking\nok\n"
     "\nrunning 1 test\n"
     "test test_a__b__must_g ... FAILED\n",
     "  process didn't exit successfully: `target/debug/deps/cart_test-0f99 --test-threads=1 --nocapture` "
     "(signal: 6, SIGABRT: process abort signal)\n",
     {{"a::b::must_c", TestStatus::Passed, ""},
      {"a::b::must_d", TestStatus::Errored,
       "process didn't exit successfully: `target/debug/deps/cart_test-0f99 --test-threads=1 --nocapture` "
       "(signal: 6, SIGABRT: process abort signal)"},
      {"a::b::must_e", TestStatus::Passed, ""},
      {"a::b::must_f", TestStatus::Errored, "the test binary ended before the test reported an outcome"},
      {"a::b::must_g", TestStatus::Failed, "test failed"}}},
    {"on several threads a line is printed whole once its test ended: the last one stands",
     "running 2 tests\n"
     "test test_a__b__must_c ... ok\n",
     "  process didn't exit successfully: `target/debug/deps/cart_test-0f99 --nocapture` "
     "(signal: 6, SIGABRT: process abort signal)\n",
     {{"a::b::must_c", TestStatus::Passed, ""}}},
    {"on several threads an \"ok\" that another test printed after a failure's line, then the binary aborts",
     "running 3 tests\n"
     "test test_a__b__must_c ... FAILED\n"
     "ok\n"
     "test test_a__b__must_d ... ok\n"
     "ok\n",
     "  process didn't exit successfully: `target/debug/deps/cart_test-0f99 --nocapture` "
     "(signal: 6, SIGABRT: process abort signal)\n",
     {{"a::b::must_c", TestStatus::Failed, "test failed"}, {"a::b::must_d", TestStatus::Passed, ""}}},
    {"--test-threads=1 --nocapture: the last test prints \"ok\" and exits with status 0, so no death line",
     "running 3 tests\n"
     "test test_a__b__must_c ... header\nok\n"
     "test test_a__b__must_d ... ok\n",
     "",
     {{"a::b::must_c", TestStatus::Passed, ""},
      {"a::b::must_d", TestStatus::Errored, "the test binary ended before the test reported an outcome"}},
     true},
    {"the same, not known to run one at a time: a line printed whole stands",
     "running 3 tests\n"
     "test test_a__b__must_c ... ok\n"
     "test test_a__b__must_d ... ok\n",
     "",
     {{"a::b::must_c", TestStatus::Passed, ""}, {"a::b::must_d", TestStatus::Passed, ""}}},
    {"--nocapture: output between the name and the outcome",
     "\nrunning 6 tests\n"
     "test test_shop__cart__must_panic - should panic ... FAILED\n"
     "test test_shop__cart__must_panic_ok - should panic ... ok\n"
     "test test_shop__cart__must_print_and_fail ... checking header\n"
     "FAILED\n"
     "test test_shop__cart__must_print_and_pass ... checking header\n"
     "ok\n"
     "test test_shop__cart__must_print_lines ... line one\n"
     "line two\n"
     "ok\n"
     "test test_shop__cart__must_print_inline ... checking header ... ok\n"
     "FAILED\n"
     "test test_shop__cart__must_print_no_feed ... no feedok\n"
     "\nfailures:\n\n"
     "---- test_shop__cart__must_panic stdout ----\n"
     "note: test did not panic as expected at tests/cart_test.rs:8:4\n"
     "\nfailures:\n"
     "    test_shop__cart__must_panic\n"
     "    test_shop__cart__must_print_and_fail\n"
     "    test_shop__cart__must_print_inline\n"
     "\ntest result: FAILED. 4 passed; 3 failed; 0 ignored; 0 measured; 0 filtered out; finished in 2.79s\n",
     "",
     {{"shop::cart::must_panic", TestStatus::Failed, "note: test did not panic as expected at tests/cart_test.rs:8:4"},
      {"shop::cart::must_panic_ok", TestStatus::Passed, ""},
      {"shop::cart::must_print_and_fail", TestStatus::Failed, "test failed"},
      {"shop::cart::must_print_and_pass", TestStatus::Passed, ""},
      {"shop::cart::must_print_lines", TestStatus::Passed, ""},
      {"shop::cart::must_print_inline", TestStatus::Failed, "test failed"},
      {"shop::cart::must_print_no_feed", TestStatus::Passed, ""}}},
    {"the closing list of failures wins over an outcome that was printed",
     "running 2 tests\n"
     "test test_a__b__must_c ... ok\n"
     "test test_a__b__must_d ... ok\n"
     "\nfailures:\n"
     "    test_a__b__must_d\n"
     "\ntest result: FAILED. 1 passed; 1 failed\n",
     "",
     {{"a::b::must_c", TestStatus::Passed, ""}, {"a::b::must_d", TestStatus::Failed, "test failed"}}},
    {"--nocapture: a passing test that prints what looks like the list of failures",
     "running 2 tests\n"
     "test test_a__b__must_c ... \n"
     "failures:\n"
     "    test_a__b__must_c\n"
     "    test_a__b__must_d\n"
     "\n"
     "ok\n"
     "test test_a__b__must_d ... ok\n"
     "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n",
     "",
     {{"a::b::must_c", TestStatus::Passed, ""}, {"a::b::must_d", TestStatus::Passed, ""}}},
    {"--nocapture: the last test prints the look-alike list, another test failed",
     "running 2 tests\n"
     "test test_a__b__must_d ... FAILED\n"
     "test test_a__b__must_c ... \n"
     "failures:\n"
     "    test_a__b__must_c\n"
     "ok\n"
     "\nfailures:\n"
     "    test_a__b__must_d\n"
     "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; finished in 0.00s\n",
     "",
     {{"a::b::must_d", TestStatus::Failed, "test failed"}, {"a::b::must_c", TestStatus::Passed, ""}}},
    {"failures of the second binary keep their output",
     "running 1 test\n"
     "test test_a__b__must_c ... FAILED\n"
     "\nfailures:\n\n---- test_a__b__must_c stdout ----\nfirst boom\n\nfailures:\n    test_a__b__must_c\n"
     "\ntest result: FAILED. 0 passed; 1 failed\n"
     "running 1 test\n"
     "test test_a__b__must_d ... FAILED\n"
     "\nfailures:\n\n---- test_a__b__must_d stdout ----\nsecond boom\n\nfailures:\n    test_a__b__must_d\n"
     "\ntest result: FAILED. 0 passed; 1 failed\n",
     "",
     {{"a::b::must_c", TestStatus::Failed, "first boom"}, {"a::b::must_d", TestStatus::Failed, "second boom"}}},
};

// Only the first case's name needs the map. Every other name follows the rule the cases show:
// test_a__b__must_c becomes a::b::must_c, and a " - should panic" suffix is dropped.
TEST(ParseCargoOutput, RealOutputs) {
    for (const Case& c : kCases) {
        const ExpectedNameMap map{{"test_shop__cart__must_add_items", "shop::cart::must_add_items"}};
        // Standard error and the one-at-a-time flag come from the case; the flag defaults to
        // false.
        const auto results = parse_cargo_output(c.out, map, c.err, c.one_at_a_time_uncaptured);
        // ASSERT stops the case before the loop could index past a short result list.
        ASSERT_EQ(results.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < results.size(); ++i) {
            const Expected& e = c.expected[i];
            EXPECT_EQ(results[i].clause_id, e.clause_id) << c.what << " #" << i;
            EXPECT_EQ(results[i].status, e.status) << c.what << " #" << i;
            // An empty expected message means message() must hold no value.
            if (e.message.empty()) {
                EXPECT_FALSE(results[i].message()) << c.what << " #" << i;
            } else {
                EXPECT_EQ(results[i].message(), e.message) << c.what << " #" << i;
            }
        }
    }
}

TEST(RunsOneAtATimeUncaptured, ReadsTheCommandsWords) {
    // The result is true only when both a single test thread (--test-threads=1, --test-threads 1
    // or RUST_TEST_THREADS=1) and no capture (--nocapture or RUST_TEST_NOCAPTURE=1) appear. Twelve
    // threads, --test-threads with no number, either flag alone, or an empty command give false. A
    // test binary run directly is read like cargo test.
    const std::pair<const char*, bool> cases[] = {
        {"cargo test -- --test-threads=1 --nocapture", true},
        {"cargo test --offline -- --nocapture --test-threads 1", true},
        {"RUST_TEST_THREADS=1 cargo test -- --nocapture", true},
        {"RUST_TEST_NOCAPTURE=1 cargo test -- --test-threads=1", true},
        {"target/debug/deps/cart_test-0f99 --test-threads=1 --nocapture", true},
        {"cargo test -- --test-threads=1", false},
        {"cargo test -- --nocapture", false},
        {"cargo test -- --test-threads=12 --nocapture", false},
        {"cargo test -- --test-threads --nocapture", false},
        {"", false},
    };
    for (const auto& [command, expected] : cases)
        EXPECT_EQ(runs_one_at_a_time_uncaptured(command), expected) << command;
}

TEST(ParseCargoOutput, BlockEndsAtTestResultLine) {
    // The "test result:" line closes the failures block. So the "---- u stdout ----" block after
    // it is not collected, and u falls back to "test failed".
    const std::string text = "test t ... FAILED\n"
                             "failures:\n"
                             "---- t stdout ----\n"
                             "boom\n"
                             "test result: FAILED. 0 passed\n"
                             "---- u stdout ----\n"
                             "not collected: pass 1 ended\n"
                             "test u ... FAILED\n";
    const auto results = parse_cargo_output(text, {});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].message(), "boom");
    EXPECT_EQ(results[1].message(), "test failed");
}

// A binary that announced its tests and ended without its "test result:"
// line was cut short (a test ended the process), whatever cargo's status.
TEST(FindCargoCutShort, BinariesWithoutTheirResultLine) {
    const std::string done = "running 1 test\ntest t ... ok\n\ntest result: ok. 1 passed; 0 failed\n\n";
    struct Case {
        std::string text;
        bool cut;
    };
    // Complete binaries, build lines before them, empty text and a binary running 0 tests are not
    // cut short. A binary missing its result line is cut short, even when a complete binary comes
    // before or after it.
    const Case cases[] = {
        {done, false},
        {done + done, false},
        {"   Compiling shop v0.1.0\n" + done, false},
        {"", false},
        {"running 3 tests\ntest a ... ok\ntest b ... ", true},
        {"running 3 tests\ntest a ... ok\ntest b ... \n" + done, true},
        {done + "running 2 tests\ntest a ... ok\n", true},
        {"running 0 tests\n\ntest result: ok. 0 passed; 0 failed\n", false},
    };
    // Only whether a value is found is checked, not what it holds.
    for (const Case& c : cases) EXPECT_EQ(find_cargo_cut_short(c.text).has_value(), c.cut) << c.text;
}

TEST(ParseCargoOutput, NoTestLinesNoResults) {
    // Compiler errors without any test line yield no results, as does empty output.
    EXPECT_TRUE(parse_cargo_output("error[E0425]: cannot find value `x`\n", {}).empty());
    EXPECT_TRUE(parse_cargo_output("", {}).empty());
}

}  // namespace
}  // namespace quarn::run
