/*
 * Tests file_name_text, which gives a path's last component as text, or nothing when the path ends
 * in no name, and lies_inside, which asks whether a path is a directory or lies below it.
 */
#include "common/path_text.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quarn::common {
namespace {

TEST(FileNameText, LastComponentLikeThePlatformShowsIt) {
    struct Case {
        const char* path;
        std::optional<std::string> name;
    };
    // Trailing slashes and a final "." are dropped, so "quarn/sub/." names sub. A final "..", the
    // root, "." or an empty path has no name, and an invalid byte is shown replaced.
    const std::vector<Case> cases = {
        {"quarn/auth.quarn.md", "auth.quarn.md"},
        {"quarn/sub/", "sub"},
        {"quarn/sub/.", "sub"},
        {"./a.quarn.md", "a.quarn.md"},
        {"quarn/..", std::nullopt},
        {".", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"q/caf\xff.quarn.md", "caf\xEF\xBF\xBD.quarn.md"},
        {"plain.quarn.md", "plain.quarn.md"},
        {"/abs//x.md", "x.md"},
        {"a/...", "..."},
        {"..", std::nullopt},
        {"//", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(file_name_text(c.path), c.name) << c.path;
}

TEST(LiesInside, ComparesWholeComponents) {
    EXPECT_TRUE(lies_inside("/a/b", "/a/b"));
    EXPECT_TRUE(lies_inside("/a/b/c/d", "/a/b"));
    EXPECT_TRUE(lies_inside("/a/b/c", "/a/b/"));
    // /a/bc shares a text prefix with /a/b but not a whole component.
    EXPECT_FALSE(lies_inside("/a/bc", "/a/b"));
    EXPECT_FALSE(lies_inside("/a", "/a/b"));
    EXPECT_FALSE(lies_inside("/x/b/c", "/a/b"));
}

}  // namespace
}  // namespace quarn::common
