/*
 * Tests the JSON helpers: number text from format_json_double, escaping by append_json_string,
 * JsonWriter's four layouts, dump_json on sorted and insertion-ordered values, and the typed
 * lookups json_member and json_member_value. Escaping is checked against plain_escaped, a
 * byte-at-a-time reference built on decode_utf8_lossy, with the special byte at every position, so
 * the writer's block scan must agree with it at block edges. dump_json also gets values nested
 * 200000 deep, which it must write whole.
 */
#include <gtest/gtest.h>

#include "common/json.hpp"

#include <cstdio>
#include <string_view>

#include "common/utf8.hpp"

namespace quarn::common {
namespace {

// A double always carries a fraction or an exponent, so 1.0 stays "1.0", not "1". Here positional
// form holds from 1e-5 up to 1e15; 1e16 and 1e-6 switch to an exponent with no plus sign and no
// padding.
TEST(FormatJsonDouble, ShortestWithFractionOrExponent) {
    struct Case {
        double value;
        const char* text;
    };
    // The float 0.2 widened to double needs all 17 significant digits to read back, and the
    // 12.345678 case keeps the arithmetic's rounding error rather than a tidier number.
    const Case cases[] = {
        {0.0, "0.0"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {1500.0, "1500.0"},
        {0.5, "0.5"},
        {static_cast<double>(0.2f), "0.20000000298023224"},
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
    out.clear();
    // An invalid byte is not copied: 0xFF after 'a' becomes a three-byte replacement sequence.
    append_json_string(out, "a\xff");
    EXPECT_EQ(out, "\"a\xEF\xBF\xBD\"");
}

// The escaped form written a character at a time: what the writer's
// block-at-a-time scan must give.
std::string plain_escaped(std::string_view text) {
    // Decodes lossily first, so invalid bytes are replaced before escaping. Bytes of 0x80 and
    // above reach the default branch and are copied, which keeps multi-byte sequences whole.
    std::string out = "\"";
    for (const char ch : decode_utf8_lossy(text)) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\u%04x", c);
                    out += code;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

// Every kind of byte that needs a look, at every position of texts long
// enough to take the block scans, in plain and multi-byte surroundings.
TEST(AppendJsonString, SameAsCharacterAtATimeAtEveryPosition) {
    // Besides one byte from each escape class, the list holds well-formed two-, three- and
    // four-byte sequences and malformed ones: a lone 0xFF, sequences cut short, and a three-byte
    // form beginning 0xED 0xA0.
    const std::string specials[] = {"\"",          "\\",           "\n",
                                    "\x01",        "\x1f",         "\x7f",
                                    "\xC3\xA9",    "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                    "\xFF",        "\xC3",         "\xE2\x82",
                                    "\xED\xA0\x80"};
    // A two-byte fill puts block boundaries inside and beside multi-byte text. Stepping at by the
    // fill's size means a special never splits a fill character.
    for (const std::string fill : {"a", "\xC3\xA4"}) {
        for (std::size_t length = 0; length <= 40; ++length) {
            std::string base;
            while (base.size() < length) base += fill;
            for (const std::string& special : specials) {
                for (std::size_t at = 0; at <= base.size(); at += fill.size()) {
                    const std::string text = base.substr(0, at) + special + base.substr(at);
                    // Starting from "x" checks that the function appends and keeps what the string
                    // already holds.
                    std::string out = "x";
                    append_json_string(out, text);
                    ASSERT_EQ(out, "x" + plain_escaped(text)) << testing::PrintToString(text);
                }
            }
        }
    }
}

// One record with a nested object, an empty array and a non-empty array,
// written in `layout`.
std::string sample(JsonLayout layout) {
    std::string out;
    JsonWriter w(out);
    w.begin_object(layout).field("name", "x").key("inner").begin_object(layout).field("n", 3).end_object();
    w.key("none").begin_array(layout).end_array();
    w.key("list").begin_array(layout).value(true).value(nullptr).value(0.5).end_array();
    w.field("maybe", std::optional<std::string>{}).end_object();
    return out;
}

TEST(JsonWriter, Layouts) {
    EXPECT_EQ(sample(JsonLayout::Pretty), "{\n  \"name\": \"x\",\n  \"inner\": {\n    \"n\": 3\n  },\n  \"none\": [],\n"
                                          "  \"list\": [\n    true,\n    null,\n    0.5\n  ],\n  \"maybe\": null\n}");
    // Lines differs from Pretty only on empty containers: the empty array opens and closes on
    // separate lines, the close at its parent's indentation.
    EXPECT_EQ(sample(JsonLayout::Lines),
              "{\n  \"name\": \"x\",\n  \"inner\": {\n    \"n\": 3\n  },\n  \"none\": [\n  ],\n"
              "  \"list\": [\n    true,\n    null,\n    0.5\n  ],\n  \"maybe\": null\n}");
    // Inline puts a space after each colon and comma; Compact puts none.
    EXPECT_EQ(sample(JsonLayout::Inline),
              "{\"name\": \"x\", \"inner\": {\"n\": 3}, \"none\": [], \"list\": [true, null, 0.5], \"maybe\": null}");
    EXPECT_EQ(sample(JsonLayout::Compact),
              "{\"name\":\"x\",\"inner\":{\"n\":3},\"none\":[],\"list\":[true,null,0.5],\"maybe\":null}");
}

TEST(JsonWriter, InlineRecordsInsidePrettyDocument) {
    std::string out;
    JsonWriter w(out);
    w.begin_object().key("rows").begin_array();
    // The Inline record sits on a single indented line of the Pretty array; the empty Pretty
    // object inside it comes out as {}.
    w.begin_object(JsonLayout::Inline)
        .field("a", 1)
        .key("b")
        .begin_object(JsonLayout::Pretty)
        .end_object()
        .end_object();
    w.end_array().end_object();
    EXPECT_EQ(out, "{\n  \"rows\": [\n    {\"a\": 1, \"b\": {}}\n  ]\n}");
}

TEST(DumpJson, SortedValuesAndOrderedRecordsShareTheNumberFormat) {
    // Json keeps its keys sorted, so the output runs a, b, c, temperature whatever order they were
    // given in; the default layout has no spaces.
    Json sorted = {{"temperature", static_cast<double>(0.2f)}, {"b", 1.0}, {"a", -3}, {"c", "é\n"}};
    EXPECT_EQ(dump_json(sorted), R"({"a":-3,"b":1.0,"c":"é\n","temperature":0.20000000298023224})");
    // nlohmann's own dump agrees on these numbers.
    EXPECT_EQ(dump_json(sorted), sorted.dump());

    OrderedJson ordered;
    // OrderedJson keeps insertion order, so z precedes a. The largest uint64 is written exactly,
    // not as a double.
    ordered["z"] = std::uint64_t{18446744073709551615u};
    ordered["a"] = Json::array();
    EXPECT_EQ(dump_json(ordered, JsonLayout::Inline), R"({"z": 18446744073709551615, "a": []})");
    EXPECT_EQ(dump_json(ordered, JsonLayout::Pretty), "{\n  \"z\": 18446744073709551615,\n  \"a\": []\n}");
}

// Values from outside (model answers, MCP requests) may nest far deeper than
// a thread's stack could follow by recursion.
TEST(DumpJson, NestingDeeperThanAnyStackIsWrittenWhole) {
    constexpr std::size_t kDepth = 200000;
    // Both texts are compact, and each object has one key, so dump_json must give them back byte
    // for byte.
    std::string arrays = std::string(kDepth, '[') + "1,{\"k\":[]}" + std::string(kDepth, ']');
    std::string objects;
    for (std::size_t i = 0; i < kDepth; ++i) objects += "{\"a\":";
    objects += "null";
    objects += std::string(kDepth, '}');
    for (const std::string* text : {&arrays, &objects}) {
        // nlohmann's parser and destructor work without recursion.
        const Json sorted = Json::parse(*text);
        EXPECT_EQ(dump_json(sorted), *text);
        const OrderedJson ordered = OrderedJson::parse(*text);
        EXPECT_EQ(dump_json(ordered), *text);
    }
    // Sorting applies at every depth: c before d inside the array's object, as well as a before b
    // at the top.
    EXPECT_EQ(dump_json(Json::parse(R"({"b":[1,{"d":[],"c":{}}],"a":"x"})")), R"({"a":"x","b":[1,{"c":{},"d":[]}]})");
    EXPECT_EQ(dump_json(Json::parse(R"({"b":[1,{"d":[],"c":{}}],"a":"x"})"), JsonLayout::Pretty),
              "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    {\n      \"c\": {},\n      \"d\": []\n    }\n  ]\n}");
}

// A member of the wrong type reads as absent, as does any member of a value
// that is not an object; a Count is a non-negative integer only.
TEST(JsonMember, ReadsOnlyMembersOfTheAskedType) {
    // The object holds one member of each kind the cases probe: big is the largest uint64, and
    // digits is a number held as text.
    const Json object =
        Json::parse(R"({"text":"a","flag":true,"list":[1],"zero":0,"big":18446744073709551615,"minus":-1,"half":0.5,)"
                    R"("digits":"7","none":null})");
    struct Case {
        const char* name;
        JsonType type;
        bool found;
    };
    // Any accepts null as present and String rejects it. Count takes 0 and the largest uint64 but
    // not -1, 0.5, the string "7" or true.
    const Case cases[] = {
        {"text", JsonType::Any, true},     {"none", JsonType::Any, true},      {"absent", JsonType::Any, false},
        {"text", JsonType::String, true},  {"flag", JsonType::String, false},  {"none", JsonType::String, false},
        {"flag", JsonType::Boolean, true}, {"zero", JsonType::Boolean, false}, {"list", JsonType::Array, true},
        {"text", JsonType::Array, false},  {"zero", JsonType::Count, true},    {"big", JsonType::Count, true},
        {"minus", JsonType::Count, false}, {"half", JsonType::Count, false},   {"digits", JsonType::Count, false},
        {"flag", JsonType::Count, false},
    };
    for (const Case& c : cases) {
        const Json* member = json_member(object, c.name, c.type);
        EXPECT_EQ(member != nullptr, c.found) << c.name << " as " << static_cast<int>(c.type);
        if (member != nullptr) {
            // The pointer refers to the member inside object itself, not to a copy.
            EXPECT_EQ(member, &object[c.name]) << c.name;
        }
    }
    // An array holding an object with the key still gives nullptr: only the given value's own
    // members are searched.
    for (const Json& not_object : {Json::parse(R"([{"text":"a"}])"), Json("text"), Json(nullptr)}) {
        EXPECT_EQ(json_member(not_object, "text"), nullptr) << not_object.dump();
    }

    EXPECT_EQ(json_member_value<std::string>(object, "text"), "a");
    EXPECT_EQ(json_member_value<std::string>(object, "zero"), std::nullopt);
    EXPECT_EQ(json_member_value<bool>(object, "flag"), true);
    EXPECT_EQ(json_member_value<bool>(object, "text"), std::nullopt);
    // json_member_value converts a member of the right type and gives nullopt otherwise, as for -1
    // or "7" read as uint64.
    EXPECT_EQ(json_member_value<std::uint64_t>(object, "zero"), 0u);
    EXPECT_EQ(json_member_value<std::uint64_t>(object, "big"), 18446744073709551615u);
    EXPECT_EQ(json_member_value<std::uint64_t>(object, "minus"), std::nullopt);
    EXPECT_EQ(json_member_value<std::uint64_t>(object, "digits"), std::nullopt);
}

}  // namespace
}  // namespace quarn::common
