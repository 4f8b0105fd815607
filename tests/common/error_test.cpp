#include "common/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(ErrorChain, CollectsNestedCausesOutermostFirst) {
    try {
        try {
            try {
                throw Error("innermost");
            } catch (...) {
                throw_with_context("middle");
            }
        } catch (...) {
            throw_with_context("outer");
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(error_chain(e), (std::vector<std::string>{"outer", "middle", "innermost"}));
        return;
    }
    FAIL() << "nothing was thrown";
}

TEST(OsErrorText, NamesTheErrorAndItsNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace quarn
