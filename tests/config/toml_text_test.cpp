#include "config/toml_text.hpp"

#include <string>

#include <gtest/gtest.h>
#include <toml++/toml.h>

namespace quarn::config {
namespace {

TEST(EscapeTomlBasic, EscapesQuotesBackslashesAndControlCharacters) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain name-1", "plain name-1"}, {"a\"b\\c", "a\\\"b\\\\c"},
        {"t\tn\nr\r", "t\\tn\\nr\\r"},    {std::string("x\x01y\x7f", 4), "x\\u0001y\\u007F"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_toml_basic(c.in), c.out) << c.in;
}

TEST(EscapeTomlBasic, ReadsBackAsTheOriginalText) {
    const std::string original = "q\"b\\s\b\f\n\r\t\x1f\x7f end \xE2\x9C\x93";
    // The escaped text is quoted and parsed by toml++ as k's value; getting the original back
    // shows that each escape reads back as its character.
    const toml::table table = toml::parse("k = \"" + escape_toml_basic(original) + "\"\n");
    EXPECT_EQ(table["k"].value<std::string>(), original);
}

}  // namespace
}  // namespace quarn::config
