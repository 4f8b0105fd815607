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

// A finished list item with a keyword, waiting to become clauses.
struct PendingItem {
    std::string text;  // trimmed
    std::vector<PendingItem> children;
    std::vector<std::string> hints;
    std::optional<Temporal> temporal;
    std::size_t line = 0;
    bool pending = false;
    Keyword keyword = Keyword::Must;
};

// A PendingItem without its own child list: item trees are kept in one
// vector in pre-order, each item followed by its `descendants`, so a parse
// allocates no list per item.
struct FlatItem {
    std::string text;  // trimmed
    std::vector<std::string> hints;
    std::optional<Temporal> temporal;
    std::size_t line = 0;
    std::size_t descendants = 0;
    bool pending = false;
    Keyword keyword = Keyword::Must;
};

// Applies the GIVEN and OTHERWISE rules to one item tree and gives every
// clause its identifier and content hash: the main clause (fallbacks inside
// it), then the clauses of its other children, depth first.
[[nodiscard]] std::vector<Clause> build_clauses(const PendingItem& item,
                                                const std::optional<std::string>& condition,
                                                std::string_view spec_part,
                                                const std::vector<std::string>& section_parts,
                                                const std::filesystem::path& source_path);

// The identifier prefix shared by the clauses of one list: the spec part and
// the section parts, each followed by "::".
[[nodiscard]] std::string clause_scope(std::string_view spec_part, const std::vector<std::string>& section_parts);

// How many clauses build_clauses gives for the tree at `items[root]`.
[[nodiscard]] std::size_t count_clauses(const std::vector<FlatItem>& items, std::size_t root);

// build_clauses for the parser: the tree at `items[root]` (pre-order, see
// FlatItem), whose texts and hints are moved out; appends to `out`.
void append_clauses(std::vector<Clause>& out, std::vector<FlatItem>& items, std::size_t root,
                    const std::optional<std::string>& condition, std::string_view scope,
                    const std::filesystem::path& source_path);

// Alphanumerics (ASCII letters lowered) and single "_" separators, no "_" at
// either end, at most 60 bytes (cut on a character boundary).
[[nodiscard]] std::string slugify(std::string_view text);
// slugify, appended to `out`.
void append_slug(std::string& out, std::string_view text);

// 16 lower-case hex digits: SipHash-1-3 (zero keys) of the keyword name, text,
// condition and pending flag.
[[nodiscard]] std::string clause_content_hash(Keyword keyword, std::string_view text,
                                              const std::optional<std::string>& condition, bool pending);

}  // namespace quarn::spec
