#include "viewer/search_vocabulary.hpp"

#include <string>
#include <type_traits>

#include "common/json_writer.hpp"
#include "spec/walk.hpp"
#include "viewer/search_arena.hpp"
#include "viewer/search_keywords.hpp"

namespace quarn::viewer::search_index {

namespace {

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

// The search text: the lower-cased identifier, the keyword's name, then the
// text, spec name, section path, condition and hints lower-cased, each after
// a blank. Lower-casing looks at a character's neighbours only up to the
// next blank (a final sigma), so the parts are lowered one by one, and the
// spec name with the section path is lowered once for all clauses of a
// section and kept with it, not in each entry. The entry's bytes are
// written in `scratch`, then kept in `arena` in one piece; originals equal
// to their lower-cased forms are kept once. The entry's section is left for
// the caller.
void index_clause(const spec::Clause& clause, std::string& scratch, std::string& id, TextArena& arena,
                  SearchEntry& entry) {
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
    const auto text_end = static_cast<std::uint32_t>(out.size());
    entry.text_end = text_end;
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
    const std::size_t tail_end = out.size();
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
    entry.tail_end = u32(tail_end);
    const Place id_place = place(0, entry.id_end, id);
    entry.id_at = u32(id_place.at);
    entry.id_size = u32(id.size());
    const Place text_place = place(entry.keyword_end + 1, text_end, text);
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
}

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
    auto fill = [&](auto& positions) {
        using Position = typename std::decay_t<decltype(positions)>::value_type;
        positions.resize(local.size());
        std::size_t occ = 0;
        for (std::size_t e = 0; e < entry_end.size(); ++e) {
            for (; occ < entry_end[e]; ++occ) positions[count[local[occ]]++] = static_cast<Position>(e);
        }
    };
    if (entry_end.size() <= std::size_t{1} << 16) {
        fill(part.narrow_positions);
    } else {
        fill(part.wide_positions);
    }
}

}  // namespace

void index_spec(const spec::Spec& spec, SpecPart& part) {
    // Each clause followed by its direct fallbacks, section paths behind the
    // spec name. The clauses of a section share the part of their search
    // texts that its spec name and path make.
    std::vector<std::uint32_t> section_of;  // each entry's section, counted from 1 in walk order
    std::vector<SearchEntry>& entries = part.entries;
    std::uint32_t sections = 0;
    {
        TextArena arena;
        const spec::Section* current = nullptr;
        SearchSection section;
        std::string scratch;
        std::string id;
        bool named = false;
        for (spec::SpecWalk walk(spec); walk.next();) {
            if (!walk.event().has_clause()) continue;
            if (walk.event().section != current) {
                current = walk.event().section;
                ++sections;
                const std::string path = walk.path();
                if (!named) section.spec_name = arena.keep(spec.name);
                named = true;
                section.path = arena.keep(path);
                scratch.assign(R"(,"section_path":)");
                common::append_json_string(scratch, path);
                scratch += R"(,"spec_name":)";
                common::append_json_string(scratch, spec.name);
                section.json = arena.keep(scratch);
                scratch.clear();
                common::append_lower(scratch, " " + spec.name + " " + path);
                section.lowered = arena.keep(scratch);
                part.sections.push_back(section);
            }
            entries.emplace_back();
            index_clause(*walk.event().clause, scratch, id, arena, entries.back());
            section_of.push_back(sections);
        }
        part.blocks = arena.take();
    }
    // The sections no longer move.
    for (std::size_t e = 0; e < entries.size(); ++e) entries[e].section = &part.sections[section_of[e] - 1];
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
    auto cut = [&](std::string_view text) {
        for_each_piece(text, [&](std::string_view piece) {
            pieces.push_back(vocabulary.add(piece, TokenTable::hash_of(piece)));
        });
    };
    std::array<bool, 256> in_id{};
    std::uint32_t cached_section = 0;
    std::vector<std::uint32_t> section_pieces;
    for (std::size_t e = 0; e < n; ++e) {
        const SearchEntry& entry = entries[e];
        for (const char c : entry.lowered_id()) in_id[static_cast<unsigned char>(c)] = true;
        cut(entry.head());
        if (section_of[e] != cached_section) {
            const std::size_t first = pieces.size();
            cut(entry.section->lowered);
            section_pieces.assign(pieces.begin() + static_cast<std::ptrdiff_t>(first), pieces.end());
            cached_section = section_of[e];
        } else {
            for (const std::uint32_t t : section_pieces) ++vocabulary.count[t];
            pieces.insert(pieces.end(), section_pieces.begin(), section_pieces.end());
        }
        cut(entry.tail());
        entry_end.push_back(static_cast<std::uint32_t>(pieces.size()));
    }
    group_pieces(pieces, entry_end, vocabulary.count, part);
    for (std::size_t byte = 0; byte < in_id.size(); ++byte) {
        if (in_id[byte]) part.id_bytes[byte >> 6] |= std::uint64_t{1} << (byte & 63);
    }
}

}  // namespace quarn::viewer::search_index
