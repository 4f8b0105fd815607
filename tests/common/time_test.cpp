/*
 * Tests the RFC 3339 formatter and parser, the clock reading, the duration formatter and a
 * stopwatch. A Timestamp holds Unix seconds, a nanosecond fraction and an offset in seconds.
 * format_rfc3339_utc writes the instant in UTC whatever offset it carries, while parse_rfc3339
 * keeps the offset the text states. The round-trip checks therefore expect formatted UTC text to
 * read back with offset 0, and text in the timestamp's own offset to read back unchanged. Fixed
 * tables pin exact strings and rejections, and seeded random sweeps compare the calendar
 * arithmetic with the C library.
 */
#include "common/time.hpp"

#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace quarn::common {
// Lets gtest print a Timestamp in failure messages; it sits in the library's namespace so
// argument-dependent lookup finds it.
void PrintTo(const Timestamp& t, std::ostream* os) {
    *os << t.unix_seconds << "s+" << t.nanos << "ns@" << t.offset_seconds;
}

namespace {

// One instant as fields, the UTC text the formatter must produce, and the same instant written in
// its own offset, which the parser must turn back into exactly these fields.
struct FormatCase {
    std::int64_t secs;
    std::uint32_t nanos;
    std::int32_t offset;
    const char* utc;
    const char* with_offset;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.utc; }

class FormatRfc3339 : public ::testing::TestWithParam<FormatCase> {};

// The same instant written in UTC and in its own offset: the first is
// written, the second read.
TEST_P(FormatRfc3339, WritesDateTimeFractionAndOffset) {
    const FormatCase& c = GetParam();
    const Timestamp t{c.secs, c.nanos, c.offset};
    EXPECT_EQ(format_rfc3339_utc(t), c.utc);
    // The parser keeps the offset, so it is the offset form, not the UTC form, that must equal t
    // including its offset.
    EXPECT_EQ(parse_rfc3339(c.with_offset), t);
}

// RFC 3339 in the offset the timestamp carries ("+02:00", "Z" for 0).
std::string text_in_own_offset(const Timestamp& t) {
    // Moves the instant by the offset and formats that as UTC to get the local wall-clock fields:
    // 1700000000 with +7200 formats 1700007200, giving 2023-11-15T00:13:20Z.
    std::string text = format_rfc3339_utc({t.unix_seconds + t.offset_seconds, t.nanos, 0});
    if (t.offset_seconds == 0) return text;
    // Drops the trailing Z so the numeric offset can take its place.
    text.pop_back();
    const std::int32_t magnitude = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
    char offset[32];
    // For -19800 the magnitude is 19800: 19800/3600 = 5 hours and 19800/60 % 60 = 30 minutes, so
    // "-05:30".
    std::snprintf(offset, sizeof offset, "%c%02d:%02d", t.offset_seconds < 0 ? '-' : '+', magnitude / 3600,
                  magnitude / 60 % 60);
    return text + offset;
}

// Covers the epoch and the second before it, leap days in 2024 and 2000, non-leap 2100, positive
// and negative half-hour offsets, and the last second of year 9999. The fraction is written in the
// fewest of 3, 6 or 9 digits that hold it exactly, and left out when zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatRfc3339,
    ::testing::Values(
        FormatCase{0, 0, 0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
        FormatCase{-1, 0, 0, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z"},
        FormatCase{1709208000, 500'000'000, 0, "2024-02-29T12:00:00.500Z", "2024-02-29T12:00:00.500Z"},
        FormatCase{951782400, 123'456'000, 0, "2000-02-29T00:00:00.123456Z", "2000-02-29T00:00:00.123456Z"},
        FormatCase{4107542399, 1, 0, "2100-02-28T23:59:59.000000001Z", "2100-02-28T23:59:59.000000001Z"},
        FormatCase{1700000000, 1'000, 7200, "2023-11-14T22:13:20.000001Z", "2023-11-15T00:13:20.000001+02:00"},
        FormatCase{1700000000, 0, -(5 * 3600 + 30 * 60), "2023-11-14T22:13:20Z", "2023-11-14T16:43:20-05:30"},
        FormatCase{253402300799, 999'999'999, 0, "9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"}));

TEST(FormatRfc3339Utc, CanWriteUtcAsANumericOffset) {
    // PlusZero writes the zero offset as +00:00 instead of Z; the 3600 the timestamp carries is
    // still not applied.
    EXPECT_EQ(format_rfc3339_utc({1700000000, 250'000'000, 3600}, UtcSuffix::PlusZero),
              "2023-11-14T22:13:20.250+00:00");
}

// The calendar arithmetic against the C library over many dates.
TEST(FormatRfc3339Utc, AgreesWithGmtime) {
    // A fixed seed gives the same 20000 dates on every run, so a failure reproduces.
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::int64_t> secs(-62135596800, 253402300799);  // years 1 to 9999
    for (int i = 0; i < 20000; ++i) {
        const std::int64_t s = secs(rng);
        const std::time_t tt = static_cast<std::time_t>(s);
        std::tm tm{};
        ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
        char expected[64];
        // gmtime_r is the reference; with zero nanoseconds the expected text has no fraction.
        std::snprintf(expected, sizeof expected, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        ASSERT_EQ(format_rfc3339_utc({s, 0, 0}), expected) << s;
        // The same text must also parse back to the exact second with offset 0, so both directions
        // are checked for each date.
        ASSERT_EQ(parse_rfc3339(expected), (Timestamp{s, 0, 0})) << expected;
    }
}

struct ParseCase {
    const char* text;
    std::int64_t secs;
    std::uint32_t nanos;
    std::int32_t offset;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.text; }

class ParseRfc3339 : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRfc3339, ReadsTheInstantAndItsOffset) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(parse_rfc3339(c.text), (Timestamp{c.secs, c.nanos, c.offset}));
}

// Accepted: lower-case t and z, a space in place of T, and -00:00 as offset 0. Fraction digits
// beyond nine are cut, not rounded. An offset of +23:59 subtracts 86340 seconds from the local
// time, and year 0 is allowed.
INSTANTIATE_TEST_SUITE_P(Cases, ParseRfc3339,
                         ::testing::Values(ParseCase{"1970-01-01T00:00:00Z", 0, 0, 0},
                                           ParseCase{"1970-01-01t00:00:00z", 0, 0, 0},
                                           ParseCase{"1970-01-01 00:00:00Z", 0, 0, 0},
                                           ParseCase{"2023-11-15T00:13:20+02:00", 1700000000, 0, 7200},
                                           ParseCase{"2023-11-14T16:43:20-05:30", 1700000000, 0, -19800},
                                           ParseCase{"2023-11-14T22:13:20-00:00", 1700000000, 0, 0},
                                           ParseCase{"2023-11-14T22:13:20.5Z", 1700000000, 500'000'000, 0},
                                           ParseCase{"2023-11-14T22:13:20.000000001Z", 1700000000, 1, 0},
                                           ParseCase{"2023-11-14T22:13:20.1234567891234Z", 1700000000, 123'456'789, 0},
                                           ParseCase{"2024-02-29T23:59:59+23:59", 1709251199 - 86340, 0, 86340},
                                           ParseCase{"2000-02-29T00:00:00Z", 951782400, 0, 0},
                                           ParseCase{"0000-01-01T00:00:00Z", -62167219200, 0, 0}));

class ParseRfc3339Rejects : public ::testing::TestWithParam<const char*> {};

TEST_P(ParseRfc3339Rejects, TextThatIsNotAnRfc3339Instant) { EXPECT_EQ(parse_rfc3339(GetParam()), std::nullopt); }

// Rejected: impossible dates such as February 30, and February 29 in 2023 or 2100. Also rejected:
// hour 24, minute or second 60, a missing offset, an empty fraction, and offsets of 24 hours, 60
// minutes, without a colon or with a one-digit hour. Surrounding spaces, one-digit fields, a wrong
// separator, missing seconds, a bare date, a signed year, a doubled Z and a non-digit fail too.
INSTANTIATE_TEST_SUITE_P(Cases, ParseRfc3339Rejects,
                         ::testing::Values("", "2023-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2100-02-29T00:00:00Z",
                                           "2023-04-31T00:00:00Z", "2023-13-01T00:00:00Z", "2023-00-01T00:00:00Z",
                                           "2023-01-00T00:00:00Z", "2023-01-01T24:00:00Z", "2023-01-01T23:60:00Z",
                                           "2023-12-31T23:59:60Z", "2023-01-01T00:00:00", "2023-01-01T00:00:00.Z",
                                           "2023-01-01T00:00:00+24:00", "2023-01-01T00:00:00+01:60",
                                           "2023-01-01T00:00:00+0100", "2023-01-01T00:00:00+1:00",
                                           "2023-01-01T00:00:00Z ", " 2023-01-01T00:00:00Z", "2023-1-01T00:00:00Z",
                                           "2023-01-01X00:00:00Z", "2023-01-01T00:00Z", "2023-01-01",
                                           "+2023-01-01T00:00:00Z", "2023-01-01T00:00:00ZZ", "2023-01-01T0a:00:00Z"));

TEST(Rfc3339, FormattedTimestampsReadBackUnchanged) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::int64_t> secs(0, 4102444800);
    std::uniform_int_distribution<std::uint32_t> nanos(0, 999'999'999);
    // Offsets reach 23:59 either way, in whole minutes, matching what the parser accepts.
    std::uniform_int_distribution<std::int32_t> offset_minutes(-23 * 60 - 59, 23 * 60 + 59);
    for (int i = 0; i < 5000; ++i) {
        std::uint32_t n = nanos(rng);
        // One third of the cases keep only milliseconds and one third only microseconds, so all
        // three fraction lengths the formatter chooses are exercised.
        if (i % 3 == 0) n -= n % 1'000'000;
        if (i % 3 == 1) n -= n % 1'000;
        const Timestamp t{secs(rng), n, offset_minutes(rng) * 60};
        ASSERT_EQ(parse_rfc3339(text_in_own_offset(t)), t) << text_in_own_offset(t);
        // The UTC text carries no offset, so it reads back as the same instant with offset 0.
        ASSERT_EQ(parse_rfc3339(format_rfc3339_utc(t)), (Timestamp{t.unix_seconds, t.nanos, 0}));
    }
}

// The reading is bracketed by two std::time calls, so its whole seconds must fall between them,
// with a zero offset.
TEST(NowUtc, IsTheCurrentTime) {
    const std::time_t before = std::time(nullptr);
    const Timestamp now = now_utc();
    const std::time_t after = std::time(nullptr);
    EXPECT_GE(now.unix_seconds, before);
    EXPECT_LE(now.unix_seconds, after);
    EXPECT_LT(now.nanos, 1'000'000'000u);
    EXPECT_EQ(now.offset_seconds, 0);
}

// A duration as seconds plus nanoseconds, and the text it must format to.
struct DurationCase {
    std::uint64_t secs;
    std::uint32_t nanos;
    const char* text;
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.text; }

class FormatDuration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(FormatDuration, UsesTheLargestUnitAndAnExactFraction) {
    EXPECT_EQ(format_duration({GetParam().secs, GetParam().nanos}), GetParam().text);
}

// From one second up the unit is s, seconds never roll into minutes (120s), and the full unsigned
// 64-bit range prints. Below a second the unit is ms, µs or ns. The fraction is the exact
// remainder with trailing zeros dropped: 1 s + 50000000 ns gives "1.05s".
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatDuration,
    ::testing::Values(DurationCase{5, 0, "5s"}, DurationCase{120, 0, "120s"}, DurationCase{1, 500'000'000, "1.5s"},
                      DurationCase{1, 50'000'000, "1.05s"}, DurationCase{1, 1, "1.000000001s"},
                      DurationCase{0, 200'000'000, "200ms"}, DurationCase{0, 1'250'000, "1.25ms"},
                      DurationCase{0, 1'000'001, "1.000001ms"}, DurationCase{0, 999'999'999, "999.999999ms"},
                      DurationCase{0, 1'000, "1\u00b5s"}, DurationCase{0, 1'500, "1.5\u00b5s"},
                      DurationCase{0, 999, "999ns"}, DurationCase{0, 100, "100ns"}, DurationCase{0, 0, "0ns"},
                      DurationCase{18446744073709551615u, 0, "18446744073709551615s"}));

// Sleeping only guarantees a lower bound, so elapsed must be at least 20 ms and a later reading
// must not be smaller. elapsed is called on a const Stopwatch.
TEST(Stopwatch, MeasuresAtLeastTheTimeThatPassed) {
    const Stopwatch watch;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Duration first = watch.elapsed();
    EXPECT_GE(first, Duration::from_nanos(20'000'000));
    EXPECT_GE(watch.elapsed(), first);
}

}  // namespace
}  // namespace quarn::common
