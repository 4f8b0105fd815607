/*
 * Tests the embedded viewer assets. It checks the exact sorted list of nine paths, which include a
 * content-hashed script and style sheet found by prefix and suffix, and that index.html names
 * those same hashed files. It also checks that lookup_asset matches bytes exactly once backslashes
 * become slashes, and that guess_content_type goes by the last extension.
 */
#include "viewer/assets.hpp"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace quarn::viewer {
namespace {

// Returns the first asset in embedded order that matches, or an empty string, which then fails the
// size assertions below.
std::string find_path(std::string_view prefix, std::string_view suffix) {
    for (const EmbeddedAsset& a : embedded_assets()) {
        if (a.path.starts_with(prefix) && a.path.ends_with(suffix)) return std::string(a.path);
    }
    return {};
}

TEST(EmbeddedAssets, NineFilesSortedByPathWithHashedScriptAndStyleSheet) {
    const auto assets = embedded_assets();
    std::vector<std::string> paths;
    for (const EmbeddedAsset& a : assets) paths.emplace_back(a.path);
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    const std::string css = find_path("assets/index-", ".css");
    const std::string js = find_path("assets/index-", ".js");
    // Comparing lengths pins the hash part of each name to eight characters without fixing its
    // value.
    ASSERT_EQ(css.size(), std::string("assets/index-12345678.css").size());
    ASSERT_EQ(js.size(), std::string("assets/index-12345678.js").size());
    // The hashes decide whether the script or the style sheet comes first.
    EXPECT_EQ(paths, (std::vector<std::string>{"apple-touch-icon.png", std::min(css, js), std::max(css, js),
                                               "favicon-16x16.png", "favicon-32x32.png", "favicon-48x48.png",
                                               "index.html", "quarn-logo.png", "quarn-logo.svg"}));
    // The page names the script and style sheet of its own build.
    const EmbeddedAsset* page = lookup_asset("index.html");
    ASSERT_NE(page, nullptr);
    // The asset bytes are viewed as characters to search the page text.
    const std::string html(reinterpret_cast<const char*>(page->data.data()), page->data.size());
    EXPECT_NE(html.find("<script type=\"module\" src=\"/" + js + "\"></script>"), std::string::npos);
    EXPECT_NE(html.find("href=\"/" + css + "\""), std::string::npos);
    EXPECT_NE(html.find("<div id=\"app\"></div>"), std::string::npos);
}

TEST(LookupAsset, ExactByteMatchAfterBackslashesBecomeSlashes) {
    const std::string css = find_path("assets/index-", ".css");
    std::string backslashed = css;
    // Position 6 is the slash right after "assets".
    backslashed[6] = '\\';
    EXPECT_EQ(lookup_asset(backslashed), lookup_asset(css));
    EXPECT_NE(lookup_asset(css), nullptr);
    // None of these is normalised: an empty name, a directory name, a change of case, a leading
    // slash or "./", a ".." step, extra trailing text and a shortened name all miss.
    for (const std::string_view missing : {"", "assets", "Index.html", "/index.html", "./index.html",
                                           "assets/../index.html", "index.html%00", "index.htm"}) {
        EXPECT_EQ(lookup_asset(missing), nullptr) << missing;
    }
}

TEST(GuessContentType, ByTheLastExtensionOfTheName) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"a.png", "image/png"},
        {"assets/x.css", "text/css"},
        {"x.js", "text/javascript"},
        {"index.html", "text/html"},
        {"l.svg", "image/svg+xml"},
        {"X.PNG", "image/png"},
        {".png", "application/octet-stream"},
        {"noext", "application/octet-stream"},
        {"dir.png/file", "application/octet-stream"},
        {"a.tar.gz", "application/octet-stream"},
    };
    // Matching ignores case ("X.PNG"). A name that is only an extension, an extension on a
    // directory, and an unknown last extension ("gz") all fall back to application/octet-stream.
    for (const auto& [path, type] : cases) EXPECT_EQ(guess_content_type(path), type) << path;
}

}  // namespace
}  // namespace quarn::viewer
