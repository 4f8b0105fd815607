/*
 * Checks parse_keyword against one table of inputs and the result each must give. A result is
 * either a parsed keyword with its pending flag and optional duration, NotAKeyword, or a
 * KeywordError carrying its exact message text. The helper parsed builds the success alternative
 * so each row stays on one line. Rows are compared whole with EXPECT_EQ, so KeywordParse needs
 * equality on every alternative, durations and messages included.
 */
#include "spec/keywords.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quarn::spec {
namespace {

using common::Duration;

// Wraps a KeywordParsed in the KeywordParse variant. The defaults give a plain keyword that is not
// pending and has no duration, which is also what MUST BY yields when its duration is missing or
// rejected.
KeywordParse parsed(Keyword k, bool pending = false, std::optional<Duration> d = std::nullopt) {
    return KeywordParsed{k, pending, d};
}

TEST(ParseKeyword, RecognisesKeywordsPendingAndDurations) {
    // Decimal text of the largest 64-bit value, 18446744073709551615. As milliseconds it splits
    // into 18446744073709551 seconds and 615 ms, and as seconds it fits exactly; the next integer,
    // ...616 ms, leaves MustBy without a duration.
    const std::string max = std::to_string(std::numeric_limits<std::uint64_t>::max());
    // A rejected duration still gives MustBy, only without a duration, while a malformed PENDING
    // gives an error. Minutes are multiplied into seconds and checked for overflow:
    // 307445734561825860 × 60 = 18446744073709551600 fits, but 307445734561825861 × 60 passes the
    // 64-bit limit.
    const std::pair<std::string, KeywordParse> cases[] = {
        {"MUST", parsed(Keyword::Must)},
        {"must", parsed(Keyword::Must)},
        {" Must ", parsed(Keyword::Must)},
        {"mUsT", parsed(Keyword::Must)},
        {"Must Not", parsed(Keyword::MustNot)},
        {"should not", parsed(Keyword::ShouldNot)},
        {"MAY", parsed(Keyword::May)},
        {"WONT", parsed(Keyword::Wont)},
        {"GIVEN", parsed(Keyword::Given)},
        {"OTHERWISE", parsed(Keyword::Otherwise)},
        {"MUST ALWAYS", parsed(Keyword::MustAlways)},
        {"mu\xC5\xBFt", parsed(Keyword::Must)},  // long s upper-cases to S
        {"MUST  NOT", NotAKeyword{}},
        {"SHOULDN'T", NotAKeyword{}},
        {"MUST\xC2\xA0NOT", NotAKeyword{}},  // no-break space is not the blank
        {"Note", NotAKeyword{}},
        {"", NotAKeyword{}},
        {"PENDINGMUST", NotAKeyword{}},
        // MUST BY and its durations.
        {"MUST BY 200ms", parsed(Keyword::MustBy, false, Duration{0, 200'000'000})},
        {"MUST BY 200 ms", parsed(Keyword::MustBy, false, Duration{0, 200'000'000})},
        {"MUST BY 5s", parsed(Keyword::MustBy, false, Duration{5, 0})},
        {"MUST BY 2m", parsed(Keyword::MustBy, false, Duration{120, 0})},
        {"MUST BY +5s", parsed(Keyword::MustBy, false, Duration{5, 0})},
        {"MUST BY5s", parsed(Keyword::MustBy, false, Duration{5, 0})},
        {"must by 1500ms", parsed(Keyword::MustBy, false, Duration{1, 500'000'000})},
        {"MUST BY 0s", parsed(Keyword::MustBy, false, Duration{0, 0})},
        {"MUST BY " + max + "ms", parsed(Keyword::MustBy, false, Duration{18446744073709551ULL, 615'000'000})},
        {"MUST BY 18446744073709551616ms", parsed(Keyword::MustBy)},
        {"MUST BY " + max + "s",
         parsed(Keyword::MustBy, false, Duration{std::numeric_limits<std::uint64_t>::max(), 0})},
        {"MUST BY 307445734561825860m", parsed(Keyword::MustBy, false, Duration{18446744073709551600ULL, 0})},
        {"MUST BY 307445734561825861m", parsed(Keyword::MustBy)},  // seconds overflow
        {"MUST BY", parsed(Keyword::MustBy)},
        {"MUST BY 5", parsed(Keyword::MustBy)},
        {"MUST BY 1.5s", parsed(Keyword::MustBy)},
        {"MUST BY -5s", parsed(Keyword::MustBy)},
        {"MUST BY +s", parsed(Keyword::MustBy)},
        {"MUST BY 5S", parsed(Keyword::MustBy)},
        {"MUST BY 5M", parsed(Keyword::MustBy)},
        {"MUST BY 5 seconds", parsed(Keyword::MustBy)},
        {"MUST BY 5h", parsed(Keyword::MustBy)},
        {"MUST BYE", parsed(Keyword::MustBy)},
        {"MUST BY 1 0s", parsed(Keyword::MustBy)},
        {"MUST BY 5xms", parsed(Keyword::MustBy)},  // "ms" failing is not retried as minutes
        // PENDING.
        {"PENDING MUST", parsed(Keyword::Must, true)},
        {"pending must", parsed(Keyword::Must, true)},
        {"PENDING  MUST", parsed(Keyword::Must, true)},
        {"PENDING OTHERWISE", parsed(Keyword::Otherwise, true)},
        {"PENDING MUST BY 5s", parsed(Keyword::MustBy, true, Duration{5, 0})},
        {"PENDING", KeywordError{"PENDING must be followed by an obligation keyword (MUST, SHOULD, MAY, etc.)"}},
        {" pending ", KeywordError{"PENDING must be followed by an obligation keyword (MUST, SHOULD, MAY, etc.)"}},
        {"PENDING GIVEN", KeywordError{"PENDING cannot modify GIVEN \xE2\x80\x94 GIVEN is a grouping construct, "
                                       "not a clause, so there is no test to defer"}},
        {"PENDING Foo", KeywordError{"PENDING must be followed by a valid obligation keyword, found `Foo`"}},
        {"PENDING PENDING MUST",
         KeywordError{"PENDING must be followed by a valid obligation keyword, found `PENDING MUST`"}},
        // Odd upper-casings whose byte counts differ from the text's.
        {"MU\xEF\xAC\x86 BY 5s", parsed(Keyword::MustBy)},     // ligature "st": the rest read from s is "Y 5s"
        {"PEND\xC4\xB1NG must", parsed(Keyword::Must, true)},  // dotless i
    };
    // SCOPED_TRACE puts the input text on any failure, since one test covers every row.
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_keyword(text), expected);
    }
}

}  // namespace
}  // namespace quarn::spec
