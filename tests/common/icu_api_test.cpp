/*
 * Checks that load_icu_api opens the ICU library named for the major version the headers give and
 * answers case and property queries through it, and that both failures throw Error: a file that
 * cannot be opened, named in the text, and a library lacking ICU's functions.
 */
#include "common/icu_api.hpp"

#include <string>

#include <gtest/gtest.h>

#include "common/error.hpp"

namespace quarn::common {
namespace {

TEST(IcuApi, LoadsTheVersionBuiltAgainstAndNamesTheLibraryWhenItCannot) {
    const IcuApi api = load_icu_api(kIcuLibrary);
    EXPECT_EQ(api.to_lower(0xC4), 0xE4);
    EXPECT_TRUE(api.has_binary_property(0x3000, UCHAR_WHITE_SPACE));
    EXPECT_EQ(std::string(kIcuLibrary), "libicuuc.so." + std::to_string(U_ICU_VERSION_MAJOR_NUM));

    try {
        (void)load_icu_api("libquarn-no-such-icu.so.1");
        FAIL() << "loaded a library that does not exist";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().starts_with("cannot load ICU (libquarn-no-such-icu.so.1), which non-ASCII text needs: "))
            << e.text();
    }
    // A library without ICU's functions is refused too.
    try {
        (void)load_icu_api("libm.so.6");
        FAIL() << "took libm for ICU";
    } catch (const Error& e) {
        // libm opens, so the text instead carries the loader's undefined-symbol message.
        EXPECT_NE(e.text().find("undefined symbol: u_hasBinaryProperty"), std::string::npos) << e.text();
    }
}

}  // namespace
}  // namespace quarn::common
