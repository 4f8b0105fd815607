/*
 * Tests the output helpers. print_out turns a failed write to standard output into an Error
 * carrying the system text and errno, and keeps each line whole when threads print at once;
 * warn_on_stderr writes a prefixed line. StdoutRedirect swaps descriptor 1 so print_out writes
 * where a test can read the bytes back or make the write fail.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/output.hpp"
#include "common/warning.hpp"

namespace quarn::common {
namespace {

// Points standard output at `fd` for the life of the object.
class StdoutRedirect {
public:
    // The old descriptor 1 is duplicated first, so the destructor can put it back and close the
    // copy.
    explicit StdoutRedirect(int fd) : saved_(::dup(STDOUT_FILENO)) { ::dup2(fd, STDOUT_FILENO); }
    ~StdoutRedirect() {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    StdoutRedirect(const StdoutRedirect&) = delete;
    StdoutRedirect& operator=(const StdoutRedirect&) = delete;

private:
    int saved_;
};

// Returns the empty string when f throws nothing, so an empty result means the call succeeded.
std::string error_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

TEST(PrintOut, FailedWriteIsTheStandardOutputError) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // As the program does: a closed pipe must fail the write, not kill.
    const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
    {
        StdoutRedirect redirect(fds[1]);
        EXPECT_EQ(error_text([] { print_out("x\n"); }),
                  "failed to write to standard output: Broken pipe (os error 32)");
    }
    ::close(fds[1]);
    std::signal(SIGPIPE, old_handler);

    // /dev/full fails each write with ENOSPC, yet an empty text raises no error there.
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    {
        StdoutRedirect redirect(full);
        EXPECT_EQ(error_text([] { print_out("x\n"); }),
                  "failed to write to standard output: No space left on device (os error 28)");
        EXPECT_EQ(error_text([] { print_out(""); }), "");
    }
    ::close(full);
}

TEST(PrintOut, LinesOfSeveralThreadsStayWhole) {
    // The file is unlinked at once, so it lives only as long as fd.
    char path[] = "/tmp/quarn-output-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    {
        StdoutRedirect redirect(fd);
        // Declared after redirect, the jthreads are joined before standard output is restored.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                // Long enough that a write per byte or per block would interleave.
                const std::string line = std::string(3000, static_cast<char>('a' + t)) + "\n";
                for (int i = 0; i < kLines; ++i) print_out(line);
            });
        }
    }
    std::string text(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    ASSERT_EQ(::pread(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::close(fd);
    // 8 threads × 200 lines × 3001 bytes (3000 letters and a newline) = 4,801,600 bytes.
    ASSERT_EQ(text.size(), static_cast<std::size_t>(kThreads * kLines * 3001));
    for (std::size_t at = 0; at < text.size(); at += 3001) {
        const std::string_view line(text.data() + at, 3001);
        // Each 3001-byte slice must be 3000 copies of its first byte with the newline at offset
        // 3000, so no two threads' lines mixed.
        ASSERT_EQ(line.find_first_not_of(line[0]), 3000u) << "line at " << at;
    }
}

TEST(WarnOnStderr, OneWarningLine) {
    testing::internal::CaptureStderr();
    warn_on_stderr("kept x as x.bak");
    print_json_or_text(
        false, 2, [](int) { return std::string("json\n"); }, [](int n) { return std::to_string(n) + " as text\n"; });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: kept x as x.bak\n2 as text\n");
}

}  // namespace
}  // namespace quarn::common
