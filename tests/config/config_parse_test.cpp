/*
 * Tests Config::parse on TOML text: defaults for absent keys, every key of every table, and the
 * other forms a table or enumeration may take. It also covers the skipping of unknown keys and the
 * exact wording of type errors. format_float, which writes numbers in those messages, is pinned
 * too. So is render_parse_error, which lays out a message with or without a source position. parse
 * and message_of wrap Config::parse so each check is one expression.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/config.hpp"
#include "config/read_error.hpp"
#include "config/toml/describe.hpp"

namespace {

using namespace quarn::config;

Config parse(const std::string& text) { return Config::parse(text); }

// Returns the ConfigParseError's message, or a marker text when parsing succeeds so the comparison
// fails visibly; other exceptions propagate.
std::string message_of(const std::string& text) {
    try {
        (void)Config::parse(text);
    } catch (const ConfigParseError& e) {
        return e.message();
    }
    return "<no error>";
}

const std::string kMinimal = "[project]\nname = \"demo\"\n\n[generator]\n";

TEST(ConfigParse, MinimalFileTakesEveryDefault) {
    const Config c = parse(kMinimal);
    Config expected;
    expected.project.name = "demo";
    // A default Config with only the name set must equal the parsed one, so any field the parser
    // changes from its default shows here; the lines below pin the default values themselves.
    EXPECT_EQ(c, expected);
    EXPECT_EQ(c.project.version, "0.1.0");
    ASSERT_EQ(c.specs.roots.size(), 1u);
    EXPECT_EQ(c.specs.roots[0], "quarn/");
    EXPECT_EQ(c.context.max_files, 50u);
    EXPECT_TRUE(c.runner.empty());
    EXPECT_FALSE(c.mcp.enabled);
    EXPECT_EQ(c.mcp.transport, McpTransport::Stdio);

    const GeneratorConfig& g = c.generator;
    EXPECT_EQ(g.provider, Provider::Anthropic);
    EXPECT_EQ(g.model, "claude-sonnet-4-6");
    EXPECT_EQ(g.max_turns, 50u);
    EXPECT_EQ(g.max_tokens_per_response, 8192u);
    EXPECT_FALSE(g.temperature.has_value());
    EXPECT_EQ(g.read_source_limit_bytes, 65536u);
    EXPECT_EQ(g.context_budget_tokens, 180000u);
    EXPECT_EQ(g.eviction_threshold_tokens, 130000u);
    EXPECT_EQ(g.tolerance.must_by_multiplier, 1.0);
    EXPECT_EQ(g.parallelism, 1u);
    EXPECT_EQ(g.anthropic.api_key_env, "ANTHROPIC_API_KEY");
    EXPECT_EQ(g.openai.api_key_env, "OPENAI_API_KEY");
    EXPECT_EQ(g.openrouter.api_key_env, "OPENROUTER_API_KEY");
    EXPECT_FALSE(g.ollama.base_url.has_value());
}

TEST(ConfigParse, ReadsEveryKeyOfEveryTable) {
    // Edge values: zero counts, an empty model, the largest unsigned 32-bit token count, the
    // largest signed 64-bit byte limit and an integer temperature. It also has an empty extension
    // list, which stays distinct from an absent one.
    const Config c = parse(R"(
[project]
name = "shop"
version = "2.0.0"

[specs]
roots = ["specs/", "/abs/more"]

[context]
search_paths = ["src/"]
exclude = ["vendor"]
max_files = 0

[generator]
provider = "openrouter"
model = ''
max_turns = 0
max_tokens_per_response = 4294967295
temperature = 1
read_source_limit_bytes = 9223372036854775807
context_budget_tokens = 1
eviction_threshold_tokens = 2
parallelism = 0

[generator.tolerance]
must_by_multiplier = 2

[generator.anthropic]
base_url = "http://proxy"

[generator.openai]
api_key_env = "MY_KEY"
base_url = "http://o/v1"

[generator.openrouter]
app_url = "https://shop"
app_title = "Shop"

[generator.ollama]
base_url = "http://gpu:11434/v1"

[runner.python]
preset = "pytest"
command = "pytest {test_dir}"
test_dir = "tests/gen"
format = "junit-xml"
output_path = "{result_file}"
file_extensions = []
working_dir = "."
env = { PYTHONPATH = "src", A = "" }
available_check = "pytest"

[mcp]
enabled = true
transport = "sse"
)");
    EXPECT_EQ(c.project.version, "2.0.0");
    EXPECT_EQ(c.specs.roots, (std::vector<std::filesystem::path>{"specs/", "/abs/more"}));
    EXPECT_EQ(c.context.search_paths, (std::vector<std::filesystem::path>{"src/"}));
    EXPECT_EQ(c.context.exclude, (std::vector<std::string>{"vendor"}));
    EXPECT_EQ(c.context.max_files, 0u);

    const GeneratorConfig& g = c.generator;
    EXPECT_EQ(g.provider, Provider::OpenRouter);
    EXPECT_EQ(g.model, "");
    EXPECT_EQ(g.max_turns, 0u);
    EXPECT_EQ(g.max_tokens_per_response, 4294967295u);
    EXPECT_EQ(g.temperature, 1.0f);
    EXPECT_EQ(g.read_source_limit_bytes, 9223372036854775807u);
    EXPECT_EQ(g.context_budget_tokens, 1u);
    EXPECT_EQ(g.eviction_threshold_tokens, 2u);
    EXPECT_EQ(g.parallelism, 0u);
    EXPECT_EQ(g.tolerance.must_by_multiplier, 2.0);
    EXPECT_EQ(g.anthropic.api_key_env, "ANTHROPIC_API_KEY");
    EXPECT_EQ(g.anthropic.base_url, "http://proxy");
    EXPECT_EQ(g.openai.api_key_env, "MY_KEY");
    EXPECT_EQ(g.openai.base_url, "http://o/v1");
    EXPECT_EQ(g.openrouter.app_url, "https://shop");
    EXPECT_EQ(g.openrouter.app_title, "Shop");
    EXPECT_EQ(g.ollama.base_url, "http://gpu:11434/v1");

    ASSERT_EQ(c.runner.size(), 1u);
    const RunnerConfig& r = c.runner.at("python");
    EXPECT_EQ(r.preset, "pytest");
    EXPECT_EQ(r.command, "pytest {test_dir}");
    EXPECT_EQ(r.test_dir, std::filesystem::path("tests/gen"));
    EXPECT_EQ(r.format, OutputFormat::JunitXml);
    EXPECT_EQ(r.output_path, std::filesystem::path("{result_file}"));
    ASSERT_TRUE(r.file_extensions.has_value());
    EXPECT_TRUE(r.file_extensions->empty());
    EXPECT_EQ(r.working_dir, std::filesystem::path("."));
    // env is an ordered map, so keys come out sorted and an empty value is kept.
    EXPECT_EQ(r.env, (std::map<std::string, std::string>{{"A", ""}, {"PYTHONPATH", "src"}}));
    EXPECT_EQ(r.available_check, "pytest");

    EXPECT_TRUE(c.mcp.enabled);
    EXPECT_EQ(c.mcp.transport, McpTransport::Sse);
}

// 0.2 must equal the float literal 0.2f. 16777217 is 2^24 + 1, the first integer a float cannot
// hold, so it becomes 16777216.
TEST(ConfigParse, TemperatureKeepsTheNearestSinglePrecisionValue) {
    EXPECT_EQ(parse(kMinimal + "temperature = 0.2\n").generator.temperature, 0.2f);
    EXPECT_EQ(parse(kMinimal + "temperature = 16777217\n").generator.temperature, 16777216.0f);
}

// Unknown keys in known tables, and unknown tables, are ignored whatever type they hold. Table
// names match case-sensitively, so [Project] with a numeric name raises no error.
TEST(ConfigParse, UnknownKeysAreSkippedWhateverTheirValue) {
    const Config c = parse(R"(
stray = 1979-05-27
[Project]
name = 5
[project]
name = "demo"
description = [1, "two", { three = 3 }]
[generator]
retries = "many"
[generator.openai]
organisation = 5
[runner.rust]
timeout = -1
[mcp]
port = "x"
[other.deep]
x = true
)");
    EXPECT_EQ(c.project.name, "demo");
    // A runner table holding only unknown keys still creates that runner, with every field at its
    // default.
    EXPECT_EQ(c.runner.at("rust"), RunnerConfig{});
}

TEST(ConfigParse, TablesMayBeInlineOrDottedKeys) {
    const Config c = parse("project = { name = \"inline\" }\ngenerator.model = \"m\"\nmcp.enabled = true\n");
    EXPECT_EQ(c.project.name, "inline");
    EXPECT_EQ(c.generator.model, "m");
    EXPECT_TRUE(c.mcp.enabled);
}

// A table written as an array fills fields in declaration order and leaves the rest at their
// defaults; extra elements are ignored.
TEST(ConfigParse, ArrayFormReadsFieldsByPosition) {
    const Config c = parse("project = [\"n\"]\n"
                           "generator = [\"openai\", \"gpt-x\"]\n"
                           "specs = [[\"a\", \"b\"]]\n"
                           "mcp = [true]\n"
                           "context = [[], [], 3, \"ignored extra\"]\n"
                           "[runner]\n"
                           "rust = [\"cargo\", \"cargo test\"]\n");
    EXPECT_EQ(c.project.name, "n");
    EXPECT_EQ(c.project.version, "0.1.0");
    EXPECT_EQ(c.generator.provider, Provider::OpenAi);
    EXPECT_EQ(c.generator.model, "gpt-x");
    EXPECT_EQ(c.generator.max_turns, 50u);
    EXPECT_EQ(c.specs.roots, (std::vector<std::filesystem::path>{"a", "b"}));
    EXPECT_TRUE(c.mcp.enabled);
    EXPECT_EQ(c.mcp.transport, McpTransport::Stdio);
    EXPECT_EQ(c.context.max_files, 3u);
    const RunnerConfig& r = c.runner.at("rust");
    EXPECT_EQ(r.preset, "cargo");
    EXPECT_EQ(r.command, "cargo test");
    EXPECT_FALSE(r.test_dir.has_value());
}

TEST(ConfigParse, DateTimeInPlaceOfATableGivesItsDefaults) {
    // kMinimal comes after the top-level keys, because keys written after a table header would
    // belong to that table.
    const Config c =
        parse("specs = 1979-05-27\ncontext = 07:32:00\nmcp = 1979-05-27T07:32:00Z\nrunner = 1979-05-27\n" + kMinimal);
    // A date or time where a table belongs reads as that table with all defaults; for runner it
    // means no runners.
    EXPECT_EQ(c.specs, SpecsConfig{});
    EXPECT_EQ(c.context, ContextConfig{});
    EXPECT_EQ(c.mcp, McpConfig{});
    EXPECT_TRUE(c.runner.empty());
}

// An explicit empty roots list replaces the default root, while a [specs] table without roots
// keeps it.
TEST(ConfigParse, EmptyTablesAndListsDifferFromAbsentOnes) {
    const Config c = parse(kMinimal + "[specs]\nroots = []\n[runner]\n");
    EXPECT_TRUE(c.specs.roots.empty());
    EXPECT_TRUE(c.runner.empty());
    EXPECT_EQ(parse(kMinimal + "[specs]\n").specs, SpecsConfig{});
}

// An enumeration may be a string or a table whose key names the variant; that key's value is
// ignored, and a further key is not looked at.
TEST(ConfigParse, EnumerationsAcceptAOneKeyTable) {
    struct Case {
        std::string toml;
        OutputFormat expected;
    };
    const Case cases[] = {
        {"format = \"tap\"", OutputFormat::Tap},
        {"format = { quarn-json = {} }", OutputFormat::QuarnJson},
        {"format = { cargo-test = [] }", OutputFormat::CargoTest},
        {"format = \"jest-json\"", OutputFormat::JestJson},
        {"[runner.r.format]\ntap = {}\nnot-looked-at = 5", OutputFormat::Tap},
    };
    for (const auto& c : cases) {
        // Each case lands under a runner named r after the minimal config. The last case opens
        // [runner.r.format] itself, extending that runner's table.
        const Config config = parse(kMinimal + "[runner.r]\n" + c.toml + "\n");
        EXPECT_EQ(config.runner.at("r").format, c.expected) << c.toml;
    }
}

TEST(ConfigParse, QuotedRunnerNamesAndSeveralRunners) {
    // Quoted keys allow spaces or dots in runner names; the dot in 'x.y' is part of the name and
    // does not nest a table.
    const Config c = parse(kMinimal + "[runner.\"my runner\"]\n[runner.rust]\n[runner.'x.y']\n");
    EXPECT_EQ(c.runner.size(), 3u);
    EXPECT_TRUE(c.runner.contains("my runner"));
    EXPECT_TRUE(c.runner.contains("x.y"));
}

TEST(ConfigParse, ByteOrderMarkIsSkipped) { EXPECT_EQ(parse("\xEF\xBB\xBF" + kMinimal).project.name, "demo"); }

TEST(ConfigParse, TypeMessagesDescribeTheValueFound) {
    const std::string ctx = kMinimal + "[context]\nexclude = ";
    EXPECT_EQ(message_of(ctx + "\"a\\\"b\\\\c\\td\\u0001\"\n"),
              "invalid type: string \"a\\\"b\\\\c\\td\\u{1}\", expected a sequence");
    EXPECT_EQ(message_of(ctx + "true\n"), "invalid type: boolean `true`, expected a sequence");
    EXPECT_EQ(message_of(ctx + "1e300\n"),
              "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected a sequence");
    EXPECT_EQ(message_of(ctx + "{}\n"), "invalid type: map, expected a sequence");
    EXPECT_EQ(message_of(ctx + "1979-05-27\n"), "invalid type: map, expected a sequence");
    // The outer array passes as a sequence; the error is raised one level in, where its element is
    // not a string.
    EXPECT_EQ(message_of(ctx + "[[1]]\n"), "invalid type: sequence, expected a string");
}

TEST(FormatFloat, ShortestPlainDecimalWithAPoint) {
    using quarn::config::detail::format_float;
    // Plain decimal with at least one digit after the point and no exponent, even for 1e-7 or
    // 1e21; the sign of negative zero is kept.
    EXPECT_EQ(format_float(50.0), "50.0");
    EXPECT_EQ(format_float(0.1), "0.1");
    EXPECT_EQ(format_float(-2.5), "-2.5");
    EXPECT_EQ(format_float(1e-7), "0.0000001");
    EXPECT_EQ(format_float(123456.789), "123456.789");
    EXPECT_EQ(format_float(1e21), "1000000000000000000000.0");
    EXPECT_EQ(format_float(-0.0), "-0.0");
    // Dividing by zero in IEEE floating point gives infinity and, for 0.0/0.0, NaN, which get
    // fixed words.
    EXPECT_EQ(format_float(1.0 / 0.0), "inf");
    EXPECT_EQ(format_float(-1.0 / 0.0), "-inf");
    EXPECT_EQ(format_float(0.0 / 0.0), "NaN");
}

TEST(RenderParseError, KeyPathShownOnlyWithoutAPosition) {
    EXPECT_EQ(render_parse_error("boom", std::nullopt, {"generator", "openai"}, "x = 1\n"),
              "boom\nin `generator.openai`\n");
    EXPECT_EQ(render_parse_error("boom", std::nullopt, {}, "x = 1\n"), "boom\n");
    EXPECT_EQ(render_parse_error("boom", ByteSpan{6, 6}, {"a"}, "x = 1\n"),
              "TOML parse error at line 2, column 1\n  |\n2 | \n  | ^\nboom\n");
}

}  // namespace
