#include "common/text.hpp"

#include <gtest/gtest.h>

namespace quarn::common {
namespace {

TEST(ReplaceAll, ScansLeftToRightWithoutOverlapsOrRescanning) {
    const struct {
        const char *text, *from, *to, *expected;
    } cases[] = {
        {"a::b::c", "::", "__", "a__b__c"},
        {"a___b", "__", "::", "a::_b"},         // leftmost match wins, no overlap
        {"{x}{x}", "{x}", "{x}{x}", "{x}{x}{x}{x}"},  // replacements are not rescanned
        {"none here", "::", "__", "none here"},
        {"", "::", "__", ""},
        {"::", "::", "", ""},
        {"abc", "", "x", "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(replace_all(c.text, c.from, c.to), c.expected) << c.text;
}

}  // namespace
}  // namespace quarn::common
