#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "spec/model.hpp"

// Full-text search over every clause and OTHERWISE fallback.
namespace quarn::viewer {

// One clause or fallback as the index holds it: views into the index's own
// text blocks (spec names and section paths once per section, the keyword's
// name a static one), so an entry owns no memory.
struct SearchEntry {
    std::string_view clause_id;
    std::string_view keyword;  // the keyword's name, "MustNot"
    std::string_view text;
    std::string_view spec_name;
    std::string_view section_path;  // "Spec > Section > Subsection"
    // `,"section_path":…,"spec_name":…` as the hit object writes them, once
    // per section.
    std::string_view section_json;
    // Lower-cased id, keyword, text, spec, path, condition and hints joined
    // by blanks; its tokens are what the index holds for this entry.
    std::string_view search_text;
    std::optional<std::string_view> condition;
    // The identifier, text and condition as JSON string literals where that
    // takes escaping; empty where they are written as they are, quoted.
    std::string_view clause_id_json;
    std::string_view text_json;
    std::string_view condition_json;
    std::optional<spec::Temporal> temporal;
    // Where the lower-cased id and keyword name end in search_text, for the
    // whole-query bonuses.
    std::uint32_t id_end = 0;
    std::uint32_t keyword_end = 0;
    std::uint32_t text_end = 0;  // where the lower-cased text ends in search_text
    spec::Keyword keyword_kind = spec::Keyword::Must;

    [[nodiscard]] std::string_view lowered_id() const { return search_text.substr(0, id_end); }
    [[nodiscard]] std::string_view lowered_keyword() const {
        return search_text.substr(id_end + 1, keyword_end - id_end - 1);
    }
    // The text lower-cased: what the highlight looks for tokens in.
    [[nodiscard]] std::string_view lowered_text() const {
        return search_text.substr(keyword_end + 1, text_end - keyword_end - 1);
    }
};

struct SearchIndex {
    std::vector<SearchEntry> entries;
    // The distinct tokens in byte order, so the longer tokens a query token
    // begins follow it in one run; views into the entries' search texts.
    std::vector<std::string_view> tokens;
    // The entry positions of token k, one per occurrence, in entry order.
    std::vector<std::vector<std::uint32_t>> postings;
    std::size_t occurrences = 0;  // the postings of all tokens together
    // The keyword of each entry, apart from the entries, so that ranking
    // reads them without touching the entries it passes over.
    std::vector<spec::Keyword> keywords;
    // Every byte that occurs in some entry's lower-cased identifier, a bit
    // each: a query holding any other byte is in no identifier.
    std::array<std::uint64_t, 4> id_bytes{};
    // The blocks the entries and tokens are views into (the index moves,
    // never copies).
    std::vector<std::unique_ptr<char[]>> text_blocks;

    [[nodiscard]] std::size_t token_count() const { return tokens.size(); }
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

// Built by up to `workers` threads, each indexing a run of specs; the same
// index for any number of them.
[[nodiscard]] SearchIndex search_index_build(const std::vector<spec::Spec>& specs, std::size_t workers = 1);

// {"query", "results", "total"}: hits best first, equal scores in entry
// order, at most `limit`.
[[nodiscard]] nlohmann::json search_query(const SearchIndex& index, std::string_view q, std::size_t limit);

// The same answer as compact JSON text, written straight from the hits.
[[nodiscard]] std::string search_query_text(const SearchIndex& index, std::string_view q, std::size_t limit);

// `text` HTML-escaped, every occurrence of a token wrapped in <mark>.
[[nodiscard]] std::string highlight_matches(std::string_view text, const std::vector<std::string>& tokens);

[[nodiscard]] std::string html_escape(std::string_view text);

}  // namespace quarn::viewer
