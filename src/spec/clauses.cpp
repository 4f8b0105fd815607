#include "spec/clauses.hpp"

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

// Calls `f` with the index of each child of `items[root]`, in document order.
template <class F>
void for_each_child(const std::vector<FlatItem>& items, std::size_t root, F&& f) {
    const std::size_t end = root + 1 + items[root].descendants;
    for (std::size_t c = root + 1; c < end; c += items[c].descendants + 1) f(c);
}

Clause fallback_clause(FlatItem& child, Severity severity, bool parent_pending,
                       const std::optional<std::string>& condition, std::string_view scope,
                       const std::filesystem::path& source_path) {
    Clause fallback;
    fallback.id.reserve(scope.size() + 10 + 60);
    fallback.id += scope;
    fallback.id += "otherwise_";
    append_slug(fallback.id, child.text);
    fallback.keyword = Keyword::Otherwise;
    fallback.severity = severity;
    fallback.condition = condition;
    fallback.source_location = {source_path.native(), child.line};
    fallback.pending = child.pending || parent_pending;
    fallback.content_hash = clause_content_hash(Keyword::Otherwise, child.text, condition, fallback.pending);
    fallback.text = std::move(child.text);
    fallback.hints = std::move(child.hints);
    // The child's own children are discarded: nothing under an OTHERWISE
    // becomes a clause.
    return fallback;
}

void flatten(const PendingItem& item, std::vector<FlatItem>& out) {
    const std::size_t at = out.size();
    out.push_back({item.text, item.hints, item.temporal, item.line, 0, item.pending, item.keyword});
    for (const auto& child : item.children) flatten(child, out);
    out[at].descendants = out.size() - at - 1;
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

std::size_t count_clauses(const std::vector<FlatItem>& items, std::size_t root) {
    const bool given = items[root].keyword == Keyword::Given;
    std::size_t n = given ? 0 : 1;
    for_each_child(items, root, [&](std::size_t c) {
        if (!given && items[c].keyword == Keyword::Otherwise) return;
        n += count_clauses(items, c);
    });
    return n;
}

void append_clauses(std::vector<Clause>& out, std::vector<FlatItem>& items, std::size_t root,
                    const std::optional<std::string>& condition, std::string_view scope,
                    const std::filesystem::path& source_path) {
    FlatItem& item = items[root];
    if (item.keyword == Keyword::Given) {
        // A GIVEN only scopes its children; an inner GIVEN's text replaces
        // the outer one.
        const std::optional<std::string> inner = std::move(item.text);
        for_each_child(items, root,
                       [&](std::size_t c) { append_clauses(out, items, c, inner, scope, source_path); });
        return;
    }

    std::size_t fallbacks = 0;
    for_each_child(items, root, [&](std::size_t c) { fallbacks += items[c].keyword == Keyword::Otherwise; });

    std::string id = main_clause_id(scope, item.keyword, item.text);
    std::string hash = clause_content_hash(item.keyword, item.text, condition, item.pending);
    // Built in place member by member: emplace_back() would zero the whole
    // clause first.
    Clause& clause = out.emplace_back(std::move(id), item.keyword, keyword_severity(item.keyword),
                                      std::move(item.text), condition, std::vector<Clause>{}, item.temporal,
                                      std::move(item.hints), SourceLocation{source_path.native(), item.line},
                                      std::move(hash), item.pending);
    if (fallbacks != 0) {
        clause.otherwise.reserve(fallbacks);
        for_each_child(items, root, [&](std::size_t c) {
            if (items[c].keyword != Keyword::Otherwise) return;
            clause.otherwise.push_back(
                fallback_clause(items[c], clause.severity, item.pending, condition, scope, source_path));
        });
    }

    // Other nested clauses are obligations of their own: no condition, no
    // inherited PENDING. (`clause` may move from here on.)
    for_each_child(items, root, [&](std::size_t c) {
        if (items[c].keyword == Keyword::Otherwise) return;
        append_clauses(out, items, c, std::nullopt, scope, source_path);
    });
}

std::vector<Clause> build_clauses(const PendingItem& item, const std::optional<std::string>& condition,
                                  std::string_view spec_part, const std::vector<std::string>& section_parts,
                                  const std::filesystem::path& source_path) {
    std::vector<FlatItem> items;
    flatten(item, items);
    std::vector<Clause> out;
    out.reserve(count_clauses(items, 0));
    append_clauses(out, items, 0, condition, clause_scope(spec_part, section_parts), source_path);
    return out;
}

}  // namespace quarn::spec
