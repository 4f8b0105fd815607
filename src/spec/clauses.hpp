#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spec/model.hpp"

namespace quarn::spec {

// A finished list item with a keyword, waiting to become clauses. Item trees
// are kept in one vector in pre-order, each item followed by its
// `descendants`, so a parse allocates no list per item and nesting depth
// costs no stack.
struct FlatItem {
    std::string text;  // trimmed
    std::vector<std::string> hints;
    std::optional<Temporal> temporal;
    std::size_t line = 0;
    std::size_t descendants = 0;
    bool pending = false;
    Keyword keyword = Keyword::Must;
};

// The identifier prefix shared by the clauses of one list: the spec part and
// the section parts, each followed by "::".
[[nodiscard]] std::string clause_scope(std::string_view spec_part, const std::vector<std::string>& section_parts);

// Applies the GIVEN and OTHERWISE rules to the item trees whose roots lie in
// `items[first, last)` (pre-order, see FlatItem) and appends their clauses,
// each with its identifier and content hash: per tree the main clause
// (fallbacks inside it), then the clauses of its other children, depth first.
// The items' texts and hints are moved out. `condition` is the roots'.
void append_clauses(std::vector<Clause>& out, std::vector<FlatItem>& items, std::size_t first, std::size_t last,
                    const std::optional<std::string>& condition, std::string_view scope,
                    const SharedPath& source_path);

// Alphanumerics (ASCII letters lowered) and single "_" separators, no "_" at
// either end, at most 60 bytes (cut on a character boundary).
[[nodiscard]] std::string slugify(std::string_view text);
// slugify, appended to `out`.
void append_slug(std::string& out, std::string_view text);

// 16 lower-case hex digits: SipHash-1-3 (zero keys) of the keyword name, text,
// condition and pending flag.
[[nodiscard]] ContentHash clause_content_hash(Keyword keyword, std::string_view text,
                                              const std::optional<std::string>& condition, bool pending);

}  // namespace quarn::spec
