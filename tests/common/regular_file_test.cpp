#include "common/regular_file.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quarn::common
