#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A light walk over the statements of a TOML text that the TOML reader has
// accepted up to the point of interest. It answers the two questions the
// reader cannot: which table a repeated key stood in, and which header a table
// came from.
namespace quarn::config::detail {

// The decoded key segments of the table header ("[a.b]" or "[[a.b]]") that
// starts at `offset`; none when no header starts there.
[[nodiscard]] std::optional<std::vector<std::string>> header_path_at(std::string_view text, std::size_t offset);

// A header or key-value statement found by find_statement.
struct Statement {
    std::vector<std::string> table_path;  // decoded keys of the table the key goes into
    std::string key;                      // the last key segment as written (quotes kept)
    std::size_t begin = 0;                // the '[' of a header, else the first byte of the key
    bool header = false;
};

// The statement whose header starts at `offset`, or whose key-value pair has
// `offset` between the start of its key and the start of its value. Walks
// nested inline tables too.
[[nodiscard]] std::optional<Statement> find_statement(std::string_view text, std::size_t offset);

}  // namespace quarn::config::detail
