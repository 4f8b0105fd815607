#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What rust `use` declarations bind, so that a test written into a file
// that already imports a name neither imports it again (rust refuses a name
// defined twice) nor binds it to something else.
namespace quarn::gen {

// One name a declaration binds: `use a::{b, c as d, e::*};` binds "b" to
// a::b, "d" to a::c, and "*" (a glob, which binds no one name) to a::e::*.
struct RustUse {
    std::string name;  // "*" for a glob, "_" for an import that binds no name
    std::string path;  // its segments joined by "::", without blanks
    // The item as a declaration of its own would write it: "a::c as d".
    [[nodiscard]] std::string item() const;
};

// A whole `use` declaration, from its visibility or `use` to its ";".
struct RustUseDeclaration {
    std::string visibility;  // "pub ", "pub(crate) " or empty
    std::vector<RustUse> uses;
};

// The declaration `text` (visibility, `use`, the tree, ";", nothing else but
// blanks and comments); none when it does not read as one.
[[nodiscard]] std::optional<RustUseDeclaration> read_rust_use(std::string_view text);

// Where a `use` declaration starting at the line at `begin` ends: after the
// line break that follows its ";"; none when `text` holds no ";" there.
[[nodiscard]] std::optional<std::size_t> rust_use_end(std::string_view text, std::size_t begin);

// Whether the line (trimmed) starts a `use` declaration.
[[nodiscard]] bool starts_rust_use(std::string_view line);

}  // namespace quarn::gen
