/*
 * Tests MarkdownParser end to end: reading files and refusing ones that are not regular, parsing
 * strings into Spec values, line counting, UTF-8 repair, the order in which errors are collected,
 * and the bundled grammar document. Other tests check that large, deeply nested and repeated
 * parses, on one thread or several, give identical results. Every test uses one const parser,
 * kParser, so parse_string and parse_file must work on a const object and from several threads at
 * once. Results are compared with operator== or through testing::dump, whose text keeps failure
 * output readable.
 */
#include "spec/parser.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>

#include <fstream>
#include <thread>

#include "../../bench/corpus.hpp"
#include "spec/grammar.hpp"
#include "spec_dump.hpp"
#include "support/clause_edit.hpp"
#include "support/temp_dir.hpp"

namespace quarn::spec {
namespace {

using quarn::test_support::set_otherwise;
using quarn::test_support::set_source_location;

namespace fs = std::filesystem;
using quarn::test_support::TempDir;
using ::testing::StartsWith;

// Shared by every test, including the threaded ones, where four threads call it at the same time.
const MarkdownParser kParser;

void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// On success it records a failure and returns an empty list, so a caller's size assertion fails
// instead of indexing a missing error.
std::vector<ParseError> errors_of(const SpecResult<Spec>& r) {
    EXPECT_FALSE(r.has_value());
    return r.has_value() ? std::vector<ParseError>{} : r.error();
}

TEST(ParseFile, ReadFailuresAreOneErrorAtLineZero) {
    TempDir dir;
    const fs::path missing = dir.path() / "missing.quarn.md";
    const fs::path bad_utf8 = dir.path() / "bad.quarn.md";
    // The file also holds keyword errors, yet only the read error is reported, because decoding
    // fails before any item is parsed.
    write(bad_utf8, "# T\n\n## S\n\n- **MUSTT** \xFF\n- **PENDING** x\n");
    const fs::path fifo = dir.path() / "fifo.quarn.md";
    // Needs a POSIX system for mkfifo; the FIFO and the link to it must be refused before any read
    // is tried.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link_to_fifo = dir.path() / "link.quarn.md";
    fs::create_symlink(fifo, link_to_fifo);
    const fs::path subdir = dir.path() / "dir.quarn.md";
    fs::create_directory(subdir);

    // The symlink to the FIFO must be refused like the FIFO itself, so the file check follows
    // links. Only the invalid UTF-8 message is compared in full below; the others are checked by
    // prefix.
    const std::pair<fs::path, std::string> cases[] = {
        {missing, "No such file or directory"}, {bad_utf8, "stream did not contain valid UTF-8"},
        {fifo, "not a regular file"},  // refused without opening: a FIFO would block
        {link_to_fifo, "not a regular file"},   {subdir, "Is a directory"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        const auto errors = errors_of(kParser.parse_file(path));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].file, path);
        EXPECT_EQ(errors[0].line, 0u);
        EXPECT_THAT(errors[0].to_string(), StartsWith(path.string() + ":0: failed to read file: " + reason));
        if (path == bad_utf8) {
            EXPECT_EQ(errors[0].to_string(), path.string() + ":0: failed to read file: " + reason);
        }
    }
}

// A link to a regular file parses normally. The spec's source_path and each clause's location keep
// the path as passed, the link's own name included.
TEST(ParseFile, ParsesARegularFileAndALinkToOne) {
    TempDir dir;
    const fs::path file = dir.path() / "a.quarn.md";
    write(file, "# A\n\n## S\n\n- **MUST** work\n");
    const fs::path link = dir.path() / "b.quarn.md";
    fs::create_symlink(file, link);
    for (const auto& p : {file, link}) {
        const auto spec = kParser.parse_file(p);
        ASSERT_TRUE(spec.has_value()) << testing::dump(spec);
        EXPECT_EQ(spec->source_path, p);
        EXPECT_EQ(spec->sections.at(0).clauses.at(0).source_location().file, p.native());
    }
}

// Empty text succeeds: the name falls back to Untitled, metadata and sections stay empty, and the
// path is stored without touching the file system.
TEST(ParseString, EmptyTextIsAnUntitledSpec) {
    const auto spec = kParser.parse_string("", "does/not/exist.quarn.md");
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->name, "Untitled");
    EXPECT_EQ(spec->metadata, Metadata{});
    EXPECT_TRUE(spec->sections.empty());
    EXPECT_EQ(spec->source_path, "does/not/exist.quarn.md");
}

TEST(ParseString, AByteOrderMarkHidesNeitherTheTitleLineNorTheMetadata) {
    // Editors that save UTF-8 with a signature must not lose the header: the
    // spec reads as it does without the signature, `requires:` included.
    const std::string text = "# [Auth](x) API #\r\ncontext: ctx\r\nsource: src/a\r\nrequires: [u](u.quarn.md)\r\n\r\n"
                             "## S\r\n\r\n- **MUST** work\r\n";
    // Both parses are compared through their dumps, so any field the signature changed would show
    // in the failure text.
    const auto plain = kParser.parse_string(text, "a.quarn.md");
    const auto signed_text = kParser.parse_string("\xEF\xBB\xBF" + text, "a.quarn.md");
    ASSERT_TRUE(signed_text.has_value()) << testing::dump(signed_text);
    // The name keeps the heading text as written, link markup and the trailing # included.
    EXPECT_EQ(signed_text->name, "[Auth](x) API #");
    EXPECT_EQ(signed_text->metadata.requires_.size(), 1u);
    EXPECT_EQ(testing::dump(signed_text), testing::dump(plain));
}

// The same text under two paths must differ only in the path. Once source_path and the location of
// every clause and fallback are set to the first path, the two specs compare equal.
TEST(ParseString, PathOnlyNamesTheSpec) {
    const std::string text = "# T\n\n## S\n\n- **MUST** a\n  - **OTHERWISE** b\n";
    auto one = kParser.parse_string(text, "one.quarn.md");
    auto two = kParser.parse_string(text, "sub/two.quarn.md");
    ASSERT_TRUE(one.has_value() && two.has_value());
    EXPECT_NE(*one, *two);
    two->source_path = one->source_path;
    for (auto* spec : {&two.value()}) {
        for (auto& c : spec->sections[0].clauses) {
            set_source_location(c, {"one.quarn.md", c.line()});
            // The fallbacks are edited on a copy and written back with set_otherwise.
            std::vector<Clause> otherwise = c.otherwise();
            for (auto& o : otherwise) set_source_location(o, {"one.quarn.md", o.line()});
            set_otherwise(c, std::move(otherwise));
        }
    }
    EXPECT_EQ(*one, *two);
}

TEST(ParseString, CountsLinesByLineFeedsOnly) {
    // CRLF lines count like LF lines; a lone CR ends a CommonMark line but
    // not a spec line.
    const std::pair<std::string, std::vector<std::size_t>> cases[] = {
        {"# T\n\n## S\n\n- **MUST** a\n- **MUST** b\n", {5, 6}},
        {"# T\r\n\r\n## S\r\n\r\n- **MUST** a\r\n- **MUST** b\r\n", {5, 6}},
        {"# T\n\n## S\r\r- **MUST** a\r- **MUST** b\n\n- **MUST** c\n", {3, 3, 5}},
    };
    for (const auto& [text, lines] : cases) {
        SCOPED_TRACE(testing::quote(text));
        const auto spec = kParser.parse_string(text, "x.quarn.md");
        ASSERT_TRUE(spec.has_value()) << testing::dump(spec);
        std::vector<std::size_t> actual;
        for (const auto& c : spec->sections.at(0).clauses) actual.push_back(c.source_location().line);
        EXPECT_EQ(actual, lines);
    }
}

TEST(ParseString, InvalidUtf8IsRepairedNotTrusted) {
    // A multi-byte sequence cut off at the end of the text does not fail the parse; its bytes are
    // replaced in the clause text.
    const auto spec = kParser.parse_string("# T\n\n## S\n\n- **MUST** a\xC3\n", "x.quarn.md");
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->sections[0].clauses[0].text(), "a\xEF\xBF\xBD");
}

TEST(ParseString, ReportsEveryErrorInWalkOrder) {
    const auto errors = errors_of(kParser.parse_string(
        "# T\n\n## S\n\n- **MUST** parent\n  - **OTHERWISE** fine\n  - **MUST BY** child\n- **PENDING** x\n",
        "quarn/auth.quarn.md"));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].to_string(),
              "quarn/auth.quarn.md:7: MUST BY requires a duration (e.g. MUST BY 200ms, MUST BY 5s)");
    EXPECT_EQ(errors[1].line, 8u);
}

// Checks the bundled grammar text: its exact size and line count, its four headings, and that the
// markdown example under Example parses to the expected spec.
TEST(Grammar, DocumentHasItsPartsAndItsExampleParses) {
    const std::string_view doc = grammar_document();
    EXPECT_THAT(std::string(doc), StartsWith("# Quarn Spec Grammar\n"));
    // Its size is part of the extraction prompt's known length.
    EXPECT_EQ(doc.size(), 9335u);
    EXPECT_EQ(std::count(doc.begin(), doc.end(), '\n'), 234);
    EXPECT_TRUE(doc.ends_with("```\n"));
    for (const char* heading :
         {"\n## Notation\n", "\n## Grammar\n", "\n## Structural constraints\n", "\n## Example\n"}) {
        EXPECT_NE(doc.find(heading), std::string_view::npos) << heading;
    }
    // The fence search starts after the Example heading, so a markdown fence earlier in the
    // document is not taken.
    const std::size_t open = doc.find("```markdown\n", doc.find("\n## Example\n"));
    ASSERT_NE(open, std::string_view::npos);
    const std::size_t start = open + std::string_view("```markdown\n").size();
    const std::size_t end = doc.find("\n```", start);
    ASSERT_NE(end, std::string_view::npos);
    // end is the line feed before the closing fence, and the +1 keeps that last line feed in the
    // parsed text.
    const auto spec = kParser.parse_string(doc.substr(start, end - start + 1), "<draft>.quarn.md");
    ASSERT_TRUE(spec.has_value()) << testing::dump(spec);
    EXPECT_EQ(spec->name, "Authentication API");
    ASSERT_EQ(spec->metadata.requires_.size(), 1u);
    EXPECT_EQ(spec->metadata.requires_[0].path, "./users.quarn.md");
    ASSERT_EQ(spec->sections.size(), 2u);
    const auto& login = spec->sections[0].clauses;
    ASSERT_EQ(login.size(), 7u);
    // An identifier joins the lower-cased spec name and section title with "::", then the keyword
    // and clause text joined by underscores.
    EXPECT_EQ(login[0].id(), "authentication_api::login::must_return_a_valid_jwt_token_when_given_correct_credentials");
    EXPECT_EQ(login[2].keyword, Keyword::MustBy);
    ASSERT_EQ(login[2].otherwise().size(), 2u);
    EXPECT_EQ(login[2].otherwise()[0].id(), "authentication_api::login::otherwise_return_a_cached_session_token");
    EXPECT_TRUE(login[6].pending);
    std::vector<Keyword> keywords;
    for (const auto& s : spec->sections) {
        for (const auto& c : s.clauses) keywords.push_back(c.keyword);
    }
    EXPECT_THAT(keywords, ::testing::IsSupersetOf({Keyword::Must, Keyword::MustNot, Keyword::MustBy, Keyword::Should,
                                                   Keyword::May, Keyword::Wont, Keyword::MustAlways}));
    // The example must use each of the seven keywords above at least once and never SHOULD NOT.
    EXPECT_THAT(keywords, ::testing::Not(::testing::Contains(Keyword::ShouldNot)));
    const auto& session = spec->sections[1].clauses;
    ASSERT_EQ(session.size(), 4u);
    // Conditions come from GIVEN items; the first and last clauses of the session section carry
    // different ones.
    EXPECT_EQ(session[0].condition(), "a valid session");
    EXPECT_EQ(session[3].condition(), "an expired session");
}

}  // namespace
}  // namespace quarn::spec

namespace quarn::spec {
namespace {

// Builds a title, one section, a 300000-byte paragraph, a 200000-byte fenced block and 3000 items,
// then parses the text once for the reference result.
TEST(ParseString, LargeDocumentsAndManyThreadsGiveTheSameResult) {
    // Big enough to need several arena chunks and blocks of their own: a
    // long paragraph, a long code block and thousands of items.
    std::string text =
        "# Big\n\n## S\n\n" + std::string(300'000, 'p') + "\n\n```\n" + std::string(200'000, 'c') + "\n```\n\n";
    for (int i = 0; i < 3000; ++i) text += "- **MUST** item " + std::to_string(i) + "\n";
    const auto spec = kParser.parse_string(text, "big.quarn.md");
    ASSERT_TRUE(spec.has_value());
    const Section& s = spec->sections.at(0);
    EXPECT_EQ(s.prose.size(), 300'000u + 1 + 4 + 200'001 + 3);  // the last line feed trimmed
    ASSERT_EQ(s.clauses.size(), 3000u);
    EXPECT_EQ(s.clauses.back().id(), "big::s::must_item_2999");
    EXPECT_EQ(s.clauses.back().source_location().line, 11u + 2999);

    // Four threads parse the same text three times each. same counts the matches, and each thread
    // writes only its own slot, so no lock is needed.
    std::vector<std::thread> threads;
    std::vector<int> same(4, 0);
    for (std::size_t t = 0; t < same.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                same[t] += kParser.parse_string(text, "big.quarn.md").value() == *spec ? 1 : 0;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(same, std::vector<int>(4, 3));
}

TEST(ParseString, NothingOfOneParseCarriesIntoTheNext) {
    // A parse reuses its thread's buffers unless they were given back.
    // Files with errors (given up halfway), a heading inside an open list
    // item, a huge file and ordinary ones, parsed one after another on one
    // thread, must each give what a first parse on a fresh thread gives.
    std::vector<std::string> texts;
    // Texts 0 to 5 are corpus files, 6 the error file, 7 the heading inside a list item, 8 the
    // huge file and 9 a second copy of text 0.
    for (auto& f : bench::make_spec_corpus({.files = 6, .seed = 7})) texts.push_back(std::move(f.text));
    // A MUST without text, a top-level OTHERWISE and a MUST BY without a duration, so this parse
    // stops with errors.
    texts.push_back("# E\n\n## S\n\n- **MUST**\n  - **OTHERWISE** x\n- **OTHERWISE** top\n- **MUST BY** soon\n");
    texts.push_back("# H\n\n## A\n\n- **MUST** a\n  ## B\n  - **SHOULD** b\n\n  ```\n  code\n  ```\n- **MAY** c\n");
    std::string huge = "# Huge\n\n## S\n\n";
    for (int i = 0; i < 2000; ++i) huge += "- **GIVEN** g" + std::to_string(i) + "\n  - **MUST** m\n";
    texts.push_back(huge);
    texts.push_back(texts[0]);

    // Each reference dump comes from a thread started for that one parse, so no buffers kept by an
    // earlier parse can affect it.
    std::vector<std::string> fresh(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::thread([&, i] { fresh[i] = testing::dump(kParser.parse_string(texts[i], "f.quarn.md")); }).join();
    }
    // The last round after the kept buffers were given back, between two
    // files too.
    for (int round = 0; round < 3; ++round) {
        // In round 2 the buffers are given back before the first file and again after text 3, so
        // both a fresh start and a mid-sequence release are covered.
        if (round == 2) release_parse_memory();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(testing::dump(kParser.parse_string(texts[i], "f.quarn.md")), fresh[i]) << "text " << i;
            if (round == 2 && i == 3) release_parse_memory();
        }
    }
    // Index 6 is the error file and index 8 the huge one, as pushed above.
    EXPECT_NE(fresh[6].find("error "), std::string::npos);  // the error file did fail
    EXPECT_NE(fresh[8].find("huge::s::must_m"), std::string::npos);
}

}  // namespace
}  // namespace quarn::spec

namespace quarn::spec {
namespace {

// A list nested `levels` deep, one clause per level; GIVEN and OTHERWISE
// items every few levels. Indented with tabs (a tab reaches the next
// multiple of four columns), as deep fixtures are otherwise huge.
std::string deeply_nested(std::size_t levels) {
    // Level k gets k/2 tabs plus two spaces when k is odd, so each level sits two columns deeper:
    // k = 3 is one tab and two spaces, column 6.
    std::string text = "# Deep\n\n## S\n\n";
    for (std::size_t k = 0; k < levels; ++k) {
        text.append(k / 2, '\t');
        if (k % 2 == 1) text += "  ";
        // Every level with k % 100 == 50 is a GIVEN, which is not itself a clause.
        text += k % 100 == 50 ? "- **GIVEN** g" : "- **MUST** c";
        text += std::to_string(k);
        text += '\n';
    }
    return text;
}

TEST(ParseString, TwentyThousandNestingLevelsLoad) {
    constexpr std::size_t kLevels = 20000;
    const SpecResult<Spec> spec = kParser.parse_string(deeply_nested(kLevels), "deep.quarn.md");
    // On failure join_errors prints every error in the assertion message.
    ASSERT_TRUE(spec.has_value()) << join_errors(spec.error());
    ASSERT_EQ(spec->sections.size(), 1u);
    const std::vector<Clause>& clauses = spec->sections[0].clauses;
    ASSERT_EQ(clauses.size(), kLevels - kLevels / 100);
    EXPECT_EQ(clauses.front().id(), "deep::s::must_c0");
    EXPECT_EQ(clauses.back().id(), "deep::s::must_c" + std::to_string(kLevels - 1));
    EXPECT_EQ(clauses.back().source_location().line, kLevels + 4);
    // A GIVEN scopes its children only; the clauses below them are their own.
    EXPECT_EQ(clauses[50].id(), "deep::s::must_c51");
    EXPECT_EQ(clauses[50].condition(), "g50");
    EXPECT_FALSE(clauses[51].condition().has_value());
}

}  // namespace
}  // namespace quarn::spec
