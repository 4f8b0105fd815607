#pragma once

#include <bitset>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/text_hash.hpp"

namespace quarn::run {

// Hashes std::string and std::string_view alike, so a reported name is looked
// up without building a string from it.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return common::text_hash(s); }
};

// Names -> clause ids, knowing the lengths of its names, so a reported name
// that no name is as long as is turned away without being hashed.
class NameTable {
public:
    void insert_or_assign(std::string name, std::string clause_id);
    [[nodiscard]] const std::string* find(std::string_view name) const;
    [[nodiscard]] bool empty() const { return map_.empty(); }
    [[nodiscard]] std::size_t size() const { return map_.size(); }

private:
    static constexpr std::size_t kKnownLengths = 256;

    std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> map_;
    std::bitset<kKnownLengths> lengths_;  // of the names shorter than kKnownLengths
    bool long_names_ = false;             // whether any name is kKnownLengths or longer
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

    void insert_or_assign(std::string name, std::string clause_id);
    // The clause id of `name`; null when it is none of the names.
    [[nodiscard]] const std::string* find(std::string_view name) const { return names_.find(name); }
    // The clause id of `name`, itself in NFKC, among the names compared in
    // NFKC; null when it is none.
    [[nodiscard]] const std::string* find_normalised(std::string_view name) const;
    // Whether any name is not ASCII.
    [[nodiscard]] bool has_normalised() const { return !not_ascii_.empty(); }
    [[nodiscard]] bool empty() const { return names_.empty(); }
    [[nodiscard]] std::size_t size() const { return names_.size(); }

private:
    NameTable names_;
    std::vector<std::string> not_ascii_;           // the names that are not ASCII, once per insertion
    mutable std::optional<NameTable> normalised_;  // those names in NFKC, once one is looked up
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
// 4. the same three steps with the name in NFKC, against the keys in NFKC.
// The clause id the map gives `name` by the steps above; null when it gives
// none (resolve_clause_id would fall back to the name's own spelling).
[[nodiscard]] const std::string* find_clause_id(std::string_view name, const ExpectedNameMap& map);
// Otherwise the name, without a "[…]" suffix, with "test_", "Test_" or
// "Test" dropped and "__" read as "::".
[[nodiscard]] std::string resolve_clause_id(std::string_view name, const ExpectedNameMap& map);
// The same, as a view of the map's identifier or of `scratch`, which it
// overwrites: a parser that maps many names reuses one buffer. Valid until
// `scratch` or the map changes; `name` must not be a view of `scratch`.
[[nodiscard]] std::string_view resolve_clause_id(std::string_view name, const ExpectedNameMap& map,
                                                 std::string& scratch);

}  // namespace quarn::run
