#include "viewer/search.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "common/parallel.hpp"
#include "viewer/parallel.hpp"
#include "viewer/search_tables.hpp"
#include "viewer/search_vocabulary.hpp"

namespace quarn::viewer {

using search_index::index_spec;
using search_index::Piece;
using search_index::SpecPart;
using search_index::TokenTable;

namespace {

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
// tokens interned into one table, each one's postings given their place
// after those of the parts before, and its entries appended to the index's
// and let go, so that the next parts reuse their memory. The postings are
// not copied then: once every part is in, they are written where they
// belong in one array of their exact size. Growing it a part at a time
// costs more, in copies and fresh pages, than the rest of the join.
struct SearchIndexBuilder::State {
    std::mutex mutex;            // over `parts` growing
    std::deque<SpecPart> parts;  // a deque keeps its parts in place as it grows
    InOrder order;
    // The stepping thread's:
    TokenTable tokens;
    std::vector<std::uint32_t> occurrences;  // each token's postings so far, by id
    std::size_t entries = 0;
    std::size_t postings = 0;  // of all tokens; no token's count can pass it
    // What the index takes as it is: entries, keywords, blocks and sections.
    SearchIndex joined;

    State() {
        // Address space only: pages are mapped as entries are written, so a
        // small project maps few and most never grow past it.
        joined.entries.reserve(kEntriesReserve);
        joined.keywords.reserve(kEntriesReserve);
    }

    void take(SpecPart& part) {
        constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
        if (entries + part.entries.size() > kMax) throw Error("search index: too many clauses");
        if (postings + part.position_count() > kMax) throw Error("search index: too many postings");
        part.base = static_cast<std::uint32_t>(entries);
        entries += part.entries.size();
        postings += part.position_count();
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
        for (const SearchEntry& entry : part.entries) joined.keywords.push_back(entry.keyword_kind);
        joined.entries.insert(joined.entries.end(), part.entries.begin(), part.entries.end());
        std::vector<SearchEntry>().swap(part.entries);
        for (auto& block : part.blocks) joined.text_blocks.push_back(std::move(block));
        std::vector<std::unique_ptr<char[]>>().swap(part.blocks);
        // A moved vector keeps its elements where they are.
        joined.sections.push_back(std::move(part.sections));
        for (std::size_t w = 0; w < joined.id_bytes.size(); ++w) joined.id_bytes[w] |= part.id_bytes[w];
    }

private:
    static constexpr std::size_t kEntriesReserve = std::size_t{1} << 18;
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
    SearchIndex index = std::move(st.joined);
    const std::vector<std::string_view>& distinct = st.tokens.distinct;
    // Two jobs that share nothing, at once: most of their time goes to
    // the kernel mapping fresh pages.
    std::vector<std::uint32_t> run_at(distinct.size());
    common::run_parallel(2, 2, [&](std::size_t job) {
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
        } else {
            index.positions.resize(st.postings);
        }
    });
    index.occurrences = st.postings;
    // Each part's postings into their places, parts apart at once.
    common::run_parallel(4, parts.size(), [&](std::size_t k) {
        const SpecPart& part = parts[k];
        auto scatter = [&](const auto& positions) {
            std::uint32_t from = 0;
            for (std::size_t t = 0; t < part.placed.size(); ++t) {
                std::uint32_t* out = index.positions.data() + run_at[part.placed[t].id] + part.placed[t].at;
                const std::uint32_t to = part.token_end[t];
                for (std::uint32_t i = from; i < to; ++i) *out++ = part.base + positions[i];
                from = to;
            }
        };
        if (part.wide_positions.empty()) {
            scatter(part.narrow_positions);
        } else {
            scatter(part.wide_positions);
        }
    });
    return index;
}

}  // namespace quarn::viewer
