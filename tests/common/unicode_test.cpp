#include "common/unicode.hpp"

#include <gtest/gtest.h>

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
        {"\x1F" "q\x1F", "\x1F" "q\x1F", "\x1F" "q\x1F", "\x1F" "q\x1F"},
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

TEST(Unicode, CaseMappingIsFullAndUsesTheRootLocale) {
    EXPECT_EQ(to_upper("must not"), "MUST NOT");
    EXPECT_EQ(to_upper("stra\xC3\x9F" "e"), "STRASSE");                   // ß -> SS
    EXPECT_EQ(to_upper("\xEF\xAC\x83"), "FFI");                           // ﬃ ligature
    EXPECT_EQ(to_upper("\xCE\x90"), "\xCE\x99\xCC\x88\xCC\x81");          // ΐ grows to three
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

TEST(Unicode, AlphanumericIsAlphabeticOrANumberCategory) {
    const char32_t yes[] = {U'a', U'Z', U'0', U'\u00E4', U'\u00DF', U'\u4E2D',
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
