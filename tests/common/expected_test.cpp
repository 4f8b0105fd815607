/*
 * Tests Expected: how a value is kept apart from an error, access to the side that is not held,
 * moving move-only contents out, and the void form that carries only an error.
 */
#include "common/expected.hpp"

#include <memory>
#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace quarn::common {
namespace {

// Value and error of one type: only Unexpected makes an error.
TEST(Expected, SameTypeSidesStayApart) {
    const Expected<std::string, std::string> value(std::string("text"));
    // With both sides of the same type, only the Unexpected wrapper selects the error side.
    const Expected<std::string, std::string> error(Unexpected(std::string("text")));
    ASSERT_TRUE(value.has_value());
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(*value, "text");
    EXPECT_EQ(error.error(), "text");
    EXPECT_NE(value, error);
    // Reading the side that is not held throws bad_variant_access rather than returning anything.
    EXPECT_THROW(static_cast<void>(value.error()), std::bad_variant_access);
    EXPECT_THROW(static_cast<void>(error.value()), std::bad_variant_access);
}

// A move-only value or error moves out whole, and the access to the other
// side is refused rather than read.
TEST(Expected, MoveOnlySidesMoveOut) {
    Expected<std::unique_ptr<int>, std::unique_ptr<std::string>> value(std::make_unique<int>(7));
    // value() on an rvalue moves the unique_ptr out rather than copying it.
    const std::unique_ptr<int> taken = std::move(value).value();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 7);

    // The sides differ in type, so a unique_ptr<string> alone builds an error without Unexpected.
    Expected<std::unique_ptr<int>, std::unique_ptr<std::string>> error(std::make_unique<std::string>("bad"));
    ASSERT_FALSE(error);
    EXPECT_THROW(static_cast<void>(*error), std::bad_variant_access);
    const std::unique_ptr<std::string> why = std::move(error).error();
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(*why, "bad");
}

TEST(Expected, VoidCarriesOnlyTheError) {
    struct Case {
        Expected<void, std::string> result;
        bool ok;
        const char* error;
    };
    // A default-constructed result is a success; a plain string converts to the error side; an
    // empty Unexpected string is still an error, only with empty text.
    const Case cases[] = {
        {{}, true, nullptr},
        {std::string("refused"), false, "refused"},
        {Unexpected(std::string()), false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result.has_value(), c.ok);
        EXPECT_EQ(static_cast<bool>(c.result), c.ok);
        if (c.error != nullptr) {
            EXPECT_EQ(c.result.error(), c.error);
        } else {
            EXPECT_THROW(static_cast<void>(c.result.error()), std::bad_variant_access);
        }
    }
    // Two successes compare equal, while the errors "refused" and "" compare unequal.
    EXPECT_EQ(cases[0].result, (Expected<void, std::string>()));
    EXPECT_NE(cases[1].result, cases[2].result);
}

}  // namespace
}  // namespace quarn::common
