#pragma once

#include <optional>
#include <string>
#include <string_view>

// Writing a rust test into a file that holds others: rust refuses a name
// defined twice, so the older version of a test is replaced whole and what
// the file imports or defines already is not written again.
namespace quarn::gen {

// `existing` with `code` merged in place of an older #[test] function of the
// same name; none when the code names no test function, no older version is
// found, or its braces never balance (the caller appends instead).
[[nodiscard]] std::optional<std::string> merge_rust_test(std::string_view existing, std::string_view code);

// The text of the rust test file `existing` with `code` written in: into the
// file's module of the same name when the code is one module, in place of
// the older versions of its tests, without the `use` lines and helpers the
// file holds. Throws quarn::Error with the reason (naming the file as
// `file_name`) for a write that would define a name twice.
[[nodiscard]] std::string merge_rust_code(std::string_view existing, std::string_view code, std::string_view file_name);

// Why rust `code` cannot be written into a file, if it cannot: a bracket
// it never closes, or closes without opening (a string or comment left open
// hides the brackets after it). Written, the file would not compile.
[[nodiscard]] std::optional<std::string> rust_code_fault(std::string_view code);

}  // namespace quarn::gen
