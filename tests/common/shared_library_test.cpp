/*
 * Tests SharedLibrary against the system libm, and LoadedApi. A symbol that resolves can be
 * called. A failure, whether at resolve or at load, gives an error text that starts with the
 * failure message the caller gave, followed by the loader's reason. LoadedApi runs its loader only
 * on the first get; later calls give the same value, or throw the same error again, without
 * running the loader a second time.
 */
#include "common/shared_library.hpp"

#include <string>

#include <gtest/gtest.h>

#include "common/error.hpp"

namespace quarn::common {
namespace {

TEST(SharedLibrary, ResolvesFunctionsAndPutsTheLoadersReasonAfterTheGivenFailure) {
    const SharedLibrary libm("libm.so.6", "cannot load libm");
    double (*cosine)(double) = nullptr;
    libm.resolve("cos", cosine);
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);

    try {
        // A failed resolve reuses the message given when the library was opened as the prefix of
        // its error.
        libm.resolve("quarn_no_such_function", cosine);
        FAIL() << "resolved a function that does not exist";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().starts_with("cannot load libm: ")) << e.text();
        EXPECT_NE(e.text().find("undefined symbol: quarn_no_such_function"), std::string::npos) << e.text();
    }
    try {
        const SharedLibrary missing("libquarn-no-such-library.so.1", "cannot load it");
        FAIL() << "opened a library that does not exist";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().starts_with("cannot load it: libquarn-no-such-library.so.1: ")) << e.text();
    }
}

TEST(LoadedApi, LoadsOnceAndThrowsAFailureAgainOnEveryUse) {
    int loads = 0;
    // A second run of the loader would return 14, so getting 7 twice with loads equal to 1 shows
    // the value is cached.
    const LoadedApi<int> loaded([&loads] { return ++loads * 7; });
    EXPECT_EQ(loaded.get(), 7);
    EXPECT_EQ(loaded.get(), 7);
    EXPECT_EQ(loads, 1);

    int failures = 0;
    const LoadedApi<int> failed([&failures]() -> int {
        ++failures;
        throw Error("cannot load it: gone");
    });
    for (int use = 0; use < 2; ++use) {
        try {
            (void)failed.get();
            FAIL() << "a failed load gave a value";
        } catch (const Error& e) {
            EXPECT_EQ(e.text(), "cannot load it: gone");
        }
    }
    // Two failing gets with only one loader run show the error is kept and thrown again rather
    // than the load being retried.
    EXPECT_EQ(failures, 1);
}

}  // namespace
}  // namespace quarn::common
