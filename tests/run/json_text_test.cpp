/*
 * Checks the JSON text helpers against fixed expectations: numbers printed as their shortest text,
 * and strings with their escapes.
 */
#include <gtest/gtest.h>

#include "run/json_text.hpp"

namespace quarn::run {
namespace {

TEST(FormatJsonDouble, ShortestWithFractionOrExponent) {
    struct Case {
        double value;
        const char* text;
    };
    // The cases fix where notation switches: 1e15 prints in full with ".0" but 1e16 as "1e16", and
    // 1e-5 stays decimal while 1e-6 turns exponent.
    const Case cases[] = {
        {0.0, "0.0"},
        {100.0, "100.0"},
        {1500.0, "1500.0"},
        {0.5, "0.5"},
        {(0 + 12'345'678 / 1e9) * 1000, "12.345678000000001"},
        {2.0 / 3.0 * 100, "66.66666666666666"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e17, "1.5e17"},
        {1e-5, "0.00001"},
        {1.5e-5, "0.000015"},
        {1e-6, "1e-6"},
        {1.25e-7, "1.25e-7"},
        {123456789012345.6, "123456789012345.6"},
        {-2.5, "-2.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_json_double(c.value), c.text) << c.text;
}

TEST(AppendJsonString, Escapes) {
    std::string out;
    append_json_string(out, "a\"b\\c\b\t\n\f\r\x01\x1f/é\x7f");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f/é\x7f\"");
}

}  // namespace
}  // namespace quarn::run
