/*
 * Tests program_on_path by setting PATH for each case and checking its answer against both an
 * expected flag and the answer of `which` run under the same PATH. The cases cover an executable,
 * a non-executable file, a directory, a missing name, an empty name, an unset or empty PATH, names
 * containing "/", and empty PATH entries standing for the current directory. PathScope puts back
 * the earlier PATH, or its absence, when it goes out of scope, so no case sees the PATH of
 * another.
 */
#include "common/program_path.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using quarn::common::program_on_path;
using quarn::test_support::TempDir;

// Sets PATH (or unsets it) for one scope.
class PathScope {
public:
    explicit PathScope(const std::optional<std::string>& value) {
        // The value is copied at once, because the pointer getenv returns may not stay valid after
        // the setenv or unsetenv below.
        if (const char* old = ::getenv("PATH")) old_ = old;
        if (value) {
            ::setenv("PATH", value->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }
    ~PathScope() {
        // An empty old_ means PATH was unset on entry, so it is unset again rather than set to an
        // empty string, which is a different state.
        if (old_) {
            ::setenv("PATH", old_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }

private:
    std::optional<std::string> old_;
};

// `which`'s own answer, started by absolute path under the PATH of the case.
bool which_finds(const std::string& program) {
    quarn::common::ProcessSpec spec;
    // The shell is named by absolute path and given the path of which, so starting the check never
    // depends on the PATH under test, even when it is unset or "/nonexistent".
    spec.program = "/bin/sh";
    spec.args = {"/usr/bin/which", program};
    return quarn::common::run_process(spec).success();
}

// Every case is checked against `which` itself, so the two cannot drift.
TEST(ProgramOnPath, AnswersLikeWhich) {
    if (!fs::exists("/usr/bin/which")) GTEST_SKIP() << "no which to compare with";
    TempDir dir;
    const fs::path bin = dir.path() / "bin";
    // Only tool gets execute permission; plain keeps the default mode, so it exists but is not
    // executable.
    fs::permissions(dir.write("bin/tool", "#!/bin/sh\n"), fs::perms::owner_all);
    dir.write("bin/plain", "not executable\n");
    fs::create_directories(bin / "adir");
    // The directory gets execute permission too, so only the fact that it is a directory makes the
    // "adir" case false.
    fs::permissions(bin / "adir", fs::perms::owner_all);
    // tool_here sits outside bin and is reachable only through the "bin/../tool_here" case.
    fs::permissions(dir.write("tool_here", "#!/bin/sh\n"), fs::perms::owner_all);

    const std::string b = bin.string();
    const std::string here = dir.path().string();
    struct Case {
        std::optional<std::string> path;
        std::string program;
        bool found;
    };
    // In the trailing-":" case the empty entry would mean the current directory, but tool is
    // already found in b. In the "sh" case the only searched directory does not exist, so even a
    // system program is not found.
    const Case cases[] = {
        {b, "tool", true},
        {"/nonexistent:" + b, "tool", true},
        {b + ":", "tool", true},
        {b, "plain", false},  // not executable
        {b, "adir", false},   // a directory
        {b, "missing", false},
        {b, "", false},
        {std::nullopt, "tool", false},  // no PATH at all
        {"", "tool", false},
        {b, b + "/tool", true},  // a name with "/" ignores PATH
        {b, b + "/plain", false},
        {b, here + "/bin/../tool_here", true},
        {"/nonexistent", "sh", false},
    };
    for (const auto& c : cases) {
        // The scope lives inside the loop body, so PATH is restored before the next case sets its
        // own.
        const PathScope scope(c.path);
        EXPECT_EQ(program_on_path(c.program), c.found) << c.program << " in " << c.path.value_or("(unset)");
        EXPECT_EQ(which_finds(c.program), c.found) << "which: " << c.program;
    }
}

// An empty PATH entry, leading, inner or trailing, is the current directory.
TEST(ProgramOnPath, EmptyEntryIsTheCurrentDirectory) {
    TempDir dir;
    fs::permissions(dir.write("tool", "#!/bin/sh\n"), fs::perms::owner_all);
    const fs::path before = fs::current_path();
    // The current directory becomes the one holding tool, so an empty PATH entry leads to it.
    fs::current_path(dir.path());
    for (const std::string path : {":/nonexistent", "/nonexistent::/x", "/nonexistent:"}) {
        const PathScope scope(path);
        EXPECT_TRUE(program_on_path("tool")) << path;
        if (fs::exists("/usr/bin/which")) {
            EXPECT_TRUE(which_finds("tool")) << path;
        }
    }
    // As a control, with no empty entry the same tool in the current directory is not found.
    const PathScope scope(std::string("/nonexistent"));
    EXPECT_FALSE(program_on_path("tool"));
    fs::current_path(before);
}

}  // namespace
