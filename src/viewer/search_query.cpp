#include "viewer/search.hpp"

#include <string.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "common/json_writer.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "viewer/search_keywords.hpp"
#include "viewer/specs_document.hpp"

// Answering queries from a built index: ranking, the hits as JSON, the
// highlight.
namespace quarn::viewer {

using namespace std::string_view_literals;

namespace {

// highlight_matches with `lowered`, the text lower-cased (the entries keep
// theirs in their search texts), given.
std::string highlight_lowered(std::string_view text, std::string_view lowered, const std::vector<std::string>& tokens);

// `text` as a JSON string literal at the end of `out`: `json` when the entry
// keeps one, else the text quoted.
void append_entry_json(std::string& out, std::string_view text, std::string_view json) {
    if (!json.empty()) {
        out += json;
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// The keyword's member and the score's name, as a hit object writes them
// around the score's value, by keyword.
const std::array<std::string, 10>& keyword_members() {
    static const std::array<std::string, 10> members = [] {
        std::array<std::string, 10> out;
        for (std::size_t k = 0; k < out.size(); ++k) {
            out[k] = R"(,"keyword":)";
            common::append_json_string(out[k], spec::keyword_name(static_cast<spec::Keyword>(k)));
            out[k] += R"(,"score":)";
        }
        return out;
    }();
    return members;
}

}  // namespace

namespace {

// Scores are whole numbers: sums of token weights (2 for the token itself,
// 1 for a longer token it begins) and of whole bonuses.
using Score = std::uint64_t;

struct Hit {
    Score score;
    std::uint32_t pos;
};

// Higher scores first, equal scores in entry order.
bool ranks_before(const Hit& a, const Hit& b) { return a.score != b.score ? a.score > b.score : a.pos < b.pos; }

// Working space of a query, kept per serving thread between queries: the
// score of every entry (all zero between queries) and the lists the ranking
// fills, so a query allocates nothing once its thread has served one. Token
// scores are kept in 32 bits when no sum can outgrow them: a table half the
// size stays closer to the processor.
struct Scratch {
    std::vector<std::uint32_t> narrow;
    std::vector<std::uint64_t> wide;
    std::vector<std::uint32_t> scored;
    std::vector<std::uint32_t> bucket_start;
    std::vector<std::uint32_t> fill;
    std::vector<std::uint32_t> by_score;
    std::vector<Hit> best;  // a heap, the hit that ranks last on top
    std::string joined;     // an entry's search text, joined
};

// The thread's scratch, its score table of T grown to `entries` and reset to
// zero when the query is done.
template <class T>
class ScratchLease {
public:
    explicit ScratchLease(std::size_t entries) : s_(mine()), table_(table_of(s_)) {
        if (table_.size() < entries) table_.resize(entries, 0);
        s_.scored.clear();
    }
    ~ScratchLease() {
        for (const std::uint32_t pos : s_.scored) table_[pos] = 0;
        s_.scored.clear();
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    Scratch* operator->() { return &s_; }
    std::vector<T>& scores() { return table_; }

private:
    static Scratch& mine() {
        thread_local Scratch s;
        return s;
    }
    static std::vector<T>& table_of(Scratch& s) {
        if constexpr (std::is_same_v<T, std::uint32_t>) {
            return s.narrow;
        } else {
            return s.wide;
        }
    }
    Scratch& s_;
    std::vector<T>& table_;
};

// The `limit` hits that rank first among those offered.
class TopHits {
public:
    TopHits(std::vector<Hit>& heap, std::size_t limit) : heap_(heap), limit_(limit) { heap_.clear(); }

    [[nodiscard]] bool full() const { return heap_.size() == limit_; }
    // The hit that would be dropped next; only when full.
    [[nodiscard]] const Hit& last() const { return heap_.front(); }
    void offer(const Hit& hit) {
        if (!full()) {
            heap_.push_back(hit);
            std::push_heap(heap_.begin(), heap_.end(), ranks_before);
        } else if (ranks_before(hit, heap_.front())) {
            std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
            heap_.back() = hit;
            std::push_heap(heap_.begin(), heap_.end(), ranks_before);
        }
    }
    // Best first; empties the heap's order.
    std::vector<Hit>& sorted() {
        std::sort_heap(heap_.begin(), heap_.end(), ranks_before);
        return heap_;
    }

private:
    std::vector<Hit>& heap_;
    std::size_t limit_;
};

// Ranks the entries for a query's tokens and calls `shown(entry, score)` for
// the hits shown, best first; returns how many entries scored. Token scores
// are summed in T.
template <class T, class Shown>
std::size_t rank_hits_as(const SearchIndex& index, const std::string& lowered, const std::vector<std::string>& tokens,
                         std::size_t limit, Shown shown_hit) {
    ScratchLease<T> s(index.entries.size());
    std::vector<T>& scores = s.scores();
    std::vector<std::uint32_t>& scored = s->scored;
    T highest = 0;
    auto add = [&](std::size_t k, T weight) {
        for (const std::uint32_t pos : index.postings(k)) {
            if (scores[pos] == 0) scored.push_back(pos);
            scores[pos] += weight;
            highest = std::max(highest, scores[pos]);
        }
    };
    const std::size_t vocabulary = index.token_count();
    for (const std::string& token : tokens) {
        // The first token not below this one: itself when indexed, then every
        // longer token it begins.
        std::size_t lo = 0;
        std::size_t hi = vocabulary;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (index.token(mid) < token) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        if (lo < vocabulary && index.token(lo) == token) add(lo++, 2);
        for (; lo < vocabulary && index.token(lo).starts_with(token); ++lo) add(lo, 1);
    }
    const std::size_t shown = std::min(limit, scored.size());
    if (shown == 0) return scored.size();

    // A query that is one token is in every scored entry's search text (each
    // holds that token or one it begins), so only longer queries are looked for.
    const bool single_token = tokens.size() == 1 && tokens[0] == lowered;
    const Score text_bonus = single_token ? 0 : 5;
    // The keyword bonus depends on the keyword alone: decided once for each.
    std::array<Score, 16> keyword_bonus{};
    static_assert(static_cast<std::size_t>(spec::Keyword::MustBy) == 9);
    for (std::size_t k = 0; k <= static_cast<std::size_t>(spec::Keyword::MustBy); ++k) {
        keyword_bonus[k] = lowered_keyword_names()[k].find(lowered) != std::string::npos ? 2 : 0;
    }
    auto contains = [&](std::string_view text) {
        return ::memmem(text.data(), text.size(), lowered.data(), lowered.size()) != nullptr;
    };
    // An entry's search text is in three places; it is joined here, once
    // for each entry looked at, in one buffer for the query.
    std::string& joined = s->joined;
    auto search_text_contains = [&](const SearchEntry& entry) {
        joined.clear();
        entry.append_search_text(joined);
        return contains(joined);
    };
    // A query with a byte no identifier has is in none of them.
    bool in_some_id = true;
    for (const char c : lowered) {
        const auto byte = static_cast<unsigned char>(c);
        if ((index.id_bytes[byte >> 6] >> (byte & 63) & 1) == 0) in_some_id = false;
    }
    const Score id_bonus = in_some_id ? 3 : 0;
    // The whole-text bonus of a single token is every scored entry's: it
    // changes no order, so it is added as hits are offered.
    const Score unconditional = single_token ? 5 : 0;
    auto bonus_of = [&](const SearchEntry& entry) {
        Score bonus = unconditional + keyword_bonus[static_cast<std::size_t>(entry.keyword_kind)];
        if (text_bonus != 0 && search_text_contains(entry)) bonus += text_bonus;
        if (id_bonus != 0 && contains(entry.lowered_id())) bonus += id_bonus;
        return bonus;
    };
    // The bonuses that need a substring search are looked for only where they
    // can change what is shown. Entries are taken by their token score, best
    // first; one whose score with every bonus it could still get would not
    // displace any of the best `shown` found so far is passed over, and once
    // that holds for a whole score, for every lower one too.
    const Score most = unconditional + 2 + id_bonus + text_bonus;
    TopHits best(s->best, shown);
    auto consider = [&](std::uint32_t pos) {
        const Score score = scores[pos];
        if (best.full()) {
            const Score bound = score + unconditional + keyword_bonus[static_cast<std::size_t>(index.keywords[pos])] +
                                id_bonus + text_bonus;
            if (!ranks_before({bound, pos}, best.last())) return;
        }
        best.offer({score + bonus_of(index.entries[pos]), pos});
    };
    constexpr T kMostBuckets = 4096;
    if (highest >= kMostBuckets) {
        // Scores too spread out to count: every entry is looked at.
        for (const std::uint32_t pos : scored) consider(pos);
    } else {
        // Token scores are small whole numbers: entries are ordered by
        // counting, each score's entries in the order they were scored.
        s->bucket_start.assign(static_cast<std::size_t>(highest) + 2, 0);
        for (const std::uint32_t pos : scored) ++s->bucket_start[scores[pos] + 1];
        for (std::size_t b = 1; b < s->bucket_start.size(); ++b) s->bucket_start[b] += s->bucket_start[b - 1];
        s->by_score.resize(scored.size());
        s->fill.assign(s->bucket_start.begin(), s->bucket_start.end() - 1);
        for (const std::uint32_t pos : scored) s->by_score[s->fill[scores[pos]]++] = pos;
        for (std::size_t b = s->bucket_start.size() - 1; b-- > 0;) {
            if (best.full() && b + most < best.last().score) break;
            for (std::uint32_t i = s->bucket_start[b]; i < s->bucket_start[b + 1]; ++i) consider(s->by_score[i]);
        }
    }
    for (const Hit& hit : best.sorted()) shown_hit(index.entries[hit.pos], static_cast<double>(hit.score));
    return scored.size();
}

// rank_hits_as in 32 bits when no entry's token score can reach 2^32: each
// token adds at most 2 for each of the entry's token occurrences, and no
// entry has more occurrences than the index has postings.
template <class Shown>
std::size_t rank_hits(const SearchIndex& index, const std::string& lowered, const std::vector<std::string>& tokens,
                      std::size_t limit, Shown shown_hit) {
    const std::uint64_t postings = std::max<std::uint64_t>(1, index.occurrences);
    if (tokens.size() < std::numeric_limits<std::uint32_t>::max() / 4 / postings) {
        return rank_hits_as<std::uint32_t>(index, lowered, tokens, limit, shown_hit);
    }
    return rank_hits_as<std::uint64_t>(index, lowered, tokens, limit, shown_hit);
}

std::string lowered_query(const std::string& query) {
    return common::is_valid_utf8(query) ? common::to_lower(query) : common::to_lower(common::decode_utf8_lossy(query));
}

}  // namespace

SearchHits search_hits(const SearchIndex& index, std::string_view q, std::size_t limit) {
    const std::string lowered = lowered_query(std::string(q));
    SearchHits hits{tokenize(lowered), {}, 0};
    if (hits.tokens.empty()) return hits;
    hits.shown.reserve(std::min(limit, index.entries.size()));
    hits.total = rank_hits(index, lowered, hits.tokens, limit,
                           [&](const SearchEntry& entry, double score) { hits.shown.emplace_back(&entry, score); });
    return hits;
}

namespace {

// A score as JSON writes it rounded to hundredths: scores are whole numbers,
// which below 10^15 are their digits and ".0".
void append_score(std::string& out, double score) {
    if (score >= 0 && score < 1e15 && score == std::floor(score)) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(score)).ptr;
        out.append(digits, end);
        out += ".0";
    } else {
        out += common::format_json_double(std::round(score * 100.0) / 100.0);
    }
}

}  // namespace

std::string search_query_text(const SearchIndex& index, std::string_view q, std::size_t limit) {
    const SearchHits hits = search_hits(index, q, limit);
    std::string out;
    out.reserve(64 + q.size() + hits.shown.size() * 640);
    out += R"({"query":)";
    common::append_json_string(out, q);
    out += R"(,"results":[)";
    bool first = true;
    for (const auto& [entry, score] : hits.shown) {
        if (!first) out += ',';
        first = false;
        out += R"({"clause_id":)"sv;
        append_entry_json(out, entry->clause_id(), entry->clause_id_json());
        out += R"(,"condition":)"sv;
        if (const std::optional<std::string_view> condition = entry->condition()) {
            append_entry_json(out, *condition, entry->condition_json());
        } else {
            out += "null"sv;
        }
        out += R"(,"highlight":)"sv;
        common::append_json_string(out, highlight_lowered(entry->text(), entry->lowered_text(), hits.tokens));
        out += keyword_members()[static_cast<std::size_t>(entry->keyword_kind)];
        append_score(out, score);
        out += entry->section->json;
        out += R"(,"temporal":)"sv;
        append_temporal_json(out, entry->temporal);
        out += R"(,"text":)"sv;
        append_entry_json(out, entry->text(), entry->text_json());
        out += '}';
    }
    out += R"(],"total":)";
    out += std::to_string(hits.total);
    out += '}';
    return out;
}

namespace {

// `text` HTML-escaped at the end of `out`; the runs between the bytes that
// need escaping are copied whole.
void append_html_escaped(std::string& out, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* escape;
        switch (text[i]) {
            case '&': escape = "&amp;"; break;
            case '<': escape = "&lt;"; break;
            case '>': escape = "&gt;"; break;
            default: continue;
        }
        out.append(text.data() + run, i - run);
        out += escape;
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

}  // namespace

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_html_escaped(out, text);
    return out;
}

namespace {

struct Range {
    std::size_t start;
    std::size_t end;
};

// Every occurrence of every token in `lowered`, overlapping ones included.
std::vector<Range> find_ranges(std::string_view lowered, const std::vector<std::string>& tokens) {
    std::vector<Range> ranges;
    for (const std::string& token : tokens) {
        if (token.empty()) continue;
        std::size_t from = 0;
        while (from <= lowered.size()) {
            const std::size_t p = lowered.find(token, from);
            if (p == std::string_view::npos) break;
            ranges.push_back({p, p + token.size()});
            std::size_t next = p;
            (void)common::next_code_point(lowered, next);
            from = next;
        }
    }
    return ranges;
}

// Whether every character of `text` keeps its byte length in `lowered`, so
// that an offset into one is the same character's offset into the other.
// Equal totals are not enough: a character that grows ("\u0130") and one
// that shrinks (the Kelvin sign) cancel out and shift everything between.
bool same_character_lengths(std::string_view text, std::string_view lowered) {
    if (text.size() != lowered.size()) return false;
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < text.size()) {
        (void)common::next_code_point(text, a);
        (void)common::next_code_point(lowered, b);
        if (a != b) return false;
    }
    return true;
}

std::string highlight_lowered(std::string_view text, std::string_view lowered, const std::vector<std::string>& tokens) {
    std::vector<Range> ranges;
    if (same_character_lengths(text, lowered)) {
        ranges = find_ranges(lowered, tokens);
    } else {
        // Lower-casing changed byte lengths: lower each character on its own
        // and map the matches back onto the characters they came from.
        std::string per_char;
        std::vector<std::size_t> origin;  // lowered byte -> start of its source character
        std::vector<std::size_t> origin_end;
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t at = pos;
            (void)common::next_code_point(text, pos);
            const std::string lower = common::to_lower(text.substr(at, pos - at));
            for (std::size_t k = 0; k < lower.size(); ++k) {
                origin.push_back(at);
                origin_end.push_back(pos);
            }
            per_char += lower;
        }
        for (const Range& r : find_ranges(per_char, tokens)) ranges.push_back({origin[r.start], origin_end[r.end - 1]});
    }
    if (ranges.empty()) return html_escape(text);
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
    std::vector<Range> merged;
    for (const Range& r : ranges) {
        if (!merged.empty() && r.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, r.end);
        } else {
            merged.push_back(r);
        }
    }
    std::string out;
    out.reserve(text.size() + merged.size() * 13 + 16);
    std::size_t last = 0;
    for (const Range& r : merged) {
        append_html_escaped(out, text.substr(last, r.start - last));
        out += "<mark>";
        append_html_escaped(out, text.substr(r.start, r.end - r.start));
        out += "</mark>";
        last = r.end;
    }
    append_html_escaped(out, text.substr(last));
    return out;
}

}  // namespace

std::string highlight_matches(std::string_view text, const std::vector<std::string>& tokens) {
    return highlight_lowered(text, common::to_lower(text), tokens);
}

}  // namespace quarn::viewer
