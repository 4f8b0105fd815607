/*
 * Walks TOML text by hand, statement by statement, to recover the table and key at a byte offset.
 * A Walker holds the text, the target offset, a read position and any statement found. find keeps
 * the decoded path of the last header, and each key-value pair goes to keyval, which checks
 * whether the target lies between the key's start and the value's start; value skips values,
 * recursing into arrays and into inline tables, whose pairs get the extended path. header_here
 * decodes only a header that starts exactly at the target. Any text the walk cannot follow ends it
 * with no result.
 */
#include "config/toml/statement_scanner.hpp"

#include <cstdint>

#include "common/utf8.hpp"

namespace quarn::config::detail {
namespace {

// A key segment as written (quotes kept) and decoded; find builds table paths from decoded, while
// Statement.key takes raw.
struct Segment {
    std::string raw;
    std::string decoded;
};

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of one hex digit, or -1 so that escape can reject a non-digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// header_here moves p_ to the target; find starts with p_ at zero. found_ is set only by keyval
// when the target falls inside a pair.
class Walker {
public:
    Walker(std::string_view text, std::size_t target) : s_(text), target_(target) {}

    // Only the key after '[' or '[[' is read; the closing brackets are not checked, so `[a .
    // "b.c"]` yields {"a", "b.c"}.
    std::optional<std::vector<std::string>> header_here() {
        p_ = target_;
        if (!at('[')) return std::nullopt;
        ++p_;
        if (at('[')) ++p_;
        skip_ws();
        std::vector<Segment> segments;
        if (!key(segments)) return std::nullopt;
        std::vector<std::string> path;
        for (auto& segment : segments) path.push_back(std::move(segment.decoded));
        return path;
    }

    // current is the last header's decoded path and is the base for pairs, so in "[a]\nx.y = 1" a
    // target on x gives table_path {"a","x"} and key "y".
    std::optional<Statement> find() {
        std::vector<std::string> current;
        while (true) {
            skip_trivia();
            if (p_ >= s_.size()) return std::nullopt;
            if (s_[p_] == '[') {
                const std::size_t begin = p_;
                ++p_;
                const bool array = at('[');
                if (array) ++p_;
                skip_ws();
                std::vector<Segment> segments;
                if (!key(segments)) return std::nullopt;
                // A header at the target returns before its brackets are checked; its table path
                // is every segment but the last.
                if (begin == target_) return statement(segments, {}, begin, true);
                skip_ws();
                if (!at(']')) return std::nullopt;
                ++p_;
                if (array) {
                    if (!at(']')) return std::nullopt;
                    ++p_;
                }
                // Each header replaces the path rather than nesting under the previous one, for
                // [[...]] as for [...].
                current.clear();
                for (auto& segment : segments) current.push_back(std::move(segment.decoded));
            } else if (!keyval(current)) {
                // A false keyval means either text the walk cannot follow or that found_ now holds
                // the target; found_ tells the two apart.
                return found_;
            }
        }
    }

private:
    [[nodiscard]] bool at(char c) const { return p_ < s_.size() && s_[p_] == c; }
    [[nodiscard]] bool starts(std::string_view t) const { return s_.substr(p_, t.size()) == t; }

    void skip_ws() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
    }

    // Skips blanks, comments and LF or CRLF breaks; a lone CR, like any other byte, stops it.
    void skip_trivia() {
        while (p_ < s_.size()) {
            skip_ws();
            if (at('#')) {
                while (p_ < s_.size() && s_[p_] != '\n') ++p_;
            } else if (at('\n')) {
                ++p_;
            } else if (starts("\r\n")) {
                p_ += 2;
            } else {
                return;
            }
        }
    }

    // The last segment's raw text becomes the key, so quotes survive: segments a and "b c" under
    // base {"t"} give table_path {"t","a"} and key "b c" with its quotes.
    static Statement statement(const std::vector<Segment>& segments, const std::vector<std::string>& base,
                               std::size_t begin, bool header) {
        Statement st;
        st.table_path = base;
        for (std::size_t i = 0; i + 1 < segments.size(); ++i) st.table_path.push_back(segments[i].decoded);
        st.key = segments.back().raw;
        st.begin = begin;
        st.header = header;
        return st;
    }

    // One key segment: bare, "basic" or 'literal'.
    bool segment(Segment& out) {
        const std::size_t begin = p_;
        if (at('"')) {
            ++p_;
            while (p_ < s_.size() && s_[p_] != '"') {
                if (s_[p_] == '\\') {
                    if (!escape(out.decoded)) return false;
                } else {
                    out.decoded += s_[p_++];
                }
            }
            if (!at('"')) return false;
            ++p_;
        } else if (at('\'')) {
            ++p_;
            while (p_ < s_.size() && s_[p_] != '\'') out.decoded += s_[p_++];
            if (!at('\'')) return false;
            ++p_;
        } else {
            while (p_ < s_.size() && is_bare_key_char(s_[p_])) out.decoded += s_[p_++];
            // An empty bare key is no key, so a stray byte such as '=' ends the walk.
            if (p_ == begin) return false;
        }
        // raw spans the quotes too, since begin was taken before the opening quote.
        out.raw.assign(s_.substr(begin, p_ - begin));
        return true;
    }

    // Reads dotted segments with blanks allowed around each dot; true after a segment with no '.'
    // following, false on any bad segment.
    bool key(std::vector<Segment>& segments) {
        while (true) {
            segments.emplace_back();
            if (!segment(segments.back())) return false;
            skip_ws();
            if (!at('.')) return true;
            ++p_;
            skip_ws();
        }
    }

    // A backslash escape of a basic string, decoded onto `out`.
    bool escape(std::string& out) {
        ++p_;
        if (p_ >= s_.size()) return false;
        const char c = s_[p_++];
        switch (c) {
            case 'b': out += '\b'; return true;
            case 't': out += '\t'; return true;
            case 'n': out += '\n'; return true;
            case 'f': out += '\f'; return true;
            case 'r': out += '\r'; return true;
            case 'e': out += '\x1b'; return true;
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case 'u':
            case 'U': {
                const std::size_t digits = c == 'u' ? 4 : 8;
                std::uint32_t cp = 0;
                for (std::size_t i = 0; i < digits; ++i) {
                    if (p_ >= s_.size() || hex_value(s_[p_]) < 0) return false;
                    cp = cp * 16 + static_cast<std::uint32_t>(hex_value(s_[p_++]));
                }
                common::append_utf8(out, static_cast<char32_t>(cp));
                return true;
            }
            // Any other escape letter makes the key unreadable and ends the walk.
            default: return false;
        }
    }

    // Three quotes open a multi-line string. In a basic string a backslash skips the following
    // byte whatever it is.
    bool skip_quoted(char quote) {
        const bool multi = s_.substr(p_, 3) == std::string(3, quote);
        p_ += multi ? 3 : 1;
        while (p_ < s_.size()) {
            const char c = s_[p_];
            if (c == '\\' && quote == '"') {
                p_ += 2;
            } else if (c == quote) {
                if (!multi) {
                    ++p_;
                    return true;
                }
                // A multi-line string ends at the first run of three or more quotes, the whole run
                // consumed: `"""a"""""` ends after the five closing quotes, while a run of one or
                // two is content.
                std::size_t run = 0;
                while (p_ + run < s_.size() && s_[p_ + run] == quote) ++run;
                p_ += run;
                if (run >= 3) return true;
            } else if (c == '\n' && !multi) {
                return false;
            } else {
                ++p_;
            }
        }
        return false;
    }

    // Consumes a bare value up to a blank, line break, separator, closing bracket or '#'; false
    // when nothing was consumed.
    bool skip_scalar() {
        const std::size_t begin = p_;
        auto stop = [&](char c) {
            return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' || c == '#';
        };
        while (p_ < s_.size() && !stop(s_[p_])) ++p_;
        // A date-time may separate date and time by one space.
        const std::string_view word = s_.substr(begin, p_ - begin);
        // A 10-byte word with '-' at offsets 4 and 7, then one space and a digit, is a date whose
        // time follows, so `dddd-dd-dd dd:dd:dd` is one value.
        if (word.size() == 10 && word[4] == '-' && word[7] == '-' && at(' ') && p_ + 1 < s_.size() &&
            is_digit(s_[p_ + 1])) {
            ++p_;
            while (p_ < s_.size() && !stop(s_[p_])) ++p_;
        }
        return p_ > begin;
    }

    // Skips one value; false when the walk cannot go on or the statement was found.
    bool value(const std::vector<std::string>& path) {
        if (at('"')) return skip_quoted('"');
        if (at('\'')) return skip_quoted('\'');
        if (at('[')) {
            ++p_;
            while (true) {
                skip_trivia();
                if (at(']')) {
                    ++p_;
                    return true;
                }
                // Array elements recurse with the same path, so an inline table inside an array
                // gives its keys that path.
                if (!value(path)) return false;
                skip_trivia();
                if (at(','))
                    ++p_;
                else if (!at(']'))
                    return false;
            }
        }
        if (at('{')) {
            ++p_;
            while (true) {
                skip_trivia();
                if (at('}')) {
                    ++p_;
                    return true;
                }
                // Inline-table entries go through keyval, so the target can be found inside braces
                // at any depth, with the path extended by the keys leading there.
                if (!keyval(path)) return false;
                skip_trivia();
                if (at(','))
                    ++p_;
                else if (!at('}'))
                    return false;
            }
        }
        return skip_scalar();
    }

    bool keyval(const std::vector<std::string>& path) {
        const std::size_t begin = p_;
        std::vector<Segment> segments;
        if (!key(segments)) return false;
        skip_ws();
        if (!at('=')) return false;
        ++p_;
        skip_ws();
        // The target matches from the key's first byte to the value's first byte; in "k = 1" that
        // is offsets 0 to 4 inclusive.
        if (target_ >= begin && target_ <= p_) {
            found_ = statement(segments, path, begin, false);
            return false;
        }
        // Dotted keys extend the path given to any inline tables in the value.
        std::vector<std::string> inner = path;
        for (const auto& segment : segments) inner.push_back(segment.decoded);
        return value(inner);
    }

    std::string_view s_;
    std::size_t target_;
    std::size_t p_ = 0;
    std::optional<Statement> found_;
};

}  // namespace

// Starts at the offset itself rather than at the start of the text.
std::optional<std::vector<std::string>> header_path_at(std::string_view text, std::size_t offset) {
    return Walker(text, offset).header_here();
}

// Walks from the start of the text, since the enclosing header must be known.
std::optional<Statement> find_statement(std::string_view text, std::size_t offset) {
    return Walker(text, offset).find();
}

}  // namespace quarn::config::detail
