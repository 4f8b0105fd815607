/*
 * Tests the spec header reader. read_header scans a file's text for the "# " title and its key:
 * value lines, stopping at the first "## " or "### " heading after the title. It splits source and
 * schema values with split_value_list and reads requires values with parse_requires. These tests
 * pin down trimming, which lines count as keys, and where the pass starts and ends.
 */
#include "spec/header.hpp"

#include <gtest/gtest.h>

namespace quarn::spec {
namespace {

// The anchor defaults to none, which differs from the empty anchor that "[a](a.quarn.md#)" gives.
SpecRef ref(std::string label, std::string path, std::optional<std::string> anchor = std::nullopt) {
    return SpecRef{std::move(label), std::move(path), std::move(anchor)};
}

TEST(SplitValueList, TrimsAndDropsEmptyParts) {
    // Each part is trimmed, and parts left empty, even trailing ones, are dropped.
    EXPECT_EQ(split_value_list("src/auth/, src/common/ , ,"), (std::vector<std::string>{"src/auth/", "src/common/"}));
    EXPECT_EQ(split_value_list("src/**/*.rs"), (std::vector<std::string>{"src/**/*.rs"}));
    EXPECT_EQ(split_value_list(" , "), std::vector<std::string>{});
    // The two-byte sequence after each name is trimmed as well as ASCII spaces.
    EXPECT_EQ(split_value_list("a,\xC2\xA0"
                               "b\xC2\xA0"),
              (std::vector<std::string>{"a", "b"}));
}

TEST(ParseRequires, ReadsLinksAndPlainPaths) {
    // Text outside links is skipped, and the anchor is split at the first '#'. Labels and paths
    // keep their inner spaces and commas. A malformed link, such as "[x](y" or one with a space
    // before "(", is read as a plain path.
    const std::pair<std::string, std::vector<SpecRef>> cases[] = {
        {"[users](./users.quarn.md#login)", {ref("users", "./users.quarn.md", "login")}},
        {"[a](a.quarn.md#)", {ref("a", "a.quarn.md", "")}},
        {"[a](x#y#z)", {ref("a", "x", "y#z")}},
        {"[[nested](n.quarn.md)", {ref("[nested", "n.quarn.md")}},
        {"[ a ]( b.quarn.md )", {ref(" a ", " b.quarn.md ")}},
        {"[a](a.quarn.md), [b](b.quarn.md)", {ref("a", "a.quarn.md"), ref("b", "b.quarn.md")}},
        {"see [a](a.quarn.md) and [b](b.quarn.md)", {ref("a", "a.quarn.md"), ref("b", "b.quarn.md")}},
        {"[a, b](a.quarn.md)", {ref("a, b", "a.quarn.md")}},
        // Plain paths: one reference per comma-separated part, none lost
        // beside links.
        {"a.quarn.md", {ref("a.quarn.md", "a.quarn.md")}},
        {"a.quarn.md, b.quarn.md", {ref("a.quarn.md", "a.quarn.md"), ref("b.quarn.md", "b.quarn.md")}},
        {"[a](a.quarn.md), b.quarn.md", {ref("a", "a.quarn.md"), ref("b.quarn.md", "b.quarn.md")}},
        {"b.quarn.md , [a](a.quarn.md) ,", {ref("b.quarn.md", "b.quarn.md"), ref("a", "a.quarn.md")}},
        {"[x](y", {ref("[x](y", "[x](y")}},
        {"[x] (y)", {ref("[x] (y)", "[x] (y)")}},
        {",", {}},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(parse_requires(value), expected);
    }
}

TEST(ReadHeader, FindsTitleAndMetadataBeforeTheFirstSection) {
    // Lines before the title are ignored, and CRLF endings are accepted. A key must be followed
    // directly by its colon: "source:" with no space counts, but "source :" does not.
    const HeaderInfo h = read_header("context: before the title is ignored\r\n"
                                     "  #  Auth **API**  \r\n"
                                     "context: one\r\n"
                                     "context:\r\n"
                                     "context: two\r\n"
                                     "source: src/auth/, src/common/ , ,\n"
                                     "source:src/extra/\n"
                                     "source : not a key\n"
                                     "schema: a.json,b.json\n"
                                     "requires: [users](./users.quarn.md#login)\n"
                                     "requires: a.quarn.md, b.quarn.md\n"
                                     "requires: ,\n"
                                     "requires:\n"
                                     "# A second title line is ignored\n"
                                     "#### Level four does not end the pass\n"
                                     "source: after level four\n"
                                     "### Three ends it\n"
                                     "source: not read\n");
    // Blanks around the title are trimmed, and inline markup stays.
    EXPECT_EQ(h.title, "Auth **API**");
    // Of the three context lines, the last one's value "two" is the one kept.
    EXPECT_EQ(h.metadata.context, "two");
    EXPECT_EQ(h.metadata.sources,
              (std::vector<std::string>{"src/auth/", "src/common/", "src/extra/", "after level four"}));
    EXPECT_EQ(h.metadata.schemas, (std::vector<std::string>{"a.json", "b.json"}));
    // "requires: ," gives one reference named ",", although parse_requires(",") gives none. The
    // empty requires line adds nothing.
    EXPECT_EQ(h.metadata.requires_,
              (std::vector<SpecRef>{ref("users", "./users.quarn.md", "login"), ref("a.quarn.md", "a.quarn.md"),
                                    ref("b.quarn.md", "b.quarn.md"), ref(",", ",")}));
}

TEST(ReadHeader, NeedsAHashAndABlankForTheTitle) {
    // "#Title" has no blank after the hash, so it is not a title.
    EXPECT_FALSE(read_header("#Title\ncontext: x\n").title.has_value());
    // Without a title, the metadata lines that follow are not read either.
    EXPECT_FALSE(read_header("#Title\ncontext: x\n").metadata.context.has_value());
    // An underlined heading is not a title.
    EXPECT_FALSE(read_header("Title\n=====\ncontext: x\n").title.has_value());
    EXPECT_FALSE(read_header("").title.has_value());
    // The pass knows no code blocks: a "# " line in a fence is a title.
    EXPECT_EQ(read_header("```\n# comment\n```\n# Real\n").title, "comment");
    // "## " ends the pass only after the title.
    const HeaderInfo h = read_header("## Early\n# Late\nsource: s\n## End\nsource: t\n");
    // "## Early" comes before the title, so it does not end the pass. "## End" comes after it,
    // which is why "t" is not read.
    EXPECT_EQ(h.title, "Late");
    EXPECT_EQ(h.metadata.sources, std::vector<std::string>{"s"});
}

}  // namespace
}  // namespace quarn::spec
