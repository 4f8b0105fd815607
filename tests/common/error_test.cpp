/*
 * Tests error chaining. Nested Error exceptions are collected outermost first and joined with ":
 * ". throw_with_context folds any caught exception's text into a single unnested Error, and a
 * non-standard exception gives "unknown error". os_error_text pairs the system message with "(os
 * error N)".
 */
#include "common/error.hpp"

#include <cerrno>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(ErrorChain, CollectsNestedCausesOutermostFirst) {
    try {
        try {
            try {
                throw Error("innermost");
            } catch (...) {
                // Each throw_with_nested wraps the exception being handled, building a three-level
                // chain.
                std::throw_with_nested(Error("middle"));
            }
        } catch (...) {
            std::throw_with_nested(Error("outer"));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(error_chain(e), (std::vector<std::string>{"outer", "middle", "innermost"}));
        EXPECT_EQ(joined_error_chain(e), "outer: middle: innermost");
        return;
    }
    // Reached only if the nested throws never reach the handler above.
    FAIL() << "nothing was thrown";
}

TEST(ThrowWithContext, JoinsTheCauseIntoOneMessage) {
    const auto message_of = [](auto&& cause) {
        try {
            try {
                cause();
            } catch (...) {
                throw_with_context("failed to read a.toml");
            }
        } catch (const Error& e) {
            // The cause is folded into the text rather than nested, so the chain holds one
            // message.
            EXPECT_EQ(error_chain(e).size(), 1u) << "nothing nested";
            return std::string(e.what());
        }
        return std::string("<no error>");
    };
    EXPECT_EQ(message_of([] { throw Error("Permission denied (os error 13)"); }),
              "failed to read a.toml: Permission denied (os error 13)");
    EXPECT_EQ(message_of([] { throw std::runtime_error("boom"); }), "failed to read a.toml: boom");
    // An exception that is no std::exception has no text, so "unknown error" stands in its place.
    EXPECT_EQ(message_of([] { throw 42; }), "failed to read a.toml: unknown error");
}

TEST(OsErrorText, NamesTheErrorAndItsNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace quarn
