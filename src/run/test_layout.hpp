#pragma once

#include <filesystem>
#include <string_view>

// Where a clause's generated test lives: every clause of one spec subsection
// shares a file named after that subsection. Generation writes this layout;
// the runners, inspect, bisect and the viewer find tests through it.
namespace quarn::run {

// The file suffix for a target language ("_test.py", ".test.ts"); names that
// are not exactly go, python, typescript, javascript or rust get "_test.rs".
[[nodiscard]] std::string_view test_file_suffix(std::string_view language);

// The clause identifier split at "::": the spec and outer sections name
// directories, the innermost section names the file, the clause's own part
// never shows. "rust" files live under "src". Pure: touches nothing and
// checks nothing; callers with untrusted identifiers check them first.
[[nodiscard]] std::filesystem::path test_file_path(std::string_view test_dir, std::string_view clause_id,
                                                   std::string_view language);

}  // namespace quarn::run
