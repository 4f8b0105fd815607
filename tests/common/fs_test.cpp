#include "common/fs.hpp"

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/unique_fd.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace quarn::common {
namespace {

namespace fs = std::filesystem;
using quarn::test_support::error_of;
using quarn::test_support::TempDir;

std::string binary_content() {
    std::string text;
    for (int i = 0; i < 200'000; ++i) text.push_back(static_cast<char>(i * 7 % 256));
    return text;
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(ReadFile, ReadsEveryByte) {
    TempDir dir;
    const std::string content = binary_content();
    write_file(dir.path() / "data", content);
    EXPECT_EQ(read_file(dir.path() / "data"), content);
    write_file(dir.path() / "empty", "");
    EXPECT_EQ(read_file(dir.path() / "empty"), "");
}

TEST(ReadFile, ReadsFilesThatReportNoSize) {
    EXPECT_NE(read_file("/proc/self/status").find("Pid:"), std::string::npos);
}

TEST(ReadFile, FailsWithTheSystemTextAlone) {
    TempDir dir;
    EXPECT_EQ(error_of([&] { (void)read_file(dir.path() / "missing"); }), "No such file or directory (os error 2)");
    EXPECT_EQ(error_of([&] { (void)read_file(dir.path()); }), "Is a directory (os error 21)");
    write_file(dir.path() / "file", "x");
    EXPECT_EQ(error_of([&] { (void)read_file(dir.path() / "file" / "below"); }), "Not a directory (os error 20)");
}

TEST(ReadUtf8File, TextOrTheReadOrEncodingError) {
    TempDir dir;
    write_file(dir.path() / "text", "héllo\n");
    write_file(dir.path() / "binary", binary_content());
    EXPECT_EQ(read_utf8_file(dir.path() / "text"), "héllo\n");
    EXPECT_EQ(error_of([&] { (void)read_utf8_file(dir.path() / "binary"); }), "stream did not contain valid UTF-8");
    EXPECT_EQ(error_of([&] { (void)read_utf8_file(dir.path() / "missing"); }),
              "No such file or directory (os error 2)");
}

TEST(WriteFile, CreatesAndTruncates) {
    TempDir dir;
    const fs::path path = dir.path() / "out.txt";
    write_file(path, "a longer first content");
    write_file(path, "short");
    EXPECT_EQ(read_file(path), "short");
    EXPECT_EQ(error_of([&] { write_file(dir.path() / "missing" / "out.txt", "x"); }),
              "No such file or directory (os error 2)");
}

// Only the target may be left in the directory: no temporary file.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteFileAtomic, CreatesANewFileWithTheUmaskApplied) {
    TempDir dir;
    const mode_t old_mask = ::umask(022);
    write_file_atomic(dir.path() / "manifest.toml", "new");
    ::umask(old_mask);
    EXPECT_EQ(read_file(dir.path() / "manifest.toml"), "new");
    EXPECT_EQ(mode_of(dir.path() / "manifest.toml"), 0644u);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"manifest.toml"});
}

TEST(WriteFileAtomic, ReplacesContentAndKeepsPermissionBits) {
    TempDir dir;
    for (const unsigned mode : {0600u, 0755u, 0640u}) {
        const fs::path path = dir.path() / "file";
        write_file(path, "old content that is longer");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        write_file_atomic(path, binary_content());
        EXPECT_EQ(read_file(path), binary_content());
        EXPECT_EQ(mode_of(path), mode);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"file"});
    }
}

TEST(WriteFileAtomic, RelativePathInTheCurrentDirectory) {
    TempDir dir;
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    write_file_atomic("plain.txt", "here");
    fs::current_path(cwd);
    EXPECT_EQ(read_file(dir.path() / "plain.txt"), "here");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"plain.txt"});
}

TEST(WriteFileAtomic, WritesThroughASymbolicLink) {
    TempDir dir;
    write_file(dir.path() / "real", "old");
    fs::create_symlink("real", dir.path() / "link");
    write_file_atomic(dir.path() / "link", "new");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
    EXPECT_EQ(read_file(dir.path() / "real"), "new");
}

TEST(WriteFileAtomic, FailureLeavesNoTemporaryFileAndTheOldContent) {
    TempDir dir;
    fs::create_directory(dir.path() / "target");
    write_file(dir.path() / "target" / "inside", "kept");
    // rename cannot put a file over a directory.
    EXPECT_EQ(error_of([&] { write_file_atomic(dir.path() / "target", "x"); }), "Is a directory (os error 21)");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"target"});
    EXPECT_EQ(read_file(dir.path() / "target" / "inside"), "kept");
    EXPECT_EQ(error_of([&] { write_file_atomic(dir.path() / "missing" / "f", "x"); }),
              "No such file or directory (os error 2)");
}

// The temporary file beside a file whose name is as long as a name may be
// still fits the directory: the write goes through as for a short name.
TEST(WriteFileAtomic, NamesUpToTheLongestAFileMayHave) {
    const std::string accent = "\xC3\xA9";  // two bytes
    std::string accents;
    while (accents.size() + accent.size() <= NAME_MAX) accents += accent;
    const std::string names[] = {std::string(NAME_MAX - 11, 'r'), std::string(NAME_MAX - 10, 'r'),
                                 std::string(NAME_MAX, 'r'), accents, "x" + accents.substr(0, NAME_MAX - 1)};
    for (const std::string& name : names) {
        TempDir dir;
        write_file_atomic(dir.path() / name, "new");
        EXPECT_EQ(read_file(dir.path() / name), "new") << name.size();
        write_file_atomic(dir.path() / name, "newer");
        EXPECT_EQ(read_file(dir.path() / name), "newer") << name.size();
        const UniqueFd open_dir(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        FileReplacement(open_dir.get(), name, "newest").commit(Durability::Unsynced);
        EXPECT_EQ(read_file(dir.path() / name), "newest") << name.size();
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{name});
    }
}

// The exit status of `body`, run in a child process bound by files' modes
// as any user is: root's power to write any file is dropped there.
int in_child_bound_by_modes(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        if (::syscall(SYS_capget, &header, caps) != 0) ::_exit(90);
        for (const unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            caps[cap / 32].effective &= ~(1u << (cap % 32));
            caps[cap / 32].permitted &= ~(1u << (cap % 32));
        }
        if (::syscall(SYS_capset, &header, caps) != 0) ::_exit(91);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file its owner made read-only is not replaced, though its directory
// would allow the rename: the write fails as writing the file itself would,
// and the file keeps its content.
TEST(FileReplacement, AFileMadeReadOnlyIsNotReplaced) {
    TempDir dir;
    const fs::path path = dir.path() / "report.xml";
    write_file(path, "kept");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const std::function<void()> writes[] = {
        [&] { write_file_atomic(path, "new"); },
        [&] {
            const UniqueFd open_dir(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            FileReplacement(open_dir.get(), "report.xml", "new").commit(Durability::Unsynced);
        },
    };
    for (const auto& write : writes) {
        EXPECT_EQ(in_child_bound_by_modes([&] {
                      const std::string error = error_of(write);
                      return error == "Permission denied (os error 13)" ? 0 : 1;
                  }),
                  0);
        EXPECT_EQ(read_file(path), "kept");
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"report.xml"});
    }
}

// A conditional commit puts the new text in only while the name holds what
// the caller read (or stays free): a save, a new file or a removal made in
// between is kept as it is, with no temporary file left.
TEST(FileReplacement, ACommitIfHoldsKeepsWhatWasWrittenMeanwhile) {
    struct Case {
        const char* name;
        std::optional<std::string> before;               // the file when the replacement was made
        std::function<void(const fs::path&)> meanwhile;  // another writer, before the commit
        bool committed;
        std::optional<std::string> after;  // none: no file
    };
    const auto save = [](const char* text) {
        return [text](const fs::path& path) {
            write_file(path.string() + ".saved", text);
            fs::rename(path.string() + ".saved", path);
        };
    };
    const auto nothing = [](const fs::path&) {};
    const std::vector<Case> cases = {
        {"unchanged", "old", nothing, true, "new"},
        {"saved in place", "old", [](const fs::path& p) { write_file(p, "edited"); }, false, "edited"},
        {"saved by rename", "old", save("renamed"), false, "renamed"},
        {"saved the same text", "old", save("old"), true, "new"},
        {"removed", "old", [](const fs::path& p) { fs::remove(p); }, false, std::nullopt},
        {"replaced by a directory", "old",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         false, std::nullopt},
        {"still absent", std::nullopt, nothing, true, "new"},
        {"created", std::nullopt, save("theirs"), false, "theirs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path() / "mcp.json";
        if (c.before) write_file(path, *c.before);
        FileReplacement replacement(path, "new");
        c.meanwhile(path);
        const std::optional<std::string_view> expected =
            c.before ? std::optional<std::string_view>(*c.before) : std::nullopt;
        EXPECT_EQ(replacement.commit_if_holds(Durability::Synced, expected), c.committed);
        if (c.after) {
            EXPECT_EQ(read_file(path), *c.after);
        } else {
            EXPECT_FALSE(fs::is_regular_file(path));
        }
        for (const std::string& left : entries(dir.path())) EXPECT_EQ(left, "mcp.json");
    }
}

// Readers see the old content until commit; a replacement dropped without a
// commit leaves the file as it was and no temporary file.
TEST(FileReplacement, InvisibleUntilCommittedAndGoneWhenDropped) {
    TempDir dir;
    const fs::path path = dir.path() / "f";
    write_file(path, "old");
    {
        FileReplacement dropped(path, "never");
        dropped.start_sync();
    }
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"f"});
    EXPECT_EQ(read_file(path), "old");

    FileReplacement first(path, "first");
    FileReplacement second(dir.path() / "g", "second");
    first.start_sync();
    EXPECT_EQ(read_file(path), "old");
    first.commit(Durability::ContentSynced);
    second.commit(Durability::Unsynced);
    EXPECT_EQ(read_file(path), "first");
    EXPECT_EQ(read_file(dir.path() / "g"), "second");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"f", "g"}));
}

// Written by handle (a generated test, a spec draft), the new text has no
// name beside the file until the commit: a process killed while writing
// it, by a signal no handler sees, leaves nothing behind, and the file
// keeps its old text.
TEST(FileReplacement, ByHandleAKillWhileWritingLeavesNothingBehind) {
    TempDir dir;
    const fs::path path = dir.path() / "adding_test.py";
    write_file(path, "old\n");
    const UniqueFd open_dir(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    {
        FileReplacement replacement(open_dir.get(), "adding_test.py", "new\n");
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"adding_test.py"});
        replacement.commit(Durability::Unsynced);
    }
    EXPECT_EQ(read_file(path), "new\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"adding_test.py"});

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const FileReplacement pending(open_dir.get(), "adding_test.py", std::string(1 << 20, 'x'));
        ::raise(SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"adding_test.py"});
    EXPECT_EQ(read_file(path), "new\n");
}

// create_new_file_at in the directory of `path`; false when that cannot be
// opened, as the writers' fallback reports that.
bool create_new_file(const fs::path& path, std::string_view content) {
    const int raw = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0) return false;
    const UniqueFd dir(raw);
    return create_new_file_at(dir.get(), path.filename().native(), content);
}

TEST(CreateNewFile, CreatesWholeWithTheUmaskAndNeverReplacesAnything) {
    TempDir dir;
    const fs::path path = dir.path() / "new";
    const std::string content = binary_content();
    const mode_t old_mask = ::umask(027);
    const bool created = create_new_file(path, content);
    ::umask(old_mask);
    ASSERT_TRUE(created);
    EXPECT_EQ(read_file(path), content);
    EXPECT_EQ(mode_of(path), 0640u);

    // A file, a link to a file and a dangling link all stay as they were.
    EXPECT_FALSE(create_new_file(path, "other"));
    EXPECT_EQ(read_file(path), content);
    fs::create_symlink(path, dir.path() / "link");
    EXPECT_FALSE(create_new_file(dir.path() / "link", "other"));
    EXPECT_EQ(read_file(path), content);
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    EXPECT_FALSE(create_new_file(dir.path() / "dangling", "other"));
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    // Nothing is left behind, named or not.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"dangling", "link", "new"}));
    // A missing directory is the fallback's to report.
    EXPECT_FALSE(create_new_file(dir.path() / "missing" / "f", "x"));
}

}  // namespace
}  // namespace quarn::common
