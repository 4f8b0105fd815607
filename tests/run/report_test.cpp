/*
 * Tests the terminal, JUnit and JSON reports: golden files for the fixture run, exact texts for
 * small runs, how failures that no clause shows are listed and counted, MUST coverage rounding,
 * number formatting, XML escaping and how the JUnit file is written. musts() and passing() build
 * one section of MUST clauses and a run in which the first few of them pass. built_report() builds
 * reports of any size for the file-writing tests, which compare the written file with
 * render_junit_report's text for the same input.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "report_fixture.hpp"
#include "run/report/json.hpp"
#include "run/report/junit.hpp"
#include "run/report/terminal.hpp"
#include "support/clause_edit.hpp"

namespace quarn::run {
namespace {

using fixture::expect_golden;

TEST(TerminalReport, GoldenPlainAndColoured) {
    // Each render call gets fresh copies of the fixture, so the plain and the coloured texts come
    // from the same input.
    expect_golden("terminal_plain.golden", render_terminal_report(fixture::run(), fixture::specs(), Color::Off));
    expect_golden("terminal_color.golden", render_terminal_report(fixture::run(), fixture::specs(), Color::On));
}

TEST(JunitReport, Golden) { expect_golden("junit.golden", render_junit_report(fixture::run(), fixture::specs())); }

TEST(JsonReport, Golden) { expect_golden("json.golden", render_json_report(fixture::run(), fixture::specs())); }

// Without specs no clause shows the failure: the machine-readable reports
// list it as unmatched and count it.
TEST(Reports, NoSpecs) {
    RunResult run;
    run.total_duration = {1, 500'000'000};
    run.results.push_back(fixture::result("a::must_b", TestStatus::Failed));
    // The terminal report holds only its header here: the unmatched failure appears in the JUnit
    // and JSON reports alone.
    EXPECT_EQ(render_terminal_report(run, {}, Color::On), "\n \x1b[1mquarn run\x1b[0m\n\n \n\n");
    // With no message, the failure's message attribute and text both read "test failed"; times
    // print with three decimals.
    EXPECT_EQ(render_junit_report(run, {}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n"
              "  <testsuite name=\"unmatched\" tests=\"1\" failures=\"1\" errors=\"0\" skipped=\"0\" time=\"0.000\">\n"
              "    <testcase classname=\"unmatched\" name=\"a::must_b\" time=\"0.000\">\n"
              "      <failure message=\"test failed\">test failed</failure>\n"
              "    </testcase>\n"
              "  </testsuite>\n"
              "</testsuites>\n");
    // JSON keeps the missing message as null, coverage with no MUST clauses is 100.0, and the 1.5
    // s total shows as 1500.0 ms.
    EXPECT_EQ(render_json_report(run, {}),
              "{\n  \"specs\": [],\n  \"unmatched\": [\n    {\n      \"name\": \"a::must_b\",\n"
              "      \"status\": \"failed\",\n      \"message\": null\n    }\n  ],\n"
              "  \"summary\": {\n    \"passed\": 0,\n    \"failed\": 1,\n    \"errored\": 0,\n"
              "    \"skipped\": 0,\n    \"pending\": 0,\n    \"must_total\": 0,\n    \"must_passed\": 0,\n"
              "    \"must_coverage_pct\": 100.0\n  },\n  \"total_duration_ms\": 1500.0\n}");
    // An empty run writes no testsuite at all, not even an empty unmatched one.
    const RunResult empty;
    EXPECT_EQ(render_junit_report(empty, {}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n</testsuites>\n");
}

// Which failures the machine-readable reports list as unmatched: those no
// clause entry shows (an unknown id, a pending clause's, an id that only
// ends like a clause's), each result once, in run order; a clause's own
// failure and passing or skipped results of unknown ids are not listed.
// The summary's failed and errored counts include them, MUST coverage
// does not.
TEST(Reports, FailuresNoClauseShowsAreUnmatchedAndCounted) {
    RunResult run;
    // The clause's own failure shows on the clause and so stays out of the unmatched list.
    run.results.push_back(fixture::result("auth::login::must_return_a_token", TestStatus::Failed, "own"));
    // An empty id is listed under the empty name in JSON and as "(no clause identifier)" in JUnit.
    run.results.push_back(fixture::result("", TestStatus::Errored, "runner tap bailed out: Bail out!"));
    run.results.push_back(fixture::result("nowhere::must_x", TestStatus::Failed, "first"));
    // Both results of one unknown id appear, because the list holds each result, not each id.
    run.results.push_back(fixture::result("nowhere::must_x", TestStatus::Errored, "second"));
    run.results.push_back(
        fixture::result("auth::login::rate_limits::must_rotate_keys", TestStatus::Errored, "pending"));
    // This id ends like a clause id without being one, and a matching tail is not enough to show
    // it.
    run.results.push_back(fixture::result("login::must_return_a_token", TestStatus::Failed, "tail"));
    // Passing and skipped results of unknown ids are left out of the unmatched list.
    run.results.push_back(fixture::result("nowhere::passed", TestStatus::Passed));
    run.results.push_back(fixture::result("nowhere::skipped", TestStatus::Skipped, "later"));
    const auto specs = fixture::specs();

    const nlohmann::json doc = nlohmann::json::parse(render_json_report(run, specs));
    const nlohmann::json expected = nlohmann::json::parse(R"([
        {"name": "", "status": "errored", "message": "runner tap bailed out: Bail out!"},
        {"name": "nowhere::must_x", "status": "failed", "message": "first"},
        {"name": "nowhere::must_x", "status": "errored", "message": "second"},
        {"name": "auth::login::rate_limits::must_rotate_keys", "status": "errored", "message": "pending"},
        {"name": "login::must_return_a_token", "status": "failed", "message": "tail"}])");
    EXPECT_EQ(doc.at("unmatched"), expected);
    // failed is 3, the token clause's own failure plus "first" and "tail"; errored is 3, the
    // bail-out, "second" and the pending clause's error.
    EXPECT_EQ(doc.at("summary").at("failed"), 3);
    EXPECT_EQ(doc.at("summary").at("errored"), 3);
    EXPECT_EQ(doc.at("summary").at("must_total"), 1);
    EXPECT_EQ(doc.at("summary").at("must_passed"), 0);

    const std::string junit = render_junit_report(run, specs);
    // Only the unmatched suite is checked; the expected text ends with the closing tag, so this
    // suite is the last one in the document.
    const std::size_t suite = junit.find("  <testsuite name=\"unmatched\"");
    ASSERT_NE(suite, std::string::npos) << junit;
    // tests="5" with failures="2" and errors="3" matches the five listed results, which keep run
    // order.
    EXPECT_EQ(
        junit.substr(suite),
        "  <testsuite name=\"unmatched\" tests=\"5\" failures=\"2\" errors=\"3\" skipped=\"0\" time=\"0.000\">\n"
        "    <testcase classname=\"unmatched\" name=\"(no clause identifier)\" time=\"0.000\">\n"
        "      <error message=\"runner tap bailed out: Bail out!\">runner tap bailed out: Bail out!</error>\n"
        "    </testcase>\n"
        "    <testcase classname=\"unmatched\" name=\"nowhere::must_x\" time=\"0.000\">\n"
        "      <failure message=\"first\">first</failure>\n"
        "    </testcase>\n"
        "    <testcase classname=\"unmatched\" name=\"nowhere::must_x\" time=\"0.000\">\n"
        "      <error message=\"second\">second</error>\n"
        "    </testcase>\n"
        "    <testcase classname=\"unmatched\" name=\"auth::login::rate_limits::must_rotate_keys\" time=\"0.000\">\n"
        "      <error message=\"pending\">pending</error>\n"
        "    </testcase>\n"
        "    <testcase classname=\"unmatched\" name=\"login::must_return_a_token\" time=\"0.000\">\n"
        "      <failure message=\"tail\">tail</failure>\n"
        "    </testcase>\n"
        "  </testsuite>\n"
        "</testsuites>\n");
}

// One spec with one section of count MUST clauses, with ids s::t::must_0 upward.
std::vector<spec::Spec> musts(int count) {
    spec::Spec s;
    s.name = "S";
    s.source_path = "s.quarn.md";
    spec::Section section;
    section.title = "T";
    for (int i = 0; i < count; ++i) {
        section.clauses.push_back(fixture::clause("s::t::must_" + std::to_string(i), spec::Keyword::Must, "c"));
    }
    s.sections.push_back(section);
    return {s};
}

// Results for ids s::t::must_0 to must_{total-1}, the same ids as musts(total); the first `passed`
// of them pass and the rest fail.
RunResult passing(int passed, int total) {
    RunResult run;
    for (int i = 0; i < total; ++i) {
        run.results.push_back(
            fixture::result("s::t::must_" + std::to_string(i), i < passed ? TestStatus::Passed : TestStatus::Failed));
    }
    return run;
}

TEST(TerminalReport, CoverageRoundsTiesToEvenAndColours) {
    struct Case {
        int passed;
        int total;
        const char* line;
    };
    // 1/8 is 12.5%, a tie that goes to the even 12; 5/8 is 62.5% and gives 62; 2/3 is 66.67% and
    // rounds to 67. Of these cases only 3/3 prints green.
    const Case cases[] = {
        {1, 8, "\x1b[31m MUST coverage: 1/8 (12%)\x1b[0m\n"},  {0, 3, "\x1b[31m MUST coverage: 0/3 (0%)\x1b[0m\n"},
        {3, 3, "\x1b[32m MUST coverage: 3/3 (100%)\x1b[0m\n"}, {5, 8, "\x1b[31m MUST coverage: 5/8 (62%)\x1b[0m\n"},
        {2, 3, "\x1b[31m MUST coverage: 2/3 (67%)\x1b[0m\n"},
    };
    for (const auto& c : cases) {
        const std::string text = render_terminal_report(passing(c.passed, c.total), musts(c.total), Color::On);
        EXPECT_NE(text.find(c.line), std::string::npos) << c.line << "\n" << text;
        // The coverage line is the report's last line, followed by one empty line.
        EXPECT_TRUE(text.ends_with(std::string(c.line) + "\n")) << text;
    }
}

// Whole numbers are formatted without to_chars; they must read exactly as
// to_chars writes them, ties, signs and large values included.
TEST(FormatFixed, WholeNumbersAsToCharsWritesThem) {
    // Half-way values check ties to even, -0.0 and the negatives check the sign, values near 2^52
    // and 1e300 check large magnitudes, and 0.49999999999999994 is the double just below 0.5.
    const double values[] = {0.0,
                             -0.0,
                             0.4,
                             0.5,
                             1.5,
                             2.5,
                             -0.4,
                             -0.5,
                             -2.5,
                             -3.5,
                             12.5,
                             62.5,
                             66.666,
                             99.5,
                             100.0,
                             1e15 + 0.5,
                             0x1p52 - 0.5,
                             0x1p52,
                             1e300,
                             -1e300,
                             0.49999999999999994,
                             4503599627370495.5};
    for (const double v : values) {
        char buffer[400];
        // to_chars in fixed format with precision 0 is the reference; 400 chars hold the 301
        // digits of 1e300 and a sign.
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 0);
        ASSERT_EQ(ec, std::errc());
        EXPECT_EQ(format_fixed(v, 0), std::string(buffer, end)) << v;
    }
    // 2.25 is exact in binary, so this is a true tie, and it goes to the even digit.
    EXPECT_EQ(format_fixed(2.25, 1), "2.2");
}

TEST(TerminalReport, NeverWritesNoEscape) {
    // Not even the escape sequences inside a failure message of the fixture:
    // the message shows without them.
    const std::string text = render_terminal_report(fixture::run(), fixture::specs(), Color::Off);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    // With colour off the escape sequences are removed but the \x01 byte stays; the message line
    // is indented by eight spaces.
    EXPECT_NE(text.find("        red \x01 ok"), std::string::npos) << text;
    // With colour on, the message is passed through as the tool wrote it.
    const std::string coloured = render_terminal_report(fixture::run(), fixture::specs(), Color::On);
    EXPECT_NE(coloured.find("\x1b[31mred\x1b[0m \x01 ok"), std::string::npos) << coloured;
}

TEST(TerminalReport, DuplicateClauseIdsShowAndCountOncePerOccurrence) {
    auto specs = musts(1);
    // The section now lists the same clause twice, and one passing result serves both copies.
    specs[0].sections[0].clauses.push_back(specs[0].sections[0].clauses[0]);
    const std::string text = render_terminal_report(passing(1, 1), specs, Color::Off);
    // Both copies are counted: 2 passed and 2/2 coverage from a single result.
    EXPECT_NE(text.find(" 2 passed\n MUST coverage: 2/2 (100%)\n"), std::string::npos) << text;
}

TEST(JunitReport, EscapesAndReplacesForbiddenCharacters) {
    // & is escaped even when it already starts an entity, and both kinds of quote are escaped.
    EXPECT_EQ(xml_escape("a & b < c > d \" e ' f &amp;"), "a &amp; b &lt; c &gt; d &quot; e &apos; f &amp;amp;");
    // Tab, LF and CR pass through unchanged.
    EXPECT_EQ(xml_escape("tab\tlf\ncr\r"), "tab\tlf\ncr\r");
    // ESC and \x01 are each replaced by the same three bytes, while DEL (0x7f) passes through.
    EXPECT_EQ(xml_escape("\x1b[0m\x01\x7f"), "\xEF\xBF\xBD[0m\xEF\xBF\xBD\x7f");
    // Of the three three-byte sequences the first two are replaced and the third stays; é passes
    // unchanged.
    EXPECT_EQ(xml_escape("\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD é"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD é");
    // A byte that cannot start a UTF-8 sequence is replaced as well.
    EXPECT_EQ(xml_escape("bad \xff byte"), "bad \xEF\xBF\xBD byte");
}

// A report of `clauses` clauses, every fifth failed, and a third as many
// errored results of no clause.
struct BuiltReport {
    std::vector<spec::Spec> specs;
    RunResult run;
};

// Even n gives a MUST and odd n a SHOULD; when n % 5 == 0 the result fails with 200 x's in angle
// brackets. 3000 clauses give 600 failures and 1000 unmatched errored results; 3 clauses give one
// failure and one unmatched result.
BuiltReport built_report(int clauses) {
    BuiltReport built;
    std::vector<spec::Spec>& specs = built.specs;
    specs.resize(1);
    specs[0].name = "Spec & <pieces>";
    specs[0].source_path = "quarn/pieces.quarn.md";
    specs[0].sections.emplace_back();
    specs[0].sections[0].title = "Section";
    RunResult& run = built.run;
    for (int n = 0; n < clauses; ++n) {
        spec::Clause clause;
        clause.keyword = n % 2 == 0 ? spec::Keyword::Must : spec::Keyword::Should;
        test_support::set_text(clause, "handle \"case\" <" + std::to_string(n) + "> & more");
        test_support::set_id(clause, "pieces::section::clause_" + std::to_string(n));
        TestResult r;
        r.clause_id = clause.id();
        r.status = n % 5 == 0 ? TestStatus::Failed : TestStatus::Passed;
        if (r.status == TestStatus::Failed) r.set_message("expected <" + std::string(200, 'x') + ">");
        run.results.push_back(std::move(r));
        // The clause is moved only after its id has been copied into the result.
        specs[0].sections[0].clauses.push_back(std::move(clause));
    }
    for (int n = 0; n < clauses / 3; ++n) {
        TestResult r;
        r.clause_id = "nowhere::" + std::to_string(n);
        r.status = TestStatus::Errored;
        r.set_message("lost & found");
        run.results.push_back(std::move(r));
    }
    return built;
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Binary mode, so the bytes compare exactly with the rendered string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file is written a piece at a time: whatever the size, it holds exactly
// the document rendered whole, suites, escapes and the unmatched suite
// included.
TEST(JunitReport, WrittenFileIsTheWholeDocument) {
    // The process id keeps test processes running at the same time out of each other's
    // directories.
    const auto dir = std::filesystem::temp_directory_path() / ("quarn-junit-pieces-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Report sizes run from empty to thousands of clauses.
    for (const int clauses : {0, 3, 700, 3000}) {
        const BuiltReport built = built_report(clauses);
        const auto file = dir / "report.xml";
        write_junit_report(built.run, built.specs, file);
        EXPECT_EQ(read_file(file), render_junit_report(built.run, built.specs)) << clauses;
    }
    std::filesystem::remove_all(dir);
}

// Two runs writing one report at once leave one whole report, never a mix
// of both, and nothing beside it; a link is followed and stays a link; a
// device is written as it stands.
TEST(JunitReport, TheFileIsReplacedWhole) {
    namespace fs = std::filesystem;
    const auto dir = fs::temp_directory_path() / ("quarn-junit-whole-" + std::to_string(::getpid()));
    // Cleared first so that leftovers from an earlier run cannot change the entry count checked
    // below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const BuiltReport big = built_report(3000);
    const BuiltReport small = built_report(3);
    const std::string big_text = render_junit_report(big.run, big.specs);
    const std::string small_text = render_junit_report(small.run, small.specs);
    const auto file = dir / "report.xml";
    for (int round = 0; round < 20; ++round) {
        std::thread one([&] { write_junit_report(big.run, big.specs, file); });
        // Started later in each round, to land at each point of the other's write.
        std::thread other([&] {
            // Over the 20 rounds the delay grows from 0 to 38 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(round * 2));
            write_junit_report(small.run, small.specs, file);
        });
        one.join();
        other.join();
        const std::string written = read_file(file);
        // Either whole text is accepted; the message gives the size, which shows a mix of the two.
        EXPECT_TRUE(written == big_text || written == small_text) << round << ": " << written.size() << " bytes";
    }
    // Only report.xml remains, so the writes left no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A relative link to a file that does not yet exist; writing through it must create real.xml
    // and leave link.xml a link.
    fs::create_symlink("real.xml", dir / "link.xml");
    write_junit_report(small.run, small.specs, dir / "link.xml");
    EXPECT_TRUE(fs::is_symlink(dir / "link.xml"));
    EXPECT_EQ(read_file(dir / "real.xml"), small_text);

    // Writing to a character device must not throw and must leave it a device.
    EXPECT_NO_THROW(write_junit_report(small.run, small.specs, "/dev/null"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    fs::remove_all(dir);
}

TEST(JunitReport, WriteFailsInAMissingDirectory) {
    const auto dir = std::filesystem::temp_directory_path() / "quarn-junit-missing-dir";
    std::filesystem::remove_all(dir);
    EXPECT_THROW(write_junit_report(fixture::run(), fixture::specs(), dir / "report.xml"), Error);
    // The failed write creates no directory along the way.
    EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace quarn::run
