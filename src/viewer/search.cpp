#include "viewer/search.hpp"

#include <algorithm>
#include <cmath>

#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "spec/walk.hpp"
#include "viewer/specs_document.hpp"

namespace quarn::viewer {

using nlohmann::json;

namespace {

// Calls `piece` with every piece of `text` between separators that is at
// least two bytes long.
template <class Piece>
void for_each_piece(std::string_view text, Piece piece) {
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const auto byte = static_cast<unsigned char>(text[pos]);
        bool separator;
        if (byte < 0x80) {
            ++pos;
            separator = byte != '_' && !((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                         (byte >= '0' && byte <= '9'));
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

namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

void index_clause(const spec::Clause& clause, const std::string& spec_name, const std::string& section_path,
                  std::vector<SearchEntry>& entries) {
    SearchEntry& entry = entries.emplace_back();
    entry.keyword = spec::keyword_name(clause.keyword);
    // The identifier is lowered alone so that its end is known; the rest in
    // one call (blanks between the parts keep the same word boundaries).
    entry.search_text = common::to_lower(clause.id);
    entry.id_end = static_cast<std::uint32_t>(entry.search_text.size());
    entry.search_text += ' ';
    entry.search_text += lower_ascii(entry.keyword);
    entry.keyword_end = static_cast<std::uint32_t>(entry.search_text.size());
    std::string rest;
    for (const std::string_view part : {std::string_view(clause.text), std::string_view(spec_name),
                                        std::string_view(section_path)}) {
        rest += ' ';
        rest += part;
    }
    if (clause.condition) {
        rest += ' ';
        rest += *clause.condition;
    }
    for (const std::string& hint : clause.hints) {
        rest += ' ';
        rest += hint;
    }
    entry.search_text += common::to_lower(rest);
    entry.clause_id = clause.id;
    entry.text = clause.text;
    entry.spec_name = spec_name;
    entry.section_path = section_path;
    entry.condition = clause.condition;
    if (clause.temporal) entry.temporal = temporal_to_json(clause.temporal);
}


json search_hit_to_json(const SearchEntry& entry, double score, const std::vector<std::string>& tokens) {
    return json{{"clause_id", entry.clause_id},
                {"condition", entry.condition ? json(*entry.condition) : json(nullptr)},
                {"highlight", highlight_matches(entry.text, tokens)},
                {"keyword", entry.keyword},
                {"score", std::round(score * 100.0) / 100.0},
                {"section_path", entry.section_path},
                {"spec_name", entry.spec_name},
                {"temporal", entry.temporal ? *entry.temporal : json(nullptr)},
                {"text", entry.text}};
}

}  // namespace

SearchIndex search_index_build(const std::vector<spec::Spec>& specs) {
    SearchIndex index;
    // Each clause followed by its direct fallbacks, section paths behind the spec name.
    for (const spec::Spec& spec : specs) {
        for (spec::SpecWalk walk(spec); walk.next();) {
            if (walk.event().has_clause()) index_clause(*walk.event().clause, spec.name, walk.path(), index.entries);
        }
    }
    // The search text is lower-cased already, and lower-casing it again
    // changes nothing, so its pieces are the tokens as they are.
    std::string key;
    for (std::uint32_t pos = 0; pos < index.entries.size(); ++pos) {
        for_each_piece(index.entries[pos].search_text, [&](std::string_view piece) {
            key.assign(piece);
            index.index[key].push_back(pos);
        });
    }
    index.vocabulary.reserve(index.index.size());
    for (const auto& [token, positions] : index.index) index.vocabulary.push_back(token);
    std::sort(index.vocabulary.begin(), index.vocabulary.end());
    return index;
}

json search_query(const SearchIndex& index, std::string_view q, std::size_t limit) {
    const std::string query(q);
    const std::string lowered = common::is_valid_utf8(query) ? common::to_lower(query)
                                                             : common::to_lower(common::decode_utf8_lossy(query));
    const std::vector<std::string> tokens = tokenize(lowered);
    json result{{"query", query}, {"results", json::array()}, {"total", 0}};
    if (tokens.empty()) return result;

    std::vector<double> scores(index.entries.size(), 0.0);
    std::vector<std::uint32_t> scored;
    auto add = [&](const std::vector<std::uint32_t>& positions, double weight) {
        for (const std::uint32_t pos : positions) {
            if (scores[pos] == 0.0) scored.push_back(pos);
            scores[pos] += weight;
        }
    };
    for (const std::string& token : tokens) {
        if (auto it = index.index.find(token); it != index.index.end()) add(it->second, 2.0);
        for (auto it = std::upper_bound(index.vocabulary.begin(), index.vocabulary.end(), token);
             it != index.vocabulary.end() && it->starts_with(token); ++it) {
            add(index.index.at(*it), 1.0);
        }
    }
    // A query that is one token is in every scored entry's search text (each
    // holds that token or one it begins), so only longer queries are looked for.
    const bool single_token = tokens.size() == 1 && tokens[0] == lowered;
    auto contains = [&](std::string_view text) { return text.find(lowered) != std::string_view::npos; };
    for (const std::uint32_t pos : scored) {
        const SearchEntry& entry = index.entries[pos];
        if (single_token || contains(entry.search_text)) scores[pos] += 5.0;
        if (contains(entry.lowered_id())) scores[pos] += 3.0;
        if (entry.lowered_keyword().find(lowered) != std::string::npos) scores[pos] += 2.0;
    }
    // Equal scores keep entry order, so answers never depend on hashing. Only
    // the hits returned need their order.
    const std::size_t shown = std::min(limit, scored.size());
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(shown), scored.end(),
                      [&](std::uint32_t a, std::uint32_t b) {
                          return scores[a] != scores[b] ? scores[a] > scores[b] : a < b;
                      });
    json& results = result["results"];
    for (std::size_t k = 0; k < shown; ++k) {
        results.push_back(search_hit_to_json(index.entries[scored[k]], scores[scored[k]], tokens));
    }
    result["total"] = scored.size();
    return result;
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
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

bool is_boundary(std::string_view text, std::size_t at) {
    return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

std::string highlight_matches(std::string_view text, const std::vector<std::string>& tokens) {
    const std::string lowered = common::to_lower(text);
    std::vector<Range> ranges;
    if (lowered.size() == text.size()) {
        ranges = find_ranges(lowered, tokens);
        // Same length but shifted characters: widen to whole characters.
        for (Range& r : ranges) {
            while (!is_boundary(text, r.start)) --r.start;
            while (!is_boundary(text, r.end)) ++r.end;
        }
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
    std::size_t last = 0;
    for (const Range& r : merged) {
        out += html_escape(text.substr(last, r.start - last));
        out += "<mark>";
        out += html_escape(text.substr(r.start, r.end - r.start));
        out += "</mark>";
        last = r.end;
    }
    out += html_escape(text.substr(last));
    return out;
}

}  // namespace quarn::viewer
