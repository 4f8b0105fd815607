#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "spec/model.hpp"

// Full-text search over every clause and OTHERWISE fallback.
namespace quarn::viewer {

// What the entries of one section share: views into the index's blocks.
struct SearchSection {
    std::string_view spec_name;
    std::string_view path;  // "Spec > Section > Subsection"
    // `,"section_path":…,"spec_name":…` as a hit object writes them.
    std::string_view json;
    // " spec path" lower-cased: the part of its entries' search texts after
    // their text, kept once for all of them.
    std::string_view lowered;
};

// One clause or fallback as the index holds it: positions in one run of the
// index's text blocks, so an entry owns no memory and is small enough for
// ranking to pass over many of them.
struct SearchEntry {
    // The search text is the lower-cased id, keyword name, text, spec, path,
    // condition and hints joined by blanks; its tokens are what the index
    // holds for this entry. The bytes hold it without the spec and path,
    // which the section holds for all its entries: up to the text's end,
    // then from there to `tail_end` the condition and hints. Then the
    // original identifier, text and condition where lower-casing changed
    // them, then their JSON literals where those are more than their bytes
    // quoted.
    const char* bytes = nullptr;
    const SearchSection* section = nullptr;
    std::optional<spec::Temporal> temporal;
    std::uint32_t tail_end = 0;
    // Where the lower-cased id and keyword name end in the search text, for
    // the whole-query bonuses, and where the lower-cased text ends.
    std::uint32_t id_end = 0;
    std::uint32_t keyword_end = 0;
    std::uint32_t text_end = 0;
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    std::uint32_t id_at = 0;
    std::uint32_t id_size = 0;
    std::uint32_t text_at = 0;
    std::uint32_t text_size = 0;
    std::uint32_t condition_at = kNone;  // kNone: no condition
    std::uint32_t condition_size = 0;
    // The JSON literals, one after the other from json_at; a size of 0 for
    // a string written quoted as it is.
    std::uint32_t json_at = 0;
    std::uint32_t id_json_size = 0;
    std::uint32_t text_json_size = 0;
    std::uint32_t condition_json_size = 0;
    spec::Keyword keyword_kind = spec::Keyword::Must;

    // The search text's parts: up to the text's end, the section's, then
    // the condition and hints.
    [[nodiscard]] std::string_view head() const { return {bytes, text_end}; }
    [[nodiscard]] std::string_view tail() const { return {bytes + text_end, tail_end - text_end}; }
    // The whole search text onto the end of `out`.
    void append_search_text(std::string& out) const {
        out += head();
        out += section->lowered;
        out += tail();
    }
    [[nodiscard]] std::string search_text() const {
        std::string out;
        append_search_text(out);
        return out;
    }
    [[nodiscard]] std::string_view clause_id() const { return {bytes + id_at, id_size}; }
    [[nodiscard]] std::string_view text() const { return {bytes + text_at, text_size}; }
    [[nodiscard]] std::optional<std::string_view> condition() const {
        if (condition_at == kNone) return std::nullopt;
        return std::string_view(bytes + condition_at, condition_size);
    }
    [[nodiscard]] std::string_view keyword() const { return spec::keyword_name(keyword_kind); }  // "MustNot"
    [[nodiscard]] std::string_view spec_name() const { return section->spec_name; }
    [[nodiscard]] std::string_view section_path() const { return section->path; }
    [[nodiscard]] std::string_view clause_id_json() const { return {bytes + json_at, id_json_size}; }
    [[nodiscard]] std::string_view text_json() const { return {bytes + json_at + id_json_size, text_json_size}; }
    [[nodiscard]] std::string_view condition_json() const {
        return {bytes + json_at + id_json_size + text_json_size, condition_json_size};
    }
    [[nodiscard]] std::string_view lowered_id() const { return {bytes, id_end}; }
    // The text lower-cased: what the highlight looks for tokens in.
    [[nodiscard]] std::string_view lowered_text() const {
        return {bytes + keyword_end + 1, text_end - keyword_end - 1};
    }
};

struct SearchIndex {
    std::vector<SearchEntry> entries;
    // The distinct tokens in byte order, so the longer tokens a query token
    // begins follow it in one run; views into the entries' search texts.
    std::vector<std::string_view> tokens;
    // Where token k's postings are in `positions`.
    struct Run {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
    };
    std::vector<Run> runs;
    // Every token's postings, a run each: the entry positions of the token,
    // one per occurrence, in entry order.
    std::vector<std::uint32_t> positions;
    std::size_t occurrences = 0;  // the postings of all tokens together
    // The keyword of each entry, apart from the entries, so that ranking
    // reads them without touching the entries it passes over.
    std::vector<spec::Keyword> keywords;
    // Every byte that occurs in some entry's lower-cased identifier, a bit
    // each: a query holding any other byte is in no identifier.
    std::array<std::uint64_t, 4> id_bytes{};
    // The blocks the entries and tokens are views into, and the sections
    // the entries point to (the index moves, never copies).
    std::vector<std::unique_ptr<char[]>> text_blocks;
    std::vector<std::vector<SearchSection>> sections;

    [[nodiscard]] std::size_t token_count() const { return tokens.size(); }
    [[nodiscard]] std::span<const std::uint32_t> postings(std::size_t k) const {
        return {positions.data() + runs[k].at, runs[k].size};
    }
    [[nodiscard]] std::string_view token(std::size_t k) const { return tokens[k]; }
};

// Pieces between characters that are neither alphanumeric nor "_", at least
// two bytes long, lower-cased; in text order with repeats.
[[nodiscard]] std::vector<std::string> tokenize(std::string_view text);

// The index built from specs handed over one at a time, possibly by several
// threads at once and in any order; the same index as one thread adding
// them in order builds.
class SearchIndexBuilder {
public:
    SearchIndexBuilder();
    ~SearchIndexBuilder();
    SearchIndexBuilder(const SearchIndexBuilder&) = delete;
    SearchIndexBuilder& operator=(const SearchIndexBuilder&) = delete;

    // Indexes `spec`, the k-th in entry order. Calls may run at once. Nothing
    // of `spec` is kept.
    void add(std::size_t k, const spec::Spec& spec);
    // The index of specs 0 to n - 1, every one of them added. Called once,
    // after every `add` has returned.
    [[nodiscard]] SearchIndex finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A query's hits: its tokens (the query lower-cased and split), the entries
// shown with their scores, best first, equal scores in entry order, at most
// `limit` of them, and how many entries hit in all.
struct SearchHits {
    std::vector<std::string> tokens;
    std::vector<std::pair<const SearchEntry*, double>> shown;
    std::size_t total = 0;
};
[[nodiscard]] SearchHits search_hits(const SearchIndex& index, std::string_view q, std::size_t limit);

// {"query", "results", "total"} as compact JSON text, written straight from
// the hits.
[[nodiscard]] std::string search_query_text(const SearchIndex& index, std::string_view q, std::size_t limit);

// `text` HTML-escaped, every occurrence of a token wrapped in <mark>.
[[nodiscard]] std::string highlight_matches(std::string_view text, const std::vector<std::string>& tokens);

[[nodiscard]] std::string html_escape(std::string_view text);

}  // namespace quarn::viewer
