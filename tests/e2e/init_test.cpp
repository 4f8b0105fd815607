// `quarn init` in fresh and existing projects, through the binary.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_util.hpp"

namespace quarn::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Line `n` (1-based) of `text`.
std::string line(const std::string& text, std::size_t n) {
    std::size_t start = 0;
    for (std::size_t i = 1; i < n; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

TEST(InitE2E, EmptyDirectory) {
    TempDir dir;
    const RunResult r = dir.run({"init"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Created quarn.toml and quarn/example.quarn.md\nDetected language: rust\n");

    const std::string config = dir.read("quarn.toml");
    const std::string name = dir.path().filename().string();
    EXPECT_EQ(std::count(config.begin(), config.end(), '\n'), 36);
    EXPECT_EQ(line(config, 2), "name = \"" + name + "\"");
    EXPECT_EQ(line(config, 30), "# app_title = \"" + name + "\"");
    EXPECT_EQ(line(config, 35), "[runner.rust]");
    EXPECT_EQ(dir.read("quarn/example.quarn.md"),
              read_text(fs::path(QUARN_SOURCE_DIR) / "tests/cli/data/init/example.quarn.md.golden"));
}

TEST(InitE2E, TheWrittenProjectPassesCheck) {
    TempDir dir;
    ASSERT_EQ(dir.run({"init"}).status, 0);
    const RunResult check = dir.run({"check"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_THAT(check.err + check.out, HasSubstr("1 files, 4 clauses"));

    // Also under a name that needs escaping in TOML.
    TempDir parent;
    const fs::path odd = parent.path() / "we\"ird\\name";
    fs::create_directory(odd);
    ASSERT_EQ(run_quarn({"init"}, {odd, {}}).status, 0);
    EXPECT_EQ(run_quarn({"check"}, {odd, {}}).status, 0);
}

TEST(InitE2E, LanguageOfEachKindOfProject) {
    struct Case {
        std::vector<std::string> markers;
        std::string language;
    };
    const std::vector<Case> cases = {
        {{"Cargo.toml"}, "rust"},
        {{"package.json", "pyproject.toml"}, "typescript"},
        {{"pyproject.toml"}, "python"},
        {{"setup.py", "go.mod"}, "python"},
        {{"go.mod"}, "go"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& m : c.markers) dir.write(m, "");
        const RunResult r = dir.run({"init"});
        SCOPED_TRACE(c.language);
        EXPECT_EQ(r.status, 0);
        EXPECT_THAT(r.err, HasSubstr("Detected language: " + c.language + "\n"));
        EXPECT_EQ(line(dir.read("quarn.toml"), 35), "[runner." + c.language + "]");
    }
}

TEST(InitE2E, SecondRunFailsAndGlobalOptionsChangeNothing) {
    TempDir dir;
    ASSERT_EQ(dir.run({"--config", "elsewhere.toml", "--json", "init", "--quiet"}).status, 0);
    EXPECT_FALSE(dir.exists("elsewhere.toml"));
    const std::string before = dir.read("quarn.toml");

    const RunResult again = dir.run({"init"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "Error: quarn.toml already exists in this directory\n");
    EXPECT_EQ(dir.read("quarn.toml"), before);
}

TEST(InitE2E, ADanglingConfigLinkIsRefused) {
    TempDir dir;
    fs::create_symlink(dir.path() / "target.toml", dir.path() / "quarn.toml");
    const RunResult r = dir.run({"init"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("symbolic link"));
    EXPECT_FALSE(dir.exists("target.toml"));
    EXPECT_FALSE(dir.exists("quarn"));
}

// A configuration that could not be written whole (a full disk, a file
// size limit) leaves no part of it behind: a cut quarn.toml would stop the
// next init and could still load, with settings missing.
TEST(InitE2E, AConfigWrittenInPartIsNotLeftBehind) {
    TempDir dir;
    common::ProcessSpec spec;
    spec.program = "/bin/sh";
    // Ignored, the signal of an exceeded file size limit leaves the write
    // to fail with EFBIG.
    spec.args = {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" init", QUARN_BINARY};
    spec.working_dir = dir.path();
    const common::ProcessOutput limited = common::run_process(spec);
    EXPECT_EQ(limited.exit_code, 1);
    EXPECT_THAT(limited.stderr_text, HasSubstr("File too large"));
    EXPECT_FALSE(dir.exists("quarn.toml"));

    const RunResult again = dir.run({"init"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(dir.run({"check"}).status, 0);
}

// Something else than a file where the example goes (a FIFO, which would
// block the write for ever, or a socket) is refused before anything is
// written, and stays.
TEST(InitE2E, AnExamplePlaceThatHoldsNoFileIsRefused) {
    const auto make_fifo = [](const fs::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; };
    const auto make_socket = [](const fs::path& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.native().copy(address.sun_path, sizeof address.sun_path - 1);
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    };
    for (const auto& make :
         {std::function<bool(const fs::path&)>(make_fifo), std::function<bool(const fs::path&)>(make_socket)}) {
        TempDir dir;
        fs::create_directory(dir.path() / "quarn");
        const fs::path example = dir.path() / "quarn/example.quarn.md";
        ASSERT_TRUE(make(example));
        common::ProcessSpec spec;
        spec.program = "timeout";
        spec.args = {"10", QUARN_BINARY, "init"};
        spec.working_dir = dir.path();
        const common::ProcessOutput r = common::run_process(spec);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_THAT(r.stderr_text, HasSubstr("quarn/example.quarn.md is not a regular file"));
        EXPECT_FALSE(dir.exists("quarn.toml"));
        EXPECT_TRUE(fs::exists(fs::symlink_status(example)));
    }
}

}  // namespace
}  // namespace quarn::e2e
