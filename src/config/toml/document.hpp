#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "config/read_error.hpp"
#include "config/toml/source_text.hpp"

namespace quarn::config::detail {

// A reading failure on its way up to the caller, gaining a position and keys
// as it passes each enclosing value; it becomes a ConfigParseError.
struct ReadFailure {
    std::string message;
    std::optional<ByteSpan> span;
    std::vector<std::string> key_path;  // outermost first
};

[[noreturn]] void fail(std::string message, std::optional<ByteSpan> span = std::nullopt);

// Where a value stands while it is read: the value, the key it stood under
// (none for the root and for array elements) and the enclosing place.
struct Cursor {
    const toml::node* node = nullptr;
    const toml::key* key = nullptr;
    const Cursor* parent = nullptr;
};

// A TOML text parsed by toml++, with the positions its reading errors need.
class Document {
public:
    // Parses `text` (any byte-order mark already removed). A syntax fault or a
    // repeated key throws ReadFailure.
    explicit Document(std::string_view text);

    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    [[nodiscard]] const toml::table& root() const { return root_; }
    [[nodiscard]] Cursor root_cursor() const { return Cursor{&root_, nullptr, nullptr}; }
    [[nodiscard]] std::string_view text() const { return source_.text(); }

    // The bytes of a value: a header table's header, an inline value's text;
    // the root is the empty range at the start. None for tables made only by
    // dotted keys or by the headers of their sub-tables, and for arrays of
    // tables: their key stands in for them.
    [[nodiscard]] std::optional<ByteSpan> span_of(const Cursor& cursor) const;
    [[nodiscard]] ByteSpan key_span(const toml::key& key) const;

    // The entries of a table in the order their keys first stand in the text.
    [[nodiscard]] std::vector<std::pair<const toml::key*, const toml::node*>> entries(const toml::table& table) const;

private:
    [[nodiscard]] ByteSpan region_span(const toml::source_region& region) const;

    SourceText source_;
    toml::table root_;
};

// Runs `read`; a failure inside gets the place's position when it has none yet
// (the value's, else its key's) and the place's key in front of its key path.
template <class Read>
decltype(auto) in_context(const Document& doc, const Cursor& at, Read&& read) {
    try {
        return read();
    } catch (ReadFailure& failure) {
        if (!failure.span) {
            failure.span = doc.span_of(at);
            if (!failure.span && at.key) failure.span = doc.key_span(*at.key);
        }
        if (at.key) failure.key_path.insert(failure.key_path.begin(), std::string(at.key->str()));
        throw;
    }
}

}  // namespace quarn::config::detail
