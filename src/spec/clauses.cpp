#include "spec/clauses.hpp"

#include <cstring>

#include "common/utf8.hpp"

namespace quarn::spec {

namespace {

// The end of the subtree at `items[i]`.
std::size_t subtree_end(const std::vector<FlatItem>& items, std::size_t i) { return i + 1 + items[i].descendants; }

// A clause's condition: a position in the store, or none.
struct Condition {
    StoreText at{StoreText::kNone, 0};
    std::optional<std::string_view> text;  // the same bytes, for the hash
};

Clause fallback_clause(FlatItem& child, Severity severity, bool parent_pending, const Condition& condition,
                       StoreText scope, StoreWriter& store) {
    const StoreText text = store.put(child.text);
    const bool pending = child.pending || parent_pending;
    // The child's own children are discarded: nothing under an OTHERWISE
    // becomes a clause.
    Clause clause(store.store(), Clause::IdForm::Fallback, scope, text, condition.at, child.line, Keyword::Otherwise,
                  std::nullopt);
    clause.severity = severity;
    clause.pending = pending;
    clause.content_hash = clause_content_hash(Keyword::Otherwise, child.text, condition.text, pending);
    clause.set_extras({}, std::move(child.hints));
    return clause;
}

// The clause of `items[at]` (not a GIVEN), its OTHERWISE children as
// fallbacks.
void append_clause(std::vector<Clause>& out, std::vector<FlatItem>& items, std::size_t at, const Condition& condition,
                   StoreText scope, StoreWriter& store) {
    FlatItem& item = items[at];
    const std::size_t end = subtree_end(items, at);
    std::size_t fallbacks = 0;
    for (std::size_t c = at + 1; c < end; c = subtree_end(items, c)) {
        fallbacks += items[c].keyword == Keyword::Otherwise ? 1 : 0;
    }

    const StoreText text = store.put(item.text);
    std::optional<Temporal::Kind> temporal;
    if (item.temporal) {
        temporal = item.temporal->kind;
        if (item.temporal->is_deadline()) store.put_deadline(item.temporal->deadline);
    }
    Clause& clause = out.emplace_back(store.store(), Clause::IdForm::Main, scope, text, condition.at, item.line,
                                      item.keyword, temporal);
    clause.severity = keyword_severity(item.keyword);
    clause.pending = item.pending;
    clause.content_hash = clause_content_hash(item.keyword, item.text, condition.text, item.pending);
    std::vector<Clause> ladder;
    if (fallbacks != 0) {
        ladder.reserve(fallbacks);
        for (std::size_t c = at + 1; c < end; c = subtree_end(items, c)) {
            if (items[c].keyword != Keyword::Otherwise) continue;
            ladder.push_back(fallback_clause(items[c], clause.severity, clause.pending, condition, scope, store));
        }
    }
    if (fallbacks != 0 || !item.hints.empty()) clause.set_extras(std::move(ladder), std::move(item.hints));
}

}  // namespace

void append_clause_id(std::string& out, std::string_view scope, Keyword keyword, std::string_view text) {
    const std::size_t start = out.size();
    out += scope;
    out += keyword_prefix(keyword);
    const std::size_t before_slug = out.size();
    out += '_';
    append_slug(out, text);
    if (out.size() == before_slug + 1) out.pop_back();  // empty slug: the prefix alone
    if (out.size() - start > kMaxClauseIdBytes) {
        const std::string_view id(out.data() + start, out.size() - start);
        out.resize(start + common::floor_char_boundary(id, kMaxClauseIdBytes));
        while (out.size() > start && (out.back() == '_' || out.back() == ':')) out.pop_back();
    }
}

void append_fallback_id(std::string& out, std::string_view scope, std::string_view text) {
    out += scope;
    out += "otherwise_";
    append_slug(out, text);
}

StoreWriter::StoreWriter(SharedPath path) : store_(std::make_shared<ClauseStore>()) { store_->path = std::move(path); }

StoreText StoreWriter::put(std::string_view text) {
    const std::size_t start = store_->bytes.size();
    store_->bytes += text;
    return seal(start);
}

void StoreWriter::put_deadline(const common::Duration& deadline) {
    char bytes[12];
    std::memcpy(bytes, &deadline.secs, sizeof deadline.secs);
    std::memcpy(bytes + sizeof deadline.secs, &deadline.nanos, sizeof deadline.nanos);
    put(std::string_view(bytes, sizeof bytes));
}

StoreText StoreWriter::seal(std::size_t start) {
    std::string& bytes = store_->bytes;
    if (bytes.size() >= StoreText::kNone) {
        // Positions are 32-bit: what does not fit is dropped, and the parse
        // refuses the spec.
        overflowed_ = true;
        bytes.resize(start);
        return {};
    }
    return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(bytes.size() - start)};
}

void append_clauses(std::vector<Clause>& out, std::vector<FlatItem>& items, std::size_t first, std::size_t last,
                    std::optional<std::string_view> condition, std::string_view scope, StoreWriter& store) {
    // One pass in pre-order, which is the clause order. The open ancestors
    // tell an item its condition: the text of a GIVEN parent, none under a
    // clause (nested clauses are obligations of their own, with no inherited
    // PENDING), `condition` for the roots. The OTHERWISE children of a clause
    // became its fallbacks and are passed over with their subtrees.
    struct Open {
        std::size_t end;
        Keyword keyword;
        Condition given;  // a GIVEN's text
    };
    const StoreText prefix = store.put(scope);
    Condition roots;
    if (condition) {
        roots.at = store.put(*condition);
        roots.text = *condition;
    }
    std::vector<Open> open;
    const Condition none;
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
            // Its text stays in the item (items are not reused before the
            // clauses are built) for the hashes of the clauses under it.
            open.push_back({subtree_end(items, i), item.keyword, Condition{store.put(item.text), item.text}});
        } else {
            append_clause(out, items, i, parent == nullptr ? roots : under_given ? parent->given : none, prefix, store);
            if (item.descendants != 0) open.push_back({subtree_end(items, i), item.keyword, Condition{}});
        }
        ++i;
    }
}

}  // namespace quarn::spec
