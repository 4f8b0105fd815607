/*
 * Tests `compile_check`, which runs a language's checker on one generated test file and returns
 * either success or an error text, and `run_check_compiles`, which maps clause ids to files in a
 * test directory and reports each one. Tests that use real checkers require python, node, rustc or
 * go on PATH and fail, not skip, without them. The other tests plant fake checkers as shell
 * scripts in a scratch bin directory and point PATH at it through ScopedEnv, which restores the
 * variable at the end of its scope. Besides error texts, they check that a check writes nothing
 * beside the file or in TMPDIR and that a timeout kills the checker's whole process group.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "common/json.hpp"
#include "gen/compile_check.hpp"
#include "support/temp_dir.hpp"

namespace quarn::gen {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

// `command -v` succeeds only when the shell resolves the name, so `system` returns 0 only for an
// installed program.
bool on_path(const char* program) {
    const std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// 0755 lets the planted scripts be executed through PATH; the result of chmod is not checked.
void make_executable(const std::filesystem::path& path) { ::chmod(path.c_str(), 0755); }

// The error text of a check, none when it passed.
std::optional<std::string> check_error(const std::filesystem::path& file, std::string_view language,
                                       std::chrono::milliseconds timeout = kCompileCheckTimeout) {
    // The result converts to true on a passing check; otherwise its error text is moved out.
    auto checked = compile_check(file, language, timeout);
    if (checked) return std::nullopt;
    return std::move(checked).error();
}

TEST(CompileCheck, RealCheckersAcceptGoodFilesAndExplainBadOnes) {
    TempDir tmp;
    struct Case {
        const char* program;
        const char* language;
        const char* file;
        const char* good;
        const char* bad;
        const char* expected_in_error;
    };
    // Each bad file fails differently: python and node reject the syntax, while the rust file
    // parses but calls crate::missing, so its error must name the missing item.
    const Case cases[] = {
        {"python", "python", "a_test.py", "def test_a():\n    assert True\n", "def test_a(:\n", "SyntaxError"},
        {"node", "javascript", "a.test.js", "test('a', () => {});\n", "test('a', () => {;\n", "SyntaxError"},
        {"rustc", "rust", "a_test.rs", "#[test]\nfn t() { assert!(true); }\n",
         "pub fn f() -> u8 { crate::missing() }\n", "missing"},
    };
    for (const auto& c : cases) {
        // A missing checker is recorded as a failure, and the loop goes on with the other
        // languages.
        if (!on_path(c.program)) {
            ADD_FAILURE() << c.program << " is not installed (scripts/install-deps provides it)";
            continue;
        }
        const auto good = tmp.write(std::string("good_") + c.file, c.good);
        EXPECT_EQ(check_error(good, c.language), std::nullopt) << c.language;
        const auto bad = tmp.write(std::string("bad_") + c.file, c.bad);
        const auto error = check_error(bad, c.language);
        ASSERT_TRUE(error.has_value()) << c.language;
        EXPECT_NE(error->find(c.expected_in_error), std::string::npos) << *error;
    }
}

// `--config` lets quarn run from any directory: the check must still see
// the file's own module, which go finds by looking up from where it runs.
TEST(CompileCheck, ChecksTheFileInItsProjectWhateverTheWorkingDirectory) {
    ASSERT_TRUE(on_path("go")) << "go is not installed (scripts/install-deps provides it)";
    TempDir tmp;
    // GOPROXY=off forbids module downloads, so the check can rely only on the local module.
    ScopedEnv proxy("GOPROXY", "off");
    ScopedEnv flags("GOFLAGS", "-mod=mod");
    tmp.write("shop/go.mod", "module example.com/shop\n\ngo 1.19\n");
    tmp.write("shop/shop.go", "package shop\n\nfunc Add(a, b int) int { return a + b }\n");
    const auto file =
        tmp.write("shop/qg/cart/items_test.go",
                  "package cart_test\n\nimport (\n\t\"testing\"\n\n\t\"example.com/shop\"\n)\n\n"
                  "func TestAdd(t *testing.T) {\n\tif shop.Add(1, 2) != 3 {\n\t\tt.Fatal(\"sum\")\n\t}\n}\n");
    std::filesystem::create_directories(tmp.path() / "elsewhere");
    // From this directory go would find no go.mod by looking upward, so the check must locate the
    // module from the file's own location.
    const test_support::ScopedCwd cwd(tmp.path() / "elsewhere");
    EXPECT_EQ(check_error(file, "go"), std::nullopt);
    // The nested ScopedCwd moves into the module, and the relative file path is resolved from
    // there.
    const test_support::ScopedCwd relative(tmp.path() / "shop");
    EXPECT_EQ(check_error("qg/cart/items_test.go", "go"), std::nullopt);
}

TEST(CompileCheck, RustcLeavesNothingInTheTemporaryDirectory) {
    ASSERT_TRUE(on_path("rustc")) << "rustc is not installed (scripts/install-deps provides it)";
    TempDir tmp;
    std::filesystem::create_directories(tmp.path() / "tmp");
    // TMPDIR points into the scratch tree so anything the checker leaves behind can be seen.
    ScopedEnv tmpdir("TMPDIR", (tmp.path() / "tmp").c_str());
    const auto file = tmp.write("x_test.rs", "pub fn f() {}\n");
    EXPECT_EQ(check_error(file, "rust"), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path() / "tmp"));
}

// py_compile wrote the file's bytecode into a __pycache__ beside it, in the
// user's project: the check writes nothing there, nor leaves anything in the
// temporary directory.
TEST(CompileCheck, PythonLeavesNoBytecodeBesideTheFile) {
    ASSERT_TRUE(on_path("python")) << "python is not installed (scripts/install-deps provides it)";
    TempDir tmp;
    std::filesystem::create_directories(tmp.path() / "tmp");
    ScopedEnv tmpdir("TMPDIR", (tmp.path() / "tmp").c_str());
    const auto file = tmp.write("gen/a_test.py", "import os\n\ndef test_a():\n    assert os\n");
    EXPECT_EQ(check_error(file, "python"), std::nullopt);
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path() / "gen")) {
        beside.push_back(entry.path().filename().string());
    }
    // Only the source file may remain: no __pycache__ or bytecode beside it.
    EXPECT_EQ(beside, std::vector<std::string>{"a_test.py"});
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path() / "tmp"));
}

TEST(CompileCheck, MissingCheckersUnsupportedLanguagesAndSilentFailures) {
    TempDir tmp;
    std::filesystem::create_directories(tmp.path() / "bin");
    const auto file = tmp.write("x_test.go", "package x\n");
    {
        // PATH holds only the empty bin directory, so neither go nor tsc can be started and the
        // error carries the system's reason.
        ScopedEnv path("PATH", (tmp.path() / "bin").c_str());
        const auto go = check_error(file, "go");
        ASSERT_TRUE(go);
        EXPECT_EQ(*go, "failed to run compile check: cannot start 'go': No such file or directory");
        const auto ts = check_error(tmp.write("x.test.ts", "let x: number = 1;\n"), "typescript");
        ASSERT_TRUE(ts);
        EXPECT_EQ(*ts, "failed to run compile check: cannot start 'tsc': No such file or directory");

        // A checker that fails without a word gives an empty error text; one
        // that only speaks on standard output is heard there.
        tmp.write("bin/python", "#!/bin/sh\nexit 3\n");
        make_executable(tmp.path() / "bin/python");
        // A fake python that exits 3 silently gives an empty error string, which differs from
        // nullopt, the result of a pass.
        EXPECT_EQ(check_error(file, "python"), std::string());
        tmp.write("bin/node", "#!/bin/sh\necho '  out: type error  '\necho '   ' >&2\nexit 1\n");
        make_executable(tmp.path() / "bin/node");
        // Standard error holds only spaces, so the text on standard output is used, trimmed at
        // both ends.
        EXPECT_EQ(check_error(file, "javascript"), std::string("out: type error"));
    }
    // Outside the block PATH is restored; "ts" is refused as a language, while "typescript" above
    // maps to tsc.
    EXPECT_EQ(check_error(file, "ts"), std::string("unsupported language for compile check: ts"));
}

TEST(CompileCheck, AHangingCheckerIsKilledWithItsProcessGroup) {
    TempDir tmp;
    std::filesystem::create_directories(tmp.path() / "bin");
    const auto pid_file = tmp.path() / "grandchild.pid";
    // The script backgrounds a long sleep, records its pid and waits, so a kill aimed only at the
    // shell would leave the sleep running.
    tmp.write("bin/python", "#!/bin/sh\nsleep 300 &\necho $! > '" + pid_file.string() + "'\nwait\n");
    make_executable(tmp.path() / "bin/python");
    const auto file = tmp.write("x_test.py", "");
    // The bin directory comes first so the fake python wins, and the system directories still
    // provide sleep.
    ScopedEnv path("PATH", ((tmp.path() / "bin").string() + ":/usr/bin:/bin").c_str());
    const auto error = check_error(file, "python", std::chrono::milliseconds(500));
    ASSERT_TRUE(error);
    // The 500 ms timeout is reported in whole seconds, so it reads "0 s".
    EXPECT_EQ(*error, "compile check timed out after 0 s and was killed");
    const pid_t grandchild = std::stoi(tmp.read("grandchild.pid"));
    bool gone = false;
    // Signal 0 only probes whether the pid exists; polling up to 100 times at 20 ms allows about 2
    // s for the grandchild to go.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = ::kill(grandchild, 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "the checker's own children die with it";
}

TEST(RunCheckCompiles, EntriesInOrderWithMissingFilesAndRefusedIdentifiers) {
    TempDir tmp;
    const std::string test_dir = tmp.path().string();
    tmp.write("spec/sec_test.py", "def test_a():\n    pass\n");
    const auto result =
        run_check_compiles(test_dir, "python",
                           {"spec::sec::must_a", "", "spec::sec::must_b", "gone::sec::must_c", "..::..::must_d"});
    const auto& r = result["results"];
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].dump(), R"({"status":"ok","clause_id":"spec::sec::must_a"})");
    EXPECT_EQ(r[1]["status"], "ok");
    EXPECT_EQ(r[2].dump(), R"({"status":"missing","clause_id":"gone::sec::must_c","error":"file not found: )" +
                               test_dir + R"(/gone/sec_test.py"})");
    EXPECT_EQ(r[3]["status"], "error");
    EXPECT_NE(r[3]["error"].get<std::string>().find("..::..::must_d"), std::string::npos);
    // An empty id list still gives a results array, just an empty one.
    EXPECT_EQ(run_check_compiles(test_dir, "python", {}).dump(), R"({"results":[]})");
}

}  // namespace
}  // namespace quarn::gen
