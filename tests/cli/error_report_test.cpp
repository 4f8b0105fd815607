// The error text of the entry point, against golden files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "cli/error_report.hpp"
#include "common/error.hpp"

namespace quarn::cli {
namespace {

// Reads the file in binary mode so line endings are compared byte for byte. A missing file records
// a failure but still returns an empty string, so the caller's comparison fails too instead of the
// test aborting.
std::string golden(const std::string& name) {
    std::ifstream in(std::string(QUARN_TEST_DATA_DIR) + "/error_report/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing golden file " << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `chain` lists messages outermost first and goes straight to `format_error_report`; `file` names
// the golden file under the error_report data directory.
struct GoldenCase {
    std::string file;
    std::vector<std::string> chain;
};

// Empty fixture; it exists only so the suite can be parameterized over `GoldenCase`.
class ErrorReport : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(ErrorReport, MatchesGolden) { EXPECT_EQ(format_error_report(GetParam().chain), golden(GetParam().file)); }

INSTANTIATE_TEST_SUITE_P(
    Chains, ErrorReport,
    ::testing::Values(
        GoldenCase{"no_cause.txt", {"config file not found"}},
        GoldenCase{"one_cause.txt", {"failed to load quarn.toml", "No such file or directory (os error 2)"}},
        GoldenCase{"two_causes.txt",
                   {"failed to run tests", "runner rust failed", "No such file or directory (os error 2)"}},
        GoldenCase{"eleven_causes.txt", {"top", "c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10"}},
        GoldenCase{"multiline_one_cause.txt", {"parse failed", "line one\nline two\n\nline four"}},
        GoldenCase{"multiline_causes.txt", {"outer\nmessage kept as is", "first\nsecond", "only"}}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) {
        // The test name is the file name up to its first dot, e.g. "multiline_causes.txt" gives
        // "multiline_causes". GoogleTest accepts only letters, digits and underscores in names, so
        // golden file names must keep to those before the dot.
        std::string name = info.param.file.substr(0, info.param.file.find('.'));
        return name;
    });

// The chain built here is innermost first, and `error_chain` must unwind it to the same three
// messages as the "two_causes" case, so that golden file is reused.
TEST(ErrorReport, PrintsTheNestedChainOfAnError) {
    try {
        try {
            try {
                throw Error("No such file or directory (os error 2)");
            } catch (...) {
                // `std::throw_with_nested` wraps the exception being handled, so each enclosing
                // catch level adds one outer message to the chain.
                std::throw_with_nested(Error("runner rust failed"));
            }
        } catch (...) {
            std::throw_with_nested(Error("failed to run tests"));
        }
        // Reached only if none of the nested throws escaped.
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::exception& e) {
        EXPECT_EQ(format_error_report(error_chain(e)), golden("two_causes.txt"));
    }
}

// A handler that returns, with any status, passes that status through unchanged and leaves no
// error text.
TEST(RunHandler, PassesTheStatusOfAHandlerThatReturns) {
    EXPECT_EQ(run_handler([] { return 0; }).status, 0);
    HandlerOutcome ended_itself = run_handler([] { return 1; });
    EXPECT_EQ(ended_itself.status, 1);
    EXPECT_EQ(ended_itself.error_text, "");
}

// Whatever is thrown, the status is 1 and the text starts with "Error: ". A throw of a
// non-exception value such as 42 has no message, so "unknown error" is printed. Nested causes
// follow a blank line and "Caused by:", each indented four spaces; the `system_error`'s own text
// reads "open: Permission denied".
TEST(RunHandler, ReportsEveryKindOfExceptionWithStatusOne) {
    struct Case {
        std::function<int()> handler;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {[]() -> int { throw Error("not built"); }, "Error: not built\n"},
        {[]() -> int { throw std::runtime_error("boom"); }, "Error: boom\n"},
        {[]() -> int { throw 42; }, "Error: unknown error\n"},
        {[]() -> int {
             try {
                 throw std::system_error(std::make_error_code(std::errc::permission_denied), "open");
             } catch (...) {
                 std::throw_with_nested(Error("failed to write report.xml"));
             }
         },
         "Error: failed to write report.xml\n\nCaused by:\n    open: Permission denied\n"},
    };
    // Each handler runs in its own `run_handler` call, so one case's outcome cannot carry over to
    // the next.
    for (const Case& c : cases) {
        HandlerOutcome outcome = run_handler(c.handler);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.error_text, c.expected);
    }
}

}  // namespace
}  // namespace quarn::cli
