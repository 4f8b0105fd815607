#include "common/unicode.hpp"

#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <unicode/casemap.h>
#include <unicode/locid.h>

#include <string>

namespace quarn::common {
namespace {

TEST(Unicode, TrimRemovesWhiteSpacePropertyCharactersOnly) {
    struct Case {
        std::string input, both, start, end;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {"  \t\n", "", "", ""},
        {" a b ", "a b", "a b ", " a b"},
        // U+00A0 no-break space, U+3000 ideographic space, U+2029 paragraph separator,
        // U+0085 next line: all White_Space.
        {"\xC2\xA0x\xE3\x80\x80", "x", "x\xE3\x80\x80", "\xC2\xA0x"},
        {"\xE2\x80\xA9y\xC2\x85", "y", "y\xC2\x85", "\xE2\x80\xA9y"},
        // U+200B zero-width space and U+FEFF are not White_Space; U+001F is not either.
        {"\xE2\x80\x8Bz\xEF\xBB\xBF", "\xE2\x80\x8Bz\xEF\xBB\xBF", "\xE2\x80\x8Bz\xEF\xBB\xBF",
         "\xE2\x80\x8Bz\xEF\xBB\xBF"},
        {"\x1F"
         "q\x1F",
         "\x1F"
         "q\x1F",
         "\x1F"
         "q\x1F",
         "\x1F"
         "q\x1F"},
        // A multi-byte character at the end that is not white space stays whole.
        {" \xC3\xA4", "\xC3\xA4", "\xC3\xA4", " \xC3\xA4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(trim(c.input), c.both);
        EXPECT_EQ(trim_start(c.input), c.start);
        EXPECT_EQ(trim_end(c.input), c.end);
    }
}

// Blank lines above the code go, its first line's indentation stays.
TEST(Unicode, TrimBlankLinesKeepsTheFirstLinesIndentation) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\n\n    a();\n  b();\n\n", "    a();\n  b();"},
        {"  \t\r\n  a();  ", "  a();"},
        {"a();\n", "a();"},
        {"  a();", "  a();"},
        {" \n\t\n", ""},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(trim_blank_lines(input), expected) << testing::PrintToString(std::string(input));
    }
}

// Compatibility forms fold and compositions compose; what is already NFKC,
// ASCII above all, comes back as it was.
TEST(Unicode, NfkcFoldsCompatibilityFormsAndComposes) {
    struct Case {
        std::string input, expected;
    };
    const Case cases[] = {
        {"", ""},
        {"test_shop__cart__must_x", "test_shop__cart__must_x"},
        {"in_\xC2\xB5s", "in_\xCE\xBCs"},  // micro sign -> Greek mu
        {"in_\xCE\xBCs", "in_\xCE\xBCs"},  // Greek mu stays
        {"\xEF\xAC\x81le", "file"},        // fi ligature
        {"x\xE2\x82\x82", "x2"},           // subscript two
        {"\xEF\xBC\xA1", "A"},             // fullwidth A
        {"e\xCC\x81", "\xC3\xA9"},         // e + combining acute -> é
        {"\xE2\x84\xAB", "\xC3\x85"},      // angstrom sign -> Å
        {"bad\xFF", "bad\xEF\xBF\xBD"},    // not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(to_nfkc(c.input), c.expected);
    }
}

// One code point that decomposes into eighteen: text made of it outgrows any
// modest first guess at the normalised length, and nothing may be cut off.
TEST(Unicode, NfkcKeepsTextThatGrowsManyFold) {
    const std::string one = to_nfkc("\xEF\xB7\xBA");  // U+FDFA
    ASSERT_GT(one.size(), 18u);
    std::string many, expected;
    for (int i = 0; i < 1000; ++i) {
        many += "\xEF\xB7\xBA";
        expected += one;
    }
    EXPECT_EQ(to_nfkc(many), expected);
}

TEST(Unicode, CaseMappingIsFullAndUsesTheRootLocale) {
    EXPECT_EQ(to_upper("must not"), "MUST NOT");
    EXPECT_EQ(to_upper("stra\xC3\x9F"
                       "e"),
              "STRASSE");                                         // ß -> SS
    EXPECT_EQ(to_upper("\xEF\xAC\x83"), "FFI");                   // ﬃ ligature
    EXPECT_EQ(to_upper("\xCE\x90"), "\xCE\x99\xCC\x88\xCC\x81");  // ΐ grows to three
    EXPECT_EQ(to_lower("\xC3\x84RGER"), "\xC3\xA4rger");
    // Root locale: i stays I (no Turkish dotted capital) even when the
    // default locale is Turkish.
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(to_upper("i"), "I");
    EXPECT_EQ(to_upper("mi\xC3\xA4"), "MI\xC3\x84");
    EXPECT_EQ(to_lower("I\xC3\x84"), "i\xC3\xA4");
    icu::Locale::setDefault(saved, status);
}

// ICU's full lower-case mapping of `text` in the root locale: what to_lower
// must give, whichever way it gets there.
std::string icu_lower(const std::string& text) {
    std::string out(text.size() * 3 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = icu::CaseMap::utf8ToLower("", 0, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                                static_cast<int32_t>(out.size()), nullptr, status);
    EXPECT_TRUE(U_SUCCESS(status));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Lower-casing maps characters one by one where it can; every code point,
// alone and between ASCII letters, gives what the case mapper gives for the
// whole text, and so do the capital sigma's contexts and ill-formed input.
TEST(Unicode, LowerCaseOfEveryCodePointIsTheCaseMappersOfTheWholeText) {
    std::string alone;
    std::string joined;
    for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        append_utf8(alone, cp);
        alone += ' ';
        joined += 'A';
        append_utf8(joined, cp);
        if (alone.size() > 8192 || cp == 0x10FFFF) {
            ASSERT_EQ(to_lower(alone), icu_lower(alone)) << static_cast<unsigned>(cp);
            ASSERT_EQ(to_lower(joined), icu_lower(joined)) << static_cast<unsigned>(cp);
            alone.clear();
            joined.clear();
        }
    }
    const std::string cases[] = {
        "\xCE\xA3",                                   // capital sigma alone
        "\xCE\x91\xCE\xA3 \xCE\x91\xCE\xA3\xCE\x91",  // final, then inner
        "\xCE\x91\xCE\xA3. \xC3\x84",                 // final before punctuation
        "\xC4\xB0stanbul \xC3\x84RGER",               // dotted capital I
        "MIXED \xC3\x84 and ASCII \xE2\x84\xAA",      // Kelvin sign
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(to_lower(text), icu_lower(text)) << text;
        std::string out = "Pre ";
        append_lower(out, text);
        EXPECT_EQ(out, "Pre " + icu_lower(text)) << text;
    }
    // Ill-formed bytes become U+FFFD first, as the case mapper sees them.
    EXPECT_EQ(to_lower("\xC3\x84\xFF"
                       "AB"),
              "\xC3\xA4\xEF\xBF\xBD"
              "ab");
}

TEST(Unicode, AlphanumericIsAlphabeticOrANumberCategory) {
    const char32_t yes[] = {U'a',      U'Z', U'0', U'\u00E4', U'\u00DF', U'\u4E2D',
                            U'\u0663',   // Arabic-Indic three (Nd)
                            U'\u2160',   // Roman numeral one (Nl)
                            U'\u00B2',   // superscript two (No)
                            U'\u00BD',   // one half (No)
                            U'\u0345'};  // combining ypogegrammeni: Alphabetic but Mn
    const char32_t no[] = {U'_', U'-', U' ', U'!', U'\u00A0', U'\u2014', U'\u20AC', U'\u0301', U'\U0001F600'};
    for (char32_t cp : yes) EXPECT_TRUE(is_alphanumeric(cp)) << static_cast<unsigned>(cp);
    for (char32_t cp : no) EXPECT_FALSE(is_alphanumeric(cp)) << static_cast<unsigned>(cp);
    EXPECT_TRUE(is_white_space(U'\u00A0'));
    EXPECT_TRUE(is_white_space(U'\u1680'));
    EXPECT_FALSE(is_white_space(U'\u200B'));
}

}  // namespace
}  // namespace quarn::common
