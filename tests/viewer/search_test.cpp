#include "viewer/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "spec/walk.hpp"
#include "support/clause_edit.hpp"
#include "support/viewer_oracles.hpp"
#include "viewer/specs_document.hpp"
#include "viewer_fixture.hpp"

namespace quarn::viewer {
namespace {

using quarn::test_support::set_condition;
using quarn::test_support::set_id;
using quarn::test_support::set_text;

using nlohmann::json;
using testing::all_postings;
using testing::entry_bytes;
using testing::parse_specs;

TEST(Tokenize, SplitsOnSeparatorsKeepsUnderscoresAndDropsOneByteTokens) {
    struct Case {
        std::string_view text;
        std::vector<std::string> tokens;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"a", {}},
        {"\xC3\xA9", {"\xC3\xA9"}},  // é: one letter, two bytes
        {"auth::must_reject_x", {"auth", "must_reject_x"}},
        {"Timeout Timeout", {"timeout", "timeout"}},
        {"x-ray 42 b9", {"ray", "42", "b9"}},
        {"\xC3\x9C"
         "BER",
         {"\xC3\xBC"
          "ber"}},  // ÜBER lower-cased in full
    };
    for (const Case& c : cases) EXPECT_EQ(tokenize(c.text), c.tokens) << c.text;
}

// The tokens cut a character at a time, for texts long enough for the
// block-at-a-time cut: every separator and word byte at every position,
// with multi-byte characters before, inside and after the blocks.
TEST(Tokenize, SameAsCharacterAtATimeAtEveryPosition) {
    auto plain = [](std::string_view text) {
        std::vector<std::string> tokens;
        std::string current;
        auto end_piece = [&] {
            if (current.size() >= 2) tokens.push_back(common::to_lower(current));
            current.clear();
        };
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t at = pos;
            const char32_t cp = common::next_code_point(text, pos);
            if (cp == U'_' || common::is_alphanumeric(cp)) {
                current.append(text.substr(at, pos - at));
            } else {
                end_piece();
            }
        }
        end_piece();
        return tokens;
    };
    const std::string fills[] = {"ab", "a b", "x_y-z", "\xC3\xA9t\xC3\xA9", "Q9 \xE2\x80\x94 "};
    const std::string inserts[] = {" ",   "_", "-", "/", "@", "[", "`", "{", "9", "Z", "\xC3\xA4", "\xE2\x80\x94",
                                   "\x7f"};
    for (const std::string& fill : fills) {
        std::string base;
        while (base.size() < 40) base += fill;
        for (const std::string& insert : inserts) {
            for (std::size_t at = 0; at <= base.size(); ++at) {
                if (at < base.size() && (static_cast<unsigned char>(base[at]) & 0xC0) == 0x80) continue;
                const std::string text = base.substr(0, at) + insert + base.substr(at);
                ASSERT_EQ(tokenize(text), plain(text)) << ::testing::PrintToString(text);
            }
        }
    }
}

TEST(Highlight, MergesTouchingAndOverlappingRangesAndEscapes) {
    EXPECT_EQ(highlight_matches("Timeout: out of time", {"time", "out"}),
              "<mark>Timeout</mark>: <mark>out</mark> of <mark>time</mark>");
    EXPECT_EQ(highlight_matches("a < b & c", {"zz"}), "a &lt; b &amp; c");
    EXPECT_EQ(highlight_matches("<b>bold</b>", {"bold"}), "&lt;b&gt;<mark>bold</mark>&lt;/b&gt;");
    // Overlapping occurrences of one token ("aa" in "aaa") merge into one mark.
    EXPECT_EQ(highlight_matches("aaa", {"aa"}), "<mark>aaa</mark>");
}

TEST(Highlight, TextWhoseLowerCaseChangesLengthStillMarksWholeCharacters) {
    // U+0130 (2 bytes) lower-cases to "i̇" (3 bytes): marks must wrap whole
    // characters of the original text and the result stays valid.
    const std::string text = "\xC4\xB0stanbul timeout";
    const std::string out = highlight_matches(text, {"timeout"});
    EXPECT_EQ(out, "\xC4\xB0stanbul <mark>timeout</mark>");
    // The Kelvin sign lower-cases to a one-byte "k".
    EXPECT_EQ(highlight_matches("\xE2\x84\xAA"
                                "ey",
                                {"key"}),
              "<mark>\xE2\x84\xAA"
              "ey</mark>");
    // Two characters that grow by a byte each and one that shrinks by two:
    // the lowered text has the same length, yet every word between them
    // sits at other offsets.
    EXPECT_EQ(highlight_matches("keep \xC4\xB0\xC4\xB0 apple pie \xE2\x84\xAA", {"apple"}),
              "keep \xC4\xB0\xC4\xB0 <mark>apple</mark> pie \xE2\x84\xAA");
    EXPECT_EQ(highlight_matches("\xC4\xB0\xC4\xB0 key \xE2\x84\xAA", {"key"}),
              "\xC4\xB0\xC4\xB0 <mark>key</mark> \xE2\x84\xAA");
}

constexpr std::string_view kUpload = R"(# Upload

## Limits

- **MUST** reject_x files over the limit
- **MUST NOT** accept empty files
  - **OTHERWISE** report the timeout

### Retries

- **MUST BY 1500ms** retry a failed upload
- **GIVEN** a slow network
  - **MUST ALWAYS** keep the partial upload
- **SHOULD** log a timeout < 5s & more

```
timeout = 30
```
)";

TEST(SearchIndexBuild, OneEntryPerClauseAndFallbackWithSectionPaths) {
    const SearchIndex index = search_index_build(parse_specs({kUpload}));
    ASSERT_EQ(index.entries.size(), 6u);
    EXPECT_EQ(index.entries[2].keyword(), "Otherwise");
    EXPECT_EQ(index.entries[2].section_path(), "Upload > Limits");
    EXPECT_EQ(index.entries[3].section_path(), "Upload > Limits > Retries");
    EXPECT_EQ(temporal_to_json(index.entries[3].temporal), (json{{"duration", "1.5s"}, {"kind", "deadline"}}));
    EXPECT_EQ(index.entries[4].condition(), "a slow network");
    // The hint belongs to the search text of its clause.
    EXPECT_NE(index.entries[5].search_text().find("timeout = 30"), std::string::npos);
}

// The search text is the lower-cased identifier and keyword, then the text,
// spec name, section path, condition and hints lower-cased as one text: a
// capital sigma lowers to a final sigma only at the end of a word, and the
// parts that every clause of a section shares keep that.
TEST(SearchIndexBuild, SearchTextIsEveryPartLowerCasedAsOneText) {
    const std::string spec = "# \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91\n\n"  // ΟΔΟΣ ΣΑ
                             "## \xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3:\xCE\xA3 \xC3\x9C"
                             "BER\n\n"
                             "- **MUST** \xCE\x9B\xCE\x9F\xCE\x93\xCE\x9F\xCE\xA3 K\xCE\xA3 \xCE\xA3\n"
                             "  - **OTHERWISE** \xCE\xA3\xCE\xA3.\xCE\xA3\n"
                             "- **GIVEN** \xCE\xA3\xCE\x9F\xCE\xA3 cond\xCE\xA3\n"
                             "  - **SHOULD** \xE2\x84\xAA"
                             "ELVIN\n\n"
                             "```\n\xCE\xA3 hint\xCE\xA3\n```\n\n"
                             "### Sub \xCE\xA3\n\n- **MAY** \xC4\xB0stanbul\n";
    const auto specs = parse_specs({spec});
    const SearchIndex index = search_index_build(specs);
    ASSERT_EQ(index.entries.size(), 4u);
    std::size_t k = 0;
    for (spec::SpecWalk walk(specs[0]); walk.next();) {
        if (!walk.event().has_clause()) continue;
        const spec::Clause& c = *walk.event().clause;
        std::string rest = " " + std::string(c.text()) + " " + specs[0].name + " " + walk.path();
        if (c.condition()) rest += " " + std::string(*c.condition());
        for (const std::string& hint : c.hints()) rest += " " + hint;
        std::string keyword(spec::keyword_name(c.keyword));
        for (char& ch : keyword) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        ASSERT_LT(k, index.entries.size());
        EXPECT_EQ(index.entries[k].search_text(), common::to_lower(c.id()) + " " + keyword + common::to_lower(rest))
            << c.id();
        // The highlight finds tokens in the lowered text kept there.
        EXPECT_EQ(index.entries[k++].lowered_text(), common::to_lower(c.text())) << c.id();
    }
    EXPECT_EQ(k, index.entries.size());
    // The Kelvin sign lowers to one byte: the mark still wraps it whole.
    EXPECT_EQ(search_query(index, "kelvin", 1)["results"][0]["highlight"], "<mark>\xE2\x84\xAA"
                                                                           "ELVIN</mark>");
}

TEST(SearchQuery, ScoresExactPrefixAndBonusesThenOrdersTiesByEntry) {
    const SearchIndex index = search_index_build(parse_specs({kUpload}));
    const json result = search_query(index, "must", 20);
    EXPECT_EQ(result["query"], "must");
    // Every entry but the Otherwise and Should ones holds "must" (id, keyword);
    // those two score nothing from their text.
    std::map<std::string, double> scores;
    for (const json& hit : result["results"]) scores[hit["clause_id"].get<std::string>()] = hit["score"].get<double>();
    // MUST reject_x...: id token "must_reject_x_files_over_the_limit" (prefix, +1),
    // keyword "must" (exact, +2), +5 text, +3 id, +2 keyword.
    const std::string first_id(index.entries[0].clause_id());
    EXPECT_EQ(scores.at(first_id), 13.0) << first_id;
    // MUST NOT: keyword token "mustnot" (+1), id token prefix (+1), +5, +3, +2.
    EXPECT_EQ(scores.at(std::string(index.entries[1].clause_id())), 12.0);
    EXPECT_EQ(result["total"], result["results"].size());
    // Sorted by score, equal scores in entry order.
    double last = 1e9;
    std::size_t last_pos = 0;
    for (const json& hit : result["results"]) {
        std::size_t pos = 0;
        while (index.entries[pos].clause_id() != hit["clause_id"].get<std::string>()) ++pos;
        const double s = hit["score"].get<double>();
        EXPECT_TRUE(s < last || (s == last && pos > last_pos)) << hit.dump();
        last = s;
        last_pos = pos;
    }
}

TEST(SearchQuery, RepeatedTokensCountTwiceAndQueryKeepsItsCase) {
    const SearchIndex index = search_index_build(parse_specs({kUpload}));
    const json once = search_query(index, "timeout", 20);
    const json twice = search_query(index, "Timeout Timeout", 20);
    EXPECT_EQ(twice["query"], "Timeout Timeout");
    ASSERT_EQ(once["total"], twice["total"]);
    // "timeout" occurs twice in the Should entry (text and hint): 2 x 2.0,
    // then +5 for the search text and +3 for the identifier.
    EXPECT_EQ(once["results"][0]["score"], 12.0);
    // Twice the token part; the whole query "timeout timeout" is no substring.
    EXPECT_EQ(twice["results"][0]["score"], 8.0);
    EXPECT_EQ(once["results"][0]["highlight"], "log a <mark>timeout</mark> &lt; 5s &amp; more");
    EXPECT_EQ(once["results"][0]["text"], "log a timeout < 5s & more");
}

TEST(SearchQuery, LimitsAndEmptyQueries) {
    std::string many = "# Many\n\n## All\n\n";
    for (int i = 0; i < 250; ++i) many += "- **MUST** handle case " + std::to_string(i) + "\n";
    const SearchIndex index = search_index_build(parse_specs({many}));
    const json limited = search_query(index, "handle", 20);
    EXPECT_EQ(limited["results"].size(), 20u);
    EXPECT_EQ(limited["total"], 250);
    const json none = search_query(index, "handle", 0);
    EXPECT_TRUE(none["results"].empty());
    EXPECT_EQ(none["total"], 250);
    for (const std::string_view q : {"", "x", " :: - ", "\xC3"}) {
        const json empty = search_query(index, q, 20);
        EXPECT_TRUE(empty["results"].empty()) << q;
        EXPECT_EQ(empty["total"], 0) << q;
    }
    // Key order of the written answer.
    EXPECT_EQ(search_query(index, "", 20).dump(), R"({"query":"","results":[],"total":0})");
}

// Only the hits that can be shown are looked at for the identifier, keyword
// and whole-query bonuses; any limit must give the head of the full ranking.
// Here bonuses lift entries that score less from their tokens above ones
// that score more: ids that hold the query, a keyword that does, and text
// holding a two-token query whole.
TEST(SearchQuery, AnyLimitGivesTheHeadOfTheFullRanking) {
    std::string spec = "# Rank\n\n## Part\n\n";
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 5) {
            case 0: spec += "- **MUST** load load load the page " + n + "\n"; break;
            case 1: spec += "- **SHOULD** keep page load fast " + n + "\n"; break;
            case 2: spec += "- **MAY** reload pages " + n + " with page loading\n"; break;
            case 3: spec += "- **MUST NOT** drop the load page " + n + "\n"; break;
            default: spec += "- **MUST** mustard page " + n + " load\n"; break;
        }
    }
    // "zeta" twice in a hint outscores it once in the text, until the text's
    // clause gets its identifier bonus.
    spec += "\n## Greek\n\n";
    for (int i = 0; i < 12; ++i) {
        spec += "- **MUST** hold item " + std::to_string(i) + "\n\n```\nzeta zeta\n```\n\n";
        spec += "- **MUST** keep zeta " + std::to_string(i) + "\n";
    }
    const SearchIndex index = search_index_build(parse_specs({spec}));
    ASSERT_NE(index.entries[40].search_text().find("zeta zeta"), std::string::npos);
    for (const std::string_view q : {"load", "page load", "page", "must", "load page", "Loa", "zeta"}) {
        const json full = search_query(index, q, index.entries.size());
        ASSERT_EQ(full["results"].size(), full["total"]) << q;
        for (const std::size_t limit : {1u, 2u, 3u, 7u, 8u, 13u, 39u}) {
            const json part = search_query(index, q, limit);
            EXPECT_EQ(part["total"], full["total"]) << q << " " << limit;
            const std::size_t n = std::min<std::size_t>(limit, full["results"].size());
            ASSERT_EQ(part["results"].size(), n) << q << " " << limit;
            for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(part["results"][k], full["results"][k]) << q << " " << limit;
        }
    }
}

// The ranking written the plain way: every entry scored in full from its
// search text, then all of them sorted.
std::vector<std::pair<std::string, double>> plain_ranking(const SearchIndex& index, std::string_view q) {
    const std::string lowered = common::to_lower(q);
    const std::vector<std::string> tokens = tokenize(lowered);
    std::vector<std::pair<double, std::size_t>> hits;
    if (tokens.empty()) return {};
    for (std::size_t pos = 0; pos < index.entries.size(); ++pos) {
        const SearchEntry& entry = index.entries[pos];
        double score = 0;
        for (const std::string& token : tokens) {
            for (const std::string& t : tokenize(entry.search_text())) {
                if (t == token) {
                    score += 2;
                } else if (t.starts_with(token)) {
                    score += 1;
                }
            }
        }
        if (score == 0) continue;
        if (entry.search_text().find(lowered) != std::string::npos) score += 5;
        if (entry.lowered_id().find(lowered) != std::string::npos) score += 3;
        const std::string keyword = entry.search_text().substr(entry.id_end + 1, entry.keyword_end - entry.id_end - 1);
        if (keyword.find(lowered) != std::string::npos) score += 2;
        hits.emplace_back(score, pos);
    }
    std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::pair<std::string, double>> ranking;
    for (const auto& [score, pos] : hits) ranking.emplace_back(index.entries[pos].clause_id(), score);
    return ranking;
}

// Specs of many clauses made of a small vocabulary (punctuation, non-ASCII
// words, words that begin others), so queries have thousands of equal token
// scores that only bonuses and entry order tell apart.
std::vector<std::string> vocabulary_specs() {
    const std::vector<std::string> words = {
        "request",
        "requests",
        "req",
        "token",
        "tokens",
        "the",
        "a",
        "with",
        "within",
        "without",
        "must",
        "**always**",
        "`id`",
        "3.14",
        "UTF-8",
        "Gr\xC3\xB6\xC3\x9F"
        "e",
        "\xC3\xBC"
        "ber",
        "caf\xC3\xA9",
        "404",
        "mustard",
        "otherwise",
        "retry",
        "timeout",
        "time",
        "out",
    };
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    auto next = [&](std::size_t n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>((state >> 33) % n);
    };
    auto phrase = [&](std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += (i ? " " : "") + words[next(words.size())];
        return out;
    };
    const std::vector<std::string> keywords = {"MUST", "MUST NOT", "SHOULD", "MAY", "MUST ALWAYS", "MUST BY 2s"};
    std::vector<std::string> specs;
    for (int s = 0; s < 3; ++s) {
        std::string text = "# " + phrase(2) + " " + std::to_string(s) + "\n\n";
        for (int section = 0; section < 6; ++section) {
            text += "## " + phrase(1 + next(3)) + " " + std::to_string(section) + "\n\n";
            for (int c = 0; c < 40; ++c) {
                const std::size_t keyword = next(keywords.size());
                text += "- **" + keywords[keyword] + "** " + phrase(2 + next(8)) + " " + std::to_string(c) + "\n";
                // Fallbacks only under the obligations that take them.
                if (keyword < 3 && next(4) == 0) text += "  - **OTHERWISE** " + phrase(3) + "\n";
            }
            text += "\n";
        }
        specs.push_back(text);
    }
    return specs;
}

TEST(SearchQuery, RanksAsScoringEveryEntryInFullWould) {
    const std::vector<std::string> texts = vocabulary_specs();
    const SearchIndex index = search_index_build(parse_specs({texts[0], texts[1], texts[2]}));
    ASSERT_GT(index.entries.size(), 700u);
    const std::vector<std::string_view> queries = {
        "request",
        "Req",
        "the",
        "with",
        "wit",
        "must",
        "mustard",
        "**always**",
        "always",
        "`id`",
        "id",
        "3.14",
        "utf-8",
        "UTF",
        "gr\xC3\xB6\xC3\x9F"
        "e",
        "\xC3\x9C"
        "BER",
        "caf\xC3\xA9 404",
        "request token",
        "token request",
        "time out",
        "timeout time",
        "the the",
        "otherwise",
        "must_not",
        "0 request",
        "zzz",
    };
    for (const std::string_view q : queries) {
        const auto expected = plain_ranking(index, q);
        for (const std::size_t limit : {1u, 5u, 20u, 100u}) {
            const json answer = search_query(index, q, limit);
            EXPECT_EQ(answer["total"], expected.size()) << q;
            std::vector<std::pair<std::string, double>> got;
            for (const json& hit : answer["results"]) {
                got.emplace_back(hit["clause_id"].get<std::string>(), hit["score"].get<double>());
            }
            const std::size_t n = std::min<std::size_t>(limit, expected.size());
            EXPECT_EQ(got, std::vector(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(n)))
                << q << " " << limit;
        }
    }
}

// Built by several threads, each indexing a run of specs, the index is the
// one built by a single thread.
TEST(SearchIndexBuild, SameIndexBuiltByAnyNumberOfWorkers) {
    std::vector<std::string> texts = vocabulary_specs();
    texts.push_back("# No clauses\n");
    texts.push_back(texts[0]);
    // Tokens that share their first eight bytes, or are the first eight
    // bytes of others.
    texts.push_back("# Long\n\n## Words\n\n- **MUST** keep internationalization internationalisation "
                    "abcdefgh abcdefghi abcdefgg abcdefgh_ \xC3\xA4"
                    "bcdefghij \xC3\xA4"
                    "bcdefgh zz\n");
    // Thousands of tokens in no order, spread over specs.
    for (int s = 0; s < 3; ++s) {
        std::string many = "# Many " + std::to_string(s) + "\n\n## Words\n\n";
        for (int c = 0; c < 40; ++c) {
            many += "- **MUST** have";
            for (int w = 0; w < 30; ++w) many += " w" + std::to_string((s * 1200 + c * 30 + w) * 7919 % 100003);
            many += "\n";
        }
        texts.push_back(many);
    }
    // A token again and again in one entry, and in its section's part.
    texts.push_back("# Again\n\n## Again and again\n\n- **MUST** say again, again_ and again\n"
                    "- **MUST** say it once\n");
    const std::vector<spec::Spec> specs = parse_specs(std::vector<std::string_view>(texts.begin(), texts.end()));
    const SearchIndex one = search_index_build(specs);
    ASSERT_GT(one.token_count(), 3000u);
    // Each token's postings are the entries whose search text holds it, in
    // entry order, once per occurrence.
    std::map<std::string, std::vector<std::uint32_t>> plain;
    std::size_t occurrences = 0;
    for (std::size_t e = 0; e < one.entries.size(); ++e) {
        for (const std::string& token : tokenize(one.entries[e].search_text())) {
            plain[token].push_back(static_cast<std::uint32_t>(e));
            ++occurrences;
        }
    }
    ASSERT_EQ(one.token_count(), plain.size());
    EXPECT_EQ(one.occurrences, occurrences);
    std::size_t t = 0;
    for (const auto& [token, entries] : plain) {
        EXPECT_EQ(one.token(t), token);
        const std::span<const std::uint32_t> run = one.postings(t++);
        EXPECT_EQ(std::vector<std::uint32_t>(run.begin(), run.end()), entries) << token;
    }
    const std::vector<std::uint32_t>& again = plain["again"];
    ASSERT_FALSE(again.empty());
    EXPECT_GT(std::count(again.begin(), again.end(), again.front()), 2);
    for (const std::size_t workers : {2u, 3u, 4u, 16u}) {
        const SearchIndex many = search_index_build(specs, workers);
        EXPECT_EQ(many.tokens, one.tokens) << workers;
        EXPECT_EQ(all_postings(many), all_postings(one)) << workers;
        EXPECT_EQ(many.occurrences, one.occurrences) << workers;
        EXPECT_EQ(many.keywords, one.keywords) << workers;
        ASSERT_EQ(many.entries.size(), one.entries.size()) << workers;
        for (std::size_t k = 0; k < one.entries.size(); ++k) {
            EXPECT_EQ(entry_bytes(many.entries[k]), entry_bytes(one.entries[k])) << k;
        }
    }
    // Every token once, in byte order.
    for (std::size_t k = 1; k < one.token_count(); ++k) EXPECT_LT(one.token(k - 1), one.token(k));
    EXPECT_EQ(search_index_build({}, 4).token_count(), 0u);
}

// A spec's entries are numbered within it while the index is built, in
// fewer bits where they fit: entries on both sides of the 65,536th still
// get their own postings, in a spec of either size and behind another spec.
TEST(SearchIndexBuild, PostingsOfSpecsAroundSixtyFiveThousandEntries) {
    for (const std::size_t clauses : {std::size_t{65536}, std::size_t{65538}}) {
        SCOPED_TRACE(clauses);
        std::string big = "# Big\n\n## Items\n\n";
        for (std::size_t i = 0; i < clauses; ++i) big += "- **MUST** keep item" + std::to_string(i) + "\n";
        const std::vector<spec::Spec> specs = parse_specs({"# Small\n\n## One\n\n- **MUST** keep first\n", big});
        const SearchIndex index = search_index_build(specs, 2);
        ASSERT_EQ(index.entries.size(), clauses + 1);
        auto postings_of = [&index](std::string_view token) {
            const auto it = std::lower_bound(index.tokens.begin(), index.tokens.end(), token);
            if (it == index.tokens.end() || *it != token) return std::vector<std::uint32_t>{};
            const std::span<const std::uint32_t> run =
                index.postings(static_cast<std::size_t>(it - index.tokens.begin()));
            return std::vector<std::uint32_t>(run.begin(), run.end());
        };
        // "keep" is in every entry's text (the identifiers hold it inside
        // longer tokens).
        std::vector<std::uint32_t> every(index.entries.size());
        for (std::uint32_t e = 0; e < every.size(); ++e) every[e] = e;
        EXPECT_EQ(postings_of("keep"), every);
        for (const std::size_t i : {std::size_t{0}, std::size_t{65534}, std::size_t{65535}, clauses - 1}) {
            const auto e = static_cast<std::uint32_t>(i + 1);
            EXPECT_EQ(postings_of("item" + std::to_string(i)), std::vector<std::uint32_t>({e})) << i;
        }
    }
}

// The whole index as one comparable value.
struct IndexBytes {
    std::vector<std::string> tokens;
    std::vector<std::vector<std::uint32_t>> postings;
    std::size_t occurrences = 0;
    std::vector<spec::Keyword> keywords;
    std::array<std::uint64_t, 4> id_bytes{};
    std::vector<std::string> entries;  // each entry's bytes
    bool operator==(const IndexBytes&) const = default;
};

IndexBytes bytes_of(const SearchIndex& index) {
    IndexBytes b{{index.tokens.begin(), index.tokens.end()},
                 all_postings(index),
                 index.occurrences,
                 index.keywords,
                 index.id_bytes,
                 {}};
    for (const SearchEntry& e : index.entries) b.entries.push_back(entry_bytes(e));
    return b;
}

// Specs handed to the builder as they come, last first and by several
// threads at once, give the index of one thread indexing them in order.
TEST(SearchIndexBuild, BuilderTakingSpecsInAnyOrderBuildsTheSameIndex) {
    std::vector<std::string> texts = vocabulary_specs();
    texts.push_back("# No clauses\n");
    texts.push_back(texts[1]);
    texts.push_back(texts[0]);
    const std::vector<spec::Spec> specs = parse_specs(std::vector<std::string_view>(texts.begin(), texts.end()));
    const IndexBytes expected = bytes_of(search_index_build(specs));
    ASSERT_GT(expected.occurrences, 1000u);
    for (const std::size_t threads : {1u, 2u, 4u}) {
        SearchIndexBuilder builder;
        {
            std::vector<std::jthread> pool;
            for (std::size_t t = 0; t < threads; ++t) {
                pool.emplace_back([&, t] {
                    for (std::size_t i = t; i < specs.size(); i += threads) {
                        const std::size_t k = specs.size() - 1 - i;
                        builder.add(k, specs[k]);
                    }
                });
            }
        }
        EXPECT_TRUE(bytes_of(builder.finish()) == expected) << threads;
    }
    SearchIndexBuilder gap;
    gap.add(1, specs[1]);
    EXPECT_THROW((void)gap.finish(), Error);
}

// The server writes answers straight from the hits; they must be the bytes
// of the JSON answer written out.
TEST(SearchQueryText, SameBytesAsTheWrittenJsonAnswer) {
    const SearchIndex index = search_index_build(parse_specs({kUpload}));
    struct Case {
        std::string_view q;
        std::size_t limit;
    };
    const std::vector<Case> cases = {
        {"timeout", 20},
        {"must", 3},
        {"must", 0},
        {"Timeout Timeout", 20},
        {"partial", 1},
        {"", 20},
        {"x", 20},
        {"\xC3", 20},
        {"< 5s &", 20},
        {"retry upload", 100},
        {"\xC3\x9C"
         "ber \"q\"",
         20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(search_query_text(index, c.q, c.limit), common::dump_json(search_query(index, c.q, c.limit)))
            << c.q << " " << c.limit;
    }
}

// Hits keep each string either as it is, quoted when written, or with a
// JSON literal of its own: strings with quotes, backslashes, control
// characters or ill-formed UTF-8 (only a clause built by hand holds that)
// must still come out as the JSON answer writes them, as must identifiers,
// texts and conditions that lower-casing changes and those it leaves alone.
TEST(SearchQueryText, StringsThatNeedEscapingSameBytesAsTheWrittenJsonAnswer) {
    std::vector<spec::Spec> specs =
        parse_specs({"# Say \"q\" \\ back\n\n## Quotes\n\n- **MUST** say \"hi\" with \\ and caf\xC3\xA9\n"
                     "- **GIVEN** a \"quoted\" \\ state\n  - **MAY** keep \xCE\xA3\xCE\xA3 Gr\xC3\xB6\xC3\x9F"
                     "e\n"
                     "- **SHOULD** stay plain lower case\n"});
    ASSERT_EQ(specs.size(), 1u);
    // Ill-formed bytes alone in a string, and beside a tab and quotes.
    spec::Clause bad;
    set_id(bad, "Say::Quotes::MUST_bad_\xFF");
    set_text(bad, "Bad \xFF bytes");
    set_condition(bad, "cond \xC3 here");
    specs[0].sections[0].clauses.push_back(bad);
    spec::Clause tab;
    set_id(tab, "Say::Quotes::must_tab");
    set_text(tab, "a \"tab\"\there \xFF");
    set_condition(tab, "tab \\ cond");
    specs[0].sections[0].clauses.push_back(tab);
    const SearchIndex index = search_index_build(specs);
    ASSERT_EQ(index.entries.size(), 5u);
    for (const std::string_view q :
         {"hi", "caf\xC3\xA9", "quoted", "\xCF\x83\xCF\x82", "plain", "bad", "bytes", "cond", "say", "back", "tab"}) {
        const json answer = search_query(index, q, 20);
        EXPECT_FALSE(answer["results"].empty()) << q;
        EXPECT_EQ(search_query_text(index, q, 20), common::dump_json(answer)) << q;
    }
}

TEST(SearchQuery, HitObjectFieldsInByteOrder) {
    const SearchIndex index = search_index_build(parse_specs({kUpload}));
    const json hit = search_query(index, "partial", 1)["results"][0];
    EXPECT_EQ(
        hit.dump(),
        R"({"clause_id":")" + std::string(index.entries[4].clause_id()) +
            R"(","condition":"a slow network","highlight":"keep the <mark>partial</mark> upload","keyword":"MustAlways","score":10.0,"section_path":"Upload > Limits > Retries","spec_name":"Upload","temporal":{"kind":"invariant"},"text":"keep the partial upload"})");
}

}  // namespace
}  // namespace quarn::viewer
