/*
 * Converts between Timestamp and RFC 3339 text, formats Durations and reads the realtime and
 * monotonic clocks. To format, seconds are split into a day count and a time of day, the day count
 * becomes a civil date, and a fraction of 0, 3, 6 or 9 digits is appended. To parse, a Reader
 * consumes fixed-width fields, each field is checked against the calendar, and the written offset
 * is subtracted to reach Unix seconds. Stopwatch keeps a monotonic start reading and reports how
 * far now is from it.
 */
#include "common/time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace quarn::common {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// algorithm, exact for every year).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day is the last day of its year and January and
    // February belong to the year before. Eras are 400-year cycles of 146097 days, and the floor
    // division is done by hand for negative years.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil: z is moved to the same March-based count, split into an era and a
// day within it, then into year, day of year and month. z = 0 gives 1970-01-01 and z = -1 gives
// 1969-12-31.
CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
    return {y, m, d};
}

bool is_leap_year(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// Rounds toward negative infinity where built-in division truncates. -7 / 2 is -3 with remainder
// -1, so this returns -4, which gives times before 1970 a past day and a non-negative time of day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// ".123", ".123456" or ".123456789": the fewest of 3, 6 or 9 digits that hold
// the nanoseconds exactly; nothing for zero.
std::string fraction_text(std::uint32_t nanos) {
    if (nanos == 0) return {};
    // 500'000'000 gives ".500", and 1'500'000 gives ".001500".
    if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
    if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
    return fmt::format(".{:09}", nanos);
}

// Date, "T" and time of the wall clock `local_seconds` after the epoch.
std::string date_time_text(std::int64_t local_seconds, std::uint32_t nanos) {
    // For local_seconds = -1, days is -1 and secs is 86399, which prints 1969-12-31T23:59:59.
    const std::int64_t days = floor_div(local_seconds, kSecondsPerDay);
    const std::int64_t secs = local_seconds - days * kSecondsPerDay;
    const CivilDate date = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", date.year, date.month, date.day, secs / 3600,
                       secs / 60 % 60, secs % 60, fraction_text(nanos));
}

// A cursor over the text with fixed-width digit reads.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    [[nodiscard]] bool done() const { return pos_ == text_.size(); }
    [[nodiscard]] bool peek_digit() const { return !done() && is_digit(text_[pos_]); }

    // Reads exactly `count` digits. A short or non-digit field returns false and leaves both the
    // position and `out` unchanged, so a failed read consumes nothing.
    bool digits(std::size_t count, unsigned& out) {
        if (text_.size() - pos_ < count) return false;
        unsigned value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (!is_digit(c)) return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        pos_ += count;
        out = value;
        return true;
    }

    bool literal(char c) {
        if (done() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    bool one_of(std::string_view chars, char& out) {
        if (done() || chars.find(text_[pos_]) == std::string_view::npos) return false;
        out = text_[pos_++];
        return true;
    }

    // Precondition: a byte remains, which callers confirm first with peek_digit.
    char next() { return text_[pos_++]; }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

Timestamp now_utc() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec), 0};
}

std::string format_rfc3339_utc(const Timestamp& t, UtcSuffix suffix) {
    return date_time_text(t.unix_seconds, t.nanos) + (suffix == UtcSuffix::Z ? "Z" : "+00:00");
}

std::optional<Timestamp> parse_rfc3339(std::string_view text) {
    Reader in(text);
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0;
    // Every field has a fixed width, so "2024-5-01" or a five-digit year is rejected rather than
    // read loosely.
    if (!in.digits(4, year) || !in.literal('-') || !in.digits(2, month) || !in.literal('-') || !in.digits(2, day) ||
        !in.one_of("Tt ", separator) || !in.digits(2, hour) || !in.literal(':') || !in.digits(2, minute) ||
        !in.literal(':') || !in.digits(2, second)) {
        return std::nullopt;
    }
    // 2024-02-29 passes, but 2023-02-29 and hour 24 fail.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }

    std::uint32_t nanos = 0;
    if (in.literal('.')) {
        if (!in.peek_digit()) return std::nullopt;
        // Each digit is worth a tenth of the one before. After the ninth digit scale is 0, so
        // later digits add nothing; ".5" gives 500'000'000.
        std::uint32_t scale = 100'000'000;
        while (in.peek_digit()) {
            const auto digit = static_cast<std::uint32_t>(in.next() - '0');
            nanos += digit * scale;
            scale /= 10;
        }
    }

    std::int32_t offset = 0;
    char sign = 0;
    // A zone is required: text with neither Z nor an offset reaches the final else and fails.
    if (in.one_of("Zz", sign)) {
        offset = 0;
    } else if (in.one_of("+-", sign)) {
        unsigned offset_hours = 0, offset_minutes = 0;
        if (!in.digits(2, offset_hours) || !in.literal(':') || !in.digits(2, offset_minutes) || offset_hours > 23 ||
            offset_minutes > 59) {
            return std::nullopt;
        }
        offset = static_cast<std::int32_t>(offset_hours * 3600 + offset_minutes * 60);
        if (sign == '-') offset = -offset;
    } else {
        return std::nullopt;
    }
    if (!in.done()) return std::nullopt;

    // For "2024-05-01T12:00:00+02:00", local is 12:00 and offset is 7200, so the result is 10:00
    // UTC with offset_seconds kept at +7200.
    const std::int64_t local = days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    return Timestamp{local - offset, nanos, offset};
}

std::string format_duration(const Duration& d) {
    // The integer part in the largest unit that is at least one, then the rest
    // as a fraction without trailing zeros.
    auto with_fraction = [](std::uint64_t whole, std::uint32_t rest, int digits, const char* unit) {
        std::string text = fmt::format("{}", whole);
        if (rest != 0) {
            std::string fraction = fmt::format("{:0{}}", rest, digits);
            // rest is non-zero here, so find_last_not_of always finds a digit. For 1s and
            // 500'000'000 nanos, "500000000" is trimmed to "5", giving "1.5s".
            fraction.erase(fraction.find_last_not_of('0') + 1);
            text += '.';
            text += fraction;
        }
        return text + unit;
    };
    if (d.secs != 0) return with_fraction(d.secs, d.nanos, 9, "s");
    // 1'500 ns becomes "1.5µs", and 999 ns stays "999ns".
    if (d.nanos >= 1'000'000) return with_fraction(d.nanos / 1'000'000, d.nanos % 1'000'000, 6, "ms");
    if (d.nanos >= 1'000) return with_fraction(d.nanos / 1'000, d.nanos % 1'000, 3, "\u00b5s");
    return fmt::format("{}ns", d.nanos);
}

namespace {

std::int64_t monotonic_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

}  // namespace

Stopwatch::Stopwatch() : start_ns_(monotonic_ns()) {}

Duration Stopwatch::elapsed() const {
    const std::int64_t ns = monotonic_ns() - start_ns_;
    // A negative difference becomes a zero Duration, since Duration has no sign.
    return Duration::from_nanos(ns > 0 ? static_cast<std::uint64_t>(ns) : 0);
}

}  // namespace quarn::common
