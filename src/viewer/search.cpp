#include "viewer/search.hpp"

#include <string.h>
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/error.hpp"
#include "common/json_writer.hpp"
#include "common/parallel.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "spec/walk.hpp"
#include "viewer/parallel.hpp"
#include "viewer/search_keywords.hpp"

namespace quarn::viewer {

namespace {

// ASCII letters, digits and "_": the ASCII bytes that are no separator.
constexpr std::array<bool, 128> kWordByte = [] {
    std::array<bool, 128> word{};
    for (int c = 0; c < 128; ++c) {
        word[c] = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    return word;
}();

// Calls `piece` with every piece of `text` between separators that is at
// least two bytes long.
template <class Piece>
void for_each_piece(std::string_view text, Piece piece) {
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
#if defined(__SSE2__)
        // Sixteen ASCII bytes at a time: their separators found at once, and
        // the pieces between them handed over without a look at each byte.
        if (pos + 16 <= text.size()) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
            if (_mm_movemask_epi8(v) == 0) {
                auto within = [&v](char lo, char hi) {
                    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
                };
                const __m128i word =
                    _mm_or_si128(_mm_or_si128(within('0', '9'), within('A', 'Z')),
                                 _mm_or_si128(within('a', 'z'), _mm_cmpeq_epi8(v, _mm_set1_epi8('_'))));
                for (auto separators = ~static_cast<unsigned>(_mm_movemask_epi8(word)) & 0xFFFFu; separators != 0;
                     separators &= separators - 1) {
                    const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(separators));
                    if (at - start >= 2) piece(text.substr(start, at - start));
                    start = at + 1;
                }
                pos += 16;
                continue;
            }
        }
#endif
        const std::size_t at = pos;
        const auto byte = static_cast<unsigned char>(text[pos]);
        bool separator;
        if (byte < 0x80) {
            ++pos;
            separator = !kWordByte[byte];
        } else {
            separator = !common::is_alphanumeric(common::next_code_point(text, pos));
        }
        if (separator) {
            if (at - start >= 2) piece(text.substr(start, at - start));
            start = pos;
        }
    }
    if (text.size() - start >= 2) piece(text.substr(start));
}

}  // namespace

std::vector<std::string> tokenize(std::string_view text) {
    std::vector<std::string> tokens;
    for_each_piece(text, [&](std::string_view piece) { tokens.push_back(common::to_lower(piece)); });
    return tokens;
}

const std::array<std::string, 10>& lowered_keyword_names() {
    static const std::array<std::string, 10> names = [] {
        std::array<std::string, 10> out;
        for (std::size_t k = 0; k < out.size(); ++k) {
            out[k] = spec::keyword_name(static_cast<spec::Keyword>(k));
            for (char& c : out[k]) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }();
    return names;
}

namespace {

// Append-only bytes in blocks that never move, so that what is kept can be
// viewed for as long as the blocks live: one arena per spec, its blocks
// handed to the index with the entries that view them.
class TextArena {
public:
    std::string_view keep(std::string_view bytes) {
        if (blocks_.empty() || used_ + bytes.size() > size_) {
            // Blocks grow with the spec: a small spec takes little memory,
            // a large one few blocks.
            size_ = std::max(std::min<std::size_t>(size_ * 2, kLargest), bytes.size());
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(size_));
            used_ = 0;
        }
        char* at = blocks_.back().get() + used_;
        if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
        used_ += bytes.size();
        return {at, bytes.size()};
    }
    [[nodiscard]] std::vector<std::unique_ptr<char[]>> take() {
        size_ = kSmallest / 2;
        used_ = 0;
        return std::move(blocks_);
    }

private:
    static constexpr std::size_t kSmallest = std::size_t{1} << 14;
    static constexpr std::size_t kLargest = std::size_t{1} << 18;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t size_ = kSmallest / 2;
    std::size_t used_ = 0;
};

// Whether `text` as a JSON string literal is its bytes quoted: well-formed
// UTF-8 (known already where `valid`) without control characters, quote or
// backslash.
bool is_plain_json(std::string_view text, bool valid) {
    bool ascii = true;
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i special =
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
        // Unsigned, the control bytes are the ones below 0x20.
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
        if (_mm_movemask_epi8(_mm_or_si128(special, control)) != 0) return false;
        ascii = ascii && _mm_movemask_epi8(v) == 0;
    }
#endif
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\') return false;
        ascii = ascii && c < 0x80;
    }
    return ascii || valid || common::is_valid_utf8(text);
}

// What the entries of one section share, and the part of their search
// texts its spec name and path make: " spec > path" lower-cased.
struct SectionText {
    SearchSection shared;
    std::string lowered;
};

// The search text: the lower-cased identifier, the keyword's name, then the
// text, spec name, section path, condition and hints lower-cased, each after
// a blank. Lower-casing looks at a character's neighbours only up to the
// next blank (a final sigma), so the parts are lowered one by one, and the
// spec name with the section path is lowered once for all clauses of a
// section. The entry's bytes are written in `scratch`, then kept in `arena`
// in one piece; originals equal to their lower-cased forms are kept once.
// Returns where the section's part begins in the search text. The entry's
// section is left for the caller.
std::uint32_t index_clause(const spec::Clause& clause, const SectionText& section, std::string& scratch,
                           std::string& id, TextArena& arena, SearchEntry& entry) {
    id.clear();
    clause.append_id(id);
    entry.keyword_kind = clause.keyword;
    entry.temporal = clause.temporal();
    const std::string_view text = clause.text();
    const std::optional<std::string_view> condition = clause.condition();
    std::string& out = scratch;
    out.clear();
    common::append_lower(out, id);
    entry.id_end = static_cast<std::uint32_t>(out.size());
    out += ' ';
    out += lowered_keyword_names()[static_cast<std::size_t>(clause.keyword)];
    entry.keyword_end = static_cast<std::uint32_t>(out.size());
    out += ' ';
    common::append_lower(out, text);
    const auto section_at = static_cast<std::uint32_t>(out.size());
    entry.text_end = section_at;
    out += section.lowered;
    std::size_t condition_at = 0;
    if (condition) {
        out += ' ';
        condition_at = out.size();
        common::append_lower(out, *condition);
    }
    const std::size_t condition_end = out.size();
    for (const std::string& hint : clause.hints()) {
        out += ' ';
        common::append_lower(out, hint);
    }
    const std::size_t search_size = out.size();
    // Where each original is: its lower-cased form when lowering changed
    // nothing (lower-casing writes well-formed UTF-8, so the original is
    // then known to be), else a copy of its own after the search text.
    struct Place {
        std::size_t at;
        bool valid;
    };
    auto place = [&out](std::size_t at, std::size_t end, std::string_view original) {
        if (std::string_view(out).substr(at, end - at) == original) return Place{at, true};
        const std::size_t copy = out.size();
        out += original;
        return Place{copy, false};
    };
    auto u32 = [](std::size_t n) { return static_cast<std::uint32_t>(n); };
    entry.search_size = u32(search_size);
    const Place id_place = place(0, entry.id_end, id);
    entry.id_at = u32(id_place.at);
    entry.id_size = u32(id.size());
    const Place text_place = place(entry.keyword_end + 1, section_at, text);
    entry.text_at = u32(text_place.at);
    entry.text_size = u32(text.size());
    Place condition_place{0, true};
    if (condition) {
        condition_place = place(condition_at, condition_end, *condition);
        entry.condition_at = u32(condition_place.at);
        entry.condition_size = u32(condition->size());
    }
    // The JSON literals of those that are more than their bytes quoted.
    entry.json_at = u32(out.size());
    auto literal = [&out, &u32](std::string_view original, bool valid) {
        if (is_plain_json(original, valid)) return std::uint32_t{0};
        const std::size_t at = out.size();
        common::append_json_string(out, original);
        return u32(out.size() - at);
    };
    entry.id_json_size = literal(id, id_place.valid);
    entry.text_json_size = literal(text, text_place.valid);
    if (condition) entry.condition_json_size = literal(*condition, condition_place.valid);
    entry.bytes = arena.keep(out).data();
    return section_at;
}

// Numbers 0, 1, 2, ... of distinct keys in an open hash table that holds
// only their hashes: slots of hash << 32 | number + 1 (0 for none), linear
// probing, twice as many slots once half are taken. The keys are kept by
// the caller, which tells whether the key of a number is the one looked for.
class SlotTable {
public:
    explicit SlotTable(std::size_t slots) : slots_(slots, 0) {}

    // The number of the key with `hash` for which `same(number)` holds, with
    // false; else `next`, entered for that key, with true.
    template <class Same>
    std::pair<std::uint32_t, bool> find_or_add(std::uint32_t hash, std::uint32_t next, Same same) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) {
                slots_[i] = (static_cast<std::uint64_t>(hash) << 32) | (next + 1);
                if (++taken_ * 2 > slots_.size()) grow();
                return {next, true};
            }
            if (static_cast<std::uint32_t>(slot >> 32) == hash) {
                const auto number = static_cast<std::uint32_t>(slot) - 1;
                if (same(number)) return {number, false};
            }
        }
    }

private:
    void grow() {
        std::vector<std::uint64_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const std::uint64_t slot : old) {
            if (slot == 0) continue;
            std::size_t i = (slot >> 32) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<std::uint64_t> slots_;
    std::size_t taken_ = 0;
};

// Distinct tokens: an open hash table of their ids, each token a view into
// the search text it first occurred in.
class TokenTable {
public:
    TokenTable() : slots_(1 << 14) {}

    std::uint32_t intern(std::string_view piece, std::uint32_t hash) {
        const auto [id, added] =
            slots_.find_or_add(hash, static_cast<std::uint32_t>(distinct.size()),
                               [&](std::uint32_t number) { return same(distinct[number], piece); });
        if (added) distinct.push_back(piece);
        return id;
    }

    std::vector<std::string_view> distinct;

    // Eight bytes of `p` from `at`, fewer at its end (zero-filled), read in
    // loads of fixed size, never past the end.
    static std::uint64_t word_at(std::string_view p, std::size_t at) {
        const auto* d = reinterpret_cast<const unsigned char*>(p.data() + at);
        const std::size_t n = p.size() - at;
        std::uint64_t w = 0;
        if (n >= 8) {
            std::memcpy(&w, d, 8);
        } else if (n >= 4) {
            // Two loads that overlap in the middle.
            std::uint32_t head;
            std::uint32_t tail;
            std::memcpy(&head, d, 4);
            std::memcpy(&tail, d + n - 4, 4);
            w = head | (static_cast<std::uint64_t>(tail) << ((n - 4) * 8));
        } else if (n > 0) {
            w = d[0] | (static_cast<std::uint64_t>(d[n / 2]) << (n / 2 * 8)) |
                (static_cast<std::uint64_t>(d[n - 1]) << ((n - 1) * 8));
        }
        return w;
    }
    // A multiply-and-rotate hash over eight bytes at a time: pieces are
    // short, so most take one or two steps.
    static std::uint32_t hash_of(std::string_view piece) {
        std::uint64_t h = piece.size() * 0x9e3779b97f4a7c15ULL;
        for (std::size_t at = 0; at < piece.size(); at += 8) {
            h = (h ^ word_at(piece, at)) * 0xbf58476d1ce4e5b9ULL;
            h ^= h >> 29;
        }
        h *= 0x94d049bb133111ebULL;
        return static_cast<std::uint32_t>(h >> 32);
    }

    // Pieces of up to sixteen bytes compared as two words each.
    static bool same(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        if (a.size() > 16) return a == b;
        return word_at(a, 0) == word_at(b, 0) && (a.size() <= 8 || word_at(a, 8) == word_at(b, 8));
    }

private:
    SlotTable slots_;
};

// A token occurrence as cut from a search text, its hash taken, before it
// is interned.
struct Piece {
    const char* data;
    std::uint32_t size;
    std::uint32_t hash;
};

// What one spec adds to the index: its entries, and its own vocabulary
// until it is interned: each distinct piece once, in the order it first
// occurs, with the entries it occurs in (one per occurrence, in entry order,
// numbered within the spec).
struct SpecPart {
    bool added = false;
    std::vector<SearchEntry> entries;
    std::vector<std::unique_ptr<char[]>> blocks;  // what the entries and pieces view
    std::vector<SearchSection> sections;          // what the entries point to
    std::vector<Piece> tokens;
    std::vector<std::uint32_t> token_end;  // where each token's entries end in `positions`
    std::vector<std::uint32_t> positions;
    std::array<std::uint64_t, 4> id_bytes{};
    // Set when the part is taken up in order: the number of its first entry
    // in the index, and for each of its tokens the token's id and where its
    // entries go among that token's postings.
    std::uint32_t base = 0;
    struct Placed {
        std::uint32_t id;
        std::uint32_t at;
    };
    std::vector<Placed> placed;
};

// A spec's distinct pieces as they are cut, each numbered in the order it
// first occurs and counted, so that the thread that joins the parts in
// order interns each distinct token of a spec once and places its entries
// as one run, instead of looking up every occurrence.
class SpecVocabulary {
public:
    explicit SpecVocabulary(std::vector<Piece>& tokens) : tokens_(tokens), slots_(1 << 10) {}

    // The number of `piece` among the spec's distinct pieces, counted once more.
    std::uint32_t add(std::string_view piece, std::uint32_t hash) {
        const auto [id, added] =
            slots_.find_or_add(hash, static_cast<std::uint32_t>(tokens_.size()), [&](std::uint32_t number) {
                const Piece& t = tokens_[number];
                return TokenTable::same(std::string_view(t.data, t.size), piece);
            });
        if (added) {
            tokens_.push_back({piece.data(), static_cast<std::uint32_t>(piece.size()), hash});
            count.push_back(1);
        } else {
            ++count[id];
        }
        return id;
    }

    std::vector<std::uint32_t> count;  // occurrences, by number

private:
    std::vector<Piece>& tokens_;
    SlotTable slots_;
};

// The occurrences of a spec's distinct pieces (`local`, by number; entry e's
// end at entry_end[e]) grouped by piece into `part`.
void group_pieces(const std::vector<std::uint32_t>& local, const std::vector<std::uint32_t>& entry_end,
                  std::vector<std::uint32_t>& count, SpecPart& part) {
    // Each piece's run of entries, filled in occurrence order.
    part.token_end.resize(count.size());
    std::uint32_t end = 0;
    for (std::size_t t = 0; t < count.size(); ++t) {
        const std::uint32_t n = count[t];
        count[t] = end;  // where the piece's run begins, then its fill point
        end += n;
        part.token_end[t] = end;
    }
    part.positions.resize(local.size());
    std::size_t occ = 0;
    for (std::size_t e = 0; e < entry_end.size(); ++e) {
        for (; occ < entry_end[e]; ++occ) part.positions[count[local[occ]]++] = static_cast<std::uint32_t>(e);
    }
}

// The entries of `spec` and the pieces of their search texts.
void index_spec(const spec::Spec& spec, SpecPart& part) {
    // Each clause followed by its direct fallbacks, section paths behind the
    // spec name. The clauses of a section share the part of their search
    // texts that its spec name and path make.
    struct SectionPart {
        std::uint32_t section = 0;  // which section, counted in walk order
        std::uint32_t begin = 0;    // where the part is in the search text
        std::uint32_t end = 0;
    };
    std::vector<SectionPart> parts;
    std::vector<SearchEntry>& entries = part.entries;
    std::uint32_t sections = 0;
    {
        TextArena arena;
        const spec::Section* current = nullptr;
        SectionText section;
        std::string scratch;
        std::string id;
        bool named = false;
        for (spec::SpecWalk walk(spec); walk.next();) {
            if (!walk.event().has_clause()) continue;
            if (walk.event().section != current) {
                current = walk.event().section;
                ++sections;
                const std::string path = walk.path();
                if (!named) section.shared.spec_name = arena.keep(spec.name);
                named = true;
                section.shared.path = arena.keep(path);
                scratch.assign(R"(,"section_path":)");
                common::append_json_string(scratch, path);
                scratch += R"(,"spec_name":)";
                common::append_json_string(scratch, spec.name);
                section.shared.json = arena.keep(scratch);
                section.lowered = common::to_lower(" " + spec.name + " " + path);
                part.sections.push_back(section.shared);
            }
            entries.emplace_back();
            const std::uint32_t at = index_clause(*walk.event().clause, section, scratch, id, arena, entries.back());
            parts.push_back({sections, at, static_cast<std::uint32_t>(at + section.lowered.size())});
        }
        part.blocks = arena.take();
    }
    // The sections no longer move.
    for (std::size_t e = 0; e < entries.size(); ++e) entries[e].section = &part.sections[parts[e].section - 1];
    // The pieces are views into the search texts, which never move. The
    // search text is lower-cased already, and lower-casing it again changes
    // nothing, so its pieces are the tokens as they are.
    const std::size_t n = entries.size();
    std::vector<std::uint32_t> entry_end;
    entry_end.reserve(n);
    // Every part begins with a blank, so no piece crosses from one into the
    // next and each part can be cut into pieces on its own.
    SpecVocabulary vocabulary(part.tokens);
    std::vector<std::uint32_t> pieces;  // each occurrence's number in the vocabulary
    pieces.reserve(n * 24);
    auto cut = [&](std::string_view text, std::size_t from, std::size_t to) {
        for_each_piece(text.substr(from, to - from), [&](std::string_view piece) {
            pieces.push_back(vocabulary.add(piece, TokenTable::hash_of(piece)));
        });
    };
    std::array<bool, 256> in_id{};
    std::uint32_t cached_section = 0;
    std::vector<std::uint32_t> section_pieces;
    for (std::size_t e = 0; e < n; ++e) {
        const SearchEntry& entry = entries[e];
        for (const char c : entry.lowered_id()) in_id[static_cast<unsigned char>(c)] = true;
        const std::string_view text = entry.search_text();
        const SectionPart& section = parts[e];
        cut(text, 0, section.begin);
        if (section.section != cached_section) {
            const std::size_t first = pieces.size();
            cut(text, section.begin, section.end);
            section_pieces.assign(pieces.begin() + static_cast<std::ptrdiff_t>(first), pieces.end());
            cached_section = section.section;
        } else {
            for (const std::uint32_t t : section_pieces) ++vocabulary.count[t];
            pieces.insert(pieces.end(), section_pieces.begin(), section_pieces.end());
        }
        cut(text, section.end, text.size());
        entry_end.push_back(static_cast<std::uint32_t>(pieces.size()));
    }
    group_pieces(pieces, entry_end, vocabulary.count, part);
    for (std::size_t byte = 0; byte < in_id.size(); ++byte) {
        if (in_id[byte]) part.id_bytes[byte >> 6] |= std::uint64_t{1} << (byte & 63);
    }
}

// A token's place in byte order: its first 24 bytes as three numbers,
// then, where those are equal, the rest of it (tokens hold no NUL byte, so
// the zero-filled words of shorter ones order them first, and two tokens
// whose keys are equal are both longer). Identifiers share long beginnings
// (keyword and first words); most are still told apart by the numbers
// alone, without a look at their bytes.
struct TokenKey {
    std::array<std::uint64_t, 3> words;
    std::uint32_t id;
};

TokenKey token_key(std::string_view token, std::uint32_t id) {
    TokenKey key{{}, id};
    for (std::size_t w = 0; w < key.words.size() && w * 8 < token.size(); ++w) {
        key.words[w] = __builtin_bswap64(TokenTable::word_at(token, w * 8));
    }
    return key;
}

}  // namespace

// Parts are cut into pieces by the threads that add them, then taken up in
// entry order by whichever thread completes the next part due: its distinct
// tokens interned into one table and each one's postings given their place
// after those of the parts before. Nothing is copied then: once every part
// is in, the postings are written where they belong in one array of their
// exact size, and the entries into one of theirs. Growing either a part at
// a time costs more, in copies and fresh pages, than the rest of the join.
struct SearchIndexBuilder::State {
    std::mutex mutex;            // over `parts` growing
    std::deque<SpecPart> parts;  // a deque keeps its parts in place as it grows
    InOrder order;
    // The stepping thread's:
    TokenTable tokens;
    std::vector<std::uint32_t> occurrences;  // each token's postings so far, by id
    std::size_t entries = 0;
    std::size_t postings = 0;  // of all tokens; no token's count can pass it

    void take(SpecPart& part) {
        constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
        if (entries + part.entries.size() > kMax) throw Error("search index: too many clauses");
        if (postings + part.positions.size() > kMax) throw Error("search index: too many postings");
        part.base = static_cast<std::uint32_t>(entries);
        entries += part.entries.size();
        postings += part.positions.size();
        part.placed.resize(part.tokens.size());
        std::uint32_t from = 0;
        for (std::size_t t = 0; t < part.tokens.size(); ++t) {
            const Piece& p = part.tokens[t];
            const std::uint32_t id = tokens.intern(std::string_view(p.data, p.size), p.hash);
            if (id == occurrences.size()) occurrences.push_back(0);
            part.placed[t] = {id, occurrences[id]};
            occurrences[id] += part.token_end[t] - from;
            from = part.token_end[t];
        }
        std::vector<Piece>().swap(part.tokens);
    }
};

SearchIndexBuilder::SearchIndexBuilder() : state_(std::make_unique<State>()) {}

SearchIndexBuilder::~SearchIndexBuilder() = default;

void SearchIndexBuilder::add(std::size_t k, const spec::Spec& spec) {
    State& st = *state_;
    SpecPart* part = nullptr;
    {
        std::lock_guard lock(st.mutex);
        while (st.parts.size() <= k) st.parts.emplace_back();
        part = &st.parts[k];
        if (part->added) throw Error("search index: a spec was indexed twice");
        part->added = true;
    }
    index_spec(spec, *part);
    st.order.ready(k, [&st](std::size_t next) {
        SpecPart* due = nullptr;
        {
            std::lock_guard lock(st.mutex);
            due = &st.parts[next];
        }
        st.take(*due);
    });
}

SearchIndex SearchIndexBuilder::finish() {
    State& st = *state_;
    std::deque<SpecPart>& parts = st.parts;
    if (st.order.done() != parts.size()) throw Error("search index: a spec was never indexed");
    SearchIndex index;
    const std::vector<std::string_view>& distinct = st.tokens.distinct;
    // Three jobs that share nothing, at once: most of their time goes to
    // the kernel mapping fresh pages.
    std::vector<std::uint32_t> run_at(distinct.size());
    common::run_parallel(3, 3, [&](std::size_t job) {
        if (job == 0) {
            // The vocabulary in byte order, each token's postings run placed
            // after the runs of the tokens before it.
            std::vector<TokenKey> keys;
            keys.reserve(distinct.size());
            for (std::size_t id = 0; id < distinct.size(); ++id) {
                keys.push_back(token_key(distinct[id], static_cast<std::uint32_t>(id)));
            }
            std::sort(keys.begin(), keys.end(), [&distinct](const TokenKey& a, const TokenKey& b) {
                if (a.words != b.words) return a.words < b.words;
                return distinct[a.id].substr(24) < distinct[b.id].substr(24);
            });
            index.tokens.resize(keys.size());
            index.runs.resize(keys.size());
            std::uint32_t at = 0;
            for (std::size_t k = 0; k < keys.size(); ++k) {
                const std::uint32_t id = keys[k].id;
                index.tokens[k] = distinct[id];
                index.runs[k] = {at, st.occurrences[id]};
                run_at[id] = at;
                at += st.occurrences[id];
            }
        } else if (job == 1) {
            index.entries.reserve(st.entries);
            index.keywords.reserve(st.entries);
            for (SpecPart& part : parts) {
                for (const SearchEntry& entry : part.entries) index.keywords.push_back(entry.keyword_kind);
                index.entries.insert(index.entries.end(), part.entries.begin(), part.entries.end());
                for (auto& block : part.blocks) index.text_blocks.push_back(std::move(block));
                // A moved vector keeps its elements where they are.
                index.sections.push_back(std::move(part.sections));
                for (std::size_t w = 0; w < index.id_bytes.size(); ++w) index.id_bytes[w] |= part.id_bytes[w];
            }
        } else {
            index.positions.resize(st.postings);
        }
    });
    index.occurrences = st.postings;
    // Each part's postings into their places, parts apart at once.
    common::run_parallel(4, parts.size(), [&](std::size_t k) {
        const SpecPart& part = parts[k];
        std::uint32_t from = 0;
        for (std::size_t t = 0; t < part.placed.size(); ++t) {
            std::uint32_t* out = index.positions.data() + run_at[part.placed[t].id] + part.placed[t].at;
            const std::uint32_t to = part.token_end[t];
            for (std::uint32_t i = from; i < to; ++i) *out++ = part.base + part.positions[i];
            from = to;
        }
    });
    return index;
}

}  // namespace quarn::viewer
