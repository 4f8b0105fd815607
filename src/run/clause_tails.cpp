/*
 * Renames test results whose identifier belongs to no clause to the one clause they can only mean.
 * settle_clause_tails first gathers these strays with the caller's is_clause, and returns before
 * touching the specs when there are none. Otherwise it builds the set of clause identifiers and a
 * map from each "::" tail to its owner, with a shared tail marked empty. Each stray is then
 * matched both ways, and it is renamed only when exactly one clause is found.
 */
#include "run/clause_tails.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "spec/walk.hpp"

namespace quarn::run {

namespace {

// Each tail of an identifier after one of its "::", longest first.
template <class Each>
void for_each_tail(std::string_view id, const Each& each) {
    // "a::b::c" gives "b::c", then "c".
    for (std::size_t at = id.find("::"); at != std::string_view::npos; at = id.find("::", at + 2)) {
        // A trailing "::" yields no empty tail.
        if (at + 2 < id.size()) each(id.substr(at + 2));
    }
}

}  // namespace

void settle_clause_tails(std::vector<TestResult>& results, std::span<const spec::Spec> specs,
                         const std::function<bool(std::string_view)>& is_clause) {
    std::vector<TestResult*> strays;
    for (TestResult& r : results) {
        if (!r.clause_id.empty() && !is_clause(r.clause_id)) strays.push_back(&r);
    }
    if (strays.empty() || specs.empty()) return;

    // Every clause identifier, and each of its tails with the one clause it
    // belongs to (empty when it is the tail of several).
    std::unordered_set<std::string> ids;
    // The views point into the strings held by `ids`, which gains no entry after the loop below,
    // so they stay valid.
    std::unordered_map<std::string_view, std::string_view> tails;
    spec::for_each_clause_id(specs, [&](const spec::Clause&, std::string_view id) { ids.emplace(id); });
    for (const std::string& whole : ids) {
        for_each_tail(whole, [&](std::string_view tail) {
            const auto [it, added] = tails.try_emplace(tail, whole);
            // A second, different owner clears the entry: that tail is ambiguous from now on.
            if (!added && it->second != whole) it->second = {};
        });
    }

    for (TestResult* r : strays) {
        const std::string_view name = r->clause_id;
        // The full walk can know an identifier that is_clause did not; such a result is left as it
        // is.
        if (ids.contains(std::string(name))) continue;
        std::string_view owner;
        bool several = false;
        // `several` turns true as soon as a second distinct owner appears. E.g. "login" owned by
        // "auth::login" and also a tail "x::login" of a clause "x::login" gives two owners, so no
        // rename happens.
        const auto consider = [&](std::string_view candidate) {
            if (candidate.empty() || candidate == owner) return;
            several = several || !owner.empty();
            owner = candidate;
        };
        if (const auto it = tails.find(name); it != tails.end()) {
            // An empty owner marks a shared tail; consider ignores empty candidates, so the
            // ambiguity is recorded here.
            if (it->second.empty()) several = true;
            consider(it->second);
        }
        for_each_tail(name, [&](std::string_view tail) {
            if (const auto it = ids.find(std::string(tail)); it != ids.end()) consider(*it);
        });
        if (!several && !owner.empty()) r->clause_id = std::string(owner);
    }
}

}  // namespace quarn::run
