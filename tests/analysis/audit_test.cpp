/*
 * Tests run_audit on clauses put into one section of one spec: deadline contradictions, invariant
 * conflicts, network gaps, redundancy groups, conflicts under overlapping GIVEN conditions and the
 * exclusion of pending clauses. The helpers build clauses, and a written-out reference compares
 * every pair of clauses with the same word, polarity, antonym and similarity rules. A randomized
 * test requires the audit's indexed findings to equal that reference's, in the same order. Two
 * large cases check that thousands of near-identical clauses give one finding, and that a planted
 * pair among twenty thousand clauses is still found.
 */
#include "analysis/audit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "support/clause_edit.hpp"

namespace quarn::analysis {
namespace {

using quarn::test_support::add_fallback;
using quarn::test_support::set_condition;
using quarn::test_support::set_id;
using quarn::test_support::set_temporal;
using quarn::test_support::set_text;

using spec::Clause;
using spec::Keyword;
using ::testing::ElementsAre;

// Only MUST ALWAYS gets a time constraint here, the invariant one; every other keyword is left
// without one unless the caller sets it, as deadline() does.
Clause clause(const std::string& id, Keyword k, const std::string& text) {
    Clause c;
    set_id(c, id);
    c.keyword = k;
    set_text(c, text);
    if (k == Keyword::MustAlways) set_temporal(c, spec::Temporal::invariant());
    return c;
}

// The deadline is given in milliseconds and stored in nanoseconds: 200 becomes 200'000'000 ns and
// 1500 becomes 1'500'000'000 ns.
Clause deadline(const std::string& id, const std::string& text, std::uint64_t ms) {
    Clause c = clause(id, Keyword::MustBy, text);
    set_temporal(c, spec::Temporal::deadline_of(common::Duration::from_nanos(ms * 1'000'000)));
    return c;
}

// All clauses share one section, so every pairwise rule sees every pair among them.
std::vector<spec::Spec> specs_of(std::vector<Clause> clauses) {
    spec::Section s;
    s.clauses = std::move(clauses);
    spec::Spec sp;
    sp.sections.push_back(std::move(s));
    return {sp};
}

// Gap findings come back too; tests that want only pairwise findings filter them out.
std::vector<AuditFinding> audit(std::vector<Clause> clauses) { return run_audit(specs_of(std::move(clauses))); }

// The rule the pairwise rules start from, written out: whether at least two
// of the first text's words (pieces between Unicode white space) of four or
// more bytes, counting repeats, occur among the second text's.
bool shares_significant_words(std::string_view first, std::string_view second) {
    // The list starts with one empty word so that the first non-space bytes have somewhere to go.
    // Each white space code point starts a new word, so a run of spaces leaves empty words behind,
    // which the erase below drops along with the short ones.
    const auto words = [](std::string_view text) {
        std::vector<std::string> out(1);
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t here = pos;
            // next_code_point moves pos past one whole code point; `here` keeps its start, so the
            // substring copies every byte of a multi-byte character.
            if (common::is_white_space(common::next_code_point(text, pos))) {
                out.emplace_back();
            } else {
                out.back() += text.substr(here, pos - here);
            }
        }
        // Length is counted in bytes, and punctuation stays part of a word: "file," is five bytes
        // and does not match "file".
        std::erase_if(out, [](const std::string& w) { return w.size() < 4; });
        return out;
    };
    const std::vector<std::string> theirs = words(second);
    int shared = 0;
    // Each of the first text's words counts once per occurrence; the second text is only searched,
    // so its repeats add nothing. That is why the rule is not symmetric.
    for (const std::string& w : words(first)) {
        if (std::find(theirs.begin(), theirs.end(), w) != theirs.end()) ++shared;
    }
    return shared >= 2;
}

TEST(SharesSignificantWords, CountsRepeatsOfTheFirstTextOnly) {
    // "save the file, save" has words save, file, and save ("the" is too short); "save once" has
    // save and once. Save is found twice, giving 2, so the result is true. Reversed, only save is
    // found, once, giving 1, so the result is false.
    EXPECT_TRUE(shares_significant_words("save the file, save", "save once"));
    EXPECT_FALSE(shares_significant_words("save once", "save the file, save"));
    EXPECT_FALSE(shares_significant_words("file, saved", "file saved"));   // punctuation stays
    EXPECT_FALSE(shares_significant_words("the cat sat", "the cat sat"));  // words under four bytes
}

TEST(Audit, DeadlineConflictNamesTheShorterParentFirst) {
    const auto findings = audit({deadline("s::slow", "process upload request fully", 1000),
                                 deadline("s::fast", "process upload quickly", 200)});
    ASSERT_EQ(findings.size(), 3u);  // the rule 1 finding, then rule 3 twice (network words)
    const AuditFinding& f = findings[0];
    EXPECT_EQ(f.kind, FindingKind::Contradiction);
    // Both texts share process and upload. Only the 200 ms clause is the shorter one, so it is
    // named first, with its own words counted against the slower clause's.
    EXPECT_THAT(f.clauses, ElementsAre("s::fast", "s::slow"));
    EXPECT_EQ(f.description,
              "process upload quickly MUST BY 200ms but references process upload request fully MUST BY 1s -- "
              "sub-operation deadline exceeds parent deadline");
    EXPECT_EQ(f.suggestion, "Reduce the sub-operation deadline below 200ms or increase the parent deadline");
    EXPECT_EQ(f.confidence, 0.85);
    EXPECT_EQ(findings[1].kind, FindingKind::Gap);
    EXPECT_THAT(findings[2].clauses, ElementsAre("s::fast"));
}

TEST(Audit, EqualDeadlinesAndMinuteDeadlinesShowAsSeconds) {
    // Equal deadlines are not strictly less than one another, so no contradiction arises. The
    // identical texts under the same MUST BY keyword still form a redundancy.
    EXPECT_TRUE(
        audit({deadline("a", "compute totals daily", 1500), deadline("b", "compute totals daily", 1500)}).size() ==
        1);  // only the redundancy
    // The word sets {compute, totals, daily} and {compute, totals hourly} give a similarity of
    // 2/4, so no redundancy hides the contradiction. 120000 ms prints as 120s and 1500 ms as 1.5s.
    const auto f = audit({deadline("a", "compute totals daily", 120000), deadline("b", "compute totals hourly", 1500)});
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f[0].description,
              "compute totals hourly MUST BY 1.5s but references compute totals daily MUST BY 120s -- sub-operation "
              "deadline exceeds parent deadline");
}

TEST(Audit, InvariantsConflictThroughAntonymsOrPolarity) {
    // The texts share writer and lock, which meets the two-word threshold. Both clauses are
    // positive, so polarity cannot conflict; the single/multiple antonym pair decides. Their
    // similarity is only 2/8, so no redundancy is added.
    const auto f = audit({clause("a", Keyword::MustAlways, "keep single writer lock held"),
                          clause("b", Keyword::MustAlways, "allow multiple writer lock holders")});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].description,
              "MUST ALWAYS keep single writer lock held conflicts with MUST ALWAYS allow multiple writer lock holders");
    EXPECT_EQ(f[0].suggestion, "Reconcile invariants by choosing one consistent model");
    EXPECT_EQ(f[0].confidence, 0.8);
    // "asynchronous" contains "synchronous".
    EXPECT_EQ(audit({clause("a", Keyword::MustAlways, "handle events asynchronous always"),
                     clause("b", Keyword::MustAlways, "handle events asynchronous mode")})
                  .size(),
              1u);
    // Opposite polarity alone conflicts, and MAY has none: seen through two
    // clauses under overlapping GIVEN conditions.
    const auto under_overlapping_conditions = [](Keyword first) {
        // The conditions share user and account, so their groups overlap. The texts share store,
        // plain and passwords. Neither clause is an invariant, so only the overlapping-condition
        // rule can report them.
        Clause a = clause("a", first, "store plain passwords");
        set_condition(a, "the user account is verified");
        Clause b = clause("b", Keyword::Should, "store plain passwords hashed");
        set_condition(b, "the user account is locked");
        return audit({a, b});
    };
    // MUST NOT is negative and SHOULD is positive, so the polarity alone conflicts. MAY is in
    // neither set, and no antonym appears, so nothing is found.
    EXPECT_EQ(under_overlapping_conditions(Keyword::MustNot).size(), 1u);
    EXPECT_TRUE(under_overlapping_conditions(Keyword::May).empty());
}

TEST(Audit, NetworkClauseWithoutFallbackIsAGap) {
    Clause with_fallback = clause("a", Keyword::Must, "call the payment API");
    add_fallback(with_fallback, clause("a::o", Keyword::Otherwise, "queue it"));
    // An OTHERWISE fallback clears the gap; the MUST ALWAYS and SHOULD cases below show that those
    // keywords are not reported either.
    EXPECT_TRUE(audit({with_fallback}).empty());
    EXPECT_TRUE(audit({clause("a", Keyword::MustAlways, "call the payment API")}).empty());
    EXPECT_TRUE(audit({clause("a", Keyword::Should, "call the payment API")}).empty());
    // The description quotes the clause text with its case unchanged.
    const auto f = audit({clause("a", Keyword::Must, "know the Capital of France")});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].kind, FindingKind::Gap);
    EXPECT_EQ(f[0].description,
              "MUST know the Capital of France has no OTHERWISE fallback but appears to depend on network/remote "
              "operations");
    EXPECT_EQ(f[0].suggestion, "Add an OTHERWISE clause specifying fallback behavior when the network operation fails");
    EXPECT_EQ(f[0].confidence, 0.75);
}

TEST(Audit, RedundancyNeedsTheSameKeywordAndHighSimilarity) {
    // Both texts give the word set {log, every, failed, login}, so the similarity is 1.0 despite
    // the different order.
    const auto f = audit({clause("a", Keyword::Should, "log every failed login"),
                          clause("b", Keyword::Should, "every failed login log")});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].kind, FindingKind::Redundancy);
    EXPECT_EQ(
        f[0].description,
        "Clauses appear to express the same obligation: \"log every failed login\" and \"every failed login log\"");
    EXPECT_EQ(f[0].confidence, 1.0);
    EXPECT_TRUE(audit({clause("a", Keyword::Must, "log every failed login"),
                       clause("b", Keyword::Should, "every failed login log")})
                    .empty());
    // Every word here is under three bytes, so both word sets are empty. Two empty sets count as
    // similarity 1.0, so the clauses are redundant.
    EXPECT_EQ(audit({clause("a", Keyword::May, "do it"), clause("b", Keyword::May, "an ox")}).at(0).confidence, 1.0);
}

TEST(Audit, NearIdenticalClausesAreOneFindingPerGroup) {
    // a~b~c chain (a and c alone are not alike), d~e apart, f alone, g under
    // another keyword; the group keeps audit order and its confidence is the
    // least similarity to its first clause.
    const auto f = audit({clause("a", Keyword::Must, "store each order line with total price tax"),
                          clause("d", Keyword::Must, "send the receipt by mail"),
                          clause("b", Keyword::Must, "store each order line with total price tax fee"),
                          clause("f", Keyword::Must, "archive everything nightly"),
                          clause("e", Keyword::Must, "mail the receipt by send"),
                          clause("c", Keyword::Must, "store each order line with total price fee"),
                          clause("g", Keyword::Should, "store each order line with total price tax")});
    ASSERT_EQ(f.size(), 2u);
    EXPECT_THAT(f[0].clauses, ElementsAre("a", "b", "c"));
    EXPECT_EQ(f[0].description,
              "Clauses appear to express the same obligation: \"store each order line with total price tax\", "
              "\"store each order line with total price tax fee\" and \"store each order line with total price "
              "fee\"");
    EXPECT_EQ(f[0].suggestion, "Consider merging these clauses into one");
    // Word sets of three or more bytes: a has 8 words, b adds fee to get 9, and c swaps tax for
    // fee to get 8. a~b and b~c are 8/9, about 0.89, but a~c is 7/9, about 0.78, below 0.8. The
    // confidence is the lesser of a's similarities, min(8/9, 7/9).
    EXPECT_DOUBLE_EQ(*f[0].confidence, 7.0 / 9.0);  // a against c
    EXPECT_THAT(f[1].clauses, ElementsAre("d", "e"));
    // d and e use the same four words, send, the, receipt and mail, in a different order.
    EXPECT_EQ(f[1].confidence, 1.0);
}

TEST(Audit, ThousandsOfNearIdenticalClausesGiveOneFinding) {
    // Pairwise findings grew with the square of these (two million here).
    struct Case {
        const char* what;
        bool distinct;  // each text differs from the others by one word
    };
    for (const Case& c : {Case{"copies", false}, Case{"one word apart", true}}) {
        std::vector<Clause> clauses;
        std::vector<std::string> ids;
        for (int n = 0; n < 2000; ++n) {
            ids.push_back("s::c" + std::to_string(n));
            const std::string variant = c.distinct ? " item" + std::to_string(n) : std::string(" item");
            clauses.push_back(clause(ids.back(), Keyword::Must,
                                     "keep the ledger balanced after every transfer and payout" + variant));
        }
        clauses.push_back(clause("s::other", Keyword::Must, "reject unsigned webhooks"));
        const auto f = audit(std::move(clauses));
        std::vector<AuditFinding> redundant;
        for (const AuditFinding& x : f) {
            if (x.kind == FindingKind::Redundancy) redundant.push_back(x);
        }
        ASSERT_EQ(redundant.size(), 1u) << c.what;
        EXPECT_EQ(redundant[0].clauses, ids) << c.what;
        // With distinct variants, each text has ten words of three or more bytes, and any two
        // share nine: 9 / (10 + 10 - 9) = 9/11, about 0.82. That is above 0.8, so all 2000 clauses
        // join one group.
        EXPECT_DOUBLE_EQ(*redundant[0].confidence, c.distinct ? 9.0 / 11.0 : 1.0) << c.what;
    }
}

TEST(Audit, OverlappingConditionsWithConflictingClauses) {
    Clause a = clause("a", Keyword::Must, "accept uploaded files");
    set_condition(a, "the user account is verified");
    Clause b = clause("b", Keyword::Must, "reject uploaded files");
    set_condition(b, "The user account is locked");
    Clause same = clause("c", Keyword::Must, "reject uploaded files");
    set_condition(same, "the user account is verified");
    // `same` shares a's condition, so they fall in one condition group and are never compared by
    // the overlap rule. b and `same` have identical texts with no opposite polarity or antonym, so
    // they do not conflict. That leaves a against b, where accept/reject conflict. The capital
    // "The" is lowered before the conditions are compared.
    const auto f = audit({a, b, same});
    std::vector<AuditFinding> overlaps;
    for (const auto& x : f) {
        // Filtering on 0.7 keeps only overlap findings. b and `same` also form a redundancy at
        // 1.0.
        if (x.confidence == 0.7) overlaps.push_back(x);
    }
    ASSERT_EQ(overlaps.size(), 1u);
    EXPECT_EQ(overlaps[0].description,
              "GIVEN the user account is verified (accept uploaded files) overlaps with GIVEN the user account is "
              "locked (reject uploaded files) -- contradictory obligations");
    EXPECT_THAT(overlaps[0].clauses, ElementsAre("a", "b"));
    EXPECT_EQ(overlaps[0].suggestion, "Make GIVEN conditions mutually exclusive or add explicit precedence rules");
}

TEST(Audit, PendingClausesAndTheirFallbacksTakeNoPart) {
    Clause p = clause("a", Keyword::Must, "call the remote server");
    p.pending = true;
    add_fallback(p, clause("a::o", Keyword::Otherwise, "retry the remote server call"));
    EXPECT_TRUE(audit({p}).empty());
    // group_audit_clauses fills the list with the clauses that take part. The pending clause and
    // its fallback are left out, so only b remains.
    std::vector<const Clause*> list;
    const auto specs = specs_of({p, clause("b", Keyword::May, "x")});
    group_audit_clauses(specs[0].sections, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->id(), "b");
}

// The pairwise rules find their pairs through word indexes; they must find
// exactly the pairs (and redundancy groups) that comparing every clause with
// every other finds. The reference below compares all pairs with the public
// predicate and the conflict and similarity rules written out.
bool conflict_reference(const Clause& first, const Clause& second) {
    // Antonym search is by substring on these lowered texts, so a word found inside a longer word
    // also counts.
    const std::string a = common::to_lower(first.text());
    const std::string b = common::to_lower(second.text());
    if (!shares_significant_words(a, b)) return false;
    const auto negative = [](Keyword k) {
        return k == Keyword::MustNot || k == Keyword::ShouldNot || k == Keyword::Wont;
    };
    const auto positive = [](Keyword k) {
        return k == Keyword::Must || k == Keyword::Should || k == Keyword::MustAlways || k == Keyword::MustBy;
    };
    // Polarity needs one negative and one positive keyword. MAY and any keyword outside both sets
    // never conflict this way.
    if ((negative(first.keyword) && positive(second.keyword)) ||
        (positive(first.keyword) && negative(second.keyword))) {
        return true;
    }
    const std::pair<const char*, const char*> antonyms[] = {
        {"single", "multiple"}, {"one", "many"},      {"exactly one", "concurrent"}, {"block", "allow"},
        {"deny", "permit"},     {"reject", "accept"}, {"disable", "enable"},         {"synchronous", "asynchronous"},
    };
    const auto has = [](const std::string& text, const char* word) { return text.find(word) != std::string::npos; };
    for (const auto& [x, y] : antonyms) {
        if ((has(a, x) && has(b, y)) || (has(a, y) && has(b, x))) return true;
    }
    return false;
}

// Words are split at white space by the stream and lowered first; those under three bytes are
// dropped, and the set removes repeats. If only one set is empty, the result is 0.
double jaccard_of_words(const std::string& a, const std::string& b) {
    const auto words = [](const std::string& text) {
        std::set<std::string> out;
        std::istringstream in(common::to_lower(text));
        for (std::string w; in >> w;) {
            if (w.size() >= 3) out.insert(w);
        }
        return out;
    };
    const std::set<std::string> wa = words(a);
    const std::set<std::string> wb = words(b);
    if (wa.empty() && wb.empty()) return 1.0;
    std::size_t common = 0;
    for (const std::string& w : wa) common += wb.count(w);
    return static_cast<double>(common) / static_cast<double>(wa.size() + wb.size() - common);
}

using Pair = std::pair<double, std::vector<std::string>>;

std::vector<Pair> all_pairs_reference(const std::vector<Clause>& clauses) {
    std::vector<Pair> out;
    std::vector<const Clause*> deadlines, invariants;
    for (const Clause& c : clauses) {
        // A clause can land in at most one of these lists, and only if it has a time constraint.
        // Plain MUST and SHOULD clauses take part only in redundancy and overlaps.
        if (c.temporal() && c.temporal()->is_deadline()) deadlines.push_back(&c);
        if (c.temporal() && c.temporal()->is_invariant()) invariants.push_back(&c);
    }
    for (std::size_t i = 0; i < deadlines.size(); ++i) {
        for (std::size_t j = i + 1; j < deadlines.size(); ++j) {
            const Clause& a = *deadlines[i];
            const Clause& b = *deadlines[j];
            const std::string la = common::to_lower(a.text()), lb = common::to_lower(b.text());
            // The pair is reported with the strictly shorter deadline first, and the shorter
            // clause's words are counted against the longer's. Equal deadlines give no finding.
            if (shares_significant_words(la, lb) && a.temporal()->deadline < b.temporal()->deadline) {
                out.push_back({0.85, {a.id(), b.id()}});
            } else if (shares_significant_words(lb, la) && b.temporal()->deadline < a.temporal()->deadline) {
                out.push_back({0.85, {b.id(), a.id()}});
            }
        }
    }
    for (std::size_t i = 0; i < invariants.size(); ++i) {
        for (std::size_t j = i + 1; j < invariants.size(); ++j) {
            if (conflict_reference(*invariants[i], *invariants[j]))
                out.push_back({0.8, {invariants[i]->id(), invariants[j]->id()}});
        }
    }
    // Redundancy: the groups of clauses joined by similar pairs, found by a
    // walk over every pair.
    const auto similar = [&](std::size_t i, std::size_t j) {
        return clauses[i].keyword == clauses[j].keyword &&
               jaccard_of_words(std::string(clauses[i].text()), std::string(clauses[j].text())) > 0.8;
    };
    // Groups are the connected parts of the similarity graph, found breadth-first. `first` is
    // always the lowest index not yet grouped, and the group grows while it is scanned, which
    // chains a~b~c even when a and c are not alike.
    std::vector<bool> grouped(clauses.size(), false);
    for (std::size_t first = 0; first < clauses.size(); ++first) {
        if (grouped[first]) continue;
        std::vector<std::size_t> group = {first};
        grouped[first] = true;
        for (std::size_t k = 0; k < group.size(); ++k) {
            for (std::size_t j = 0; j < clauses.size(); ++j) {
                if (!grouped[j] && similar(group[k], j)) {
                    grouped[j] = true;
                    group.push_back(j);
                }
            }
        }
        if (group.size() < 2) continue;
        // Sorting restores audit order, which the expected ids follow.
        std::sort(group.begin(), group.end());
        double least = 1.0;
        std::vector<std::string> ids;
        for (const std::size_t i : group) {
            ids.push_back(clauses[i].id());
            // Confidence is measured only against the group's first clause, not over every pair in
            // it.
            if (i != first) {
                least = std::min(least,
                                 jaccard_of_words(std::string(clauses[first].text()), std::string(clauses[i].text())));
            }
        }
        out.push_back({least, ids});
    }
    // Condition groups are keyed by lowered text, in order of first appearance. Clauses under the
    // same condition are never compared with each other below.
    std::vector<std::pair<std::string, std::vector<const Clause*>>> groups;
    for (const Clause& c : clauses) {
        if (!c.condition()) continue;
        const std::string key = common::to_lower(*c.condition());
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
        if (it == groups.end()) it = groups.insert(groups.end(), {key, {}});
        it->second.push_back(&c);
    }
    for (std::size_t k1 = 0; k1 < groups.size(); ++k1) {
        for (std::size_t k2 = k1 + 1; k2 < groups.size(); ++k2) {
            // The two condition texts must share at least two significant words before their
            // clauses are compared.
            if (!shares_significant_words(groups[k1].first, groups[k2].first)) continue;
            for (const Clause* a : groups[k1].second) {
                for (const Clause* b : groups[k2].second) {
                    if (conflict_reference(*a, *b)) out.push_back({0.7, {a->id(), b->id()}});
                }
            }
        }
    }
    return out;
}

TEST(Audit, IndexedPairsAreExactlyThoseOfComparingEveryPair) {
    const std::vector<std::string> vocabulary = {"keep", "the",    "ledger", "balanced", "block",  "allow",
                                                 "save", "record", "each",   "deny",     "permit", "one",
                                                 "many", "log",    "it",     "user",     "file",   "Ledger"};
    const std::vector<std::string> conditions = {"the user account is verified", "the user account is locked",
                                                 "a file is open", "The file is open"};
    const Keyword keywords[] = {Keyword::Must, Keyword::MustNot, Keyword::Should, Keyword::MustAlways, Keyword::MustBy};
    // The fixed seed makes every run build the same 20 rounds of 150 clauses.
    std::mt19937 random(20240518);
    for (int round = 0; round < 20; ++round) {
        std::vector<Clause> clauses;
        for (int n = 0; n < 150; ++n) {
            std::string text;
            const std::size_t length = 1 + random() % 7;
            for (std::size_t w = 0; w < length; ++w) {
                if (!text.empty()) text += ' ';
                text += vocabulary[random() % vocabulary.size()];
            }
            const Keyword k = keywords[random() % std::size(keywords)];
            // Deadlines take only four values, 100 to 400 ms, so equal deadlines occur often.
            Clause c = k == Keyword::MustBy ? deadline("c" + std::to_string(n), text, 100 * (1 + random() % 4))
                                            : clause("c" + std::to_string(n), k, text);
            if (random() % 3 == 0) set_condition(c, conditions[random() % conditions.size()]);
            clauses.push_back(std::move(c));
        }
        std::vector<Pair> found;
        for (const AuditFinding& f : audit(clauses)) {
            // Gap findings are dropped because the reference has no network rule.
            if (f.kind != FindingKind::Gap) found.push_back({*f.confidence, f.clauses});
        }
        // Whole vectors are compared, so order matters too: deadline pairs, then invariant pairs,
        // then redundancy groups, then overlaps, each in clause order.
        ASSERT_EQ(found, all_pairs_reference(clauses)) << "round " << round;
    }
}

TEST(Audit, TwentyThousandClausesAreComparedThroughTheIndex) {
    // Comparing every pair of these took minutes; the planted pair at both
    // ends must still be found.
    std::vector<Clause> clauses;
    // "first" and "last" have the same word set, so their similarity is 1.0. Each middle clause
    // shares three of five words with either, and with any other middle clause, giving 3/5, below
    // 0.8.
    clauses.push_back(clause("first", Keyword::Must, "keep record alpha intact"));
    for (int n = 1; n < 19999; ++n) {
        clauses.push_back(
            clause("c" + std::to_string(n), Keyword::Must, "keep record item" + std::to_string(n) + " intact"));
    }
    clauses.push_back(clause("last", Keyword::Must, "intact record alpha keep"));
    const auto f = audit(std::move(clauses));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].kind, FindingKind::Redundancy);
    EXPECT_THAT(f[0].clauses, ElementsAre("first", "last"));
}

}  // namespace
}  // namespace quarn::analysis
