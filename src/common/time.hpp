#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::common {

// A point in time with the UTC offset it was written with.
struct Timestamp {
    std::int64_t unix_seconds = 0;    // seconds since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;          // 0..999'999'999
    std::int32_t offset_seconds = 0;  // offset it was written with; 0 for UTC
    friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

[[nodiscard]] Timestamp now_utc();

// How UTC is marked at the end of an RFC 3339 text.
enum class UtcSuffix {
    Z,         // "2024-05-01T10:00:00Z"
    PlusZero,  // "2024-05-01T10:00:00+00:00"
};

// RFC 3339 in UTC (the timestamp's offset is not used) with the fewest of 0, 3,
// 6 or 9 fraction digits that hold the nanoseconds exactly.
[[nodiscard]] std::string format_rfc3339_utc(const Timestamp& t, UtcSuffix suffix = UtcSuffix::Z);

// Accepts "T", "t" or a blank between date and time, "Z", "z" and
// "+hh:mm"/"-hh:mm" offsets, and any number of fraction digits (those beyond
// nanoseconds are dropped); none when the text is not RFC 3339 or names a
// date or time that does not exist. A leap second (":60") is not accepted.
[[nodiscard]] std::optional<Timestamp> parse_rfc3339(std::string_view text);

// A non-negative span of time.
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;  // 0..999'999'999
    friend auto operator<=>(const Duration&, const Duration&) = default;
    [[nodiscard]] double as_secs_f64() const { return static_cast<double>(secs) + nanos / 1e9; }
    [[nodiscard]] static Duration from_nanos(std::uint64_t n) {
        return {n / 1'000'000'000u, static_cast<std::uint32_t>(n % 1'000'000'000u)};
    }
};

// The human text of a duration: "5s", "1.5s", "200ms", "1.5µs", "100ns".
[[nodiscard]] std::string format_duration(const Duration& d);

// A monotonic clock reading for measuring durations.
class Stopwatch {
public:
    Stopwatch();
    [[nodiscard]] Duration elapsed() const;

private:
    std::int64_t start_ns_;
};

}  // namespace quarn::common
