#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/name_map.hpp"
#include "run/result.hpp"
#include "run/runner.hpp"

namespace quarn::run {

// What a TAP stream holds: its test points, and whether it stopped short of
// its plan ("1..N" at the top level promising more points than came).
struct TapReading {
    std::vector<TestResult> results;
    std::optional<std::string> cut_short;  // "its TAP plan promised 3 test points and 1 came"
    // node's describe()s skipped whole, named by their titles: their points
    // stand in for the tests inside them, which report nothing.
    std::vector<TestResult> skipped_suites;
    // The first "Bail out!" line outside the points' blocks, trimmed: the
    // stream stopped there.
    std::optional<std::string> bail_out;
};

// Reads a TAP stream as it comes, line by line or in pieces cut anywhere,
// so that a large output need not be held whole: what read_tap gives for
// the same text.
class TapReader {
public:
    TapReader(const ExpectedNameMap& map, RepeatedPasses passes = RepeatedPasses::Kept);
    TapReader(const TapReader&) = delete;
    TapReader& operator=(const TapReader&) = delete;
    ~TapReader();

    // Room for `points` results.
    void reserve(std::size_t points);
    // The next bytes of the stream; a line is read once its line feed came.
    void feed(std::string_view bytes);
    // One line, without its line feed (nor a carriage return before it).
    void line(std::string_view line);
    // The results so far.
    [[nodiscard]] std::size_t size() const;
    // After the last bytes: a line without a line feed is read, then the
    // points and the plan held against them.
    [[nodiscard]] TapReading finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The test points as parse_tap reads them, with the plan held against them.
// With RepeatedPasses::LastKept a passing point that follows a passing one
// of the same clause takes its place.
[[nodiscard]] TapReading read_tap(std::string_view text, const ExpectedNameMap& map,
                                  RepeatedPasses passes = RepeatedPasses::Kept);

// Reads the test points ("ok"/"not ok" lines, indented subtests and their
// parents included) of Test Anything Protocol output. A point whose YAML
// block says `type: 'suite'` (node's describe()) yields nothing unless it is
// named after a clause (its verdict is the clause's) or the suite failed on
// its own (a hook or its body threw), which is an errored result named by the
// suite; a point without a description yields nothing. Never fails: other lines yield nothing.
[[nodiscard]] std::vector<TestResult> parse_tap(std::string_view text, const ExpectedNameMap& map);

}  // namespace quarn::run
