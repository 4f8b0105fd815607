#pragma once

#include <filesystem>
#include <string_view>

#include "spec/model.hpp"

namespace quarn::spec {

// The interface of spec-file parsers; the spec graph loads a tree with any
// implementation.
class SpecParser {
public:
    virtual ~SpecParser() = default;

    // Reads the whole file as UTF-8 and parses it. A read failure (missing,
    // unreadable, not a regular file, not valid UTF-8) is exactly one error at
    // line 0: "failed to read file: {reason}".
    [[nodiscard]] SpecResult<Spec> parse_file(const std::filesystem::path& path) const;

    // Parses text already in memory; `path` only names the spec and is never
    // opened.
    [[nodiscard]] virtual SpecResult<Spec> parse_string(std::string_view text,
                                                        const std::filesystem::path& path) const = 0;

    // The spec-file suffix without its leading dot: "quarn.md".
    [[nodiscard]] virtual std::string_view file_extension() const = 0;

protected:
    SpecParser() = default;
    SpecParser(const SpecParser&) = default;
    SpecParser& operator=(const SpecParser&) = default;
};

// Gives back what the calling thread keeps from parse to parse (the markdown
// arena's chunks and the parser's buffers), for a caller done parsing that
// goes on to allocate much: the freed memory serves it instead of fresh
// pages. A later parse on the thread makes them again.
void release_parse_memory();

// CommonMark (no extensions, no smart punctuation) with the clause grammar on
// top. Stateless: one constant object serves every caller and thread.
class MarkdownParser final : public SpecParser {
public:
    [[nodiscard]] SpecResult<Spec> parse_string(std::string_view text,
                                                const std::filesystem::path& path) const override;
    [[nodiscard]] std::string_view file_extension() const override { return "quarn.md"; }
};

}  // namespace quarn::spec
