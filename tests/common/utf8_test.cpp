#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace quarn::common {
namespace {

struct LossyCase {
    std::string input;
    std::string expected;  // with "\xEF\xBF\xBD" for every replacement
    std::optional<std::size_t> first_invalid;
};

const std::string R = "\xEF\xBF\xBD";

TEST(Utf8, ValidationAndLossyDecodingAgree) {
    const LossyCase cases[] = {
        {"", "", std::nullopt},
        {"plain ascii, long enough for the fast path", "plain ascii, long enough for the fast path", std::nullopt},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", std::nullopt},  // U+10FFFF
        // Lone continuation bytes and impossible leads: one replacement each.
        {"a\x80"
         "b",
         "a" + R + "b", 1},
        {"\xC0\xAF", R + R, 0},  // overlong lead
        {"\xC1\xBF", R + R, 0},
        {"\xF5\x80\x80\x80", R + R + R + R, 0},
        {"\xFF", R, 0},
        // Truncated sequences: the maximal valid prefix is one replacement.
        {"\xE2\x82", R, 0},
        {"\xF0\x9F\x98"
         "x",
         R + "x", 0},
        {"ab\xE2\x82"
         "c",
         "ab" + R + "c", 2},
        // Second byte out of range: the lead alone is replaced.
        {"\xE0\x80\x80", R + R + R, 0},  // overlong 3-byte
        {"\xED\xA0\x80", R + R + R, 0},  // surrogate U+D800
        {"\xF0\x80\x80\x80", R + R + R + R, 0},
        {"\xF4\x90\x80\x80", R + R + R + R, 0},  // above U+10FFFF
        {"\xE2\x82\x41", R + "A", 0},
        // An invalid byte after 8 ASCII bytes is found past the fast path.
        {"12345678\xFF", "12345678" + R, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(decode_utf8_lossy(c.input), c.expected);
        EXPECT_EQ(first_invalid_utf8(c.input), c.first_invalid);
        EXPECT_EQ(is_valid_utf8(c.input), !c.first_invalid.has_value());
    }
}

// The first invalid byte by decoding one code point at a time: a U+FFFD
// that was not written as such marks it.
std::optional<std::size_t> reference_first_invalid(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t start = pos;
        if (next_code_point(s, pos) == 0xFFFD && s.substr(start, 3) != "\xEF\xBF\xBD") return start;
    }
    return std::nullopt;
}

TEST(Utf8, ValidationAgreesWithDecodingOnRandomText) {
    // Valid characters of every length, every kind of ill-formed sequence, and
    // ASCII runs that move them across 16- and 64-byte block boundaries.
    const std::string_view pieces[] = {
        "a",
        "0123456789abcde",
        std::string_view("\0", 1),
        "\x7F",
        "\xC2\x80",
        "\xDF\xBF",
        "\xE0\xA0\x80",
        "\xED\x9F\xBF",
        "\xEE\x80\x80",
        "\xEF\xBF\xBD",
        "\xF0\x90\x80\x80",
        "\xF4\x8F\xBF\xBF",
        "\x80",
        "\xBF",
        "\xC0\x80",
        "\xC1\xBF",
        "\xC2",
        "\xE0\x80\x80",
        "\xE0\x9F\xBF",
        "\xE1\x80",
        "\xED\xA0\x80",
        "\xF0\x8F\xBF\xBF",
        "\xF0\x90\x80",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xF8",
        "\xFF",
    };
    std::mt19937 rng(2024);
    for (int round = 0; round < 30000; ++round) {
        std::string text(rng() % 20, 'x');
        const int count = static_cast<int>(rng() % 12);
        // Mostly valid texts, so the rare error inside a long valid one is tried too.
        const bool valid_only = rng() % 2 == 0;
        for (int i = 0; i < count; ++i) {
            const std::size_t pick = rng() % (valid_only ? 12 : std::size(pieces));
            text += pieces[pick];
            text.append(rng() % 4 == 0 ? rng() % 150 : rng() % 18, 'y');
        }
        const auto expected = reference_first_invalid(text);
        ASSERT_EQ(first_invalid_utf8(text), expected) << testing::PrintToString(text);
        ASSERT_EQ(is_valid_utf8(text), !expected.has_value()) << testing::PrintToString(text);
    }
}

TEST(Utf8, CodePointsRoundTrip) {
    for (char32_t cp : {U'\0', U'A', U'\u00E4', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
        std::string s;
        append_utf8(s, cp);
        EXPECT_TRUE(is_valid_utf8(s));
        std::size_t pos = 0;
        EXPECT_EQ(next_code_point(s, pos), cp);
        EXPECT_EQ(pos, s.size());
    }
    std::string s;
    append_utf8(s, 0xD800);  // a surrogate cannot be encoded
    EXPECT_EQ(s, R);
}

TEST(Utf8, NextCodePointReplacesInvalidSubparts) {
    const std::string s = "\xE2\x82"
                          "A";
    std::size_t pos = 0;
    EXPECT_EQ(next_code_point(s, pos), U'\uFFFD');
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(next_code_point(s, pos), U'A');
}

TEST(Utf8, FloorCharBoundaryNeverSplitsACharacter) {
    const std::string s = "ab\xC3\xA4\xE2\x82\xAC";  // a b ä €
    EXPECT_EQ(floor_char_boundary(s, 0), 0u);
    EXPECT_EQ(floor_char_boundary(s, 2), 2u);
    EXPECT_EQ(floor_char_boundary(s, 3), 2u);
    EXPECT_EQ(floor_char_boundary(s, 4), 4u);
    EXPECT_EQ(floor_char_boundary(s, 5), 4u);
    EXPECT_EQ(floor_char_boundary(s, 6), 4u);
    EXPECT_EQ(floor_char_boundary(s, 7), 7u);
    EXPECT_EQ(floor_char_boundary(s, 100), 7u);
}

}  // namespace
}  // namespace quarn::common
