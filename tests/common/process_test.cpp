/*
 * Tests run_process, which starts the program a ProcessSpec describes, with its arguments,
 * environment overlay and working directory. It reads the child's standard output and error
 * together and reports the exit code or the killing signal in ProcessOutput. The cases cover
 * arguments passed without a shell, process groups, large output on both streams, the on_started
 * callback and stdout_sink, background processes left holding the pipes, and the child's input,
 * descriptors, signal state and environment. They also cover start failures and their messages,
 * input that cannot be passed, and interrupting signals. sh and write_script build the small shell
 * programs the tests run.
 */
#include "common/process.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "support/temp_dir.hpp"

namespace quarn::common {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// ProcessSpec is brace-built in the order program, arguments, environment overlay, working
// directory. Leaving the last two empty means no overlay and the caller's current directory.
ProcessOutput sh(const std::string& script) { return run_process({"sh", {"-c", script}, {}, {}}); }

using quarn::test_support::TempDir;

void write_script(const fs::path& path, const std::string& body, fs::perms perms) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // perms decides whether the script may run; the start-failure cases give one without execute
    // permission.
    fs::permissions(path, perms);
}

TEST(RunProcess, PassesArgumentsUnchangedAndCapturesBothStreams) {
    // The argument after the script becomes $0 and the rest $1 onward. The empty string, $HOME and
    // '*' arrive literally, since no shell reparses them.
    const ProcessOutput out = run_process(
        {"sh", {"-c", R"(printf '%s|' "$@"; printf 'err' >&2; exit 3)", "sh", "a b", "", "$HOME", "'q'*"}, {}, {}});
    EXPECT_EQ(out.stdout_text, "a b||$HOME|'q'*|");
    EXPECT_EQ(out.stderr_text, "err");
    EXPECT_EQ(out.exit_code, 3);
    // signal stays empty on a normal exit, just as exit_code stays empty when a signal ends the
    // child.
    EXPECT_EQ(out.signal, std::nullopt);
    EXPECT_FALSE(out.success());
}

TEST(RunProcess, SuccessIsExitStatusZero) {
    const ProcessOutput out = run_process({"true", {}, {}, {}});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_TRUE(out.success());
}

TEST(RunProcess, ReportsDeathBySignal) {
    const ProcessOutput out = sh("printf partial; kill -TERM $$");
    EXPECT_EQ(out.exit_code, std::nullopt);
    EXPECT_EQ(out.signal, SIGTERM);
    // Output written before the child was killed is still returned.
    EXPECT_EQ(out.stdout_text, "partial");
    EXPECT_FALSE(out.success());
}

TEST(RunProcess, ChildJoinsOurProcessGroupUnlessAskedForItsOwn) {
    // The fifth field of /proc/<pid>/stat is the process group. Splitting it into named variables
    // relies on the command name, sh, having no spaces.
    const std::string script = "read pid comm state ppid pgrp rest < /proc/$$/stat; echo \"$pid $pgrp\"";
    const std::string ours = std::to_string(::getpgrp());

    const ProcessOutput inherited = sh(script);
    ASSERT_TRUE(inherited.success()) << inherited.stderr_text;
    EXPECT_THAT(inherited.stdout_text, testing::EndsWith(" " + ours + "\n"));

    ProcessSpec spec{"sh", {"-c", script}, {}, {}};
    spec.process_group = ProcessGroup::New;
    const ProcessOutput own = run_process(spec);
    ASSERT_TRUE(own.success()) << own.stderr_text;
    const std::string pid = own.stdout_text.substr(0, own.stdout_text.find(' '));
    // A child given ProcessGroup::New leads its own group, so its group id equals its pid.
    EXPECT_EQ(own.stdout_text, pid + " " + pid + "\n");
}

// Each stream gets more than a pipe buffer while the other is still open; a
// reader that drained one stream to its end first would deadlock.
TEST(RunProcess, DrainsLargeOutputOnBothStreamsTogether) {
    const std::string script = "yes 0123456789abcdef | head -c 1048576 >&2;"
                               "yes fedcba9876543210 | head -c 1048576;"
                               "yes 0123456789abcdef | head -c 1048576 >&2";
    const ProcessOutput out = sh(script);
    ASSERT_EQ(out.exit_code, 0);
    ASSERT_EQ(out.stdout_text.size(), 1048576u);
    // Standard error gets two 1 MiB runs around the standard output run, so reading either stream
    // to its end first would stall the child partway.
    ASSERT_EQ(out.stderr_text.size(), 2u * 1048576u);
    EXPECT_EQ(out.stdout_text.substr(0, 17), "fedcba9876543210\n");
    EXPECT_EQ(out.stdout_text.find_first_not_of("fedcba9876543210\n"), std::string::npos);
    EXPECT_EQ(out.stderr_text.find_first_not_of("0123456789abcdef\n"), std::string::npos);
}

// Output that outgrows a buffer of its own mapping more than once is moved
// to each larger buffer whole: every byte in its place, none lost to the
// pages the old buffer gives back as it is copied.
TEST(RunProcess, OutputPastSeveralLargeBuffersArrivesWhole) {
    const ProcessOutput out = sh("seq 1 9000000");
    ASSERT_EQ(out.exit_code, 0);
    std::string expected;
    expected.reserve(out.stdout_text.size());
    for (int i = 1; i <= 9000000; ++i) {
        expected += std::to_string(i);
        expected += '\n';
    }
    // Numbers 1 to 9000000, each with a newline, come to over 64 MiB; this asserts that premise of
    // the test.
    ASSERT_GT(expected.size(), std::size_t{64} << 20);
    ASSERT_EQ(out.stdout_text.size(), expected.size());
    // EXPECT_TRUE on == keeps a failure from printing two strings of tens of megabytes.
    EXPECT_TRUE(out.stdout_text == expected);
}

// The callback runs while the child is already running, and before any of
// its output is handed over.
TEST(RunProcess, OnStartedRunsOnceWithTheChildRunningBeforeItsOutputIsRead) {
    TempDir dir;
    const fs::path mark = dir.path() / "started";
    // The mark path is passed as $0, so the script writes "up" to it before echoing out.
    ProcessSpec spec{"sh", {"-c", "echo up > \"$0\"; echo out", mark.string()}, {}, {}};
    int calls = 0;
    std::string seen_at_start;
    std::string sunk;
    spec.on_started = [&] {
        ++calls;
        // The child writes its mark first thing; wait for it, then look.
        for (int i = 0; i < 500 && !fs::exists(mark); ++i) ::usleep(10'000);
        seen_at_start = fs::exists(mark) ? "running" : "not started";
        // Nothing has reached stdout_sink while the callback runs.
        EXPECT_EQ(sunk, "");
    };
    spec.stdout_sink = [&](std::string_view bytes) { sunk.append(bytes); };
    const ProcessOutput out = run_process(spec);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen_at_start, "running");
    // The sink receives the child's standard output.
    EXPECT_EQ(sunk, "out\n");
    EXPECT_TRUE(out.success());
}

// What the callback throws ends the child (which would otherwise run on)
// and reaches the caller.
TEST(RunProcess, OnStartedThrowingEndsTheChild) {
    ProcessSpec spec{"sleep", {"30"}, {}, {}};
    spec.on_started = [] { throw Error("no room"); };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW((void)run_process(spec), Error);
    // sleep would run for 30 seconds; finishing well under 20 shows the child was ended, not
    // waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A process the child left running (a server a test never stopped) holds
// its output pipes open, and may go on writing: the wait ends with the child
// all the same, and everything the child wrote is read.
TEST(RunProcess, EndsWithTheChildWhateverItLeftRunning) {
    for (const std::string leftover : {"sleep 60", "for i in $(seq 6000); do echo left >&2; sleep 0.01; done"}) {
        const auto start = std::chrono::steady_clock::now();
        // The script prints the background job's pid on the first line, then 900000 x's and "err".
        // The leftover is killed by that pid afterwards so it does not outlive the test.
        const ProcessOutput out = sh(leftover + " & echo $!; head -c 900000 /dev/zero | tr '\\0' x; printf err >&2");
        const auto waited = std::chrono::steady_clock::now() - start;
        const std::size_t newline = out.stdout_text.find('\n');
        ASSERT_NE(newline, std::string::npos) << out.stdout_text.substr(0, 100);
        ::kill(std::stoi(out.stdout_text.substr(0, newline)), SIGKILL);
        EXPECT_LT(waited, std::chrono::seconds(30)) << leftover;
        EXPECT_EQ(out.exit_code, 0) << leftover;
        EXPECT_EQ(out.stdout_text.substr(newline + 1), std::string(900000, 'x')) << leftover;
        // HasSubstr, because the leftover's lines may come before or after "err" on standard
        // error.
        EXPECT_THAT(out.stderr_text, HasSubstr("err")) << leftover;
    }
}

TEST(RunProcess, StandardInputIsTheNullDevice) {
    const ProcessOutput out = run_process({"readlink", {"/proc/self/fd/0"}, {}, {}});
    EXPECT_EQ(out.stdout_text, "/dev/null\n");
    // cat with no arguments reads standard input, which ends at once.
    EXPECT_EQ(run_process({"cat", {}, {}, {}}).stdout_text, "");
}

TEST(RunProcess, ChildHoldsNoOtherEndOfItsPipes) {
    // Any other descriptor on the pipes behind its standard output and error
    // (both ends show the same pipe inode) would be a leaked end of ours.
    const ProcessOutput out =
        sh("o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2);"
           "for fd in /proc/$$/fd/*; do n=${fd##*/}; [ $n -gt 2 ] || continue;"
           " l=$(readlink $fd); if [ \"$l\" = \"$o\" ] || [ \"$l\" = \"$e\" ]; then echo leaked $n; fi; done;"
           "echo checked");
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.stdout_text, "checked\n");
}

// Bit n-1 of a /proc/<pid>/status signal mask stands for signal n.
bool mask_has(const std::string& status, const std::string& field, int signo) {
    const std::size_t at = status.find(field + ":\t");
    if (at == std::string::npos) throw std::runtime_error("no " + field);
    // The mask is the 16 hex digits after "Field:\t". SIGPIPE, signal 13, is bit 12, the value
    // 0x1000.
    const unsigned long long mask = std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
    return ((mask >> (signo - 1)) & 1u) != 0;
}

TEST(RunProcess, ChildGetsDefaultSigpipeAndEmptySignalMask) {
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    // The parent ignores SIGPIPE and blocks SIGUSR1 around both runs, so the child would show them
    // if it inherited either.
    sigaction(SIGPIPE, &ignore, &previous);
    sigset_t block;
    sigset_t old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);

    const ProcessOutput child = run_process({"cat", {"/proc/self/status"}, {}, {}});
    // yes is killed by SIGPIPE once head exits, and its status, echoed after it, goes to standard
    // error.
    const ProcessOutput broken = sh("(yes; echo $? >&2) | head -c 1 >/dev/null");

    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &previous, nullptr);

    ASSERT_EQ(child.exit_code, 0);
    EXPECT_FALSE(mask_has(child.stdout_text, "SigIgn", SIGPIPE));
    // An all-zero SigBlk means no signal is blocked in the child, SIGUSR1 included.
    EXPECT_THAT(child.stdout_text, HasSubstr("SigBlk:\t0000000000000000"));
    // A writer into a closed pipe dies by SIGPIPE (status 128 + 13) instead of
    // seeing EPIPE errors.
    EXPECT_EQ(broken.stderr_text, "141\n");
}

// A group signal can reach a child between its start and its move to a group
// of its own; it must not kill it there, nor later.
TEST(RunProcess, ChildOfItsOwnGroupIsNotKilledByInterruptingSignals) {
    ProcessSpec status{"cat", {"/proc/self/status"}, {}, {}};
    status.process_group = ProcessGroup::New;
    const ProcessOutput own = run_process(status);
    ASSERT_EQ(own.exit_code, 0);
    // In a group of its own, the child has SIGINT, SIGTERM and SIGHUP blocked, and cat shows them
    // still blocked after exec.
    EXPECT_TRUE(mask_has(own.stdout_text, "SigBlk", SIGINT));
    EXPECT_TRUE(mask_has(own.stdout_text, "SigBlk", SIGTERM));
    EXPECT_TRUE(mask_has(own.stdout_text, "SigBlk", SIGHUP));

    ProcessSpec signalled{"sh", {"-c", "kill -INT $$; kill -TERM $$; kill -HUP $$; echo alive"}, {}, {}};
    signalled.process_group = ProcessGroup::New;
    const ProcessOutput survived = run_process(signalled);
    // The blocked signals only stay pending, so the script goes on to echo alive.
    EXPECT_TRUE(survived.success());
    EXPECT_EQ(survived.stdout_text, "alive\n");

    signalled.process_group = ProcessGroup::Inherit;
    // In the caller's group the first kill, SIGINT, ends the shell.
    EXPECT_EQ(run_process(signalled).signal, SIGINT);
}

TEST(RunProcess, EnvironmentOverlaySetsReplacesAndRemoves) {
    ::setenv("QUARN_TEST_KEEP", "kept", 1);
    ::setenv("QUARN_TEST_REPLACE", "old", 1);
    ::setenv("QUARN_TEST_REMOVE", "gone", 1);
    // A nullopt value removes a variable, an empty string sets it to empty, and '=' may appear in
    // a value.
    const ProcessOutput out = run_process({"env",
                                           {},
                                           {{"QUARN_TEST_NEW", "a=b c"},
                                            {"QUARN_TEST_REPLACE", "new"},
                                            {"QUARN_TEST_REMOVE", std::nullopt},
                                            {"QUARN_TEST_EMPTY", ""}},
                                           {}});
    ::unsetenv("QUARN_TEST_KEEP");
    ::unsetenv("QUARN_TEST_REPLACE");
    ::unsetenv("QUARN_TEST_REMOVE");
    // The leading newline makes each match start a line, so it cannot match the tail of a longer
    // name.
    EXPECT_THAT(out.stdout_text, HasSubstr("\nQUARN_TEST_KEEP=kept\n"));
    EXPECT_THAT(out.stdout_text, HasSubstr("\nQUARN_TEST_NEW=a=b c\n"));
    EXPECT_THAT(out.stdout_text, HasSubstr("\nQUARN_TEST_REPLACE=new\n"));
    EXPECT_THAT(out.stdout_text, HasSubstr("\nQUARN_TEST_EMPTY=\n"));
    EXPECT_THAT(out.stdout_text, Not(HasSubstr("QUARN_TEST_REPLACE=old")));
    EXPECT_THAT(out.stdout_text, Not(HasSubstr("QUARN_TEST_REMOVE")));
}

TEST(RunProcess, LaterOverlayEntryForANameWins) {
    const ProcessOutput out =
        run_process({"env", {}, {{"QUARN_TEST_TWICE", "first"}, {"QUARN_TEST_TWICE", "second"}}, {}});
    // Only the second value appears; the first is dropped entirely.
    EXPECT_THAT(out.stdout_text, HasSubstr("QUARN_TEST_TWICE=second\n"));
    EXPECT_THAT(out.stdout_text, Not(HasSubstr("first")));
}

TEST(RunProcess, ProgramIsSearchedInTheOverlaidPath) {
    TempDir dir;
    fs::create_directory(dir.path() / "bin");
    write_script(dir.path() / "bin" / "quarn-test-tool", "echo found \"$1\"", fs::perms::owner_all);
    const ProcessOutput out =
        run_process({"quarn-test-tool", {"x"}, {{"PATH", "/nonexistent:" + (dir.path() / "bin").string()}}, {}});
    EXPECT_EQ(out.stdout_text, "found x\n");
}

TEST(RunProcess, RunsInTheGivenWorkingDirectory) {
    TempDir dir;
    const fs::path canonical = fs::canonical(dir.path());
    // pwd -P prints the physical path, so it is compared with the canonical form of the temporary
    // directory, which may lie under a symlink.
    EXPECT_EQ(run_process({"pwd", {"-P"}, {}, dir.path()}).stdout_text, canonical.string() + "\n");
    // An empty working directory runs the child in the caller's current directory.
    EXPECT_EQ(run_process({"pwd", {"-P"}, {}, {}}).stdout_text, fs::current_path().string() + "\n");
}

TEST(RunProcess, RelativeProgramIsFoundFromTheWorkingDirectory) {
    TempDir dir;
    write_script(dir.path() / "tool", "echo relative", fs::perms::owner_all);
    // ./tool is resolved against the child's working directory, not the caller's.
    EXPECT_EQ(run_process({"./tool", {}, {}, dir.path()}).stdout_text, "relative\n");
}

struct StartFailure {
    const char* name;
    const char* message;
};

// Gives gtest the case name to show for a parameter instead of its raw bytes.
void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }

class RunProcessStartFailure : public ::testing::TestWithParam<StartFailure> {};

TEST_P(RunProcessStartFailure, ThrowsTheSystemText) {
    TempDir dir;
    // Readable and writable by the owner but not executable, for the two NotExecutable cases.
    write_script(dir.path() / "not-executable", "true", fs::perms::owner_read | fs::perms::owner_write);
    const std::string name = GetParam().name;
    ProcessSpec spec{"true", {}, {}, {}};
    if (name == "MissingProgram") spec.program = "quarn-no-such-program";
    if (name == "MissingPathProgram") spec.program = (dir.path() / "missing").string();
    if (name == "MissingWorkingDir") spec.working_dir = dir.path() / "missing";
    if (name == "NotExecutable") spec.program = (dir.path() / "not-executable").string();
    if (name == "NotExecutableInPath") {
        spec.program = "not-executable";
        // PATH holds only the directory with the non-executable script, so the search ends in
        // Permission denied rather than not found.
        spec.env = {{"PATH", dir.path().string()}};
    }
    try {
        (void)run_process(spec);
        FAIL() << "started";
    } catch (const quarn::Error& e) {
        // The program is named, and the working directory when it is missing.
        std::string expected = "cannot start '" + spec.program + "'";
        if (name == "MissingWorkingDir") expected += " in '" + spec.working_dir.string() + "'";
        // The message gives the program, then the working directory only when that is what is
        // missing, then the system text.
        EXPECT_EQ(e.what(), expected + ": " + GetParam().message);
    }
}

// Each case's name also becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Cases, RunProcessStartFailure,
                         ::testing::Values(StartFailure{"MissingProgram", "No such file or directory"},
                                           StartFailure{"MissingPathProgram", "No such file or directory"},
                                           StartFailure{"MissingWorkingDir", "No such file or directory"},
                                           StartFailure{"NotExecutable", "Permission denied"},
                                           StartFailure{"NotExecutableInPath", "Permission denied"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunProcess, RejectsTextThatCannotReachTheChild) {
    // A NUL in an argument or a value, an '=' in a name, or an empty name cannot be carried in the
    // child's argument and environment strings, so each one throws Error.
    EXPECT_THROW((void)run_process({"echo", {std::string("a\0b", 3)}, {}, {}}), quarn::Error);
    EXPECT_THROW((void)run_process({"env", {}, {{"A=B", "x"}}, {}}), quarn::Error);
    EXPECT_THROW((void)run_process({"env", {}, {{"", "x"}}, {}}), quarn::Error);
    EXPECT_THROW((void)run_process({"env", {}, {{"A", std::string("x\0y", 3)}}, {}}), quarn::Error);
}

// Does nothing: it makes SIGALRM caught rather than fatal, so each alarm interrupts blocking
// calls.
extern "C" void count_alarm(int) {}

// A signal handler without SA_RESTART interrupts poll, read and waitpid; the
// output must still arrive whole.
TEST(RunProcess, SurvivesInterruptingSignals) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = count_alarm;
    // sa_flags stays zero, so SA_RESTART is absent and a blocking call that an alarm interrupts
    // fails with EINTR.
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &previous);
    // Fires every millisecond, first after one, until switched off after the run.
    itimerval timer{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &timer, nullptr);

    // The sleeps keep run_process waiting while alarms arrive, both before the output starts and
    // between the streams.
    const ProcessOutput out = sh("sleep 0.2; yes ab | head -c 300000; sleep 0.1; echo done >&2");

    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.stdout_text.size(), 300000u);
    EXPECT_EQ(out.stderr_text, "done\n");
}

TEST(SystemProcessRunner, RunsTheProcess) {
    SystemProcessRunner runner;
    ProcessRunner& base = runner;
    // Called through the ProcessRunner reference, as code holding only the interface would.
    EXPECT_EQ(base.run({"echo", {"hi"}, {}, {}}).stdout_text, "hi\n");
}

}  // namespace
}  // namespace quarn::common
