#include "spec/clauses.hpp"

#include "common/utf8.hpp"

namespace quarn::spec {

namespace {

constexpr std::size_t kMaxIdBytes = 120;

std::string scope_prefix(std::string_view spec_part, const std::vector<std::string>& section_parts) {
    std::string out(spec_part);
    for (const auto& part : section_parts) {
        out += "::";
        out += part;
    }
    out += "::";
    return out;
}

std::string main_clause_id(const std::string& prefix, Keyword keyword, std::string_view text) {
    std::string id = prefix;
    id += keyword_prefix(keyword);
    const std::string slug = slugify(text);
    if (!slug.empty()) {
        id += '_';
        id += slug;
    }
    if (id.size() > kMaxIdBytes) {
        id.resize(common::floor_char_boundary(id, kMaxIdBytes));
        while (!id.empty() && (id.back() == '_' || id.back() == ':')) id.pop_back();
    }
    return id;
}

void build_into(std::vector<Clause>& out, const PendingItem& item, const std::optional<std::string>& condition,
                const std::string& prefix, const std::filesystem::path& source_path) {
    if (item.keyword == Keyword::Given) {
        // A GIVEN only scopes its children; an inner GIVEN's text replaces
        // the outer one.
        const std::optional<std::string> inner = item.text;
        for (const auto& child : item.children) build_into(out, child, inner, prefix, source_path);
        return;
    }

    Clause clause;
    clause.id = main_clause_id(prefix, item.keyword, item.text);
    clause.keyword = item.keyword;
    clause.severity = keyword_severity(item.keyword);
    clause.text = item.text;
    clause.condition = condition;
    clause.temporal = item.temporal;
    clause.hints = item.hints;
    clause.source_location = {source_path, item.line};
    clause.content_hash = clause_content_hash(item.keyword, item.text, condition, item.pending);
    clause.pending = item.pending;

    for (const auto& child : item.children) {
        if (child.keyword != Keyword::Otherwise) continue;
        Clause fallback;
        fallback.id = prefix + "otherwise_" + slugify(child.text);
        fallback.keyword = Keyword::Otherwise;
        fallback.severity = clause.severity;
        fallback.text = child.text;
        fallback.condition = condition;
        fallback.hints = child.hints;
        fallback.source_location = {source_path, child.line};
        fallback.pending = child.pending || item.pending;
        fallback.content_hash = clause_content_hash(Keyword::Otherwise, child.text, condition, fallback.pending);
        clause.otherwise.push_back(std::move(fallback));
    }
    out.push_back(std::move(clause));

    // Other nested clauses are obligations of their own: no condition, no
    // inherited PENDING.
    for (const auto& child : item.children) {
        if (child.keyword == Keyword::Otherwise) continue;
        build_into(out, child, std::nullopt, prefix, source_path);
    }
}

}  // namespace

std::vector<Clause> build_clauses(const PendingItem& item, const std::optional<std::string>& condition,
                                  std::string_view spec_part, const std::vector<std::string>& section_parts,
                                  const std::filesystem::path& source_path) {
    std::vector<Clause> out;
    build_into(out, item, condition, scope_prefix(spec_part, section_parts), source_path);
    return out;
}

}  // namespace quarn::spec
