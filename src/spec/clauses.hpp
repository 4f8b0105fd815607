#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spec/model.hpp"

namespace quarn::spec {

// A finished list item with a keyword, waiting to become clauses. Item trees
// are kept in one vector in pre-order, each item followed by its
// `descendants`, so a parse allocates no list per item and nesting depth
// costs no stack.
struct FlatItem {
    std::string text;  // trimmed
    std::vector<std::string> hints;
    std::optional<Temporal> temporal;
    std::size_t line = 0;
    std::size_t descendants = 0;
    bool pending = false;
    Keyword keyword = Keyword::Must;
};

// The ClauseStore of the spec being parsed, filled as its clauses are built.
class StoreWriter {
public:
    explicit StoreWriter(SharedPath path);

    // Appends `text`; an empty position once the store would pass 4 GiB
    // (see overflowed).
    StoreText put(std::string_view text);
    // Appends a MUST BY deadline, as a clause reads it after its text.
    void put_deadline(const common::Duration& deadline);
    [[nodiscard]] const std::shared_ptr<ClauseStore>& store() const { return store_; }
    // Whether some string did not fit. The clauses' strings are then wrong,
    // and the spec must be refused.
    [[nodiscard]] bool overflowed() const { return overflowed_; }
    // Gives back the spare capacity once no more strings will come.
    void finish() { store_->bytes.shrink_to_fit(); }

private:
    StoreText seal(std::size_t start);

    std::shared_ptr<ClauseStore> store_;
    bool overflowed_ = false;
};

// Applies the GIVEN and OTHERWISE rules to the item trees whose roots lie in
// `items[first, last)` (pre-order, see FlatItem) and appends their clauses,
// each with its identifier and content hash: per tree the main clause
// (fallbacks inside it), then the clauses of its other children, depth first.
// The items' hints are moved out; the clauses' strings go to `store`.
// `condition` is the roots'.
void append_clauses(std::vector<Clause>& out, std::vector<FlatItem>& items, std::size_t first, std::size_t last,
                    std::optional<std::string_view> condition, std::string_view scope, StoreWriter& store);

// The longest identifier of a main clause.
inline constexpr std::size_t kMaxClauseIdBytes = 120;

// A main clause's identifier: `scope`, the keyword's prefix and a slug of
// `text`, at most kMaxClauseIdBytes; appended to `out`.
void append_clause_id(std::string& out, std::string_view scope, Keyword keyword, std::string_view text);
// A fallback's identifier: `scope`, "otherwise_" and a slug of `text`.
void append_fallback_id(std::string& out, std::string_view scope, std::string_view text);

// Alphanumerics (ASCII letters lowered) and single "_" separators, no "_" at
// either end, at most 60 bytes (cut on a character boundary).
[[nodiscard]] std::string slugify(std::string_view text);
// slugify, appended to `out`.
void append_slug(std::string& out, std::string_view text);

// 16 lower-case hex digits: SipHash-1-3 (zero keys) of the keyword name, text,
// condition and pending flag.
[[nodiscard]] ContentHash clause_content_hash(Keyword keyword, std::string_view text,
                                              std::optional<std::string_view> condition, bool pending);

}  // namespace quarn::spec
