#include "analysis/audit.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <unordered_map>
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

constexpr std::array<std::string_view, 16> kNetworkWords = {"request",  "api",    "fetch",    "remote",
                                                            "server",   "http",   "endpoint", "network",
                                                            "download", "upload", "connect",  "socket",
                                                            "tcp",      "udp",    "grpc",     "webhook"};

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

// The words of one lower-cased text, split once: the pairwise rules compare a
// clause with many others, and splitting both texts again for every pair made
// the audit of a large spec take minutes.
struct Words {
    std::vector<std::string_view> significant;      // words of 4+ bytes in order, repeats kept
    std::vector<std::string_view> significant_set;  // the same sorted, each once
    std::vector<std::string_view> compared;         // words of 3+ bytes sorted, each once
};

Words words_of(std::string_view lower) {
    Words out;
    for (std::string_view w : split_words(lower)) {
        if (w.size() >= 3) out.compared.push_back(w);
        if (w.size() >= 4) out.significant.push_back(w);
    }
    const auto sort_unique = [](std::vector<std::string_view>& v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    };
    out.significant_set = out.significant;
    sort_unique(out.significant_set);
    sort_unique(out.compared);
    return out;
}

// Whether at least two of the first text's words of four or more bytes
// (counting repeats) occur among the second text's. Not symmetric.
bool shares_words(const Words& first, const Words& second) {
    int shared = 0;
    for (std::string_view w : first.significant) {
        if (std::binary_search(second.significant_set.begin(), second.significant_set.end(), w) && ++shared >= 2) {
            return true;
        }
    }
    return false;
}

// The share of words of 3+ bytes the texts have in common (Jaccard); two texts
// without such words count as the same.
double word_set_similarity(const Words& a, const Words& b) {
    if (a.compared.empty() && b.compared.empty()) return 1.0;
    std::size_t common_count = 0;
    for (auto i = a.compared.begin(), j = b.compared.begin(); i != a.compared.end() && j != b.compared.end();) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            ++common_count;
            ++i;
            ++j;
        }
    }
    const std::size_t union_count = a.compared.size() + b.compared.size() - common_count;
    return static_cast<double>(common_count) / static_cast<double>(union_count);
}

common::Duration deadline_of(const Clause& c) { return c.temporal()->deadline; }

// One clause of the audit list with its lower-cased text and that text's
// words (views into `lower`: entries are not moved once split).
struct Entry {
    const Clause* clause;
    std::string lower;
    Words words;
    std::uint16_t antonyms = 0;  // bit 2k: holds the first word of kAntonyms[k], bit 2k+1: the second
};

std::uint16_t antonym_bits(std::string_view lower) {
    std::uint16_t bits = 0;
    for (std::size_t k = 0; k < kAntonyms.size(); ++k) {
        if (contains(lower, kAntonyms[k].first)) bits |= static_cast<std::uint16_t>(1U << (2 * k));
        if (contains(lower, kAntonyms[k].second)) bits |= static_cast<std::uint16_t>(1U << (2 * k + 1));
    }
    return bits;
}

// Whether the entries hold an antonym pair, from their bits: one holds the
// first word of a pair and the other the second.
bool has_antonym_pair(const Entry& a, const Entry& b) {
    constexpr unsigned kFirst = 0x5555;
    const unsigned a_first = a.antonyms & kFirst;
    const unsigned a_second = (a.antonyms >> 1) & kFirst;
    const unsigned b_first = b.antonyms & kFirst;
    const unsigned b_second = (b.antonyms >> 1) & kFirst;
    return ((a_first & b_second) | (a_second & b_first)) != 0;
}

// Whether two clauses contradict each other: they share significant words
// and have opposite polarity or an antonym pair.
bool entries_conflict(const Entry& first, const Entry& second) {
    if (!shares_words(first.words, second.words)) return false;
    const Keyword a = first.clause->keyword;
    const Keyword b = second.clause->keyword;
    const bool opposite = (is_negative(a) && is_positive(b)) || (is_positive(a) && is_negative(b));
    return opposite || has_antonym_pair(first, second);
}

// Calls f(i, j) for every i < j (in that order) where the word lists
// `words(i)` and `words(j)` have a word in common: each pair found through an
// index of the words, so unrelated texts cost nothing.
template <class WordsOf, class F>
void for_each_pair_sharing_a_word(std::size_t count, WordsOf words, F f) {
    std::unordered_map<std::string_view, std::vector<std::size_t>> holders;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::string_view w : words(i)) holders[w].push_back(i);
    }
    std::vector<std::size_t> later;
    for (std::size_t i = 0; i < count; ++i) {
        later.clear();
        for (std::string_view w : words(i)) {
            const std::vector<std::size_t>& list = holders.find(w)->second;
            later.insert(later.end(), std::upper_bound(list.begin(), list.end(), i), list.end());
        }
        std::sort(later.begin(), later.end());
        later.erase(std::unique(later.begin(), later.end()), later.end());
        for (const std::size_t j : later) f(i, j);
    }
}

void rule_deadlines(const std::vector<Entry>& entries, std::vector<AuditFinding>& out) {
    std::vector<const Entry*> deadlines;
    for (const Entry& e : entries) {
        if (e.clause->temporal() && e.clause->temporal()->is_deadline()) deadlines.push_back(&e);
    }
    // Sharing significant words either way needs a word in common.
    const auto words = [&](std::size_t i) -> const auto& { return deadlines[i]->words.significant_set; };
    for_each_pair_sharing_a_word(deadlines.size(), words, [&](std::size_t i, std::size_t j) {
        const Entry& ei = *deadlines[i];
        const Entry& ej = *deadlines[j];
        const common::Duration di = deadline_of(*ei.clause);
        const common::Duration dj = deadline_of(*ej.clause);
        const Entry* parent = nullptr;
        const Entry* sub = nullptr;
        if (shares_words(ei.words, ej.words) && di < dj) {
            parent = &ei;
            sub = &ej;
        } else if (shares_words(ej.words, ei.words) && dj < di) {
            parent = &ej;
            sub = &ei;
        } else {
            return;
        }
        const std::string pd = common::format_duration(deadline_of(*parent->clause));
        const std::string sd = common::format_duration(deadline_of(*sub->clause));
        out.push_back({FindingKind::Contradiction,
                       fmt::format("{} MUST BY {} but references {} MUST BY {} -- sub-operation deadline "
                                   "exceeds parent deadline",
                                   parent->clause->text(), pd, sub->clause->text(), sd),
                       {parent->clause->id(), sub->clause->id()},
                       fmt::format("Reduce the sub-operation deadline below {} or increase the parent deadline", pd),
                       0.85});
    });
}

void rule_invariants(const std::vector<Entry>& entries, std::vector<AuditFinding>& out) {
    std::vector<const Entry*> invariants;
    for (const Entry& e : entries) {
        if (e.clause->temporal() && e.clause->temporal()->is_invariant()) invariants.push_back(&e);
    }
    const auto words = [&](std::size_t i) -> const auto& { return invariants[i]->words.significant_set; };
    for_each_pair_sharing_a_word(invariants.size(), words, [&](std::size_t i, std::size_t j) {
        if (!entries_conflict(*invariants[i], *invariants[j])) return;
        const Clause& a = *invariants[i]->clause;
        const Clause& b = *invariants[j]->clause;
        out.push_back({FindingKind::Contradiction,
                       fmt::format("MUST ALWAYS {} conflicts with MUST ALWAYS {}", a.text(), b.text()),
                       {a.id(), b.id()},
                       "Reconcile invariants by choosing one consistent model",
                       0.8});
    });
}

void rule_network(const std::vector<Entry>& entries, std::vector<AuditFinding>& out) {
    for (const Entry& e : entries) {
        const Clause& c = *e.clause;
        if (c.keyword != Keyword::Must && c.keyword != Keyword::MustBy) continue;
        if (!c.otherwise().empty()) continue;
        const bool networked = std::any_of(kNetworkWords.begin(), kNetworkWords.end(),
                                           [&](std::string_view w) { return contains(e.lower, w); });
        if (!networked) continue;
        out.push_back({FindingKind::Gap,
                       fmt::format("MUST {} has no OTHERWISE fallback but appears to depend on network/remote "
                                   "operations",
                                   c.text()),
                       {c.id()},
                       "Add an OTHERWISE clause specifying fallback behavior when the network operation fails",
                       0.75});
    }
}

// Index of the first member of each entry's group of near-identical clauses:
// a union-find whose root is always the smallest index, so a group's root is
// its first clause in audit order.
class Groups {
public:
    explicit Groups(std::size_t count) : parent_(count) {
        for (std::size_t i = 0; i < count; ++i) parent_[i] = i;
    }
    std::size_t first(std::size_t i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }
    void join(std::size_t a, std::size_t b) {
        a = first(a);
        b = first(b);
        if (a < b) {
            parent_[b] = a;
        } else if (b < a) {
            parent_[a] = b;
        }
    }

private:
    std::vector<std::size_t> parent_;
};

// Quoted texts as a list: "a" and "b", or "a", "b" and "c".
std::string quoted_list(const std::vector<const Clause*>& clauses) {
    std::string text;
    for (std::size_t k = 0; k < clauses.size(); ++k) {
        if (k > 0) text += k + 1 == clauses.size() ? " and " : ", ";
        text += '"';
        text += clauses[k]->text();
        text += '"';
    }
    return text;
}

// Clauses with the same keyword (OTHERWISE aside) whose similarity is above
// 0.8 are near-identical; each group of clauses linked by such pairs is one
// finding, so n copies of a clause give one finding, not n(n-1)/2.
//
// Clauses with the same keyword and word set are alike before any
// comparison. Between the others, candidates come from an index of each
// clause's rarest words: with the words of every clause ordered by how few
// clauses hold them, two sets with a similarity of at least 4/5 share one of
// the first n - ceil(4n/5) + 1 words of each (n the set's size), so only
// those are indexed, by keyword and word.
//
// Only the groups matter, not the pairs: the clauses of one index list are
// kept in buckets of one group each, and a clause is compared with the
// members of each other group only until one is alike. n near-identical
// clauses then cost about n comparisons instead of n(n-1)/2, and two
// clauses are still joined whenever a chain of alike pairs links them.
void rule_redundancy(const std::vector<Entry>& entries, std::vector<AuditFinding>& out) {
    const std::size_t count = entries.size();
    const auto compared = [&](std::size_t i) { return entries[i].clause->keyword != Keyword::Otherwise; };
    Groups groups(count);

    // One representative per keyword and word set.
    std::vector<std::size_t> representatives;
    {
        std::unordered_map<std::string, std::size_t> first_with;
        std::string key;
        for (std::size_t i = 0; i < count; ++i) {
            if (!compared(i)) continue;
            key.assign(1, static_cast<char>(entries[i].clause->keyword));
            for (std::string_view w : entries[i].words.compared) {
                key += ' ';  // white space never occurs inside a word
                key += w;
            }
            const auto [it, inserted] = first_with.emplace(key, i);
            if (inserted) {
                representatives.push_back(i);
            } else {
                groups.join(it->second, i);
            }
        }
    }

    std::unordered_map<std::string_view, std::size_t> holders_of;
    for (const std::size_t i : representatives) {
        for (std::string_view w : entries[i].words.compared) ++holders_of[w];
    }
    const auto rarer = [&](std::string_view a, std::string_view b) {
        const std::size_t ha = holders_of.find(a)->second;
        const std::size_t hb = holders_of.find(b)->second;
        return ha != hb ? ha < hb : a < b;
    };

    // Per keyword and indexed word, the representatives met so far, bucketed
    // by the group they were in when last looked at.
    struct Bucket {
        std::size_t root;
        std::vector<std::size_t> members;  // entry numbers
    };
    struct ListKey {
        Keyword keyword;
        std::string_view word;
        bool operator==(const ListKey&) const = default;
    };
    struct ListKeyHash {
        std::size_t operator()(const ListKey& k) const noexcept {
            return std::hash<std::string_view>{}(k.word) * 31 + static_cast<std::size_t>(k.keyword);
        }
    };
    std::unordered_map<ListKey, std::vector<Bucket>, ListKeyHash> lists;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> seen_by(count, kNone);  // the entry last compared with each entry
    std::vector<std::string_view> prefix;
    std::vector<std::vector<Bucket>*> own_lists;
    for (const std::size_t s : representatives) {
        const Entry& b = entries[s];
        const std::vector<std::string_view>& words = b.words.compared;
        if (words.empty()) continue;                                     // alike only to their own kind, already joined
        const std::size_t shared_at_least = (4 * words.size() + 4) / 5;  // ceil(4n/5)
        prefix = words;
        std::sort(prefix.begin(), prefix.end(), rarer);
        prefix.resize(words.size() - shared_at_least + 1);
        own_lists.clear();
        for (std::string_view w : prefix) {
            std::vector<Bucket>& buckets = lists[ListKey{b.clause->keyword, w}];
            own_lists.push_back(&buckets);
            for (Bucket& bucket : buckets) {
                bucket.root = groups.first(bucket.root);
                if (bucket.root == groups.first(s)) continue;
                for (const std::size_t m : bucket.members) {
                    if (seen_by[m] == s) continue;
                    seen_by[m] = s;
                    if (word_set_similarity(entries[m].words, b.words) > 0.8) {
                        groups.join(s, m);
                        break;
                    }
                }
            }
        }
        // Into each of its lists, in the bucket of its group; buckets whose
        // groups have been joined become one.
        const std::size_t root = groups.first(s);
        for (std::vector<Bucket>* buckets : own_lists) {
            Bucket* home = nullptr;
            for (std::size_t k = 0; k < buckets->size();) {
                Bucket& bucket = (*buckets)[k];
                bucket.root = groups.first(bucket.root);
                if (bucket.root != root) {
                    ++k;
                } else if (home == nullptr) {
                    home = &bucket;
                    ++k;
                } else {
                    home->members.insert(home->members.end(), bucket.members.begin(), bucket.members.end());
                    if (&bucket != &buckets->back()) bucket = std::move(buckets->back());
                    buckets->pop_back();
                }
            }
            if (home == nullptr) {
                buckets->push_back({root, {}});
                home = &buckets->back();
            }
            home->members.push_back(s);
        }
    }

    // Members of each group in audit order, kept at the group's first clause,
    // so the groups come in the order of their first clause.
    std::vector<std::vector<std::size_t>> members(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (compared(i)) members[groups.first(i)].push_back(i);
    }
    std::vector<const Clause*> clauses;
    for (const std::vector<std::size_t>& group : members) {
        if (group.size() < 2) continue;
        // How alike the group is: the least similarity of a member to the
        // first clause (for a pair, the pair's own).
        const Entry& first = entries[group.front()];
        double confidence = 1.0;
        clauses.clear();
        std::vector<std::string> ids;
        ids.reserve(group.size());
        for (const std::size_t i : group) {
            if (i != group.front())
                confidence = std::min(confidence, word_set_similarity(first.words, entries[i].words));
            clauses.push_back(entries[i].clause);
            ids.push_back(entries[i].clause->id());
        }
        out.push_back({FindingKind::Redundancy,
                       "Clauses appear to express the same obligation: " + quoted_list(clauses), std::move(ids),
                       "Consider merging these clauses into one", confidence});
    }
}

void rule_given_overlap(const std::vector<Entry>& entries, std::vector<AuditFinding>& out) {
    // Condition keys in the order they first occur in the audit list.
    struct Group {
        std::string key;
        Words words;  // of `key`; split once the groups stop moving
        std::vector<const Entry*> entries;
    };
    std::vector<Group> groups;
    std::map<std::string, std::size_t> index;
    for (const Entry& e : entries) {
        if (!e.clause->condition()) continue;
        std::string key = common::to_lower(*e.clause->condition());
        auto [it, inserted] = index.emplace(key, groups.size());
        if (inserted) groups.push_back({std::move(key), {}, {}});
        groups[it->second].entries.push_back(&e);
    }
    for (Group& g : groups) g.words = words_of(g.key);
    const auto words = [&](std::size_t i) -> const auto& { return groups[i].words.significant_set; };
    for_each_pair_sharing_a_word(groups.size(), words, [&](std::size_t k1, std::size_t k2) {
        if (!shares_words(groups[k1].words, groups[k2].words)) return;
        for (const Entry* a : groups[k1].entries) {
            for (const Entry* b : groups[k2].entries) {
                if (!entries_conflict(*a, *b)) continue;
                out.push_back({FindingKind::Contradiction,
                               fmt::format("GIVEN {} ({}) overlaps with GIVEN {} ({}) -- contradictory obligations",
                                           groups[k1].key, a->clause->text(), groups[k2].key, b->clause->text()),
                               {a->clause->id(), b->clause->id()},
                               "Make GIVEN conditions mutually exclusive or add explicit precedence rules",
                               0.7});
            }
        }
    });
}

}  // namespace

std::string_view to_text(FindingKind kind) {
    switch (kind) {
        case FindingKind::Contradiction: return "Contradiction";
        case FindingKind::Gap: return "Gap";
        case FindingKind::Ambiguity: return "Ambiguity";
        case FindingKind::Redundancy: return "Redundancy";
    }
    return "Contradiction";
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
    for (const Clause* c : list) entries.push_back({c, common::to_lower(c->text()), {}});
    for (Entry& e : entries) {
        e.words = words_of(e.lower);  // no entry moves after this
        e.antonyms = antonym_bits(e.lower);
    }

    std::vector<AuditFinding> findings;
    rule_deadlines(entries, findings);
    rule_invariants(entries, findings);
    rule_network(entries, findings);
    rule_redundancy(entries, findings);
    rule_given_overlap(entries, findings);
    return findings;
}

}  // namespace quarn::analysis
