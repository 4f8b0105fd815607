#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "run/source_lexer.hpp"
#include "run/source_scanner.hpp"

// What the test scanner of each language shares: a lexed text's lines and
// bracket spans, looked up by offset, and how a found test is cut out.
namespace quarn::run::scanner {

inline std::string_view identifier_at(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && detail::is_word(text[end])) ++end;
    return text.substr(at, end - at);
}

inline std::size_t skip_spaces(std::string_view text, std::size_t at) {
    while (at < text.size() && detail::is_space(text[at])) ++at;
    return at;
}

// The offset of the first character from `at` on that is neither a blank
// nor a line break, or the text's size.
inline std::size_t skip_white(std::string_view text, std::size_t at) {
    while (at < text.size() && (detail::is_space(text[at]) || text[at] == '\n')) ++at;
    return at;
}

// The first character from `at` on that is not a blank or tab, or NUL.
inline char next_char(std::string_view text, std::size_t at) {
    at = skip_spaces(text, at);
    return at < text.size() ? text[at] : '\0';
}

// The text of a comment line without its markers.
[[nodiscard]] std::string_view comment_text(std::string_view line);

class Finder {
public:
    Finder(std::string_view text, const detail::Lexed& lexed) : text_(text), lines_(lexed.lines), spans_(lexed.spans) {}

    [[nodiscard]] std::string_view text() const { return text_; }
    [[nodiscard]] const std::vector<detail::Line>& lines() const { return lines_; }

    [[nodiscard]] std::string_view line_text(std::size_t l) const {
        return text_.substr(lines_[l].start, lines_[l].end - lines_[l].start);
    }
    // The line holding `offset`.
    [[nodiscard]] std::size_t line_of(std::size_t offset) const;
    // The closed span opening at `open`, if any.
    [[nodiscard]] const detail::Span* span_at(std::size_t open) const;
    // The first span of `kind` opening at or after `offset`, if it is closed.
    [[nodiscard]] const detail::Span* first_span_after(std::size_t offset, char kind) const;

    // A test whose code runs from line `first` through line `last`, with
    // the comment lines right above `first` as its doc.
    [[nodiscard]] SourceTest make(std::string name, std::size_t first, std::size_t last) const;

private:
    std::string_view text_;
    const std::vector<detail::Line>& lines_;
    const std::vector<detail::Span>& spans_;
};

// One per language, in their own files.
[[nodiscard]] std::vector<SourceTest> python_tests(const Finder& f);
[[nodiscard]] std::vector<SourceTest> go_tests(const Finder& f);
[[nodiscard]] std::vector<SourceTest> script_tests(const Finder& f);
[[nodiscard]] std::vector<ScriptBlock> script_blocks(const Finder& f);
// Rust's scanner works on plain lines: its lexer rules would change which
// bodies are found.
[[nodiscard]] std::vector<SourceTest> rust_tests(std::string_view text);

}  // namespace quarn::run::scanner
