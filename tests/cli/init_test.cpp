/*
 * Tests project scaffolding: the rendered config template and example spec against golden files,
 * language detection from marker files, and the project name taken from a path. Rendered output is
 * read back through `config::Config::parse` and `spec::MarkdownParser` to show it round-trips. The
 * `InitCommand` fixture runs `init_command` inside a temporary working directory. Those tests
 * check its stderr report, its refusal to follow symbolic links or overwrite a config, and exactly
 * what is left on disk when it fails.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/commands/commands.hpp"
#include "cli/init/scaffold.hpp"
#include "common/error.hpp"
#include "config/config.hpp"
#include "spec/parser.hpp"
#include "support/temp_dir.hpp"

namespace quarn::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using quarn::test_support::TempDir;

const fs::path kData = fs::path(QUARN_TEST_DATA_DIR) / "init";

// The size check pins the example's byte length as well as its golden content.
TEST(InitScaffold, TemplateAndExampleAreByteExact) {
    EXPECT_EQ(render_config_template("demo", "python"), quarn::test_support::read_text(kData / "quarn.toml.golden"));
    EXPECT_EQ(example_spec(), quarn::test_support::read_text(kData / "example.quarn.md.golden"));
    EXPECT_EQ(example_spec().size(), 285u);
}

// Precedence shown by the cases: package.json beats pyproject.toml, which beats go.mod, as does
// setup.py. Cargo.toml, even as a directory, beats go.mod. With no marker, or only unrelated
// files, the result is "rust".
TEST(InitScaffold, LanguageFromFirstMarkerPresent) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> dirs;
        std::string language;
    };
    const std::vector<Case> cases = {
        {{}, {}, "rust"},
        {{"Cargo.toml"}, {}, "rust"},
        {{"package.json", "pyproject.toml"}, {}, "typescript"},
        {{"pyproject.toml", "go.mod"}, {}, "python"},
        {{"setup.py", "go.mod"}, {}, "python"},
        {{"go.mod"}, {}, "go"},
        {{"go.mod"}, {"Cargo.toml"}, "rust"},  // a directory counts
        {{"README.md"}, {}, "rust"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Empty files suffice; only the presence of a marker matters.
        for (const auto& f : c.files) dir.write(f, "");
        for (const auto& d : c.dirs) fs::create_directory(dir.path() / d);
        EXPECT_EQ(detect_language(dir.path()), c.language) << ::testing::PrintToString(c.files);
    }
}

// The dangling Cargo.toml link is not a marker, so once go.mod resolves to a real file the answer
// is "go" rather than "rust".
TEST(InitScaffold, LinksCountAsMarkersOnlyWhenTheyResolve) {
    TempDir dir;
    fs::create_symlink("missing", dir.path() / "Cargo.toml");
    dir.write("real.json", "{}");
    EXPECT_EQ(detect_language(dir.path()), "rust");
    fs::create_symlink("real.json", dir.path() / "go.mod");
    EXPECT_EQ(detect_language(dir.path()), "go");
}

// Trailing slashes are ignored. "/" and no path both fall back to "myproject". An invalid UTF-8
// byte becomes U+FFFD, the bytes EF BF BD.
TEST(InitScaffold, ProjectNameIsTheLastComponent) {
    EXPECT_EQ(project_name(fs::path("/home/me/widgets")), "widgets");
    EXPECT_EQ(project_name(fs::path("/home/me/widgets/")), "widgets");
    EXPECT_EQ(project_name(fs::path("/")), "myproject");
    EXPECT_EQ(project_name(std::nullopt), "myproject");
    EXPECT_EQ(project_name(fs::path("/tmp/caf\xff")), "caf\xEF\xBF\xBD");
}

// The quote and newline are written as \" and \n, so "[x]" cannot start a TOML table. The name
// appears in both the name line and the commented app_title line.
TEST(InitScaffold, NameIsEscapedAsTomlBasicString) {
    const std::string text = render_config_template("evil\"\n[x]", "rust");
    EXPECT_THAT(text, HasSubstr("name = \"evil\\\"\\n[x]\"\n"));
    EXPECT_THAT(text, HasSubstr("# app_title = \"evil\\\"\\n[x]\"\n"));
}

// Names with quotes, backslashes, newlines, control bytes 0x01 and 0x7f, UTF-8 and a tab must come
// back unchanged after parsing. The config must have one runner keyed by the language, with the
// stated test dir and spec root.
TEST(InitScaffold, WrittenFilesReadBackUnderTheirOwnRules) {
    for (const std::string name : {"demo", "we\"ird\\name\n[x]\x01\x7f", "caf\xC3\xA9 \t"}) {
        const config::Config cfg = config::Config::parse(render_config_template(name, "go"));
        EXPECT_EQ(cfg.project.name, name);
        ASSERT_EQ(cfg.runner.size(), 1u);
        EXPECT_EQ(cfg.runner.begin()->first, "go");
        EXPECT_EQ(cfg.runner.begin()->second.test_dir, fs::path("quarn/quarn-gen/"));
        EXPECT_EQ(cfg.specs.roots, std::vector<fs::path>{"quarn/"});
    }
    // The path given is where `init_command` writes the example. The spec must parse as "Example",
    // with one section of four clauses and "src/" as its sources.
    const auto spec = spec::MarkdownParser().parse_string(example_spec(), "quarn/example.quarn.md");
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->name, "Example");
    ASSERT_EQ(spec->sections.size(), 1u);
    EXPECT_EQ(spec->sections[0].clauses.size(), 4u);
    EXPECT_EQ(spec->metadata.sources, std::vector<std::string>{"src/"});
}

// The handler itself, run in a scratch working directory.
class InitCommand : public ::testing::Test {
protected:
    TempDir dir;
    // Members are built in declaration order, so `dir` exists before `cwd` enters it. They are
    // destroyed in reverse, so the old working directory is restored before the temporary
    // directory goes.
    quarn::test_support::ScopedCwd cwd{dir.path()};

    // `init_command` reports to stderr, so stderr is captured, and a success must return status 0.
    std::string run_ok() {
        ::testing::internal::CaptureStderr();
        const int status = init_command();
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 0);
        return err;
    }

    // Returns the message of a thrown `Error`; any other exception type escapes and fails the
    // test.
    std::string run_error() {
        try {
            (void)init_command();
        } catch (const Error& e) {
            return e.what();
        }
        ADD_FAILURE() << "init_command did not fail";
        return {};
    }
};

// The project name comes from the scratch directory's own name, so the expected config is rendered
// from it.
TEST_F(InitCommand, WritesBothFilesAndReportsTheLanguage) {
    dir.write("pyproject.toml", "");
    EXPECT_EQ(run_ok(), "Created quarn.toml and quarn/example.quarn.md\nDetected language: python\n");
    EXPECT_EQ(quarn::test_support::read_text("quarn.toml"),
              render_config_template(dir.path().filename().string(), "python"));
    EXPECT_EQ(quarn::test_support::read_text("quarn/example.quarn.md"), example_spec());
}

// Once quarn.toml exists, init fails without touching either file, even after both were edited.
TEST_F(InitCommand, SecondRunFailsAndChangesNothing) {
    (void)run_ok();
    dir.write("quarn.toml", "edited");
    dir.write("quarn/example.quarn.md", "mine");
    EXPECT_EQ(run_error(), "quarn.toml already exists in this directory");
    EXPECT_EQ(quarn::test_support::read_text("quarn.toml"), "edited");
    EXPECT_EQ(quarn::test_support::read_text("quarn/example.quarn.md"), "mine");
}

// Other specs in quarn/ stay. A longer existing example is fully replaced, so the file is
// truncated rather than overwritten in place.
TEST_F(InitCommand, ExistingSpecsStayAndTheExampleIsReplaced) {
    dir.write("quarn/auth.quarn.md", "# Auth\n");
    dir.write("quarn/example.quarn.md", std::string(400, 'x'));
    (void)run_ok();
    EXPECT_EQ(quarn::test_support::read_text("quarn/auth.quarn.md"), "# Auth\n");
    EXPECT_EQ(quarn::test_support::read_text("quarn/example.quarn.md"), example_spec());
}

// A dangling quarn.toml link is refused before anything is written: neither the spec directory nor
// the link's target is created.
TEST_F(InitCommand, RefusesADanglingConfigLinkAndCreatesNothing) {
    fs::create_symlink(dir.path() / "elsewhere" / "target.toml", "quarn.toml");
    EXPECT_THAT(run_error(), HasSubstr("symbolic link"));
    EXPECT_FALSE(fs::exists("quarn"));
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

TEST_F(InitCommand, ALinkToAnExistingFileIsAnExistingConfig) {
    dir.write("real.toml", "x");
    fs::create_symlink("real.toml", "quarn.toml");
    EXPECT_EQ(run_error(), "quarn.toml already exists in this directory");
}

// The linked example is refused and its target keeps its content. quarn.toml is not written
// either, so both paths are checked before writing starts.
TEST_F(InitCommand, RefusesALinkedExampleSpecAndCreatesNothing) {
    dir.write("victim.txt", "precious");
    fs::create_directory("quarn");
    fs::create_symlink(dir.path() / "victim.txt", "quarn/example.quarn.md");
    EXPECT_THAT(run_error(), ::testing::AllOf(HasSubstr("quarn/example.quarn.md"), HasSubstr("symbolic link")));
    EXPECT_EQ(quarn::test_support::read_text("victim.txt"), "precious");
    EXPECT_FALSE(fs::exists("quarn.toml"));
}

// The OS message is returned unchanged. quarn.toml stays, showing the config is written before the
// example.
TEST_F(InitCommand, OsErrorsAreReturnedAsTheyAre) {
    fs::create_directories("quarn/example.quarn.md");
    EXPECT_EQ(run_error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::exists("quarn.toml"));  // what was written before stays
}

// Creating the spec directory over a file fails with EEXIST before quarn.toml is written. Together
// with the previous test, this shows the order: directory, then config, then example.
TEST_F(InitCommand, AFileWhereTheSpecDirectoryGoesIsAnError) {
    dir.write("quarn", "not a directory");
    EXPECT_EQ(run_error(), "File exists (os error 17)");
    EXPECT_FALSE(fs::exists("quarn.toml"));
}

}  // namespace
}  // namespace quarn::cli
