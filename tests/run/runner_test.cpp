/*
 * Checks that language_of_extension maps each of the four known extensions to its language and
 * anything else to Other.
 */
#include "run/runner.hpp"

#include <gtest/gtest.h>

namespace quarn::run {
namespace {

TEST(LanguageOfExtension, KnownExtensionsExactlyElseOther) {
    EXPECT_EQ(language_of_extension("rs"), TestLanguage::Rust);
    EXPECT_EQ(language_of_extension("py"), TestLanguage::Python);
    EXPECT_EQ(language_of_extension("ts"), TestLanguage::TypeScript);
    EXPECT_EQ(language_of_extension("go"), TestLanguage::Go);
    // Matching is exact: an empty, unlisted, upper-case, dotted or space-padded extension each
    // falls to Other.
    for (const char* other : {"", "js", "PY", ".rs", "rs "}) {
        EXPECT_EQ(language_of_extension(other), TestLanguage::Other) << other;
    }
}

}  // namespace
}  // namespace quarn::run
