#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spec/clauses.hpp"

// Item trees written as nested values, for tests of clause building.
namespace quarn::spec::test_util {

struct ItemTree {
    Keyword keyword = Keyword::Must;
    std::string text;
    std::vector<ItemTree> children;
    bool pending = false;
    std::size_t line = 7;
};

inline void flatten(const ItemTree& tree, std::vector<FlatItem>& out) {
    const std::size_t at = out.size();
    out.push_back(FlatItem{
        .text = tree.text,
        .hints = {},
        .temporal = std::nullopt,
        .line = tree.line,
        .descendants = 0,
        .pending = tree.pending,
        .keyword = tree.keyword,
    });
    for (const auto& child : tree.children) flatten(child, out);
    out[at].descendants = out.size() - at - 1;
}

// The identifier prefix shared by the clauses of one list: the spec part and
// the section parts, each followed by "::".
inline std::string clause_scope(std::string_view spec_part, const std::vector<std::string>& section_parts) {
    std::string out(spec_part);
    for (const auto& part : section_parts) {
        out += "::";
        out += part;
    }
    out += "::";
    return out;
}

inline std::vector<Clause> build_clauses(const ItemTree& tree, const std::optional<std::string>& condition,
                                         std::string_view spec_part, const std::vector<std::string>& section_parts,
                                         std::string_view source_path) {
    std::vector<FlatItem> items;
    flatten(tree, items);
    std::vector<Clause> out;
    StoreWriter store{SharedPath(source_path)};
    append_clauses(out, items, 0, items.size(), condition, clause_scope(spec_part, section_parts), store);
    return out;
}

}  // namespace quarn::spec::test_util
