// Command lines in, parsed records or parser exits out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/parse.hpp"

namespace quarn::cli {

// Readable failure messages: the command's alternative and the globals.
void PrintTo(const Cli& cli, std::ostream* os) {
    *os << "Cli{command#" << cli.command.index() << ", config=" << cli.config.value_or("-") << ", quiet=" << cli.quiet
        << ", json=" << cli.json << ", junit=" << cli.junit.value_or("-") << ", color=" << static_cast<int>(cli.color)
        << ", verbose=" << cli.verbose << "}";
}

// gtest finds these PrintTo overloads by argument-dependent lookup, so a failing comparison shows
// the status and both streams instead of raw bytes.
void PrintTo(const ParseExit& exit, std::ostream* os) {
    *os << "ParseExit{" << exit.status << ", stdout=\"" << exit.stdout_text << "\", stderr=\"" << exit.stderr_text
        << "\"}";
}

namespace {

using ::testing::HasSubstr;

// Splits on whitespace and puts "quarn" first as the program name. An empty line gives {"quarn"},
// the bare-program case, and no argument can hold a space, so cases that need exact bytes call
// parse_command_line directly.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out{"quarn"};
    std::istringstream in(line);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// Every global is at its default: no config, not quiet, no json, no junit, Auto colour, not
// verbose. The initializer is positional, so it must keep Cli's member order, which all_globals
// follows as well.
Cli with(Commands command) { return Cli{std::move(command), {}, false, false, {}, ColorChoice::Auto, false}; }

// One command line, without the program name, and the exact Cli it must parse into; the comparison
// uses Cli's operator==.
struct AcceptedCase {
    std::string line;
    Cli expected;
};

// Names each parameterized case by its full command line in test output.
void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << "quarn " << c.line; }

class AcceptedLines : public ::testing::TestWithParam<AcceptedCase> {};

// When parsing ends early, the assertion prints the ParseExit, so a failure shows the parser's
// message and never reaches std::get<Cli> on the wrong alternative.
TEST_P(AcceptedLines, ConvertIntoCli) {
    ParseOutcome outcome = parse_command_line(words(GetParam().line));
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << ::testing::PrintToString(std::get<ParseExit>(outcome));
    EXPECT_EQ(std::get<Cli>(outcome), GetParam().expected);
}

// Shared by "run --json" and "--json run", which shows that a global means the same before and
// after the command.
Cli json_run() {
    Cli cli = with(RunArgs{});
    cli.json = true;
    return cli;
}

// Every global is set away from its default, so a global that is dropped or lands in the wrong
// field shows up as a mismatch.
Cli all_globals(Commands command) {
    return Cli{std::move(command), "conf/q.toml", true, true, "out/junit.xml", ColorChoice::Never, true};
}

// The arguments that every reordered bisect line must produce: the clause, the range
// "abc123..def456", and regenerate set to true.
const BisectArgs kBisect{"auth::login::must_return_jwt", "abc123..def456", true};

// One accepted line per command and option. "view" alone gives port 3333 with the second field
// false, and "--no-open" sets it. "--parallelism 18446744073709551615" takes the largest 64-bit
// unsigned value, and UsageErrors refuses one more. "mcp serve" defaults to Stdio with no port.
INSTANTIATE_TEST_SUITE_P(
    Commands, AcceptedLines,
    ::testing::Values(
        AcceptedCase{"init", with(Init{})}, AcceptedCase{"run", with(RunArgs{})},
        AcceptedCase{"run specs/*.quarn.md --fail-on-should", with(RunArgs{"specs/*.quarn.md", true})},
        AcceptedCase{"generate --check --force x", with(GenerateArgs{"x", true, true})},
        AcceptedCase{"extract", with(ExtractArgs{})},
        AcceptedCase{"extract a b", with(ExtractArgs{{"a", "b"}, {}, false, false, false, {}, {}})},
        AcceptedCase{"extract --out drafts --dry-run --force --no-audit --model m --parallelism 4 src",
                     with(ExtractArgs{{"src"}, "drafts", true, true, true, "m", 4})},
        AcceptedCase{"extract --parallelism 0", with(ExtractArgs{{}, {}, false, false, false, {}, 0})},
        AcceptedCase{"extract --parallelism 18446744073709551615",
                     with(ExtractArgs{{}, {}, false, false, false, {}, 18446744073709551615ULL})},
        AcceptedCase{"check", with(Check{})}, AcceptedCase{"inspect a::b::must_c", with(InspectArgs{"a::b::must_c"})},
        AcceptedCase{"diff", with(Diff{})}, AcceptedCase{"analyze survey", with(AnalyzeArgs{SurveyArgs{}})},
        AcceptedCase{"analyze survey src/lib", with(AnalyzeArgs{SurveyArgs{"src/lib"}})},
        AcceptedCase{"debug blame x::y", with(DebugArgs{BlameArgs{"x::y"}})},
        AcceptedCase{"debug bisect x::y", with(DebugArgs{BisectArgs{"x::y", {}, false}})},
        AcceptedCase{"watch", with(Watch{})}, AcceptedCase{"view", with(View{3333, false})},
        AcceptedCase{"view --port 0 --no-open", with(View{0, true})},
        AcceptedCase{"view --port=65535", with(View{65535, false})},
        AcceptedCase{"mcp serve", with(McpArgs{Serve{config::McpTransport::Stdio, {}}})},
        AcceptedCase{"mcp serve --transport sse --port 8080", with(McpArgs{Serve{config::McpTransport::Sse, 8080}})},
        AcceptedCase{"mcp install", with(McpArgs{Install{}})}));

// Lines where position, look-alike words, "--" or "=" could confuse the parser, each pinned to the
// Cli it must still give.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, AcceptedLines,
    ::testing::Values(
        // Globals before the command, after it, and between a group and its command.
        AcceptedCase{"run --json", json_run()}, AcceptedCase{"--json run", json_run()},
        AcceptedCase{"--config conf/q.toml --quiet --json --junit out/junit.xml --color never --verbose init",
                     all_globals(Init{})},
        AcceptedCase{"init --verbose --color never --junit out/junit.xml --json --quiet --config conf/q.toml",
                     all_globals(Init{})},
        AcceptedCase{"debug --json --quiet --config conf/q.toml bisect --verbose --regenerate "
                     "auth::login::must_return_jwt --junit out/junit.xml --range abc123..def456 --color never",
                     all_globals(DebugArgs{kBisect})},
        // The bisect options and positional in any order.
        AcceptedCase{"debug bisect --regenerate auth::login::must_return_jwt --range abc123..def456",
                     with(DebugArgs{kBisect})},
        AcceptedCase{"debug bisect auth::login::must_return_jwt --range abc123..def456 --regenerate",
                     with(DebugArgs{kBisect})},
        AcceptedCase{"debug bisect --range abc123..def456 --regenerate auth::login::must_return_jwt",
                     with(DebugArgs{kBisect})},
        AcceptedCase{"debug bisect --range=abc123..def456 auth::login::must_return_jwt --regenerate",
                     with(DebugArgs{kBisect})},
        // A value that reads like a command name is still a value.
        AcceptedCase{"run check", with(RunArgs{"check", false})},
        AcceptedCase{"run help", with(RunArgs{"help", false})},
        AcceptedCase{"extract run init", with(ExtractArgs{{"run", "init"}, {}, false, false, false, {}, {}})},
        AcceptedCase{"analyze survey debug", with(AnalyzeArgs{SurveyArgs{"debug"}})},
        AcceptedCase{"inspect view", with(InspectArgs{"view"})},
        AcceptedCase{"extract a --json b",
                     [] {
                         // "--json" between two positionals sets the global and leaves "a" and "b"
                         // in order as paths.
                         Cli cli = with(ExtractArgs{{"a", "b"}, {}, false, false, false, {}, {}});
                         cli.json = true;
                         return cli;
                     }()},
        AcceptedCase{"--color always run",
                     [] {
                         // Only the colour changes, which shows that a global placed before the
                         // command is applied.
                         Cli cli = with(RunArgs{});
                         cli.color = ColorChoice::Always;
                         return cli;
                     }()},
        // Everything after "--" is positional.
        AcceptedCase{"inspect -- --json", with(InspectArgs{"--json"})},
        AcceptedCase{"run -- -x", with(RunArgs{"-x", false})},
        AcceptedCase{"extract -- -x b", with(ExtractArgs{{"-x", "b"}, {}, false, false, false, {}, {}})},
        // Decimal only: a leading zero is not octal.
        AcceptedCase{"view --port 010", with(View{10, false})},
        // A value that starts like an option is given with "=" or as a path.
        AcceptedCase{"--junit ./--json run",
                     [] {
                         // The leading "./" keeps the value from reading as an option, and the
                         // value is stored as written, prefix included.
                         Cli cli = with(RunArgs{});
                         cli.junit = "./--json";
                         return cli;
                     }()},
        AcceptedCase{"--junit=--json run",
                     [] {
                         // Joined with "=", a value is taken as written even when it begins with
                         // "--".
                         Cli cli = with(RunArgs{});
                         cli.junit = "--json";
                         return cli;
                     }()},
        AcceptedCase{"debug bisect x --range=--all", with(DebugArgs{BisectArgs{"x", "--all", false}})},
        // After "--" nothing is an option, nor takes a value.
        AcceptedCase{"inspect -- --junit", with(InspectArgs{"--junit"})}));

// One line that must end in the parser: the expected status, which stream carries the text (stdout
// when on_stdout is true, otherwise stderr), and a fragment that stream must contain.
struct ExitCase {
    std::string line;
    int status;
    bool on_stdout;
    std::string fragment;  // must appear in the text
};

// Case names show the command line, as for AcceptedCase.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << "quarn " << c.line; }

class ExitingLines : public ::testing::TestWithParam<ExitCase> {};

// Besides the status and the fragment, the other stream must be empty. Help and version therefore
// never write to stderr, and errors never write to stdout.
TEST_P(ExitingLines, EndInTheParser) {
    const ExitCase& c = GetParam();
    ParseOutcome outcome = parse_command_line(words(c.line));
    ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome)) << "parsed into a command";
    const ParseExit& exit = std::get<ParseExit>(outcome);
    EXPECT_EQ(exit.status, c.status);
    const std::string& shown = c.on_stdout ? exit.stdout_text : exit.stderr_text;
    const std::string& silent = c.on_stdout ? exit.stderr_text : exit.stdout_text;
    EXPECT_THAT(shown, HasSubstr(c.fragment));
    EXPECT_EQ(silent, "");
}

// Help and version end with status 0 and text on stdout. The help command can appear at the top
// ("help debug bisect") or inside a group ("debug help blame"), and either way it reaches the
// nested command.
INSTANTIATE_TEST_SUITE_P(
    HelpAndVersion, ExitingLines,
    ::testing::Values(ExitCase{"--help", 0, true, "Usage: quarn [OPTIONS] <COMMAND>"},
                      ExitCase{"-h", 0, true, "Usage: quarn [OPTIONS] <COMMAND>"},
                      ExitCase{"help", 0, true, "Usage: quarn [OPTIONS] <COMMAND>"},
                      ExitCase{"help run", 0, true, "Usage: quarn run [OPTIONS] [PATH]"},
                      ExitCase{"help debug bisect", 0, true, "Usage: quarn debug bisect [OPTIONS] <CLAUSE>"},
                      ExitCase{"debug help blame", 0, true, "Usage: quarn debug blame [OPTIONS] <CLAUSE>"},
                      ExitCase{"mcp help", 0, true, "Usage: quarn mcp [OPTIONS] <COMMAND>"},
                      ExitCase{"run --help", 0, true, "Usage: quarn run [OPTIONS] [PATH]"},
                      ExitCase{"--json run -h", 0, true, "Usage: quarn run [OPTIONS] [PATH]"},
                      ExitCase{"debug blame --help", 0, true, "Clause identifier to investigate"},
                      ExitCase{"--version", 0, true, "quarn 0.2.0\n"}, ExitCase{"-V", 0, true, "quarn 0.2.0\n"},
                      // Alone the flag is answered without the grammar; with other words
                      // the grammar answers the same.
                      ExitCase{"--quiet --version", 0, true, "quarn 0.2.0\n"},
                      ExitCase{"-V --json", 0, true, "quarn 0.2.0\n"}));

// A bare program or group with no subcommand prints that level's usage on stderr with status 2.
// BareGroup below checks it is the same text that --help prints on stdout.
INSTANTIATE_TEST_SUITE_P(BareProgramAndGroups, ExitingLines,
                         ::testing::Values(ExitCase{"", 2, false, "Usage: quarn [OPTIONS] <COMMAND>"},
                                           ExitCase{"analyze", 2, false, "Usage: quarn analyze [OPTIONS] <COMMAND>"},
                                           ExitCase{"debug", 2, false, "Usage: quarn debug [OPTIONS] <COMMAND>"},
                                           ExitCase{"mcp", 2, false, "Usage: quarn mcp [OPTIONS] <COMMAND>"},
                                           ExitCase{"--json debug", 2, false,
                                                    "Usage: quarn debug [OPTIONS] <COMMAND>"}));

// Every usage error gives status 2 and stderr text. Numbers are decimal only: -1, 0x10, +3, "four"
// and 2^64 are refused for --parallelism, and anything above 65535 is refused for a port. A
// repeated --config, "--json=false", the short "-q" and a wrong-case choice such as "AUTO" are
// refused too.
INSTANTIATE_TEST_SUITE_P(
    UsageErrors, ExitingLines,
    ::testing::Values(
        ExitCase{"--json", 2, false, "error: a command is required\n"},
        ExitCase{"frobnicate", 2, false, "error: unrecognized command 'frobnicate'\n"},
        ExitCase{"debug frobnicate", 2, false, "error: unrecognized command 'frobnicate'\n"},
        ExitCase{"--bogus", 2, false, "error: unexpected argument '--bogus'\n"},
        ExitCase{"debug --json", 2, false, "Usage: quarn debug [OPTIONS] <COMMAND>"},
        ExitCase{"analyze --quiet", 2, false, "Usage: quarn analyze"}, ExitCase{"run --bogus", 2, false, "--bogus"},
        ExitCase{"run a b", 2, false, "error: unexpected argument 'b'\n\nUsage: quarn run [OPTIONS] [PATH]\n"},
        ExitCase{"check extra", 2, false, "extra"},
        ExitCase{"inspect", 2, false, "Usage: quarn inspect [OPTIONS] <CLAUSE>"},
        ExitCase{"debug blame", 2, false, "clause"}, ExitCase{"debug bisect --range a..b", 2, false, "clause"},
        ExitCase{"extract --parallelism -1", 2, false, "'-1'"},
        ExitCase{"extract --parallelism 18446744073709551616", 2, false, "18446744073709551616"},
        ExitCase{"extract --parallelism four", 2, false, "'four'"},
        ExitCase{"extract --parallelism 0x10", 2, false, "'0x10'"},
        ExitCase{"extract --parallelism +3", 2, false, "'+3'"},
        ExitCase{"extract --parallelism", 2, false, "--parallelism"},
        ExitCase{"view --port 70000", 2, false, "'70000'"}, ExitCase{"view --port 65536", 2, false, "'65536'"},
        ExitCase{"view --port -1", 2, false, "'-1'"}, ExitCase{"mcp serve --port 70000", 2, false, "'70000'"},
        ExitCase{"--color red run", 2, false, "[possible values: auto, always, never]"},
        ExitCase{"run --color=AUTO", 2, false, "[possible values: auto, always, never]"},
        ExitCase{"mcp serve --transport http", 2, false, "[possible values: stdio, sse]"},
        ExitCase{"--config a --config b run", 2, false, "--config"}, ExitCase{"run --json=false", 2, false, "json"},
        ExitCase{"-q run", 2, false, "-q"}, ExitCase{"help nope", 2, false, "unrecognized command 'nope'"},
        ExitCase{"help debug nope", 2, false, "Usage: quarn debug [OPTIONS] <COMMAND>"},
        // --help and --version do not hide an argument that does not belong.
        ExitCase{"run --bogus --help", 2, false, "error: unexpected argument '--bogus'\n"},
        ExitCase{"check stray --help", 2, false, "error: unexpected argument 'stray'\n"},
        ExitCase{"frobnicate --help", 2, false, "error: unrecognized command 'frobnicate'\n"},
        ExitCase{"--version --bogus", 2, false, "error: unexpected argument '--bogus'\n"},
        ExitCase{"inspect --bogus", 2, false, "error: unexpected argument '--bogus'\n"},
        // --help does not hide a bad value.
        ExitCase{"view --port 70000 --help", 2, false, "'70000'"},
        // An option where a value belongs means the value was left out; it is
        // neither taken as the value nor lost as an option.
        ExitCase{"run --junit --fail-on-should", 2, false,
                 "error: --junit: a value is required, found the option '--fail-on-should'\n\nUsage: quarn run "},
        ExitCase{"--junit --json run", 2, false, "found the option '--json'"},
        ExitCase{"--config --quiet check", 2, false, "found the option '--quiet'"},
        ExitCase{"--color --json run", 2, false, "--color"},
        ExitCase{"extract --out --dry-run", 2, false, "found the option '--dry-run'"},
        ExitCase{"extract --model --force", 2, false, "found the option '--force'"},
        ExitCase{"extract --parallelism --dry-run", 2, false, "found the option '--dry-run'"},
        ExitCase{"debug bisect x --range --regenerate", 2, false, "found the option '--regenerate'"},
        ExitCase{"mcp serve --transport --port", 2, false, "--transport"},
        ExitCase{"view --port --no-open", 2, false, "found the option '--no-open'"},
        ExitCase{"run --junit -h", 2, false, "found the option '-h'"},
        ExitCase{"run --junit -V", 2, false, "found the option '-V'"}));

// Pins the whole layout: the error line with the option and the allowed range, a blank line, the
// usage, a blank line, then the hint.
TEST(UsageError, ShowsMessageUsageAndHint) {
    ParseOutcome outcome = parse_command_line(words("view --port 70000"));
    ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome));
    EXPECT_EQ(std::get<ParseExit>(outcome).stderr_text,
              "error: --port: invalid value '70000' (expected an integer from 0 to 65535)\n"
              "\n"
              "Usage: quarn view [OPTIONS]\n"
              "\n"
              "For more information, try '--help'.\n");
}

// Compares the bare group's stderr with the stdout of its --help, byte for byte, for each group
// and for the bare program.
TEST(BareGroup, ShowsTheSameHelpAsAskingForIt) {
    for (const char* group : {"analyze", "debug", "mcp"}) {
        // std::get throws if parsing returned a Cli, and gtest reports that as a failure.
        auto bare = std::get<ParseExit>(parse_command_line({"quarn", group}));
        auto asked = std::get<ParseExit>(parse_command_line({"quarn", group, "--help"}));
        EXPECT_EQ(bare.stderr_text, asked.stdout_text) << group;
    }
    auto bare = std::get<ParseExit>(parse_command_line({"quarn"}));
    auto asked = std::get<ParseExit>(parse_command_line({"quarn", "--help"}));
    EXPECT_EQ(bare.stderr_text, asked.stdout_text);
}

// The help command and the --help flag must give an identical ParseExit, status and both streams
// included, even with a global such as --json in front.
TEST(HelpCommand, ShowsWhatHelpFlagShows) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"help", "--help"},
        {"help run", "run --help"},
        {"help debug bisect", "debug bisect --help"},
        {"debug help bisect", "debug bisect --help"},
        {"--json help mcp serve", "mcp serve --help"},
    };
    // The help command may sit before or after a group name and still match the flag form.
    for (const auto& [help, flag] : pairs) {
        auto via_command = std::get<ParseExit>(parse_command_line(words(help)));
        auto via_flag = std::get<ParseExit>(parse_command_line(words(flag)));
        EXPECT_EQ(via_command, via_flag) << help;
    }
}

// Built by hand rather than through words so the exact bytes reach the parser. They must come back
// unchanged in both the --config path and the first extract path.
TEST(Arguments, KeepBytesThatAreNotUtf8) {
    const std::string raw = "spec\xff\xfe.quarn.md";
    ParseOutcome outcome = parse_command_line({"quarn", "--config", raw, "extract", raw});
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome));
    const Cli& cli = std::get<Cli>(outcome);
    EXPECT_EQ(cli.config->string(), raw);
    EXPECT_EQ(std::get<ExtractArgs>(cli.command).paths.at(0).string(), raw);
}

}  // namespace
}  // namespace quarn::cli
