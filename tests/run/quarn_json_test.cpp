/*
 * Checks parse_quarn_json, which reads a run's JSON into a RunResult: a list of per-clause results
 * plus a total duration. A record, a duration or the whole run may be an object with named fields
 * or an array of its fields in order. Unknown object keys are skipped, while missing, duplicate,
 * mistyped or out-of-range fields fail. Each failure throws an Error whose text starts with a
 * fixed prefix and ends with the line and column where reading stopped.
 */
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "run/formats/quarn_json.hpp"

namespace quarn::run {
namespace {

// Returns the thrown Error's text, or "no error" if parsing succeeds.
std::string error_of(const std::string& text) {
    try {
        (void)parse_quarn_json(text);
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

// Wraps one result record in an otherwise valid run, so any error a case gets comes from that
// record alone.
std::string with_result(const std::string& result) {
    return R"({"results": [)" + result + R"(], "total_duration": {"secs": 0, "nanos": 0}})";
}

// Every parse error message starts with this; the Errors cases append only the part that follows
// it.
constexpr const char* kPrefix = "failed to parse quarn-json output: ";

// An empty results array is valid and leaves every counter at zero.
TEST(ParseQuarnJson, EmptyRun) {
    const RunResult run = parse_quarn_json(R"({"results": [], "total_duration": {"secs": 0, "nanos": 0}})");
    EXPECT_TRUE(run.results.empty());
    EXPECT_EQ(run.passed_count(), 0u);
    EXPECT_EQ(run.failed_count(), 0u);
    EXPECT_EQ(run.errored_count(), 0u);
}

// Mixes both record forms and both status spellings, with unknown keys at the top level and inside
// details. The Skipped record adds to none of the three counters.
TEST(ParseQuarnJson, FullRecordAndCounters) {
    const RunResult run = parse_quarn_json(R"( {
      "extra": [1, {"deep": null}],
      "results": [
        {"clause_id": "a::must_x", "status": "Passed", "duration": {"secs": 1, "nanos": 1500000000},
         "details": {"iterations": 7, "measured_duration": {"secs": 0, "nanos": 5}, "other": true}},
        {"clause_id": "a::must_y", "status": {"Failed": null}, "message": "boom", "duration": {"secs": 0, "nanos": 0},
         "details": {"failure_message": "full", "stack_trace": null}},
        ["a::must_z", "Failed", null, [2, 3], [null, "trace", null, null]],
        {"clause_id": "nowhere", "status": "Errored", "message": null, "duration": {"nanos": 0, "secs": 0}, "details": {}},
        {"clause_id": "s", "status": "Skipped", "duration": {"secs": 0, "nanos": 0}, "details": {}}
      ],
      "total_duration": [3, 0]
    } )");
    ASSERT_EQ(run.results.size(), 5u);
    // Nanoseconds past a second carry into secs: 1 s plus 1 500 000 000 ns gives {2, 500 000 000}.
    EXPECT_EQ(run.results[0].duration, (Duration{2, 500'000'000}));
    EXPECT_EQ(run.results[0].details().iterations, 7u);
    EXPECT_EQ(run.results[0].details().measured_duration, (Duration{0, 5}));
    EXPECT_FALSE(run.results[0].message());
    EXPECT_EQ(run.results[1].status, TestStatus::Failed);
    EXPECT_EQ(run.results[1].message(), "boom");
    EXPECT_EQ(run.results[1].details().failure_message, "full");
    EXPECT_FALSE(run.results[1].details().stack_trace);
    // An array record reads its fields by position: clause_id, status, message, duration, details;
    // here the duration [2, 3] is secs then nanos.
    EXPECT_EQ(run.results[2].clause_id, "a::must_z");
    EXPECT_EQ(run.results[2].duration, (Duration{2, 3}));
    // In the details array the second element fills stack_trace.
    EXPECT_EQ(run.results[2].details().stack_trace, "trace");
    EXPECT_EQ(run.results[3].clause_id, "nowhere");
    EXPECT_FALSE(run.results[3].message());
    // An empty details object equals a default TestDetails.
    EXPECT_EQ(run.results[3].details(), TestDetails{});
    EXPECT_EQ(run.total_duration, (Duration{3, 0}));
    EXPECT_EQ(run.passed_count(), 1u);
    // "Failed" and {"Failed": null} both count as Failed, giving 2.
    EXPECT_EQ(run.failed_count(), 2u);
    EXPECT_EQ(run.errored_count(), 1u);
}

// Each expected message is matched as a prefix only, since a position follows it. The overflow
// case fails because 10^9 nanos carry one second onto the largest u64. The empty-text case checks
// the bare prefix. A leading byte-order mark is not skipped, so it reports "expected value". 200
// nested arrays trip the recursion limit.
TEST(ParseQuarnJson, Errors) {
    const std::string ok_duration = R"("duration": {"secs": 0, "nanos": 0})";
    struct Case {
        std::string text;
        std::string message;  // the part before " at line"
    };
    const Case cases[] = {
        {with_result(R"({"clause_id": "a", "status": "Passed", )" + ok_duration + "}"), "missing field `details`"},
        {with_result(R"({"clause_id": "a", "status": "passed", )" + ok_duration + R"(, "details": {}})"),
         "unknown variant `passed`, expected one of `Passed`, `Failed`, `Errored`, `Skipped`"},
        {with_result(R"({"clause_id": "a", "clause_id": "b", "status": "Passed", )" + ok_duration +
                     R"(, "details": {}})"),
         "duplicate field `clause_id`"},
        {with_result(R"({"clause_id": "a", "status": "Passed", "duration": {"secs": 0}, "details": {}})"),
         "missing field `nanos`"},
        {with_result(
             R"({"clause_id": "a", "status": "Passed", "duration": {"secs": 0, "nanos": 0, "x": 1}, "details": {}})"),
         "unknown field `x`, expected `secs` or `nanos`"},
        {with_result(R"({"clause_id": "a", "status": "Passed", "duration": {"secs": 1.0, "nanos": 0}, "details": {}})"),
         "invalid type: floating point `1.0`, expected u64"},
        {with_result(R"({"clause_id": "a", "status": "Passed", "duration": {"secs": -1, "nanos": 0}, "details": {}})"),
         "invalid value: integer `-1`, expected u64"},
        {with_result(
             R"({"clause_id": "a", "status": "Passed", "duration": {"secs": 0, "nanos": 4294967296}, "details": {}})"),
         "invalid value: integer `4294967296`, expected u32"},
        {with_result(
             R"({"clause_id": "a", "status": "Passed", "duration": {"secs": 18446744073709551615, "nanos": 1000000000}, "details": {}})"),
         "overflow deserializing Duration"},
        {with_result(R"({"clause_id": 5, "status": "Passed", )" + ok_duration + R"(, "details": {}})"),
         "invalid type: integer `5`, expected a string"},
        {with_result(R"({"clause_id": "a", "status": "Passed", )" + ok_duration +
                     R"(, "details": {"iterations": 2.5}})"),
         "invalid type: floating point `2.5`, expected u64"},
        {with_result(R"(["a", "Passed", null, [0, 0]])"),
         "invalid length 4, expected struct TestResult with 5 elements"},
        {with_result(R"(["a", "Passed", null, [0, 0], {}, 1])"),
         "invalid length 6, expected struct TestResult with 5 elements"},
        {with_result(R"({"clause_id": "a", "status": {"Failed": 1}, )" + ok_duration + R"(, "details": {}})"),
         "invalid type: integer `1`, expected unit"},
        {with_result(R"({"clause_id": "a", "status": 3, )" + ok_duration + R"(, "details": {}})"),
         "invalid type: integer `3`, expected variant identifier"},
        {with_result("7"), "invalid type: integer `7`, expected struct TestResult"},
        {R"({"results": []})", "missing field `total_duration`"},
        {R"([[]])", "invalid length 1, expected struct RunResult with 2 elements"},
        {R"({"results": [], "total_duration": [0, 0, [null, null, null]]})",
         "invalid length 3, expected struct Duration with 2 elements"},
        {R"({"results": [], "total_duration": {"secs": 0, "nanos": 0}} {})", "trailing characters"},
        {"", ""},
        {"\xEF\xBB\xBF"
         R"({"results": [], "total_duration": {"secs": 0, "nanos": 0}})",
         "expected value"},
        {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded"},
    };
    // Every failure, whatever its kind, must carry both " at line " and " column ".
    for (const auto& c : cases) {
        const std::string error = error_of(c.text);
        EXPECT_TRUE(error.starts_with(kPrefix + c.message)) << c.text << "\n  gave: " << error;
        EXPECT_NE(error.find(" at line "), std::string::npos) << error;
        EXPECT_NE(error.find(" column "), std::string::npos) << error;
    }
}

TEST(ParseQuarnJson, PositionPointsAtTheProblem) {
    const std::string error = error_of("{\n  \"results\": [],\n  \"total_duration\": {\"secs\": 0, \"nanos\": 0}\n} x");
    EXPECT_EQ(error, std::string(kPrefix) + "trailing characters at line 4 column 3");
}

// An unknown key is skipped whole, even when it repeats or holds repeated "results" keys;
// duplicate checks apply only to known fields.
TEST(ParseQuarnJson, UnknownTopLevelKeyIsIgnoredWhateverItHolds) {
    const RunResult run = parse_quarn_json(
        R"({"results": [], "x": {"results": 1, "results": 2}, "x": [], "total_duration": {"secs": 4, "nanos": 0}})");
    EXPECT_EQ(run.total_duration, (Duration{4, 0}));
}

}  // namespace
}  // namespace quarn::run
