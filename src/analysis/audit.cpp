#include "analysis/audit.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "common/time.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "spec/walk.hpp"

namespace quarn::analysis {

namespace {

using spec::Clause;
using spec::Keyword;

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kAntonyms = {{
    {"single", "multiple"},
    {"one", "many"},
    {"exactly one", "concurrent"},
    {"block", "allow"},
    {"deny", "permit"},
    {"reject", "accept"},
    {"disable", "enable"},
    {"synchronous", "asynchronous"},
}};

constexpr std::array<std::string_view, 16> kNetworkWords = {
    "request", "api",     "fetch",  "remote", "server", "http", "endpoint", "network",
    "download", "upload", "connect", "socket", "tcp",    "udp",  "grpc",     "webhook"};

// The pieces of `text` between runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t here = pos;
        const char32_t cp = common::next_code_point(text, pos);
        if (common::is_white_space(cp)) {
            if (start != std::string_view::npos) words.push_back(text.substr(start, here - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = here;
        }
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_negative(Keyword k) { return k == Keyword::MustNot || k == Keyword::ShouldNot || k == Keyword::Wont; }

bool is_positive(Keyword k) {
    return k == Keyword::Must || k == Keyword::Should || k == Keyword::MustAlways || k == Keyword::MustBy;
}

bool has_antonym_pair(std::string_view a, std::string_view b) {
    for (const auto& [x, y] : kAntonyms) {
        if ((contains(a, x) && contains(b, y)) || (contains(a, y) && contains(b, x))) return true;
    }
    return false;
}

double word_set_similarity(std::string_view a, std::string_view b) {
    std::set<std::string_view> sa, sb;
    for (std::string_view w : split_words(a)) {
        if (w.size() >= 3) sa.insert(w);
    }
    for (std::string_view w : split_words(b)) {
        if (w.size() >= 3) sb.insert(w);
    }
    if (sa.empty() && sb.empty()) return 1.0;
    std::size_t common_count = 0;
    for (std::string_view w : sa) common_count += sb.count(w);
    const std::size_t union_count = sa.size() + sb.size() - common_count;
    return static_cast<double>(common_count) / static_cast<double>(union_count);
}

const common::Duration& deadline_of(const Clause& c) { return c.temporal->deadline; }

// One clause of the audit list with its lower-cased text.
struct Entry {
    const Clause* clause;
    std::string lower;
};

void rule_deadlines(const std::vector<Entry>& entries, std::vector<AuditFinding>& out) {
    std::vector<const Entry*> deadlines;
    for (const Entry& e : entries) {
        if (e.clause->temporal && e.clause->temporal->is_deadline()) deadlines.push_back(&e);
    }
    for (std::size_t i = 0; i < deadlines.size(); ++i) {
        for (std::size_t j = i + 1; j < deadlines.size(); ++j) {
            const Entry& ei = *deadlines[i];
            const Entry& ej = *deadlines[j];
            const common::Duration& di = deadline_of(*ei.clause);
            const common::Duration& dj = deadline_of(*ej.clause);
            const Entry* parent = nullptr;
            const Entry* sub = nullptr;
            if (shares_significant_words(ei.lower, ej.lower) && di < dj) {
                parent = &ei;
                sub = &ej;
            } else if (shares_significant_words(ej.lower, ei.lower) && dj < di) {
                parent = &ej;
                sub = &ei;
            } else {
                continue;
            }
            const std::string pd = common::format_duration(deadline_of(*parent->clause));
            const std::string sd = common::format_duration(deadline_of(*sub->clause));
            out.push_back({FindingKind::Contradiction,
                           fmt::format("{} MUST BY {} but references {} MUST BY {} -- sub-operation deadline "
                                       "exceeds parent deadline",
                                       parent->clause->text, pd, sub->clause->text, sd),
                           {parent->clause->id, sub->clause->id},
                           fmt::format("Reduce the sub-operation deadline below {} or increase the parent deadline",
                                       pd),
                           0.85});
        }
    }
}

void rule_invariants(const std::vector<Entry>& entries, std::vector<AuditFinding>& out) {
    std::vector<const Entry*> invariants;
    for (const Entry& e : entries) {
        if (e.clause->temporal && e.clause->temporal->is_invariant()) invariants.push_back(&e);
    }
    for (std::size_t i = 0; i < invariants.size(); ++i) {
        for (std::size_t j = i + 1; j < invariants.size(); ++j) {
            const Clause& a = *invariants[i]->clause;
            const Clause& b = *invariants[j]->clause;
            if (!clauses_conflict(a, b)) continue;
            out.push_back({FindingKind::Contradiction,
                           fmt::format("MUST ALWAYS {} conflicts with MUST ALWAYS {}", a.text, b.text),
                           {a.id, b.id},
                           "Reconcile invariants by choosing one consistent model",
                           0.8});
        }
    }
}

void rule_network(const std::vector<Entry>& entries, std::vector<AuditFinding>& out) {
    for (const Entry& e : entries) {
        const Clause& c = *e.clause;
        if (c.keyword != Keyword::Must && c.keyword != Keyword::MustBy) continue;
        if (!c.otherwise.empty()) continue;
        const bool networked = std::any_of(kNetworkWords.begin(), kNetworkWords.end(),
                                           [&](std::string_view w) { return contains(e.lower, w); });
        if (!networked) continue;
        out.push_back({FindingKind::Gap,
                       fmt::format("MUST {} has no OTHERWISE fallback but appears to depend on network/remote "
                                   "operations",
                                   c.text),
                       {c.id},
                       "Add an OTHERWISE clause specifying fallback behavior when the network operation fails",
                       0.75});
    }
}

void rule_redundancy(const std::vector<Entry>& entries, std::vector<AuditFinding>& out) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Clause& a = *entries[i].clause;
        if (a.keyword == Keyword::Otherwise) continue;
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            const Clause& b = *entries[j].clause;
            if (b.keyword == Keyword::Otherwise || a.keyword != b.keyword) continue;
            const double s = word_set_similarity(entries[i].lower, entries[j].lower);
            if (!(s > 0.8)) continue;
            out.push_back({FindingKind::Redundancy,
                           fmt::format("Clauses appear to express the same obligation: \"{}\" and \"{}\"", a.text,
                                       b.text),
                           {a.id, b.id},
                           "Consider merging these clauses into one",
                           s});
        }
    }
}

void rule_given_overlap(const std::vector<Entry>& entries, std::vector<AuditFinding>& out) {
    // Condition keys in the order they first occur in the audit list.
    std::vector<std::pair<std::string, std::vector<const Entry*>>> groups;
    std::map<std::string, std::size_t> index;
    for (const Entry& e : entries) {
        if (!e.clause->condition) continue;
        std::string key = common::to_lower(*e.clause->condition);
        auto [it, inserted] = index.emplace(key, groups.size());
        if (inserted) groups.emplace_back(std::move(key), std::vector<const Entry*>{});
        groups[it->second].second.push_back(&e);
    }
    for (std::size_t k1 = 0; k1 < groups.size(); ++k1) {
        for (std::size_t k2 = k1 + 1; k2 < groups.size(); ++k2) {
            if (!shares_significant_words(groups[k1].first, groups[k2].first)) continue;
            for (const Entry* a : groups[k1].second) {
                for (const Entry* b : groups[k2].second) {
                    if (!clauses_conflict(*a->clause, *b->clause)) continue;
                    out.push_back({FindingKind::Contradiction,
                                   fmt::format("GIVEN {} ({}) overlaps with GIVEN {} ({}) -- contradictory obligations",
                                               groups[k1].first, a->clause->text, groups[k2].first, b->clause->text),
                                   {a->clause->id, b->clause->id},
                                   "Make GIVEN conditions mutually exclusive or add explicit precedence rules",
                                   0.7});
                }
            }
        }
    }
}

}  // namespace

const char* finding_kind_name(FindingKind kind) {
    switch (kind) {
        case FindingKind::Contradiction: return "Contradiction";
        case FindingKind::Gap: return "Gap";
        case FindingKind::Ambiguity: return "Ambiguity";
        case FindingKind::Redundancy: return "Redundancy";
    }
    return "Contradiction";
}

bool shares_significant_words(std::string_view first, std::string_view second) {
    std::set<std::string_view> second_words;
    for (std::string_view w : split_words(second)) {
        if (w.size() >= 4) second_words.insert(w);
    }
    int shared = 0;
    for (std::string_view w : split_words(first)) {
        if (w.size() >= 4 && second_words.count(w) != 0 && ++shared >= 2) return true;
    }
    return false;
}

bool clauses_conflict(const Clause& first, const Clause& second) {
    const std::string a = common::to_lower(first.text);
    const std::string b = common::to_lower(second.text);
    if (!shares_significant_words(a, b)) return false;
    const bool opposite = (is_negative(first.keyword) && is_positive(second.keyword)) ||
                          (is_positive(first.keyword) && is_negative(second.keyword));
    return opposite || has_antonym_pair(a, b);
}

void group_audit_clauses(const std::vector<spec::Section>& sections, std::vector<const Clause*>& list) {
    // A pending clause is left out with its fallbacks; a fallback's own flag
    // does not count.
    for (const spec::WalkEvent& e : spec::SpecWalk(sections)) {
        if (e.is_clause() && !e.clause->pending) list.push_back(e.clause);
        if (e.is_fallback() && !e.parent->pending) list.push_back(e.clause);
    }
}

std::vector<AuditFinding> run_audit(const std::vector<spec::Spec>& specs) {
    std::vector<const Clause*> list;
    for (const spec::Spec& s : specs) group_audit_clauses(s.sections, list);
    std::vector<Entry> entries;
    entries.reserve(list.size());
    for (const Clause* c : list) entries.push_back({c, common::to_lower(c->text)});

    std::vector<AuditFinding> findings;
    rule_deadlines(entries, findings);
    rule_invariants(entries, findings);
    rule_network(entries, findings);
    rule_redundancy(entries, findings);
    rule_given_overlap(entries, findings);
    return findings;
}

}  // namespace quarn::analysis
