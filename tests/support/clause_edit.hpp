/*
 * Test helpers that change one field of a hand-made clause. `rebuild` starts from the clause's
 * current values, applies whichever fields a `Replace` names, and writes every string into a fresh
 * store. It then constructs a new clause and moves it over the old one. The `set_*` wrappers each
 * fill one field of `Replace`, while the fallback helpers only swap the extras and leave the store
 * alone.
 */
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "spec/model.hpp"

// Changes to hand-made clauses in tests. A clause keeps its strings in a
// store; each change builds the clause again, through the parser's
// constructor, from a store of its own with the one string replaced. The
// identifier is then kept whole.
namespace quarn::test_support {

namespace clause_edit_detail {

// Each outer optional says whether a field is replaced at all. For `condition` and `temporal` the
// inner optional is the new value, so an engaged outer holding nullopt clears the field.
struct Replace {
    std::optional<std::string_view> id;
    std::optional<std::string_view> text;
    std::optional<std::optional<std::string_view>> condition;
    std::optional<std::optional<spec::Temporal>> temporal;
    std::optional<spec::SourceLocation> location;
};

inline void rebuild(spec::Clause& c, const Replace& replace) {
    // The id is copied into an owned string before the new store is built, and the constructor is
    // told the id is stored.
    const std::string id = replace.id ? std::string(*replace.id) : c.id();
    const std::string_view text = replace.text ? *replace.text : c.text();
    const std::optional<std::string_view> condition = replace.condition ? *replace.condition : c.condition();
    const std::optional<spec::Temporal> temporal = replace.temporal ? *replace.temporal : c.temporal();
    const spec::SourceLocation location = replace.location ? *replace.location : c.source_location();

    auto store = std::make_shared<spec::ClauseStore>();
    store->path = location.file;
    const auto put = [&](std::string_view s) {
        // Each string must end below `kNone`, so every offset and length fits in 32 bits and
        // `kNone` stays free as the offset that means "no condition".
        if (store->bytes.size() + s.size() >= spec::StoreText::kNone) throw std::length_error("clause too long");
        // The returned pair is the string's offset and length in the store, e.g. "ab" put after 5
        // bytes gives {5, 2}.
        const spec::StoreText at{static_cast<std::uint32_t>(store->bytes.size()), static_cast<std::uint32_t>(s.size())};
        store->bytes += s;
        return at;
    };
    // The views above may point into the old store, which `c` holds until the
    // end.
    const spec::StoreText id_at = put(id);
    const spec::StoreText text_at = put(text);
    if (temporal && temporal->is_deadline()) {
        // A deadline's seconds and nanoseconds follow the text.
        char bytes[sizeof temporal->deadline.secs + sizeof temporal->deadline.nanos];
        std::memcpy(bytes, &temporal->deadline.secs, sizeof temporal->deadline.secs);
        std::memcpy(bytes + sizeof temporal->deadline.secs, &temporal->deadline.nanos, sizeof temporal->deadline.nanos);
        put(std::string_view(bytes, sizeof bytes));
    }
    // An absent condition is marked by offset `kNone` and length 0 instead of taking space in the
    // store.
    const spec::StoreText condition_at = condition ? put(*condition) : spec::StoreText{spec::StoreText::kNone, 0};

    // Only the temporal kind goes to the constructor; a deadline's values travel in the bytes
    // written after the text.
    spec::Clause out(std::move(store), spec::Clause::IdForm::Stored, id_at, text_at, condition_at, location.line,
                     c.keyword, temporal ? std::optional(temporal->kind) : std::nullopt);
    // These fields are not constructor arguments, so they are copied by hand or they would reset
    // on every edit.
    out.severity = c.severity;
    out.pending = c.pending;
    out.content_hash = c.content_hash;
    out.set_extras(c.otherwise(), c.hints());
    // The old clause, and with it the store its views pointed into, is replaced only after every
    // string has been copied.
    c = std::move(out);
}

}  // namespace clause_edit_detail

inline void set_id(spec::Clause& c, std::string_view id) {
    clause_edit_detail::Replace replace;
    replace.id = id;
    clause_edit_detail::rebuild(c, replace);
}

inline void set_text(spec::Clause& c, std::string_view text) {
    clause_edit_detail::Replace replace;
    replace.text = text;
    clause_edit_detail::rebuild(c, replace);
}

inline void set_condition(spec::Clause& c, std::optional<std::string_view> condition) {
    clause_edit_detail::Replace replace;
    // `emplace` keeps a nullopt argument as "remove the condition" rather than "leave it
    // unchanged".
    replace.condition.emplace(condition);
    clause_edit_detail::rebuild(c, replace);
}

inline void set_temporal(spec::Clause& c, std::optional<spec::Temporal> temporal) {
    clause_edit_detail::Replace replace;
    // As with conditions, passing nullopt removes the temporal part.
    replace.temporal.emplace(temporal);
    clause_edit_detail::rebuild(c, replace);
}

inline void set_source_location(spec::Clause& c, spec::SourceLocation location) {
    clause_edit_detail::Replace replace;
    replace.location = std::move(location);
    clause_edit_detail::rebuild(c, replace);
}

// Replaces the clause's fallbacks, keeping its hints.
inline void set_otherwise(spec::Clause& c, std::vector<spec::Clause> otherwise) {
    c.set_extras(std::move(otherwise), c.hints());
}

// The current fallbacks are copied and the new one goes last, so the earlier ones keep their
// order.
inline void add_fallback(spec::Clause& c, spec::Clause fallback) {
    std::vector<spec::Clause> otherwise = c.otherwise();
    otherwise.push_back(std::move(fallback));
    set_otherwise(c, std::move(otherwise));
}

}  // namespace quarn::test_support
