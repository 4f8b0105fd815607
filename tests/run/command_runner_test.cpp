/*
 * Tests CommandRunner by giving it small shell scripts in place of real test tools. The runner
 * writes the generated tests under a test directory, fills the placeholders of the command and its
 * environment, starts the command, and reads TAP, JUnit XML, quarn-json or cargo-test results from
 * standard output, a temporary result file or a configured output path. Each test builds a runner
 * from config(), runs tests from two_tests() or cart_file(), and checks the RunResult and any
 * files the script left behind. ScopedTmpdir points TMPDIR at the test's directory so temporary
 * result files can be watched and shown to be deleted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "common/error.hpp"
#include "run/command_runner.hpp"
#include "run/runner_selection.hpp"
#include "spec/parser.hpp"
#include "support/temp_dir.hpp"

namespace quarn::run {
namespace {

using quarn::test_support::read_text;
using quarn::test_support::TempDir;

namespace fs = std::filesystem;
using config::OutputFormat;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Both tests share one file path, so writing them shows the later content winning. Their expected
// test names ("test_auth__login__must_work" and so on) match the testcase names in kJunit and the
// TAP lines of the scripts.
std::vector<GeneratedTest> two_tests() {
    return {
        {"auth::login::must_work", "# first\n", "auth/login_test.py", TestLanguage::Python},
        {"auth::login::must_fail", "# second\n", "auth/login_test.py", TestLanguage::Python},
    };
}

// Each test changes only the fields it needs from this base. The availability check names "sh",
// the program every script is started with, so the check passes unless a test replaces it.
ResolvedRunnerConfig config(std::string command, OutputFormat format) {
    ResolvedRunnerConfig c;
    c.command = std::move(command);
    c.format = format;
    c.test_dir = "gen";
    c.file_extensions = {"py"};
    // Commands that start with another program keep this check, so they still pass it and fail
    // only when started (see CommandErrors).
    c.available_check = "sh";
    return c;
}

// Returns the Error's text, or "no error" when run() returns normally, so table cases can compare
// messages with EXPECT_EQ. An exception of any other type escapes and fails the test.
std::string error_of(CommandRunner& runner, std::span<const GeneratedTest> tests, const fs::path& dir) {
    try {
        (void)runner.run(tests, dir, {});
    } catch (const Error& e) {
        return e.what();
    }
    return "no error";
}

// Points TMPDIR at a directory of the test for the lifetime of the object.
class ScopedTmpdir {
public:
    // The old value is kept only when TMPDIR was set, so the destructor can tell an unset variable
    // from an empty one.
    explicit ScopedTmpdir(const fs::path& dir) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        // The directory is made first so the runner has somewhere to create its temporary result
        // file, and so tests can check that the directory is empty afterwards.
        fs::create_directories(dir);
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    // Puts back the value from before, or removes TMPDIR when there was none.
    ~ScopedTmpdir() {
        if (old_) {
            ::setenv("TMPDIR", old_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

private:
    // nullopt when TMPDIR was unset at construction.
    std::optional<std::string> old_;
};

// One passing and one failing testcase, named as the two tests of two_tests(); the failure's
// "nope" becomes the second result's message.
constexpr const char* kJunit =
    "<testsuite><testcase name=\"test_auth__login__must_work\"/>"
    "<testcase name=\"test_auth__login__must_fail\"><failure message=\"nope\"/></testcase></testsuite>";

// The script saves its arguments and a listing of TMPDIR as seen during the run, copies the report
// to the path after "--junit-xml=", then exits 1. Because the report holds a failure, the non-zero
// exit adds no extra result and the run gives exactly two.
TEST(CommandRunner, JunitThroughATemporaryFileWhosePathStaysOneWord) {
    TempDir dir;
    const fs::path tmp = dir.path() / "tmp";
    ScopedTmpdir scoped(tmp);
    // A test directory whose name holds blanks, quotes, "#" and a backslash.
    const fs::path test_dir = dir.path() / "gen dir 'q' \"d\" #x \\b";
    dir.write("report.xml", kJunit);
    // The tool gets --junit-xml=PATH as its second word and writes there.
    const fs::path tool = dir.write("tool.sh", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
                                               "ls -A \"$TMPDIR\" > \"$(dirname \"$0\")/tmp.txt\"\n"
                                               "cp \"$(dirname \"$0\")/report.xml\" \"${2#--junit-xml=}\"\n"
                                               "exit 1\n");
    // Both placeholders sit inside single words of the command. The odd test directory name shows
    // that each substituted value reaches the tool as one argument, not split and not quoted
    // again.
    CommandRunner runner("python",
                         config("sh " + tool.string() + " {test_dir} --junit-xml={junit_path}", OutputFormat::JunitXml),
                         dir.path());

    const auto tests = two_tests();
    const RunResult run = runner.run(tests, test_dir, {});

    ASSERT_EQ(run.results.size(), 2u);
    EXPECT_EQ(run.results[0].clause_id, "auth::login::must_work");
    EXPECT_EQ(run.results[0].status, TestStatus::Passed);
    EXPECT_EQ(run.results[1].clause_id, "auth::login::must_fail");
    EXPECT_EQ(run.results[1].message(), "nope");

    const std::string args = read_text(dir.path() / "args.txt");
    // The first argument is the whole test directory; the second holds the temporary file's
    // absolute path, made under TMPDIR with a ".tmp" prefix.
    EXPECT_THAT(args, StartsWith(test_dir.string() + "\n--junit-xml=" + fs::absolute(tmp).string() + "/.tmp"));
    const std::string during = read_text(dir.path() / "tmp.txt");
    // The listing taken during the run holds a single entry exactly as long as ".tmpXXXXXX.xml":
    // one temporary file with an ".xml" suffix, and nothing else in TMPDIR.
    ASSERT_EQ(during.size(), std::string(".tmpXXXXXX.xml\n").size()) << during;
    EXPECT_THAT(during, StartsWith(".tmp"));
    EXPECT_TRUE(fs::is_empty(tmp)) << "the result file is deleted after the run";
    // The test files stay, the later one of a shared path winning.
    EXPECT_EQ(read_text(test_dir / "auth/login_test.py"), "# second\n");
}

// Without {junit_path} in the command, the JUnit report is read from standard output and no
// temporary file is created at all.
TEST(CommandRunner, JunitFromStandardOutputWithoutAPlaceholder) {
    TempDir dir;
    const fs::path tmp = dir.path() / "tmp";
    ScopedTmpdir scoped(tmp);
    dir.write("report.xml", kJunit);
    const fs::path tool =
        dir.write("tool.sh",
                  "ls -A \"$TMPDIR\" > \"$(dirname \"$0\")/tmp.txt\"\ncat \"$(dirname \"$0\")/report.xml\"\n");
    CommandRunner runner("py", config("sh " + tool.string(), OutputFormat::JunitXml), dir.path());
    const auto tests = two_tests();
    const RunResult run = runner.run(tests, dir.path() / "gen", {});
    ASSERT_EQ(run.results.size(), 2u);
    EXPECT_EQ(run.results[1].status, TestStatus::Failed);
    // The listing taken while the script ran is empty, so TMPDIR held nothing during the run.
    EXPECT_EQ(read_text(dir.path() / "tmp.txt"), "") << "no temporary result file without its placeholder";
}

// {junit_path} appears only in an environment value. That alone makes the runner create the
// temporary file and read the results back from it; two results show the report was read.
TEST(CommandRunner, PlaceholderInAnEnvironmentValueIsEnough) {
    TempDir dir;
    dir.write("report.xml", kJunit);
    const fs::path tool = dir.write("tool.sh", "cp \"$(dirname \"$0\")/report.xml\" \"$OUT_FILE\"\n");
    auto c = config("sh " + tool.string(), OutputFormat::JunitXml);
    // OTHER shows that {test_dir} is also substituted inside environment values, not only in the
    // command.
    c.env = {{"OUT_FILE", "{junit_path}"}, {"OTHER", "{test_dir}/x"}};
    CommandRunner runner("ts", c, dir.path());
    const auto tests = two_tests();
    EXPECT_EQ(runner.run(tests, dir.path() / "gen", {}).results.size(), 2u);
}

// working_dir is relative to the project root, and output_path is relative to that working
// directory. The script runs in "sub" and copies sub/results.xml to sub/out.xml, where the runner
// reads it.
TEST(CommandRunner, OutputPathRelativeToARelativeWorkingDirectory) {
    TempDir dir;
    dir.write("sub/results.xml", kJunit);
    const fs::path tool = dir.write("tool.sh", "printf '%s\\n' \"$PWD\" \"$@\" > args.txt\ncp results.xml out.xml\n");
    auto c = config("sh " + tool.string() + " {junit_path}", OutputFormat::JunitXml);
    c.working_dir = "sub";
    c.output_path = "out.xml";
    CommandRunner runner("py", c, dir.path());
    const auto tests = two_tests();
    EXPECT_EQ(runner.run(tests, dir.path() / "gen", {}).results.size(), 2u);
    // With an output path configured, no temporary file is made and "{junit_path}" reaches the
    // script unreplaced. $PWD shows the command started in the canonical "sub" directory.
    EXPECT_EQ(read_text(dir.path() / "sub/args.txt"), fs::canonical(dir.path() / "sub").string() + "\n{junit_path}\n");
}

// With an empty project root the command starts in the process's current directory, and the
// relative test directory "gen" is written there.
TEST(CommandRunner, EmptyProjectRootRunsInTheCurrentDirectory) {
    TempDir dir;
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    dir.write("tool.sh", "echo 'ok 1 - test_auth__login__must_work'\npwd > where.txt\n");
    CommandRunner runner("tap", config("sh tool.sh", OutputFormat::Tap), "");
    const auto tests = two_tests();
    const RunResult run = runner.run(tests, "gen", {});
    // The current directory is put back before any assertion, so a failed ASSERT cannot leave the
    // process inside a TempDir that is about to be removed.
    fs::current_path(cwd);
    // Only the first test is reported. With no specs and exit status 0, the missing second test
    // adds no result.
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].clause_id, "auth::login::must_work");
    EXPECT_EQ(read_text(dir.path() / "where.txt"), fs::canonical(dir.path()).string() + "\n");
    EXPECT_TRUE(fs::exists(dir.path() / "gen/auth/login_test.py"));
}

// With a project root given as a relative path (`--config proj/quarn.toml`)
// the command starts in that root, so "{test_dir}" must still name the test
// directory from there; from the current directory it stays as given, but
// never as a word that starts with "-", which the command would take for
// one of its options.
TEST(CommandRunner, TestDirPlaceholderNamesTheDirectoryFromTheCommandsWorkingDirectory) {
    // When "absolute" is true the script must get dir/test_dir as an absolute path; otherwise it
    // must get relative_spelling as written.
    struct Case {
        fs::path root;
        std::optional<fs::path> working_dir;
        fs::path test_dir;
        bool absolute;
        std::string relative_spelling;
    };
    // Example: with root "proj", the command starts in proj, so "proj/gen" spelled relatively
    // would point at proj/proj/gen; the absolute path is passed instead. "-gen" becomes "./-gen"
    // so the tool cannot read it as an option.
    const Case cases[] = {
        {"", std::nullopt, "gen", false, "gen"},
        {"proj", std::nullopt, "proj/gen", true, ""},
        {"", "sub", "gen", true, ""},
        {"", std::nullopt, "-gen", false, "./-gen"},
        {"", std::nullopt, "--collect-only", false, "./--collect-only"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path cwd = fs::current_path();
        fs::current_path(dir.path());
        fs::create_directories("proj");
        fs::create_directories("sub");
        // The script prints a passing TAP line only if the written test file exists under its
        // first argument. A Passed status therefore proves the argument names the directory the
        // runner wrote to, as seen from the command's working directory.
        dir.write("tool.sh", "[ -f \"$1/auth/login_test.py\" ] && echo 'ok 1 - test_auth__login__must_work'\n"
                             "printf '%s' \"$1\" > \"$(dirname \"$0\")/arg.txt\"\n");
        auto settings = config("sh " + (dir.path() / "tool.sh").string() + " {test_dir}", OutputFormat::Tap);
        settings.working_dir = c.working_dir;
        CommandRunner runner("tap", settings, c.root);
        const auto tests = two_tests();
        // test_dir is relative here and is resolved against the current directory, which is the
        // TempDir.
        const RunResult run = runner.run(tests, c.test_dir, {});
        const std::string arg = read_text(dir.path() / "arg.txt");
        // Restored before the assertions below, for the same reason as in
        // EmptyProjectRootRunsInTheCurrentDirectory.
        fs::current_path(cwd);
        ASSERT_EQ(run.results.size(), 1u) << c.test_dir;
        EXPECT_EQ(run.results[0].status, TestStatus::Passed) << c.test_dir;
        EXPECT_EQ(arg, c.absolute ? (dir.path() / c.test_dir).string() : c.relative_spelling);
    }
}

// A file whose content already matches is not rewritten, so its modification time stays put. This
// lets build tools see which test files really changed.
TEST(CommandRunner, RewritesOnlyTestFilesWhoseContentChanged) {
    TempDir dir;
    const fs::path tool = dir.write("tool.sh", "echo 'ok 1 - test_a__same'\n");
    CommandRunner runner("tap", config("sh " + tool.string(), OutputFormat::Tap), dir.path());
    const fs::path same = dir.write("gen/a/same_test.py", "# same\n");
    const fs::path changed = dir.write("gen/a/changed_test.py", "# old\n");
    // A time a year in the past, so any write during the run is sure to change it.
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    fs::last_write_time(same, long_ago);
    fs::last_write_time(changed, long_ago);

    const std::vector<GeneratedTest> tests = {
        {"a::same", "# same\n", "a/same_test.py", TestLanguage::Python},
        {"a::changed", "# new\n", "a/changed_test.py", TestLanguage::Python},
    };
    (void)runner.run(tests, dir.path() / "gen", {});
    EXPECT_EQ(fs::last_write_time(same), long_ago);  // not written again
    EXPECT_EQ(read_text(same), "# same\n");
    EXPECT_NE(fs::last_write_time(changed), long_ago);
    EXPECT_EQ(read_text(changed), "# new\n");
}

// A collected test is not written back to the file it was read from, however
// the test directory is spelled; handed to another directory it is written
// there.
TEST(CommandRunner, CollectedTestsAreNotWrittenBackToTheirOwnFile) {
    // Trailing slashes must not change the relative file_path of a collected test, and must not
    // stop the runner from seeing that the file lies in the same directory it was collected from.
    for (const std::string spelling : {"gen", "gen/", "gen//"}) {
        TempDir dir;
        const fs::path tool = dir.write("tool.sh", "echo 'ok 1 - test_a__t'\n");
        CommandRunner runner("tap", config("sh " + tool.string(), OutputFormat::Tap), dir.path());
        const fs::path file = dir.write("gen/a/t_test.py", "# collected\n");
        const fs::path test_dir = dir.path() / spelling;
        // Collected tests carry the content read from disk at collection time.
        const std::vector<GeneratedTest> tests = collect_generated_tests(test_dir, {"py"});
        ASSERT_EQ(tests.size(), 1u) << spelling;
        EXPECT_EQ(tests[0].file_path, fs::path("a/t_test.py")) << spelling;
        // Changed on disk after it was collected: the run leaves it be.
        dir.write("gen/a/t_test.py", "# changed since\n");
        (void)runner.run(tests, test_dir, {});
        // The run into the same directory did not write back the content held since collection, so
        // the edit made after collecting survives.
        EXPECT_EQ(read_text(file), "# changed since\n") << spelling;

        (void)runner.run(tests, dir.path() / "elsewhere", {});
        // In a different directory the held content is written, creating elsewhere/a/ as needed.
        EXPECT_EQ(read_text(dir.path() / "elsewhere" / "a" / "t_test.py"), "# collected\n") << spelling;
    }
}

// A failing exit with no parsable results gives each handed test an Errored result. The message is
// "<runner name> failed: " followed by standard error with its trailing line feed removed; the
// blank line on standard output adds nothing.
TEST(CommandRunner, FailingCommandWithoutResultsErrorsEveryTest) {
    TempDir dir;
    const fs::path tool = dir.write("tool.sh", "echo 'error[E0425]: cannot find value' >&2\necho '  ' \nexit 101\n");
    CommandRunner runner("rust", config("sh " + tool.string(), OutputFormat::CargoTest), dir.path());
    const auto tests = two_tests();
    const RunResult run = runner.run(tests, dir.path() / "gen", {});
    ASSERT_EQ(run.results.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(run.results[i].clause_id, tests[i].clause_id);
        EXPECT_EQ(run.results[i].status, TestStatus::Errored);
        EXPECT_EQ(run.results[i].message(), "rust failed: error[E0425]: cannot find value");
        // failure_message holds only standard error, without the "rust failed: " prefix.
        EXPECT_EQ(run.results[i].details().failure_message, "error[E0425]: cannot find value");
    }
}

// Standard error is empty, so the per-test message carries standard output instead. The run gives
// three results: the two tests, then one more for the parse failure.
TEST(CommandRunner, MalformedJunitAndAFailingExitErrorEveryTest) {
    TempDir dir;
    const fs::path tool = dir.write("tool.sh", "echo '<testsuite><testcase name=\"x\"' \nexit 2\n");
    CommandRunner runner("py", config("sh " + tool.string(), OutputFormat::JunitXml), dir.path());
    const auto tests = two_tests();
    const RunResult run = runner.run(tests, dir.path() / "gen", {});
    ASSERT_EQ(run.results.size(), 3u);
    // The first result's text is standard output without its trailing blank and line feed.
    EXPECT_EQ(run.results[0].message(), "py failed: <testsuite><testcase name=\"x\"");
    EXPECT_THAT(run.results[2].message().value_or(""),
                StartsWith("runner py: cannot parse results from standard output: "));
}

// A runner that exits 0 but whose results cannot be read or parsed must not
// let the run pass: one Errored result for no clause names the source and
// the reason.
TEST(CommandRunner, ResultsThatCannotBeReadOrParsedBlockTheRun) {
    // output_path nullopt means the temporary file given by {junit_path}; an empty string means
    // standard output; anything else becomes the configured output path, resolved against the
    // working directory.
    struct Case {
        const char* name;
        std::string script;
        OutputFormat format;
        std::optional<std::string> output_path;  // relative to the test's directory
        std::string source;                      // "" for the temporary result file
        std::string reason;
    };
    TempDir dir;
    // Every case creates its temporary file in this directory, so the check at the end can show
    // all of them were removed.
    ScopedTmpdir tmp(dir.path() / "tmp");
    // Nine levels of ten: a few hundred bytes that expand to a gigabyte.
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE t [<!ENTITY e0 \"aaaaaaaaaa\">";
    // Each level refers ten times to the level below it, so the one entity used in the failure
    // message would grow tenfold per level if it were expanded.
    for (int level = 1; level < 10; ++level) {
        bomb += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) bomb += "&e" + std::to_string(level - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><testsuite><testcase name=\"test_auth__login__must_work\"><failure message=\"&e9;\"/>"
            "</testcase></testsuite>";
    // A named pipe with no writer, so opening it for reading would wait forever. The runner must
    // refuse it as not a regular file instead of reading it.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // In every case the script exits 0, so only the reading or parsing of the results can make the
    // run fail.
    const std::vector<Case> cases = {
        {"entity bomb", "cat > \"$1\" <<'EOF'\n" + bomb + "\nEOF\n", OutputFormat::JunitXml, std::nullopt, "",
         "cannot parse results from "},
        {"junit cut before its first test case ended",
         "printf '<testsuites>\\n<testsuite>\\n<testcase name=\"test_auth__login__must_work\">\\n"
         "<failure message=\"boom\">' > \"$1\"\n",
         OutputFormat::JunitXml, std::nullopt, "", "document ends before </testsuites>"},
        {"junit on standard output", "echo '<testsuite><testcase name=\"x\"'\n", OutputFormat::JunitXml, "",
         "standard output", "cannot parse results from standard output: "},
        {"utf-16 result file", "printf '\\377\\376<\\000t\\000' > \"$1\"\n", OutputFormat::JunitXml, std::nullopt, "",
         "stream did not contain valid UTF-8"},
        {"malformed quarn-json", "echo '{\"results\": [' > out.json\n", OutputFormat::QuarnJson, "out.json",
         (dir.path() / "out.json").string(), "failed to parse quarn-json output"},
        {"fifo", "true\n", OutputFormat::Tap, (dir.path() / "fifo").string(), (dir.path() / "fifo").string(),
         "not a regular file"},
        {"device", "true\n", OutputFormat::JunitXml, "/dev/zero", "/dev/zero", "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path tool = dir.write("tool.sh", c.script);
        // An empty output path: the results come on standard output.
        const bool on_stdout = c.output_path && c.output_path->empty();
        ResolvedRunnerConfig settings = config("sh " + tool.string() + (on_stdout ? "" : " {junit_path}"), c.format);
        // A configured output path replaces the temporary file; the fifo and /dev/zero cases use
        // absolute paths.
        if (c.output_path && !on_stdout) settings.output_path = fs::path(*c.output_path);
        // Makes the script's relative "out.json" land at dir/out.json, the path the expected
        // message names.
        settings.working_dir = dir.path();
        CommandRunner runner("py", settings, dir.path());
        const auto tests = two_tests();
        const RunResult run = runner.run(tests, dir.path() / "gen", {});
        // A result source that cannot be read or parsed replaces every per-test result with this
        // single result; the handed tests get none of their own.
        ASSERT_EQ(run.results.size(), 1u);
        const TestResult& r = run.results[0];
        EXPECT_EQ(r.clause_id, "");
        EXPECT_EQ(r.status, TestStatus::Errored);
        ASSERT_TRUE(r.message());
        EXPECT_THAT(*r.message(), StartsWith("runner py: cannot "));
        // The temporary-file cases leave source empty because the file's random name cannot be
        // known in advance; only the reason is checked for them.
        if (!c.source.empty()) {
            EXPECT_THAT(*r.message(), HasSubstr("results from " + c.source + ": "));
        }
        EXPECT_THAT(*r.message(), HasSubstr(c.reason));
        // The detail repeats the message, so whoever shows only failure_message still sees the
        // cause.
        EXPECT_EQ(r.details().failure_message, r.message());
    }
    // The temporary result file is gone after each run.
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

// Blank standard output is no results; a result file that was never written
// is a failure of the run (more below).
TEST(CommandRunner, AMissingOutputFileFailsTheRunAndBlankOutputIsNoResults) {
    // The script writes only blanks to standard output and exits 0.
    TempDir dir;
    const fs::path tool = dir.write("tool.sh", "echo '  '\n");
    ResolvedRunnerConfig with_file = config("sh " + tool.string(), OutputFormat::JunitXml);
    // An absolute output path that nothing ever creates.
    with_file.output_path = dir.path() / "never-written.xml";
    const auto tests = two_tests();
    CommandRunner missing("py", with_file, dir.path());
    const RunResult run = missing.run(tests, dir.path() / "gen", {});
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].clause_id, "");
    EXPECT_EQ(run.results[0].status, TestStatus::Errored);
    // An exit status of 0 does not make up for a missing result file; the message names the path
    // the results were expected at.
    EXPECT_EQ(run.results[0].message(), "runner py exited with status 0 without writing its results to " +
                                            (dir.path() / "never-written.xml").string());
    // The same blank output read from standard output as quarn-json is simply no results, with no
    // error.
    CommandRunner blank("py", config("sh " + tool.string(), OutputFormat::QuarnJson), dir.path());
    EXPECT_TRUE(blank.run(tests, dir.path() / "gen", {}).results.empty());
}

// Output that holds no cargo-test result lines, with exit status 0, gives an empty list rather
// than Errored results for the tests.
TEST(CommandRunner, NoResultsAndSuccessGiveAnEmptyList) {
    TempDir dir;
    const fs::path tool = dir.write("tool.sh", "echo nothing here\n");
    CommandRunner runner("rust", config("sh " + tool.string(), OutputFormat::CargoTest), dir.path());
    const auto tests = two_tests();
    EXPECT_TRUE(runner.run(tests, dir.path() / "gen", {}).results.empty());
}

// count includes the passing TAP result. In the first three cases the last result is the extra
// Errored one with the given message.
TEST(CommandRunner, AbnormalEndAddsOneErroredResultForNoClause) {
    struct Case {
        const char* script;
        std::size_t count;
        const char* message;
    };
    // A signal is reported by its number and name. A non-zero exit without a failed test also
    // quotes standard error after a colon.
    const Case cases[] = {
        {"echo 'ok 1 - test_auth__login__must_work'\necho 'it broke' >&2\nexit 3\n", 2,
         "runner tap exited with status 3 without reporting a failure: it broke"},
        {"echo 'ok 1 - test_auth__login__must_work'\nkill -9 $$\n", 2, "runner tap was killed by signal 9 (SIGKILL)"},
        {"echo 'not ok 1 - test_auth__login__must_work'\nkill -TERM $$\n", 2,
         "runner tap was killed by signal 15 (SIGTERM)"},
        // A failure explains the non-zero exit on its own.
        {"echo 'not ok 1 - test_auth__login__must_work'\nexit 1\n", 1, nullptr},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path tool = dir.write("tool.sh", c.script);
        CommandRunner runner("tap", config("sh " + tool.string(), OutputFormat::Tap), dir.path());
        const auto tests = two_tests();
        const RunResult run = runner.run(tests, dir.path() / "gen", {});
        ASSERT_EQ(run.results.size(), c.count) << c.script;
        // Only one result in that case: the failure already explains the non-zero exit.
        if (c.message == nullptr) continue;
        const TestResult& extra = run.results.back();
        EXPECT_EQ(extra.clause_id, "");
        EXPECT_EQ(extra.status, TestStatus::Errored);
        EXPECT_EQ(extra.message(), c.message);
    }
}

// One section file handed to the runner, holding three clauses and a pending
// one; the other section's file was not collected.
const char* const kShopSpec =
    "# Shop\n\n## Cart\n\n- **MUST** add items\n- **SHOULD** remember the cart\n- **MUST** keep totals\n"
    "- **PENDING MUST** merge carts\n\n## Checkout\n\n- **MUST** take payment\n";

// Parsed under the path "specs/shop.quarn.md", so the clause identifiers start with "shop::", such
// as "shop::cart::must_add_items". Handing these specs to run() lets the runner find the clauses a
// failed run lost.
std::vector<spec::Spec> shop_specs() {
    auto parsed = spec::MarkdownParser().parse_string(kShopSpec, "specs/shop.quarn.md");
    EXPECT_TRUE(parsed.has_value());
    std::vector<spec::Spec> specs;
    specs.push_back(std::move(*parsed));
    return specs;
}

// One test named after the section rather than a clause, whose content holds no test names, so all
// of the section's non-pending clauses count as lost when the run fails.
std::vector<GeneratedTest> cart_file() {
    return {{"shop::cart", "# cart\n", "shop/cart_test.py", TestLanguage::Python}};
}

// Each result as "Status: message" under its identifier; those of no clause
// under "" in order.
struct Outcomes {
    // Each clause may appear once (outcomes_of reports any repeat). Results for no clause keep
    // their order in unmatched.
    std::map<std::string, std::string> by_clause;
    std::vector<std::string> unmatched;
};

Outcomes outcomes_of(const RunResult& run) {
    Outcomes out;
    for (const TestResult& r : run.results) {
        // Example: an Errored result with a message gives "Errored: no result from the runner: it
        // exited with status 1"; a Passed result without one gives just "Passed".
        std::string text(to_text(r.status));
        if (r.message()) text += ": " + *r.message();
        if (r.clause_id.empty()) {
            out.unmatched.push_back(text);
        } else {
            EXPECT_FALSE(out.by_clause.contains(r.clause_id.str())) << "two results for " << r.clause_id;
            out.by_clause[r.clause_id.str()] = text;
        }
    }
    return out;
}

// A run that failed gives every clause of a collected file that got no
// result an Errored one; the pending clause and the clauses of files that
// were not collected get none, and a clause with a result keeps it. A file
// that names some clauses' tests holds no test of the others: they lost
// nothing, and a failing SHOULD does not make them block the run.
TEST(CommandRunner, AFailedRunErrorsEveryClauseItLostInACollectedFile) {
    const std::string add = "shop::cart::must_add_items";
    const std::string remember = "shop::cart::should_remember_the_cart";
    const std::string totals = "shop::cart::must_keep_totals";
    struct Case {
        const char* name;
        const char* script;
        std::map<std::string, std::string> clauses;
        std::vector<std::string> unmatched;
        const char* file = "# cart\n";  // what the collected file holds
    };
    // File content that names only two of the three cart clauses' tests, so "must_keep_totals" is
    // not held by the file.
    const char* const two_tests = "def test_shop__cart__must_add_items():\n    pass\n\n"
                                  "def test_shop__cart__should_remember_the_cart():\n    assert False\n";
    // Errored texts the lost clauses get; they name the cause of the failure, here the exit
    // status.
    const std::string status_1 = "Errored: no result from the runner: it exited with status 1";
    const std::string killed = "Errored: no result from the runner: it was killed by signal 9 (SIGKILL)";
    const std::string bailed = "Errored: no result from the runner: it stopped with \"Bail out! database down\"";
    // "nothing reported": the section test "shop::cart" gets the runner's failure ("tap failed: it
    // broke"), and each lost clause gets the exit status. The pending clause and
    // "shop::checkout::must_take_payment" never appear, since only the cart file was collected.
    const Case cases[] = {
        {"a failing SHOULD and two lost MUSTs",
         "echo 'not ok 1 - test_shop__cart__should_remember_the_cart'\nexit 1\n",
         {{remember, "Failed: test failed"}, {add, status_1}, {totals, status_1}},
         {}},
        {"killed after one pass",
         "echo 'ok 1 - test_shop__cart__must_add_items'\nkill -9 $$\n",
         {{add, "Passed"}, {remember, killed}, {totals, killed}},
         {"Errored: runner tap was killed by signal 9 (SIGKILL)"}},
        {"nothing reported",
         "echo 'it broke' >&2\nexit 1\n",
         {{"shop::cart", "Errored: tap failed: it broke"}, {add, status_1}, {remember, status_1}, {totals, status_1}},
         {}},
        {"bail-out with status 0",
         "echo 'ok 1 - test_shop__cart__must_add_items'\necho 'Bail out! database down'\n",
         {{add, "Passed"}, {remember, bailed}, {totals, bailed}},
         {"Errored: runner tap bailed out: Bail out! database down"}},
        {"an indented bail-out",
         "echo 'ok 1 - test_shop__cart__must_add_items'\necho '    Bail out! database down  '\n",
         {{add, "Passed"}, {remember, bailed}, {totals, bailed}},
         {"Errored: runner tap bailed out: Bail out! database down"}},
        {"a bail-out after every result",
         "echo 'ok 1 - test_shop__cart__must_add_items'\necho 'ok 2 - test_shop__cart__must_keep_totals'\n"
         "echo 'ok 3 - test_shop__cart__should_remember_the_cart'\necho 'Bail out! database down'\n",
         {{add, "Passed"}, {remember, "Passed"}, {totals, "Passed"}},
         {"Errored: runner tap bailed out: Bail out! database down"}},
        {"\"Bail out!\" inside a description is no bail-out",
         "echo 'ok 1 - test_shop__cart__must_add_items says Bail out! here'\n",
         {{add, "Passed"}},
         {}},
        {"points and a bail-out in a failure's values are no TAP of their own",
         "printf 'not ok 1 - test_shop__cart__should_remember_the_cart\\n  ---\\n  error: |-\\n    long diff\\n"
         "    ...\\n    not ok 7 - test_shop__cart__must_keep_totals\\n    Bail out! database down\\n  ...\\n'\n"
         "echo 'ok 2 - test_shop__cart__must_add_items'\necho '1..2'\n",
         {{remember, "Failed: test failed"}, {add, "Passed"}},
         {}},
        {"status 0 loses nothing", "echo 'ok 1 - test_shop__cart__must_add_items'\n", {{add, "Passed"}}, {}},
        {"a failing SHOULD beside a MUST whose test the file does not hold",
         "echo 'ok 1 - test_shop__cart__must_add_items'\n"
         "echo 'not ok 2 - test_shop__cart__should_remember_the_cart'\nexit 1\n",
         {{add, "Passed"}, {remember, "Failed: test failed"}},
         {},
         two_tests},
        {"killed before the tests the file holds",
         "kill -9 $$\n",
         {{"shop::cart", "Errored: tap failed: "}, {add, killed}, {remember, killed}},
         {"Errored: runner tap was killed by signal 9 (SIGKILL)"},
         two_tests},
    };
    // Parsed once and shared by all cases; the runner only reads it.
    const auto specs = shop_specs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path tool = dir.write("tool.sh", c.script);
        ResolvedRunnerConfig settings = config("sh " + tool.string(), OutputFormat::Tap);
        // Names the language whose file names the runner looks for when it finds the clauses of a
        // collected file.
        settings.test_language = "python";
        CommandRunner runner("tap", settings, dir.path());
        // Each case puts its own content in the one collected file, the same for all cases unless
        // the case gives one.
        const std::vector<GeneratedTest> tests = {{"shop::cart", c.file, "shop/cart_test.py", TestLanguage::Python}};
        const Outcomes got = outcomes_of(runner.run(tests, dir.path() / "gen", specs));
        EXPECT_EQ(got.by_clause, c.clauses);
        EXPECT_EQ(got.unmatched, c.unmatched);
    }
}

// The lost clauses' full text carries what the runner wrote on standard
// error when it names their file (a compiler's message), not when it is
// about another file; their file is found in the language the runner
// generates in, so another language's file name loses nothing.
TEST(CommandRunner, LostClausesCarryTheRunnersErrorsAboutTheirFile) {
    // A Go file with test_language "go". The lost clause "must_keep_totals" keeps the short
    // message, while its failure_message also gets standard error when that names the cart file.
    const auto specs = shop_specs();
    const std::string message = "no result from the runner: it exited with status 2";
    struct Case {
        const char* stderr_text;
        std::string full_text;
    };
    // The second line names checkout_test.go, a file other than the collected one, so it is not
    // added. An empty standard error adds nothing either.
    const Case cases[] = {
        {"quarn-gen/shop/cart_test.go:6:5: undefined: total",
         message + "\nquarn-gen/shop/cart_test.go:6:5: undefined: total"},
        {"quarn-gen/shop/checkout_test.go:3:1: undefined: pay", message},
        {"", message},
    };
    // Empty content, so the file names no clause's test and every cart clause counts as lost.
    const std::vector<GeneratedTest> go_file = {{"shop::cart", "", "shop/cart_test.go", TestLanguage::Go}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stderr_text);
        TempDir dir;
        const fs::path tool = dir.write("tool.sh", std::string("echo '") + c.stderr_text + "' >&2\nexit 2\n");
        ResolvedRunnerConfig settings = config("sh " + tool.string(), OutputFormat::Tap);
        settings.test_language = "go";
        CommandRunner runner("go", settings, dir.path());
        const RunResult run = runner.run(go_file, dir.path() / "gen", specs);
        const TestResult* lost = nullptr;
        for (const TestResult& r : run.results) {
            if (r.clause_id == "shop::cart::must_keep_totals") lost = &r;
        }
        ASSERT_NE(lost, nullptr);
        EXPECT_EQ(lost->status, TestStatus::Errored);
        EXPECT_EQ(lost->message(), message);
        // Example: with the first case's standard error, the full text is the short message, a
        // line feed, then the compiler line.
        EXPECT_EQ(lost->details().failure_message, c.full_text);

        // The same file handed to a runner that generates python names no clause.
        settings.test_language = "python";
        // The runner generates Python, so a ".go" file is not one of its files, and no cart clause
        // gets a result from it.
        CommandRunner python("py", settings, dir.path());
        for (const TestResult& r : python.run(go_file, dir.path() / "gen", specs).results) {
            EXPECT_FALSE(r.clause_id.view().starts_with("shop::cart::")) << r.clause_id;
        }
    }
}

// Tests collected with or without their content behave alike: a failed run
// errors the clause whose test name a collected file holds, wherever the
// file lies (the content left on disk is read for it), and a test handed to
// another directory is written there with its file's content.
TEST(CommandRunner, TestsLeftOnDiskRunLikeTestsHeld) {
    // Each mode collects a file under "misc" whose single test belongs to a checkout clause, then
    // runs a script that passes a cart clause and exits 1.
    const auto specs = shop_specs();
    const std::string take = "shop::checkout::must_take_payment";
    const std::string file_text = "def test_shop__checkout__must_take_payment():\n    pass\n";
    for (const TestContent held : {TestContent::Held, TestContent::OnDisk}) {
        const char* const name = held == TestContent::Held ? "held" : "on disk";
        TempDir dir;
        const fs::path tool = dir.write("tool.sh", "echo 'ok 1 - test_shop__cart__must_add_items'\nexit 1\n");
        dir.write("gen/misc/all_test.py", file_text);
        CommandRunner runner("tap", config("sh " + tool.string(), OutputFormat::Tap), dir.path());
        // TestContent::OnDisk leaves content empty (checked below); the runner must then read the
        // file from the test directory to find which clauses it holds.
        const std::vector<GeneratedTest> tests = collect_generated_tests(dir.path() / "gen", {"py"}, held);
        ASSERT_EQ(tests.size(), 1u) << name;
        EXPECT_EQ(tests[0].content, held == TestContent::Held ? file_text : "") << name;

        const Outcomes out = outcomes_of(runner.run(tests, dir.path() / "gen", specs));
        // Only two clauses have results: the reported cart clause, and the checkout clause the
        // file names. The other cart clauses are not in the file, so they lost nothing.
        EXPECT_EQ(out.by_clause.size(), 2u) << name;
        EXPECT_EQ(out.by_clause.at("shop::cart::must_add_items"), "Passed") << name;
        ASSERT_TRUE(out.by_clause.contains(take)) << name;
        // Matched by the test name inside the file, even though the file lies under "misc" rather
        // than "shop".
        EXPECT_EQ(out.by_clause.at(take), "Errored: no result from the runner: it exited with status 1") << name;

        (void)runner.run(tests, dir.path() / "elsewhere", specs);
        // Written elsewhere in both modes: with OnDisk the content comes from the file in the
        // original directory.
        EXPECT_EQ(read_text(dir.path() / "elsewhere" / "misc" / "all_test.py"), file_text) << name;
    }
}

// TAP read from standard output as it arrives gives what the same text
// read whole from a result file gives: CRLF ends, a last line without its
// line feed, suites, a bail-out, and lines cut across the pipe's reads.
TEST(CommandRunner, TapOnStandardOutputReadsAsTheSameTextFromAFile) {
    // The same output is read both while it streams from a pipe and whole from a file, and the two
    // result lists must be equal in every field and in order.
    const auto specs = shop_specs();
    std::string many = "TAP version 13\n";
    // 30000 lines of varying length (0 to 16 extra "x"), far more than one pipe read holds, so
    // some lines are split across reads. Every eleventh line is "not ok".
    for (int i = 1; i <= 30000; ++i) {
        many += (i % 11 == 0 ? "not ok " : "ok ") + std::to_string(i) + " - test_shop__cart__must_" +
                (i % 3 == 0 ? "add_items" : "keep_totals") + " " + std::string(static_cast<std::size_t>(i % 17), 'x') +
                "\n";
    }
    // Cases: CRLF line ends; a YAML block and a last line without its line feed; an indented
    // bail-out line ending in CRLF; and the long output above.
    const std::string outputs[] = {
        "ok 1 - test_shop__cart__must_add_items\r\nnot ok 2 - test_shop__cart__must_keep_totals\r\n",
        "TAP version 13\n1..3\nok 1 - test_shop__cart__must_add_items\n  ---\n  type: 'suite'\n  ...\nok 2 - x",
        "ok 1 - test_shop__cart__must_add_items\n  Bail out! database down\r\nok 2 - y\n",
        many,
    };
    for (const std::string& output : outputs) {
        TempDir dir;
        dir.write("out.tap", output);
        // Given an argument, the script writes the TAP there; given none, it writes to its own
        // standard output.
        const fs::path tool = dir.write("tool.sh", "cat out.tap > \"${1:-/dev/stdout}\"\n");
        CommandRunner streamed("tap", config("sh " + tool.string(), OutputFormat::Tap), dir.path());
        // The {tap_path} placeholder makes this runner create a temporary result file and read the
        // TAP from it after the run.
        CommandRunner from_file("tap", config("sh " + tool.string() + " {tap_path}", OutputFormat::Tap), dir.path());
        const RunResult a = streamed.run(cart_file(), dir.path() / "gen", specs);
        const RunResult b = from_file.run(cart_file(), dir.path() / "gen", specs);
        ASSERT_FALSE(a.results.empty()) << output.substr(0, 40);
        EXPECT_EQ(a.results, b.results) << output.substr(0, 40);
    }
}

// What a run reads of the whole of standard output besides its results:
// blank output gives none, and a failed run without results carries the
// output as its detail when standard error says nothing.
TEST(CommandRunner, TapOnStandardOutputWithoutResults) {
    // No specs are handed over, so the messages come only from the one test of cart_file() and
    // from any extra result.
    struct Case {
        const char* script;
        std::vector<std::string> messages;
    };
    // First case: blank lines, including a CR, give no results. Second: with empty standard error,
    // the message carries standard output; the invalid byte becomes U+FFFD, encoded as the three
    // bytes shown, and the trailing line feed is dropped.
    const Case cases[] = {
        {"printf '  \\n\\n \\r\\n'\n", {}},
        {"printf 'compiling\\nit broke here \\377\\n'\nexit 1\n",
         {"tap failed: compiling\nit broke here \xEF\xBF\xBD"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path tool = dir.write("tool.sh", c.script);
        CommandRunner runner("tap", config("sh " + tool.string(), OutputFormat::Tap), dir.path());
        const RunResult run = runner.run(cart_file(), dir.path() / "gen", {});
        std::vector<std::string> messages;
        for (const TestResult& r : run.results) messages.push_back(r.message().value_or("(none)"));
        EXPECT_EQ(messages, c.messages) << c.script;
    }
}

// A runner that should write a result file and exits 0 without writing it
// fails the run: a result for no clause says so, and the clauses of the
// collected file are errored. A file left from an earlier run, untouched,
// is not this run's.
TEST(CommandRunner, AResultFileNeverWrittenFailsTheRun) {
    // The cases run in order against the same out.xml, so a case can meet the file an earlier case
    // wrote.
    const auto specs = shop_specs();
    TempDir dir;
    const fs::path tmp = dir.path() / "tmp";
    ScopedTmpdir scoped(tmp);
    const std::string junit = "<testsuite><testcase name=\"test_shop__cart__must_add_items\"/>"
                              "<testcase name=\"test_shop__cart__must_keep_totals\"/>"
                              "<testcase name=\"test_shop__cart__should_remember_the_cart\"/></testsuite>";
    // The writer writes JUnit naming all three non-pending cart clauses to its first argument.
    const fs::path writer = dir.write("writer.sh", "printf '%s' '" + junit + "' > \"$1\"\n");
    // The idle script writes no result file, and its standard output holds no results.
    const fs::path idle = dir.write("idle.sh", "echo 'all good'\n");
    const fs::path out = dir.path() / "out.xml";
    struct Case {
        const char* name;
        std::string command;
        std::optional<fs::path> output_path;
        bool written;
    };
    // "left from the run before" follows a case that wrote out.xml. The file still exists, but
    // this run did not write it, so the run must fail as if the file were missing.
    const Case cases[] = {
        {"temporary file written", "sh " + writer.string() + " {junit_path}", std::nullopt, true},
        {"temporary file left empty", "sh " + idle.string() + " {junit_path}", std::nullopt, false},
        {"output file missing", "sh " + idle.string(), out, false},
        {"output file written", "sh " + writer.string() + " " + out.string(), out, true},
        {"output file left from the run before", "sh " + idle.string(), out, false},
        {"output file written again", "sh " + writer.string() + " " + out.string(), out, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResolvedRunnerConfig settings = config(c.command, OutputFormat::JunitXml);
        settings.output_path = c.output_path;
        settings.test_language = "python";
        CommandRunner runner("py", settings, dir.path());
        const auto tests = cart_file();
        // After each case out.xml, if present, is dated an hour back, so that the runner can tell
        // a file from an earlier case apart from one this run wrote.
        const Outcomes got = outcomes_of(runner.run(tests, dir.path() / "gen", specs));
        // Older than any write to come, however coarse the file system's clock.
        if (fs::exists(out)) fs::last_write_time(out, fs::file_time_type::clock::now() - std::chrono::hours(1));
        if (c.written) {
            EXPECT_EQ(got.unmatched, std::vector<std::string>{});
            EXPECT_EQ(got.by_clause.at("shop::cart::must_keep_totals"), "Passed");
            continue;
        }
        // A missing or stale result file gives one result for no clause, and the three cart
        // clauses are errored with the same cause.
        ASSERT_EQ(got.unmatched.size(), 1u);
        EXPECT_THAT(got.unmatched[0],
                    StartsWith("Errored: runner py exited with status 0 without writing its results to "));
        EXPECT_THAT(got.by_clause.at("shop::cart::must_keep_totals"),
                    StartsWith("Errored: no result from the runner: it exited with status 0 without writing "));
        // Exactly the three cart clauses: the idle script's output gives the section test no
        // result of its own.
        EXPECT_EQ(got.by_clause.size(), 3u);
    }
    // Temporary files were removed after every case, whether the script wrote them or not.
    EXPECT_TRUE(fs::is_empty(tmp));
}

// quarn-json results keep the clause_id they carry, even one that matches no handed test. The
// document's total_duration of 99 seconds is not used: the run keeps its own measured duration,
// which is far shorter.
TEST(CommandRunner, QuarnJsonKeepsTheDocumentsIdentifiers) {
    TempDir dir;
    const fs::path tool =
        dir.write("tool.sh",
                  "cat > \"$1\" <<'EOF'\n"
                  "{\"results\": [{\"clause_id\": \"any::thing\", \"status\": \"Passed\", \"duration\": {\"secs\": 0, "
                  "\"nanos\": 5}, \"details\": {}}], \"total_duration\": {\"secs\": 99, \"nanos\": 0}}\n"
                  "EOF\n");
    CommandRunner runner("json", config("sh " + tool.string() + " {json_path}", OutputFormat::QuarnJson), dir.path());
    const auto tests = two_tests();
    const RunResult run = runner.run(tests, dir.path() / "gen", {});
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].clause_id, "any::thing");
    EXPECT_LT(run.total_duration.secs, 99u);
}

TEST(CommandRunner, LaterTestWinsAnExpectedName) {
    TempDir dir;
    const fs::path tool = dir.write("tool.sh", "echo 'ok 1 - test_a__b'\n");
    CommandRunner runner("tap", config("sh " + tool.string(), OutputFormat::Tap), dir.path());
    // Both clause identifiers map to the same expected test name, "test_a__b"; the result goes to
    // the later one in the list.
    const std::vector<GeneratedTest> tests = {{"a::b", "", "x.py", TestLanguage::Python},
                                              {"a__b", "", "y.py", TestLanguage::Python}};
    const RunResult run = runner.run(tests, dir.path() / "gen", {});
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].clause_id, "a__b");
}

// The first three cases have a check that passes, so the command itself is parsed: unbalanced
// quotes fail, and blanks or a "#" comment alone leave it empty, with the text quoted as given.
// With no check, availability is judged from the command, so an unparsable command or an unknown
// program makes the runner unavailable.
TEST(CommandRunner, CommandErrors) {
    TempDir dir;
    const auto tests = two_tests();
    struct Case {
        std::string command;
        std::optional<std::string> check;
        std::string error;
    };
    const Case cases[] = {
        {"sh 'unclosed", "sh", "failed to parse runner command sh 'unclosed"},
        {"   ", "sh", "runner command     is empty"},
        {"# only a comment", "sh", "runner command # only a comment is empty"},
        {"sh 'unclosed", std::nullopt, "runner r is not available — check that the required tool is installed on PATH"},
        {"quarn-no-such-program-x", std::nullopt,
         "runner r is not available — check that the required tool is installed on PATH"},
    };
    for (const auto& c : cases) {
        auto cfg = config(c.command, OutputFormat::Tap);
        // nullopt replaces config()'s "sh" check, so availability is judged from the command
        // alone.
        cfg.available_check = c.check;
        CommandRunner runner("r", cfg, dir.path());
        EXPECT_EQ(error_of(runner, tests, dir.path() / "gen"), c.error) << c.command;
    }
    // The program starts through PATH; a missing one is the system's error.
    auto cfg = config("quarn-no-such-program-x", OutputFormat::Tap);
    // config() keeps the "sh" check, which passes, so the missing program is found only when
    // started.
    CommandRunner missing("r", cfg, dir.path());
    // The error carries the operating system's text for the failed start.
    EXPECT_THAT(error_of(missing, tests, dir.path() / "gen"), HasSubstr("No such file or directory"));
}

// With no tests, run() returns an empty result with zero duration before anything else. Neither
// the missing program nor the missing root matters then.
TEST(CommandRunner, NoTestsReturnsAtOnce) {
    auto cfg = config("quarn-no-such-program-x", OutputFormat::Tap);
    cfg.available_check.reset();
    // A root that does not exist, and no check, so availability is judged from a program that is
    // not there.
    CommandRunner runner("r", cfg, "/nonexistent");
    EXPECT_FALSE(runner.is_available());
    const RunResult run = runner.run({}, "/nonexistent/gen", {});
    EXPECT_TRUE(run.results.empty());
    EXPECT_EQ(run.total_duration, Duration{});
}

// A relative program path, in the command or in the check, is looked for in the runner's working
// directory: the root, or root/working_dir when one is set.
TEST(CommandRunner, RelativeProgramPathIsLookedForInTheWorkingDirectory) {
    TempDir dir;
    const fs::path tool = dir.write("app/bin/tool", "#!/bin/sh\necho 'ok 1 - test_a'\n");
    // Makes the script executable, so it can be started directly through its "#!/bin/sh" line.
    fs::permissions(tool, fs::perms::owner_all);
    const std::vector<GeneratedTest> tests = {{"a", "", "a.py", TestLanguage::Python}};
    // The program named by the command or by the check, from the project
    // root or from a working directory of the runner's own.
    struct Case {
        std::string command;
        std::optional<std::string> check;
        fs::path root;
        std::optional<fs::path> working_dir;
    };
    // The last case's check "bin/tool" has no "./" and is still found relative to the working
    // directory.
    const Case cases[] = {
        {"./bin/tool", std::nullopt, dir.path() / "app", std::nullopt},
        {"./bin/tool", "./bin/tool", dir.path() / "app", std::nullopt},
        {"./bin/tool", std::nullopt, dir.path(), "app"},
        {"./bin/tool", "bin/tool", dir.path(), "app"},
    };
    for (const Case& c : cases) {
        auto cfg = config(c.command, OutputFormat::Tap);
        cfg.available_check = c.check;
        cfg.working_dir = c.working_dir;
        CommandRunner runner("r", cfg, c.root);
        EXPECT_TRUE(runner.is_available()) << c.check.value_or(c.command);
        EXPECT_EQ(runner.run(tests, dir.path() / "gen", {}).results.size(), 1u) << c.check.value_or(c.command);
    }
}

// Starts every process for real and keeps the programs it was asked for.
class ProcessLog final : public common::ProcessRunner {
public:
    // Records the program of each process before starting it for real, so commands still run and
    // give results.
    common::ProcessOutput run(const common::ProcessSpec& spec) override {
        programs.push_back(spec.program);
        return real_.run(spec);
    }
    std::vector<std::string> programs;

private:
    common::SystemProcessRunner real_;
};

TEST(CommandRunner, EachRunLooksForTheProgramOnce) {
    TempDir dir;
    const fs::path tool = dir.write("tool.sh", "echo 'ok 1 - test_a'\n");
    const std::vector<GeneratedTest> tests = {{"a", "", "a.py", TestLanguage::Python}};
    ProcessLog log;
    // The log is passed as the runner's process runner, so every child the runner starts passes
    // through it.
    CommandRunner runner("r", config("sh " + tool.string(), OutputFormat::Tap), dir.path(), &log);

    EXPECT_TRUE(runner.is_available());
    EXPECT_TRUE(runner.is_available());
    EXPECT_EQ(runner.run(tests, dir.path() / "gen", {}).results.size(), 1u);  // the answer above is used
    EXPECT_EQ(runner.run(tests, dir.path() / "gen", {}).results.size(), 1u);  // a new run asks again
    // The program is looked for in-process: the only child is the command.
    EXPECT_EQ(log.programs, (std::vector<std::string>{"sh", "sh"}));
}

// With no result file set, {test_dir} replaces every occurrence with its value as it is, blanks
// and all, and the three result-file placeholders stay as written.
TEST(SubstitutePlaceholders, PlainReplacementOfPresentValues) {
    PlaceholderValues v;
    v.test_dir = "/t d";
    EXPECT_EQ(substitute_placeholders(v, "{test_dir}/{test_dir} {tap_path} {junit_path} {json_path}"),
              "/t d//t d {tap_path} {junit_path} {json_path}");

    // The result file fills the placeholder of its own format only.
    const std::pair<OutputFormat, const char*> cases[] = {
        {OutputFormat::Tap, "/t d /r {junit_path} {json_path}"},
        {OutputFormat::JunitXml, "/t d {tap_path} /r {json_path}"},
        {OutputFormat::QuarnJson, "/t d {tap_path} {junit_path} /r"},
        {OutputFormat::CargoTest, "/t d {tap_path} {junit_path} {json_path}"},
    };
    // Each format fills only its own placeholder with the result file's path. CargoTest has none,
    // so nothing besides {test_dir} changes.
    for (const auto& [format, expected] : cases) {
        // Replaced on each pass, so only one format's file is set at a time.
        v.result_file = ResultFile{format, "/r"};
        EXPECT_EQ(substitute_placeholders(v, "{test_dir} {tap_path} {junit_path} {json_path}"), expected)
            << static_cast<int>(format);
    }
}

// The arguments are the output path, the result file, the working directory and the standard
// output text. The first one present is read: a configured output path (relative to the working
// directory), then a result file, then the standard output text itself.
TEST(ReadRunnerOutput, ChoosesTheSource) {
    TempDir dir;
    dir.write("wd/out.txt", "from output path");
    const ResultFile tap{OutputFormat::Tap, dir.write("r.tap", "from tap file")};
    // Read from wd/out.txt even though a TAP result file is also given.
    EXPECT_EQ(read_runner_output(fs::path("out.txt"), tap, dir.path() / "wd", "stdout"), "from output path");
    EXPECT_EQ(read_runner_output(std::nullopt, tap, dir.path(), "stdout"), "from tap file");
    // With neither path, the standard output text given is returned as it is.
    EXPECT_EQ(read_runner_output(std::nullopt, std::nullopt, dir.path(), "stdout"), "stdout");
    // A missing output path throws instead of falling back to standard output.
    EXPECT_THROW((void)read_runner_output(fs::path("missing"), std::nullopt, dir.path(), "stdout"), Error);
    // A device is refused as not a regular file rather than read.
    EXPECT_THROW((void)read_runner_output(fs::path("/dev/zero"), std::nullopt, dir.path(), "stdout"), Error);
    // Bytes that are not valid UTF-8; reading them must throw. The absolute path is used as it is,
    // whatever the working directory.
    dir.write("bad.txt", "\xff\xfe");
    EXPECT_THROW((void)read_runner_output(dir.path() / "bad.txt", std::nullopt, dir.path(), ""), Error);
}

}  // namespace
}  // namespace quarn::run
