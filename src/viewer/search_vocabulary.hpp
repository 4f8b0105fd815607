#pragma once

// How a spec's clauses become the entries of the search index and the pieces
// of their search texts, each spec on its own (viewer/search.hpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "spec/model.hpp"
#include "viewer/search.hpp"
#include "viewer/search_tables.hpp"

namespace quarn::viewer::search_index {

// ASCII letters, digits and "_": the ASCII bytes that are no separator.
inline constexpr std::array<bool, 128> kWordByte = [] {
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
    std::vector<std::uint32_t> token_end;  // where each token's entries end in the positions
    // The positions: in 16 bits where the spec has at most 65,536 entries
    // (about every spec), else in 32. They are held until every spec is in,
    // and in 16 bits take half the fresh pages.
    std::vector<std::uint16_t> narrow_positions;
    std::vector<std::uint32_t> wide_positions;
    [[nodiscard]] std::size_t position_count() const { return narrow_positions.size() + wide_positions.size(); }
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

// The entries of `spec` and the pieces of their search texts.
void index_spec(const spec::Spec& spec, SpecPart& part);

}  // namespace quarn::viewer::search_index
