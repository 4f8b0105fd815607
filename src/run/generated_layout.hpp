#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Where a clause's generated test lives: every clause of one spec subsection
// shares a file named after that subsection. Generation writes this layout;
// the runners, inspect, bisect and the viewer find tests through it.
namespace quarn::run {

// A target language of generation, the suffix of its test files and their
// extension.
struct TestFileKind {
    std::string_view language;
    std::string_view suffix;
    std::string_view extension;
};

// Every target language, in the order lookups try them: rust, python,
// typescript, javascript, go.
inline constexpr std::array<TestFileKind, 5> kTestFileKinds = {{
    {"rust", "_test.rs", "rs"},
    {"python", "_test.py", "py"},
    {"typescript", ".test.ts", "ts"},
    {"javascript", ".test.js", "js"},
    {"go", "_test.go", "go"},
}};

// The file suffix for a target language ("_test.py", ".test.ts"); names that
// are not exactly go, python, typescript, javascript or rust get "_test.rs".
[[nodiscard]] std::string_view test_file_suffix(std::string_view language);

// The clause identifier split at "::": the spec and outer sections name
// directories, the innermost section names the file, the clause's own part
// never shows. "rust" files live under "src". Pure: touches nothing and
// checks nothing; callers with untrusted identifiers check them first.
[[nodiscard]] std::filesystem::path test_file_path(std::string_view test_dir, std::string_view clause_id,
                                                   std::string_view language);

// Why a model-supplied clause identifier may not name a test file, or none when
// it may (spec::clause_id_fault): a part that is empty, "." or "..", absolute
// or holding "/", NUL or another control character. The text names the
// identifier.
[[nodiscard]] std::optional<std::string> clause_id_refusal(std::string_view clause_id);

// clause_id_refusal, then the file's directory must resolve (links included)
// inside the test directory. Returns the file path or throws quarn::Error
// with the refusal.
[[nodiscard]] std::filesystem::path contained_test_file_path(std::string_view test_dir, std::string_view clause_id,
                                                             std::string_view language);

}  // namespace quarn::run
