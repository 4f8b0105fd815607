#include "common/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "support/temp_dir.hpp"

namespace quarn::common {
namespace {

using quarn::test_support::TempDir;

TEST(TryReadUtf8File, TextOnlyFromReadableRegularFilesOfValidUtf8) {
    TempDir dir;
    dir.write("plain.txt", "héllo\n");
    dir.write("bad.txt", "\xff\xfe");
    dir.write("sub/x", "");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);

    EXPECT_EQ(try_read_utf8_file(dir.path() / "plain.txt"), std::optional<std::string>("héllo\n"));
    EXPECT_EQ(try_read_utf8_file(dir.path() / "bad.txt"), std::nullopt);
    EXPECT_EQ(try_read_utf8_file(dir.path() / "sub"), std::nullopt);
    EXPECT_EQ(try_read_utf8_file(dir.path() / "fifo"), std::nullopt);  // refused, not waited on
    EXPECT_EQ(try_read_utf8_file(dir.path() / "missing"), std::nullopt);
}

// A walked entry is read by name in its open directory, or by its path
// without one; an entry that is no regular file by the time it is opened is
// refused without waiting on it.
TEST(ReadListedRegularFile, ReadsByNameOrPathAndRefusesWhatIsNoLongerAFile) {
    TempDir dir;
    dir.write("plain.txt", "héllo\n");
    dir.write("sub/x", "");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    const int dir_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    // The walk's texts: the path, its name the end of it, both NUL-terminated.
    std::string path;
    const auto entry = [&](const std::string& name, int fd) {
        path = (dir.path() / name).native();
        WalkItem e;
        e.path = path;
        e.name = std::string_view(path).substr(path.size() - name.size());
        e.relative = e.name;
        e.dir_fd = fd;
        return e;
    };
    const auto error_of = [](const WalkItem& e) {
        try {
            (void)read_listed_regular_file(e);
        } catch (const Error& err) {
            return std::string(err.what());
        }
        return std::string("no error");
    };
    for (const int fd : {dir_fd, -1}) {
        EXPECT_EQ(read_listed_regular_file(entry("plain.txt", fd)), "héllo\n");
        EXPECT_EQ(error_of(entry("fifo", fd)), "not a regular file");
        EXPECT_EQ(error_of(entry("sub", fd)), "Is a directory (os error 21)");
        EXPECT_EQ(error_of(entry("missing", fd)), "No such file or directory (os error 2)");
    }
    ::close(dir_fd);
}

// Small files come whole from one read, larger ones (at and past the size of
// that read) from the checked path; a device that fills the first read is
// still refused.
TEST(ReadListedRegularFile, EveryByteAtAnySizeAndNoEndlessDevice) {
    TempDir dir;
    std::string path;
    const auto entry = [&](const std::string& p) {
        path = p;
        WalkItem e;
        e.path = path;
        e.name = path;
        e.relative = path;
        return e;
    };
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16383}, std::size_t{16384},
                                   std::size_t{16385}, std::size_t{100000}}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
        dir.write("f", content);
        EXPECT_EQ(read_listed_regular_file(entry((dir.path() / "f").native())), content) << size;
    }
    try {
        (void)read_listed_regular_file(entry("/dev/zero"));
        ADD_FAILURE() << "read /dev/zero";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "not a regular file");
    }
}

// The check reads what read_listed_regular_file reads: a stray byte is found
// on either side of the first read's end, and what cannot be read is no text.
TEST(ListedRegularFileIsUtf8, ChecksEveryByteAndRefusesWhatCannotBeRead) {
    TempDir dir;
    const std::string path = (dir.path() / "f").native();
    for (const std::size_t size : {std::size_t{1}, std::size_t{16383}, std::size_t{16384}, std::size_t{100000}}) {
        std::string content(size, 'a');
        dir.write("f", content);
        EXPECT_TRUE(listed_regular_file_is_utf8(path.c_str())) << size;
        content.back() = '\xff';
        dir.write("f", content);
        EXPECT_FALSE(listed_regular_file_is_utf8(path.c_str())) << size;
    }
    dir.write("split", std::string(16383, 'a') + "\xc3\xa9");  // one character across the first read's end
    EXPECT_TRUE(listed_regular_file_is_utf8((dir.path() / "split").c_str()));
    std::filesystem::create_directory(dir.path() / "sub");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    for (const char* name : {"sub", "fifo", "missing"}) {
        EXPECT_FALSE(listed_regular_file_is_utf8((dir.path() / name).c_str())) << name;
    }
    EXPECT_FALSE(listed_regular_file_is_utf8("/dev/zero"));
}

TEST(OpenRegularAt, OpensOnlyARegularFileAndNeverWaitsOnAFifo) {
    TempDir tmp;
    tmp.write("file", "text");
    std::filesystem::create_directory(tmp.path() / "dir");
    ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(tmp.path() / "file", tmp.path() / "link");
    const UniqueFd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(dir.get(), 0);
    auto open = [&](const std::string& name) -> std::string {
        try {
            struct stat st {};
            const auto fd = open_regular_at(dir.get(), name, st);
            return fd ? "opened " + std::to_string(st.st_size) : "none";
        } catch (const Error& e) {
            return e.what();
        }
    };
    EXPECT_EQ(open("file"), "opened 4");
    EXPECT_EQ(open("missing"), "none");
    EXPECT_EQ(open("fifo"), "not a regular file");
    EXPECT_EQ(open("link"), "not a regular file");
    EXPECT_EQ(open("dir"), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace quarn::common
