/*
 * Drives LineReader over a pipe with inputs chosen around the line-length limit. It checks that
 * line endings are stripped, that an over-long line is reported once as too long and then skipped,
 * and that reading resumes at the next line.
 */
#include "mcp/line_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quarn::mcp {
namespace {

// Every line the reader gives for `input` written through a pipe in small
// pieces; a line over the limit shows as "<too long>".
std::vector<std::string> lines_of(const std::string& input, std::size_t max_line) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Writing from another thread lets the reader drain the pipe as it fills. Inputs of up to
    // 900000 bytes would otherwise block the writer.
    std::jthread writer([&] {
        for (std::size_t at = 0; at < input.size(); at += 1000) {
            const std::string_view piece = std::string_view(input).substr(at, 1000);
            if (::write(fds[1], piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
        }
        ::close(fds[1]);
    });
    std::vector<std::string> out;
    LineReader reader(fds[0], max_line);
    // next returns an empty result at the end of input, which ends the loop.
    while (const auto line = reader.next()) {
        out.push_back(line->too_long ? "<too long>" : std::string(line->text));
        EXPECT_TRUE(!line->too_long || line->text.empty());
    }
    writer.join();
    ::close(fds[0]);
    return out;
}

using Lines = std::vector<std::string>;

TEST(LineReader, LinesOverTheLimitAreSkippedAndTheNextOnesRead) {
    const std::string big(300'000, 'x');  // many reads long
    struct Case {
        const char* what;
        std::string input;
        std::size_t max_line;
        Lines expected;
    };
    // The limit counts a trailing carriage return: "abcd\r" is five bytes against a limit of four,
    // while "cd\r\n" under a limit of ten comes back as "cd". A line of exactly the limit is kept,
    // as the 300000-byte line under a limit of 300000 shows.
    const Case cases[] = {
        {"line ends", "ab\ncd\r\n\nlast", 10, {"ab", "cd", "", "last"}},
        {"exactly the limit", "abcd\nabcde\nab\n", 4, {"abcd", "<too long>", "ab"}},
        {"a carriage return counts", "abcd\r\nab\n", 4, {"<too long>", "ab"}},
        {"long line over many reads", "ok\n" + big + "\nnext\n", 100'000, {"ok", "<too long>", "next"}},
        {"long line at the end without a line feed", "ok\n" + big, 100'000, {"ok", "<too long>"}},
        {"long lines in a row",
         big + "\n" + big + "\r\n" + big + "\n",
         100'000,
         {"<too long>", "<too long>", "<too long>"}},
        {"long line within the limit", big + "\n" + "x\n", 300'000, {big, "x"}},
        {"nothing", "", 4, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_of(c.input, c.max_line), c.expected) << c.what;
}

}  // namespace
}  // namespace quarn::mcp
