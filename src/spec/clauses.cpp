#include "spec/clauses.hpp"

#include <type_traits>

#include "common/utf8.hpp"

namespace quarn::spec {

namespace {

constexpr std::size_t kMaxIdBytes = 120;

std::string main_clause_id(std::string_view scope, Keyword keyword, std::string_view text) {
    std::string id;
    id.reserve(scope.size() + 12 + (text.size() < 64 ? text.size() : 64));
    id += scope;
    id += keyword_prefix(keyword);
    const std::size_t before_slug = id.size();
    id += '_';
    append_slug(id, text);
    if (id.size() == before_slug + 1) id.pop_back();  // empty slug: the prefix alone
    if (id.size() > kMaxIdBytes) {
        id.resize(common::floor_char_boundary(id, kMaxIdBytes));
        while (!id.empty() && (id.back() == '_' || id.back() == ':')) id.pop_back();
    }
    return id;
}

// Wraps a function that returns a value, for emplace_back: the element is
// initialised from the conversion's result, which GCC and Clang construct
// straight in the vector's storage (no zeroing as with emplace_back(), no
// moved-from temporary as with push_back(T{...})).
template <class F>
struct InPlace {
    F make;
    operator std::invoke_result_t<F&>() { return make(); }  // NOLINT: implicit on purpose
};
template <class F>
InPlace(F) -> InPlace<F>;

// The end of the subtree at `items[i]`.
std::size_t subtree_end(const std::vector<FlatItem>& items, std::size_t i) { return i + 1 + items[i].descendants; }

Clause fallback_clause(FlatItem& child, Severity severity, bool parent_pending,
                       const std::optional<std::string>& condition, std::string_view scope,
                       const SharedPath& source_path) {
    std::string id;
    id.reserve(scope.size() + 10 + 60);
    id += scope;
    id += "otherwise_";
    append_slug(id, child.text);
    const bool pending = child.pending || parent_pending;
    const ContentHash hash = clause_content_hash(Keyword::Otherwise, child.text, condition, pending);
    // The child's own children are discarded: nothing under an OTHERWISE
    // becomes a clause.
    return Clause{
        .id = std::move(id),
        .keyword = Keyword::Otherwise,
        .severity = severity,
        .text = std::move(child.text),
        .condition = condition,
        .otherwise = {},
        .temporal = std::nullopt,
        .hints = std::move(child.hints),
        .source_location = {source_path, child.line},
        .content_hash = hash,
        .pending = pending,
    };
}

// The clause of `items[at]` (not a GIVEN), its OTHERWISE children as
// fallbacks.
void append_clause(std::vector<Clause>& out, std::vector<FlatItem>& items, std::size_t at,
                   const std::optional<std::string>& condition, std::string_view scope,
                   const SharedPath& source_path) {
    FlatItem& item = items[at];
    const std::size_t end = subtree_end(items, at);
    std::size_t fallbacks = 0;
    for (std::size_t c = at + 1; c < end; c = subtree_end(items, c)) {
        fallbacks += items[c].keyword == Keyword::Otherwise ? 1 : 0;
    }

    std::string id = main_clause_id(scope, item.keyword, item.text);
    const ContentHash hash = clause_content_hash(item.keyword, item.text, condition, item.pending);
    Clause& clause = out.emplace_back(InPlace{[&] {
        return Clause{
            .id = std::move(id),
            .keyword = item.keyword,
            .severity = keyword_severity(item.keyword),
            .text = std::move(item.text),
            .condition = condition,
            .otherwise = {},
            .temporal = item.temporal,
            .hints = std::move(item.hints),
            .source_location = {source_path, item.line},
            .content_hash = hash,
            .pending = item.pending,
        };
    }});
    if (fallbacks == 0) return;
    clause.otherwise.reserve(fallbacks);
    for (std::size_t c = at + 1; c < end; c = subtree_end(items, c)) {
        if (items[c].keyword != Keyword::Otherwise) continue;
        clause.otherwise.emplace_back(InPlace{[&] {
            return fallback_clause(items[c], clause.severity, clause.pending, condition, scope, source_path);
        }});
    }
}

}  // namespace

std::string clause_scope(std::string_view spec_part, const std::vector<std::string>& section_parts) {
    std::string out(spec_part);
    for (const auto& part : section_parts) {
        out += "::";
        out += part;
    }
    out += "::";
    return out;
}

void append_clauses(std::vector<Clause>& out, std::vector<FlatItem>& items, std::size_t first, std::size_t last,
                    const std::optional<std::string>& condition, std::string_view scope,
                    const SharedPath& source_path) {
    // One pass in pre-order, which is the clause order. The open ancestors
    // tell an item its condition: the text of a GIVEN parent, none under a
    // clause (nested clauses are obligations of their own, with no inherited
    // PENDING), `condition` for the roots. The OTHERWISE children of a clause
    // became its fallbacks and are passed over with their subtrees.
    struct Open {
        std::size_t end;
        Keyword keyword;
        std::optional<std::string> given;  // a GIVEN's text, moved out of its item
    };
    std::vector<Open> open;
    const std::optional<std::string> none;
    for (std::size_t i = first; i < last;) {
        while (!open.empty() && open.back().end <= i) open.pop_back();
        const Open* parent = open.empty() ? nullptr : &open.back();
        const bool under_given = parent != nullptr && parent->keyword == Keyword::Given;
        FlatItem& item = items[i];
        if (parent != nullptr && !under_given && item.keyword == Keyword::Otherwise) {
            i = subtree_end(items, i);
            continue;
        }
        if (item.keyword == Keyword::Given) {
            open.push_back({subtree_end(items, i), item.keyword, std::move(item.text)});
        } else {
            append_clause(out, items, i, parent == nullptr ? condition : under_given ? parent->given : none, scope,
                          source_path);
            if (item.descendants != 0) open.push_back({subtree_end(items, i), item.keyword, std::nullopt});
        }
        ++i;
    }
}

}  // namespace quarn::spec
