/*
 * Answers lookups over a spec tree by driving SpecWalk. The clause searches return the first
 * clause or fallback, in walk order, that a predicate accepts. The counters and collectors walk
 * without fallbacks. collect_clause_severities merges the entries of every spec under their
 * identifiers. count_clauses alone skips the walk and sums list sizes.
 */
#include "spec/queries.hpp"

#include "common/unicode.hpp"
#include "spec/walk.hpp"

namespace quarn::spec {
namespace {

// Splits at every occurrence of `separator`; empty parts are kept.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    // Always at least one part: "" gives [""], "a::" gives ["a", ""] and "a::::b" gives ["a", "",
    // "b"].
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

template <class Match>
const Clause* find_clause(const std::vector<Section>& sections, const Match& match) {
    // The default options visit direct fallbacks, and has_clause holds for them, so a fallback can
    // be the match. The pointer is valid as long as `sections` is.
    for (const WalkEvent& e : SpecWalk(sections)) {
        if (e.has_clause() && match(*e.clause)) return e.clause;
    }
    return nullptr;
}

}  // namespace

const Clause* find_clause_exact(const std::vector<Section>& sections, std::string_view id) {
    return find_clause(sections, [&](const Clause& clause) { return clause.has_id(id); });
}

const Clause* find_clause_by_id(const std::vector<Section>& sections, std::string_view query) {
    std::vector<std::string> pieces;
    // An empty query splits into one empty piece, which every identifier matches, so it returns
    // the first clause walked.
    for (std::string_view piece : split(query, "::")) pieces.emplace_back(piece);
    return find_clause(sections, [&](const Clause& clause) { return clause_id_matches(clause.id(), pieces); });
}

bool clause_id_matches(std::string_view id, const std::vector<std::string>& query_pieces) {
    const std::string lowered = common::to_lower(id);
    const std::vector<std::string_view> parts = split(lowered, "::");
    if (parts.size() < query_pieces.size()) return false;
    // Example: for id "Net::Http::Keep_Alive" and pieces "http", "keep", the parts are net, http,
    // keep_alive and the offset is 1. "http" is found in "http" and "keep" in "keep_alive", so it
    // matches.
    const std::size_t offset = parts.size() - query_pieces.size();
    for (std::size_t k = 0; k < query_pieces.size(); ++k) {
        for (std::string_view word : split(query_pieces[k], "_")) {
            if (parts[offset + k].find(word) == std::string_view::npos) return false;
        }
    }
    return true;
}

std::size_t count_clauses(const std::vector<Section>& sections) {
    // The lists' sizes, not a walk over each clause: a large run counts its
    // clauses to size its name table, and the walk was a tenth of the
    // table's making. A stack of its own, as the walk has, for any depth.
    std::size_t count = 0;
    std::vector<const std::vector<Section>*> pending{&sections};
    while (!pending.empty()) {
        const std::vector<Section>& list = *pending.back();
        pending.pop_back();
        for (const Section& section : list) {
            count += section.clauses.size();
            // Lists are taken back in any order, which does not change a sum.
            if (!section.subsections.empty()) pending.push_back(&section.subsections);
        }
    }
    return count;
}

std::size_t count_pending_clauses(const std::vector<Section>& sections) {
    std::size_t count = 0;
    for (const WalkEvent& e : SpecWalk(sections, {Fallbacks::None}))
        count += e.is_clause() && e.clause->pending ? 1 : 0;
    return count;
}

void collect_clause_ids(const std::vector<Section>& sections, std::vector<std::string>& out) {
    for (const WalkEvent& e : SpecWalk(sections, {Fallbacks::None})) {
        if (e.is_clause()) out.emplace_back(e.clause->id());
    }
}

std::unordered_map<std::string, ClauseSeverity> collect_clause_severities(const std::vector<Spec>& specs) {
    std::unordered_map<std::string, ClauseSeverity> out;
    // The reports show a result under any clause of its identifier that is
    // not pending.
    const auto put = [&out](std::string id, ClauseSeverity entry) {
        // Each identifier keeps one entry with a flat `shared` list. For not-pending A, B, C in
        // that order, after B the entry is B with shared [A], and after C it is C with shared [A,
        // B]. A pending entry that follows a not-pending one is dropped. A held pending entry is
        // replaced by whatever comes next.
        const auto it = out.find(id);
        if (it == out.end()) {
            out.emplace(std::move(id), std::move(entry));
            return;
        }
        ClauseSeverity& held = it->second;
        if (entry.pending && !held.pending) return;
        if (!entry.pending && !held.pending) {
            entry.shared = std::move(held.shared);
            // The moved-from list is cleared so the held entry enters `shared` with no list of its
            // own, keeping `shared` one level deep.
            held.shared.clear();
            entry.shared.push_back(std::move(held));
        }
        held = std::move(entry);
    };
    for (const Spec& spec : specs) {
        for (const WalkEvent& e : SpecWalk(spec)) {
            if (e.is_fallback()) {
                // A fallback's own entry lists no fallbacks. Only direct fallbacks arrive, as
                // SpecWalk(spec) uses Fallbacks::Direct.
                put(e.clause->id(), ClauseSeverity{{}, e.clause->severity, e.clause->pending});
            } else if (e.is_clause()) {
                ClauseSeverity entry{{}, e.clause->severity, e.clause->pending};
                entry.otherwise_ids.reserve(e.clause->otherwise().size());
                // A pending fallback excuses nothing, whatever another
                // fallback of its identifier did.
                for (const Clause& fallback : e.clause->otherwise()) {
                    if (!fallback.pending) entry.otherwise_ids.emplace_back(fallback.id());
                }
                put(e.clause->id(), std::move(entry));
            }
        }
    }
    return out;
}

}  // namespace quarn::spec
