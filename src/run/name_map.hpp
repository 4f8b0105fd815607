#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/shared_text.hpp"
#include "common/text_hash.hpp"

namespace quarn::run {

// Names -> clause ids, knowing the lengths of its names, so a reported name
// that no name is as long as is turned away without being hashed. One table
// of slots over flat arrays, not a node and two strings per name: a large
// run maps a name for each of its hundreds of thousands of clauses, and
// building that table was most of such a run. A clause's own test name is
// not stored at all but read from its identifier when compared.
class NameTable {
public:
    NameTable() = default;
    NameTable(const NameTable& other) = default;
    NameTable(NameTable&&) noexcept = default;
    NameTable& operator=(const NameTable& other) = default;
    NameTable& operator=(NameTable&&) noexcept = default;
    ~NameTable() = default;

    // Room for `names` names and `text_bytes` of their text, ahead of the
    // insertions: the arrays are then made once, at their final size.
    void reserve(std::size_t names, std::size_t text_bytes);
    void insert_or_assign(std::string_view name, std::string_view clause_id);
    // Hands `produce` a sink, and inserts for each identifier given to it
    // its own test name (expected_test_name, which is not built), as
    // insert_or_assign in the same order would.
    using IdSink = std::function<void(std::string_view clause_id)>;
    void insert_test_names_of(const std::function<void(const IdSink&)>& produce);
    // The clause id of `name`, valid until the table changes. Remembers
    // where it found the last: not for lookups from several threads.
    [[nodiscard]] std::optional<std::string_view> find(std::string_view name) const;
    [[nodiscard]] bool empty() const { return entries_.empty(); }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    // A view that find() gave, as a text sharing the table's bytes; none
    // for any other view.
    [[nodiscard]] std::optional<common::SharedText> share(std::string_view text) const { return text_.share(text); }
    // Whether `id`, a view find() gave (or a text shared from one), is an
    // identifier whose own test name maps back to it: true when every name
    // was inserted as its identifier's test name, so find() of that name
    // is the entry that gave `id`. Answered without a lookup.
    [[nodiscard]] bool gave_own_id(std::string_view id) const { return own_names_only_ && text_.holds(id); }

private:
    static constexpr std::size_t kKnownLengths = 256;
    static constexpr std::uint32_t kTestNameOfId = UINT32_MAX;  // name_at of a name read from the id

    struct Entry {
        std::uint64_t hash;
        std::uint32_t id_at;
        std::uint32_t id_size;
        std::uint32_t name_at;  // kTestNameOfId: "test_" and the id with "::" as "__"
        std::uint32_t name_size;
    };

    // An identifier's test name to insert: its hash, its length and the
    // identifier, already in the text.
    struct Queued {
        std::uint64_t hash;
        std::uint32_t id_at;
        std::uint32_t id_size;
        std::uint32_t name_size;
    };

    // The test name of `clause_id`, its identifier added to the text.
    [[nodiscard]] Queued queue_test_name(std::string_view clause_id);
    // Maps it: a new name, or the later identifier for a name already there.
    void place_test_name(const Queued& queued);
    [[nodiscard]] bool holds(const Entry& entry, std::string_view name) const;
    [[nodiscard]] std::uint32_t append_text(std::string_view text);
    void grow_slots(std::size_t names);
    void note_length(std::size_t size);

    std::vector<Entry> entries_;
    std::vector<std::uint32_t> slots_;    // entry number + 1, 0 when free; a power of two, at most half full
    common::SharedTextBuilder text_;      // every name and id stored, one after another
    std::string scratch_;                 // a test name being hashed
    std::bitset<kKnownLengths> lengths_;  // of the names shorter than kKnownLengths
    bool long_names_ = false;             // whether any name is kKnownLengths or longer
    bool own_names_only_ = true;          // no insert_or_assign yet
    // The entry after the last one found: results mostly come in the order
    // their names were inserted, and that entry is in the cache, where a
    // slot of a large table seldom is.
    mutable std::size_t next_found_ = 0;
};

// Test name under which a clause's test is expected to appear -> clause id.
// Names that are not ASCII are also compared in their NFKC form, for the
// test tools that report names normalised (Python does identifiers). Those
// forms are made when a name first needs them: a run whose every reported
// name is a key never normalises. Not for lookups from several threads.
class ExpectedNameMap {
public:
    ExpectedNameMap() = default;
    ExpectedNameMap(std::initializer_list<std::pair<const std::string, std::string>> entries);

    // Room for `names` names of about `text_bytes` in all.
    void reserve(std::size_t names, std::size_t text_bytes) { names_.reserve(names, text_bytes); }
    void insert_or_assign(std::string_view name, std::string_view clause_id);
    // Maps the clause's own test name, expected_test_name(clause_id), without
    // building it.
    void insert_test_name_of(std::string_view clause_id);
    // insert_test_name_of for every identifier `produce` hands its sink.
    void insert_test_names_of(const std::function<void(const NameTable::IdSink&)>& produce);
    // The clause id of `name`; none when it is none of the names.
    [[nodiscard]] std::optional<std::string_view> find(std::string_view name) const { return names_.find(name); }
    // The clause id of `name`, itself in NFKC, among the names compared in
    // NFKC; none when it is none.
    [[nodiscard]] std::optional<std::string_view> find_normalised(std::string_view name) const;
    // Whether any name is not ASCII.
    [[nodiscard]] bool has_normalised() const { return !not_ascii_.empty(); }
    // `clause_id` as a result's identifier: the map's own bytes when it is
    // an identifier the map gave (a large run's results then hold their ids
    // once, with the map), else a copy in `pool`.
    [[nodiscard]] common::SharedText share(std::string_view clause_id, common::SharedTextPool& pool) const;
    // Whether `clause_id`, an identifier share() gave, is known without a
    // lookup to be the one find(expected_test_name(clause_id)) gives; false
    // when only a lookup tells.
    [[nodiscard]] bool gives_own_test_name(std::string_view clause_id) const { return names_.gave_own_id(clause_id); }
    // Whether `clause_id` is what find(expected_test_name(clause_id)) gives:
    // an identifier the map holds as its own test name's. Answered without
    // a lookup where gives_own_test_name tells.
    [[nodiscard]] bool holds_own_test_name(std::string_view clause_id) const;
    [[nodiscard]] bool empty() const { return names_.empty(); }
    [[nodiscard]] std::size_t size() const { return names_.size(); }

private:
    NameTable names_;
    std::vector<std::string> not_ascii_;           // the names that are not ASCII, once per insertion
    mutable std::optional<NameTable> normalised_;  // those names in NFKC, once one is looked up
    mutable std::string probe_;                    // a test name being looked up
};

// "test_" followed by the clause id with every "::" turned into "__".
[[nodiscard]] std::string expected_test_name(std::string_view clause_id);

// Maps a test name reported by a test tool back to a clause id. The exact
// name first; when it is no key, in this order:
// 1. the name without a runner's decoration: the part after the last "::" or
//    "/" (a module or file path), a trailing " - should panic" (cargo), a
//    trailing "[…]" parameter suffix (pytest);
// 2. go's forms of those: "Test_x" and "TestX" for "test_x";
// 3. the longest key that the name (or one of those forms) begins with,
//    followed by a space, "[" or "/": a key followed by more of a word is
//    not taken;
// 4. the longest key that the name (or one of the forms of step 1) ends
//    with after a space: the titles of the suites around the test before
//    its own ("Cart adding test_x", as jest-junit names a test);
// 5. the same four steps with the name in NFKC, against the keys in NFKC.
// The clause id the map gives `name` by the steps above, valid until the map
// changes; none when it gives none (resolve_clause_id would fall back to the
// name's own spelling).
[[nodiscard]] std::optional<std::string_view> find_clause_id(std::string_view name, const ExpectedNameMap& map);
// Otherwise the name, without a "[…]" suffix, with "test_", "Test_" or
// "Test" dropped and "__" read as "::".
[[nodiscard]] std::string resolve_clause_id(std::string_view name, const ExpectedNameMap& map);
// The same, as a view of the map's identifier or of `scratch`, which it
// overwrites: a parser that maps many names reuses one buffer. Valid until
// `scratch` or the map changes; `name` must not be a view of `scratch`.
[[nodiscard]] std::string_view resolve_clause_id(std::string_view name, const ExpectedNameMap& map,
                                                 std::string& scratch);

}  // namespace quarn::run
