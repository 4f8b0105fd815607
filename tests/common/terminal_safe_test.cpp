#include <gtest/gtest.h>

#include <string>

#include "common/text.hpp"

namespace quarn::common {
namespace {

constexpr const char* kR = "\xEF\xBF\xBD";  // U+FFFD

TEST(TerminalSafe, ReplacesEveryControlAndStrayByteAndKeepsTheRest) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a\nb\tc\rd", std::string("a") + kR + "b" + kR + "c" + kR + "d"},
        {"\x1b[2J", std::string(kR) + "[2J"},
        {"x\x7fy", std::string("x") + kR + "y"},
        // C1 controls, UTF-8 encoded: U+0080, CSI (U+009B), OSC (U+009D), U+009F.
        {"\xC2\x80", kR},
        {"\xC2\x9B"
         "31m",
         std::string(kR) + "31m"},
        {"\xC2\x9D"
         "0;t\xC2\x9C",
         std::string(kR) + "0;t" + kR},
        {"\xC2\x9F", kR},
        // The first characters past the C1 block stay: NBSP, é, a CJK
        // character, an emoji.
        {"\xC2\xA0\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC2\xA0\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        // A lone 8-bit CSI byte, and a cut sequence, are not UTF-8.
        {"a\x9b"
         "2J",
         std::string("a") + kR + "2J"},
        {"\xE4\xB8", kR},
    };
    for (const Case& c : cases) EXPECT_EQ(terminal_safe(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quarn::common
