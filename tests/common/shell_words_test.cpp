/*
 * Tests split_shell_words with a table: each SplitCase pairs a line with the words it must give,
 * compared element by element, and a second suite feeds texts that must throw quarn::Error.
 * Together the cases pin shell-style rules. Only space, tab and newline separate words. Single
 * quotes keep everything literally. Inside double quotes a backslash escapes only ", $, \, ` and
 * newline. A backslash-newline joins lines. A "#" starts a comment only at the start of a word.
 * Nothing is expanded, and no operator is recognised.
 */
#include "common/shell_words.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/error.hpp"

namespace quarn::common {
namespace {

using ::testing::ElementsAreArray;

struct SplitCase {
    const char* name;
    std::string_view line;
    std::vector<std::string> words;
};

// Gives gtest the case name to print on failure, instead of a byte dump of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitShellWords : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitShellWords, SplitsAsTheShellQuotes) {
    EXPECT_THAT(split_shell_words(GetParam().line), ElementsAreArray(GetParam().words));
}

// The final lambda names each instantiation after its case, so every name must be unique and a
// valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitShellWords,
    ::testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"OnlyBlanks", " \t\n  ", {}},
        SplitCase{"RunsOfSeparators", "  a \t\tb\n\nc  ", {"a", "b", "c"}},
        SplitCase{"CarriageReturnIsNoSeparator", "a\rb c", {"a\rb", "c"}},
        SplitCase{"QuotedAndEscapedSpaces", "pytest 'a b' e\\ f", {"pytest", "a b", "e f"}},
        SplitCase{"SingleQuotesAreLiteral", R"('a\"$b' '\')", {R"(a\"$b)", "\\"}},
        SplitCase{"DoubleQuoteEscapes", R"("\" \$ \\ \`")", {"\" $ \\ `"}},
        SplitCase{"DoubleQuoteKeepsOtherBackslashes", R"("\n \a \'")", {R"(\n \a \')"}},
        SplitCase{"DoubleQuoteLineContinuation", "\"a\\\nb\"", {"ab"}},
        SplitCase{"DoubleQuotesKeepSeparators", "\"a \t\nb\"", {"a \t\nb"}},
        SplitCase{"NoExpansionInDoubleQuotes", "\"$HOME *\"", {"$HOME *"}},
        SplitCase{"UnquotedBackslashMakesNextLiteral", R"(\a\'\"\\)", {R"(a'"\)"}},
        SplitCase{"UnquotedLineContinuationJoins", "a\\\nb", {"ab"}},
        SplitCase{"LineContinuationBetweenWords", "a \\\n b", {"a", "b"}},
        SplitCase{"OnlyLineContinuation", "\\\n", {}},
        SplitCase{"TouchingPiecesFormOneWord", R"(a'b'"c"\ d)", {"abc d"}},
        SplitCase{"EmptyQuotedPairIsAWord", R"(a '' "" b)", {"a", "", "", "b"}},
        SplitCase{"CommentAtStartOfWord", "a #b c\nd", {"a", "d"}}, SplitCase{"CommentOnly", "# nothing here", {}},
        SplitCase{"HashInsideWord", "a#b c#", {"a#b", "c#"}}, SplitCase{"HashAfterEmptyQuotes", "''#x", {"#x"}},
        SplitCase{"QuotedHash", R"('#a' "#b" \#c)", {"#a", "#b", "#c"}},
        SplitCase{"CommentAfterLineContinuation", "a \\\n#b\nc", {"a", "c"}},
        SplitCase{"NothingElseInterpreted", "a;b | c > d $(e) *", {"a;b", "|", "c", ">", "d", "$(e)", "*"}},
        SplitCase{"Utf8PassesThrough", "caf\xc3\xa9 '\xce\xbb x'", {"caf\xc3\xa9", "\xce\xbb x"}}),
    [](const auto& info) { return std::string(info.param.name); });

class SplitShellWordsError : public ::testing::TestWithParam<std::string_view> {};

TEST_P(SplitShellWordsError, RejectsUnsplittableText) {
    EXPECT_THROW((void)split_shell_words(GetParam()), quarn::Error);
}

// Each text leaves something open: an unclosed single or double quote, a closing quote escaped
// away, or a backslash with nothing after it, unquoted or inside double quotes.
INSTANTIATE_TEST_SUITE_P(Cases, SplitShellWordsError,
                         ::testing::Values("'abc", "a \"bc", "\"abc\\\"", "abc\\", "'a' \"", "a\\\n\\", "\"a\\"));

}  // namespace
}  // namespace quarn::common
