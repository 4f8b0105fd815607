#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "common/cpu.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "spec/clauses.hpp"
#include "spec/item_tree.hpp"
#include "spec/siphash.hpp"
#include "support/siphash_stream.hpp"

namespace quarn::spec {
namespace {

using test_support::SipHasher13;

TEST(SipHash13, MatchesTheReferenceVectors) {
    // SipHash-1-3 with key 00..0f over the messages 00, 00 01, ... (the
    // reference implementation's vectors for the 1-3 variant, first bytes).
    SipHasher13 empty(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
    EXPECT_EQ(empty.finish(), 0xabac0158050fc4dcULL);
    SipHasher13 split(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
    SipHasher13 whole(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
    std::string msg;
    for (int i = 0; i < 15; ++i) msg += static_cast<char>(i);
    whole.write(msg);
    split.write(msg.substr(0, 3));
    split.write(msg.substr(3, 9));
    split.write(msg.substr(12));
    EXPECT_EQ(split.finish(), whole.finish());
    // The one-call form agrees with the streaming one at every tail length.
    EXPECT_EQ(siphash13({}, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL), 0xabac0158050fc4dcULL);
    std::string bytes;
    for (int len = 0; len < 40; ++len) {
        SipHasher13 stream(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
        stream.write(bytes);
        EXPECT_EQ(siphash13(bytes, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL), stream.finish()) << len;
        bytes += static_cast<char>(0xF0 ^ len);
    }
}

TEST(ClauseContentHash, ReproducesTheWorkedHashes) {
    EXPECT_EQ(clause_content_hash(Keyword::Must, "return 0 on success", std::nullopt, false), "74f7ef5d59de1d11");
    EXPECT_EQ(clause_content_hash(Keyword::Otherwise, "return a cached session token",
                                  std::string("the user has a valid session"), true),
              "7d8f74ca58398415");
    EXPECT_EQ(clause_content_hash(Keyword::Must, "", std::nullopt, false), "e5e1463f3adac896");
}

TEST(ClauseContentHash, DependsOnKeywordTextConditionAndPendingOnly) {
    const auto base = clause_content_hash(Keyword::Must, "x", std::nullopt, false);
    EXPECT_NE(base, clause_content_hash(Keyword::MustNot, "x", std::nullopt, false));
    EXPECT_NE(base, clause_content_hash(Keyword::Must, "y", std::nullopt, false));
    EXPECT_NE(base, clause_content_hash(Keyword::Must, "x", std::string(""), false));
    EXPECT_NE(base, clause_content_hash(Keyword::Must, "x", std::nullopt, true));
    // The 0xFF separators keep text and condition apart.
    EXPECT_NE(clause_content_hash(Keyword::Must, "ab", std::string("c"), false),
              clause_content_hash(Keyword::Must, "a", std::string("bc"), false));
}

TEST(Slugify, FollowsTheSeparatorAndLengthRules) {
    const std::pair<std::string, std::string> cases[] = {
        {"  --Hello,  World!! ", "hello_world"},
        {"a__b", "a_b"},
        {"___", ""},
        {"", ""},
        {"!!!", ""},
        {"\xC3\x84rger \xC3\xBC"
         "ber \xC3\x9C"
         "bergr\xC3\xB6\xC3\x9F"
         "en",
         "\xC3\x84rger_\xC3\xBC"
         "ber_\xC3\x9C"
         "bergr\xC3\xB6\xC3\x9F"
         "en"},
        {"Authentication API", "authentication_api"},
        {"rate-limit to 5 attempts per minute per IP, measured over a sliding window of sixty seconds",
         "rate_limit_to_5_attempts_per_minute_per_ip_measured_over_a_s"},
        {"x\xC2\xA0y\xE2\x80\x94z", "x_y_z"},                                  // no-break space and em dash separate
        {"\xC2\xBD \xE2\x85\xAB \xC2\xB2", "\xC2\xBD_\xE2\x85\xAB_\xC2\xB2"},  // No, Nl, No
        {"e\xCC\x81t\xC3\xA9", "e_t\xC3\xA9"},                                 // a combining accent (Mn) separates
        // Cut at 60 bytes, then trailing "_" removed.
        {std::string(59, 'a') + " b", std::string(59, 'a')},
        {std::string(61, 'a'), std::string(60, 'a')},
    };
    for (const auto& [text, slug] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(slugify(text), slug);
    }
}

TEST(Slugify, CutsOnACharacterBoundary) {
    // 59 ASCII bytes then "ä": byte 60 falls inside the two-byte character.
    const std::string slug = slugify(std::string(59, 'a') + "\xC3\xA4");
    EXPECT_EQ(slug, std::string(59, 'a'));
    const std::string nuls = slugify(std::string(21, '\0') + std::string(30, 'x'));  // NULs are separators
    EXPECT_EQ(nuls, std::string(30, 'x'));
    std::string wide;
    for (int i = 0; i < 25; ++i) wide += "\xE4\xB8\xAD";  // 75 bytes of 中
    EXPECT_EQ(slugify(wide).size(), 60u);
    wide = "a" + wide;
    EXPECT_EQ(slugify(wide).size(), 58u);
    EXPECT_TRUE(common::is_valid_utf8(slugify(wide)));
}

// The slug rules read directly, one code point at a time: the block-wise
// fast path must agree with them on any input.
std::string reference_slug(std::string_view text) {
    std::string out;
    bool separator = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t cp = common::next_code_point(text, pos);
        if (!common::is_alphanumeric(cp)) {
            separator = true;
            continue;
        }
        if (separator && !out.empty()) out += '_';
        separator = false;
        if (cp >= 'A' && cp <= 'Z') {
            out += static_cast<char>(cp - 'A' + 'a');
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    if (out.size() > 60) {
        out.resize(common::floor_char_boundary(out, 60));
        while (!out.empty() && out.back() == '_') out.pop_back();
    }
    return out;
}

// Checks slugify against the reference on random text, with the vector code
// allowed or not, so both paths are covered on any machine.
void slugify_agrees_on_random_text(common::VectorCode use) {
    const common::ScopedVectorCode vector_code(use);
    // Runs of ASCII of every kind, letters and separators beyond ASCII,
    // invalid bytes, and lengths around the 16-byte blocks and the 60-byte cut.
    const std::string_view pieces[] = {
        "a",
        "Z",
        "7",
        " ",
        "_",
        "-",
        "`",
        "@",
        "[",
        "{",
        std::string_view("\0", 1),
        "\x7F",
        "\t",
        "\xC3\xA4",
        "\xC3\x9F",
        "\xE4\xB8\xAD",
        "\xF0\x9D\x94\xB8",
        "\xE2\x80\x94",
        "\xC2\xA0",
        "\xCC\x81",
        "\xC2\xBD",
        "\xFF",
        "\xC3",
        "\xE2\x80",
        "\xED\xA0\x80",
        "Hello World ",
        "  --  ",
        "abcdefghijklmnop",
        "0123456789",
    };
    std::mt19937 rng(12345);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int count = static_cast<int>(rng() % 60);
        for (int i = 0; i < count; ++i) {
            text += pieces[rng() % std::size(pieces)];
        }
        ASSERT_EQ(slugify(text), reference_slug(text)) << ::testing::PrintToString(text);
        // The same bytes one position later, so blocks split them elsewhere.
        std::string prefixed = "x" + text;
        ASSERT_EQ(slugify(prefixed), reference_slug(prefixed)) << ::testing::PrintToString(prefixed);
    }
}

TEST(Slugify, AgreesWithTheRulesOnRandomText) { slugify_agrees_on_random_text(common::VectorCode::Allowed); }

TEST(Slugify, PortablePathAgreesWithTheRulesOnRandomText) {
    slugify_agrees_on_random_text(common::VectorCode::Disabled);
}

using test_util::build_clauses;
using test_util::ItemTree;

ItemTree item(Keyword k, std::string text, std::vector<ItemTree> children = {}, bool pending = false) {
    return ItemTree{k, std::move(text), std::move(children), pending};
}

TEST(BuildClauses, GivesTheWorkedIdentifiers) {
    const auto clauses = build_clauses(item(Keyword::Must, "return a valid JWT token when given correct credentials",
                                            {item(Keyword::Otherwise, "return a cached session token")}),
                                       std::nullopt, "authentication_api", {"login"}, "quarn/auth.quarn.md");
    ASSERT_EQ(clauses.size(), 1u);
    EXPECT_EQ(clauses[0].id(),
              "authentication_api::login::must_return_a_valid_jwt_token_when_given_correct_credentials");
    ASSERT_EQ(clauses[0].otherwise().size(), 1u);
    EXPECT_EQ(clauses[0].otherwise()[0].id(), "authentication_api::login::otherwise_return_a_cached_session_token");
    EXPECT_EQ(clauses[0].source_location().file, "quarn/auth.quarn.md");
    EXPECT_EQ(clauses[0].source_location().line, 7u);
}

TEST(BuildClauses, CutsIdentifiersAt120BytesAndTrimsSeparators) {
    const std::string a58(58, 'a'), b58(58, 'b');
    // The rule gives 118 bytes here: the cut at 120 ends in "::", which is removed.
    auto clauses = build_clauses(item(Keyword::Must, "x"), std::nullopt, a58, {b58}, "f");
    EXPECT_EQ(clauses[0].id(), a58 + "::" + b58);
    EXPECT_EQ(clauses[0].id().size(), 118u);
    // A cut inside a multi-byte character backs off to its start.
    const std::string spec(110, 's');
    clauses = build_clauses(item(Keyword::Must, "ab\xC3\xA4"
                                                "c"),
                            std::nullopt, spec, {}, "f");
    EXPECT_EQ(clauses[0].id(), spec + "::must_ab");
    EXPECT_LE(clauses[0].id().size(), 120u);
    // OTHERWISE identifiers have no limit and keep an empty slug's "_".
    clauses = build_clauses(item(Keyword::Must, "", {item(Keyword::Otherwise, "!!!")}), std::nullopt, spec,
                            {std::string(40, 'z')}, "f");
    EXPECT_EQ(clauses[0].id(), spec + "::" + std::string(8, 'z'));
    EXPECT_EQ(clauses[0].otherwise()[0].id(), spec + "::" + std::string(40, 'z') + "::otherwise_");
    // A title that slugs to nothing leaves the identifier starting with "::".
    clauses = build_clauses(item(Keyword::May, "x"), std::nullopt, "", {"s"}, "f");
    EXPECT_EQ(clauses[0].id(), "::s::may_x");
}

TEST(BuildClauses, AppliesGivenOtherwiseAndPendingRules) {
    // GIVEN outer { MUST a { OTHERWISE f (pending) { OTHERWISE dropped }, MUST b }, GIVEN inner { MUST c } }
    const auto tree = item(Keyword::Given, "outer",
                           {item(Keyword::Must, "a",
                                 {item(Keyword::Otherwise, "f", {item(Keyword::Otherwise, "dropped")}, true),
                                  item(Keyword::Must, "b")}),
                            item(Keyword::Given, "inner", {item(Keyword::Should, "c", {}, true)})});
    const auto clauses = build_clauses(tree, std::string("ignored"), "s", {"x"}, "f");
    ASSERT_EQ(clauses.size(), 3u);
    EXPECT_EQ(clauses[0].id(), "s::x::must_a");
    EXPECT_EQ(clauses[0].condition(), "outer");
    ASSERT_EQ(clauses[0].otherwise().size(), 1u);
    const Clause& f = clauses[0].otherwise()[0];
    EXPECT_EQ(f.condition(), "outer");
    EXPECT_TRUE(f.pending);
    EXPECT_FALSE(clauses[0].pending);
    EXPECT_TRUE(f.otherwise().empty());
    EXPECT_EQ(f.content_hash, clause_content_hash(Keyword::Otherwise, "f", std::string("outer"), true));
    EXPECT_EQ(clauses[1].id(), "s::x::must_b");
    EXPECT_FALSE(clauses[1].condition().has_value());
    EXPECT_EQ(clauses[2].condition(), "inner");
    EXPECT_EQ(clauses[2].severity, Severity::Recommended);
    EXPECT_TRUE(clauses[2].pending);

    // A pending parent makes its fallbacks pending; fallbacks take its severity.
    const auto pending =
        build_clauses(item(Keyword::Should, "p", {item(Keyword::Otherwise, "q")}, true), std::nullopt, "s", {}, "f");
    EXPECT_TRUE(pending[0].otherwise()[0].pending);
    EXPECT_EQ(pending[0].otherwise()[0].severity, Severity::Recommended);
    EXPECT_EQ(pending[0].otherwise()[0].content_hash, clause_content_hash(Keyword::Otherwise, "q", std::nullopt, true));
}

}  // namespace
}  // namespace quarn::spec
