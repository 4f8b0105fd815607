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

Clause fallback_clause(PendingItem&& child, const Clause& parent, bool parent_pending,
                       const std::optional<std::string>& condition, std::string_view scope,
                       const std::filesystem::path& source_path) {
    Clause fallback;
    fallback.id.reserve(scope.size() + 10 + 60);
    fallback.id += scope;
    fallback.id += "otherwise_";
    append_slug(fallback.id, child.text);
    fallback.keyword = Keyword::Otherwise;
    fallback.severity = parent.severity;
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

void append_clauses(std::vector<Clause>& out, PendingItem&& item, const std::optional<std::string>& condition,
                    std::string_view scope, const std::filesystem::path& source_path) {
    if (item.keyword == Keyword::Given) {
        // A GIVEN only scopes its children; an inner GIVEN's text replaces
        // the outer one.
        const std::optional<std::string> inner = std::move(item.text);
        for (auto& child : item.children) append_clauses(out, std::move(child), inner, scope, source_path);
        return;
    }

    Clause clause;
    clause.id = main_clause_id(scope, item.keyword, item.text);
    clause.keyword = item.keyword;
    clause.severity = keyword_severity(item.keyword);
    clause.condition = condition;
    clause.temporal = item.temporal;
    clause.source_location = {source_path.native(), item.line};
    clause.content_hash = clause_content_hash(item.keyword, item.text, condition, item.pending);
    clause.pending = item.pending;
    clause.text = std::move(item.text);
    clause.hints = std::move(item.hints);
    for (auto& child : item.children) {
        if (child.keyword != Keyword::Otherwise) continue;
        clause.otherwise.push_back(
            fallback_clause(std::move(child), clause, item.pending, condition, scope, source_path));
    }
    out.push_back(std::move(clause));

    // Other nested clauses are obligations of their own: no condition, no
    // inherited PENDING.
    for (auto& child : item.children) {
        if (child.keyword == Keyword::Otherwise) continue;
        append_clauses(out, std::move(child), std::nullopt, scope, source_path);
    }
}

std::vector<Clause> build_clauses(const PendingItem& item, const std::optional<std::string>& condition,
                                  std::string_view spec_part, const std::vector<std::string>& section_parts,
                                  const std::filesystem::path& source_path) {
    std::vector<Clause> out;
    append_clauses(out, PendingItem(item), condition, clause_scope(spec_part, section_parts), source_path);
    return out;
}

}  // namespace quarn::spec
