/*
 * Splits a line into shell words with a single-pass state machine: State records whether the scan
 * is between words, in a comment, inside a word, inside single or double quotes, or just after a
 * backslash, and each character extends the current word, ends it, or changes state. Quotes only
 * change state, so pieces written next to each other, such as a'b'"c", join into one word, and ''
 * on its own still gives an empty word. At the end of the input, the final state decides whether
 * the last word is kept or an error is thrown.
 */
#include "common/shell_words.hpp"

#include "common/error.hpp"

namespace quarn::common {

namespace {

enum class State {
    Between,         // no word started
    // A "#" starts a comment only between words, so a#b stays one word.
    Comment,         // after a "#" that began a word, up to the line feed
    Unquoted,        // inside a word, outside quotes
    UnquotedEscape,  // after a backslash outside quotes
    Single,          // inside '...'
    Double,          // inside "..."
    DoubleEscape,    // after a backslash inside "..."
};

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::vector<std::string> split_shell_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    State state = State::Between;
    // Where a backslash outside quotes leads back to: a line continuation
    // before any character of a word must not start one.
    State after_escape = State::Unquoted;

    for (const char c : line) {
        switch (state) {
            case State::Between:
                if (is_separator(c)) break;
                if (c == '#') {
                    state = State::Comment;
                } else if (c == '\\') {
                    // A backslash before a line feed between words returns to Between, so no empty
                    // word is made; a backslash before any other character starts a word with that
                    // character.
                    after_escape = State::Between;
                    state = State::UnquotedEscape;
                } else if (c == '\'') {
                    state = State::Single;
                } else if (c == '"') {
                    state = State::Double;
                } else {
                    word.push_back(c);
                    state = State::Unquoted;
                }
                break;
            case State::Comment:
                if (c == '\n') state = State::Between;
                break;
            case State::Unquoted:
                if (is_separator(c)) {
                    words.push_back(std::move(word));
                    word.clear();
                    state = State::Between;
                } else if (c == '\\') {
                    // Inside a word, a backslash before a line feed joins the lines: ab,
                    // backslash, line feed, cd gives abcd.
                    after_escape = State::Unquoted;
                    state = State::UnquotedEscape;
                } else if (c == '\'') {
                    state = State::Single;
                } else if (c == '"') {
                    state = State::Double;
                } else {
                    word.push_back(c);
                }
                break;
            case State::UnquotedEscape:
                if (c == '\n') {
                    state = after_escape;
                } else {
                    word.push_back(c);
                    state = State::Unquoted;
                }
                break;
            case State::Single:
                if (c == '\'') {
                    state = State::Unquoted;
                } else {
                    word.push_back(c);
                }
                break;
            case State::Double:
                if (c == '"') {
                    state = State::Unquoted;
                } else if (c == '\\') {
                    state = State::DoubleEscape;
                } else {
                    word.push_back(c);
                }
                break;
            case State::DoubleEscape:
                // Inside double quotes, a backslash escapes only these four characters and a line
                // feed; before any other character, both bytes are kept, so backslash q gives
                // backslash q.
                if (c == '"' || c == '$' || c == '\\' || c == '`') {
                    word.push_back(c);
                } else if (c != '\n') {
                    word.push_back('\\');
                    word.push_back(c);
                }
                state = State::Double;
                break;
        }
    }

    // An unquoted word ends at the end of the input as it would at a separator; an open quote or a
    // pending escape has no end.
    switch (state) {
        case State::Between:
        case State::Comment: break;
        case State::Unquoted: words.push_back(std::move(word)); break;
        case State::UnquotedEscape: throw Error("trailing backslash");
        case State::Single:
        case State::Double:
        case State::DoubleEscape: throw Error("missing closing quote");
    }
    return words;
}

}  // namespace quarn::common
