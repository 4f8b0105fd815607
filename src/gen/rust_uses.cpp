/*
 * Reads rust `use` declarations into the names they bind. tokens_of splits the text into words,
 * "::" and single marks. Reader walks those tokens as a use tree and flattens nested groups into
 * one RustUse per bound name, each with its full path. read_rust_use wraps that with the
 * visibility, `use` and the closing ";". starts_rust_use and rust_use_end find a declaration among
 * lines by plain text, so a caller can cut it out before reading it.
 */
#include "gen/rust_uses.hpp"

#include <cctype>

namespace quarn::gen {

namespace {

// Rust identifiers may hold letters beyond ASCII: every byte of their UTF-8
// is part of the word.
bool word_byte(char c) {
    // Bytes at or above 0x80 count as word bytes without any check of the UTF-8 they form, so a
    // multi-byte letter stays inside one token.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// The tokens of a declaration: words (identifiers and keywords, `r#` kept),
// "::" and single marks; blanks and comments skipped. None when a comment
// never ends or a byte belongs to no token a `use` may hold.
std::optional<std::vector<std::string_view>> tokens_of(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++at;
        } else if (text.substr(at, 2) == "//") {
            const std::size_t nl = text.find('\n', at);
            at = nl == std::string_view::npos ? text.size() : nl + 1;
        } else if (text.substr(at, 2) == "/*") {
            const std::size_t close = text.find("*/", at + 2);
            if (close == std::string_view::npos) return std::nullopt;
            at = close + 2;
        } else if (text.substr(at, 2) == "::") {
            out.push_back(text.substr(at, 2));
            at += 2;
        } else if (word_byte(c) || (c == 'r' && text.substr(at, 2) == "r#")) {
            std::size_t end = at + (text.substr(at, 2) == "r#" ? 2 : 0);
            while (end < text.size() && word_byte(text[end])) ++end;
            out.push_back(text.substr(at, end - at));
            at = end;
        } else if (c == '{' || c == '}' || c == ',' || c == '*' || c == ';' || c == '(' || c == ')') {
            out.push_back(text.substr(at, 1));
            ++at;
        } else {
            // Any other byte, such as `<` or a quote, fails the whole read rather than being
            // skipped.
            return std::nullopt;
        }
    }
    return out;
}

bool is_name(std::string_view token) {
    if (token.empty()) return false;
    // A digit is refused as the first byte after any `r#`, so `1a` and `r#1` are not names;
    // `self`, `super` and `crate` pass.
    const std::size_t from = token.starts_with("r#") ? 2 : 0;
    return from < token.size() && !std::isdigit(static_cast<unsigned char>(token[from])) &&
           (word_byte(token[from]) || token[from] == '_');
}

class Reader {
public:
    explicit Reader(std::vector<std::string_view> tokens) : tokens_(std::move(tokens)) {}

    // An empty view stands for the end of the tokens. No real token is empty, so take and is_name
    // fail there instead of reading past the end.
    [[nodiscard]] std::string_view peek() const { return at_ < tokens_.size() ? tokens_[at_] : std::string_view(); }
    bool take(std::string_view token) {
        if (peek() != token) return false;
        ++at_;
        return true;
    }
    std::string_view next() { return at_ < tokens_.size() ? tokens_[at_++] : std::string_view(); }
    [[nodiscard]] bool done() const { return at_ == tokens_.size(); }

    // A use tree under `prefix` ("" or a path ending in "::").
    bool tree(const std::string& prefix, std::vector<RustUse>& out) {
        if (take("{")) return group(prefix, out);
        if (take("*")) {
            out.push_back({"*", prefix + "*"});
            return true;
        }
        std::string path = prefix;
        std::string_view last;
        for (;;) {
            const std::string_view segment = next();
            if (!is_name(segment)) return false;
            path += segment;
            last = segment;
            if (!take("::")) break;
            path += "::";
            // A group after "::" gets the path so far as its prefix, so `a::{b, c}` reads b and c
            // under "a::".
            if (take("{")) return group(path, out);
            if (take("*")) {
                out.push_back({"*", path + "*"});
                return true;
            }
        }
        // Under a group prefix, `self` leaves a path ending in "::self" (six bytes), which is
        // dropped: "a::b::self" becomes "a::b", bound to "b". A bare `self` path is only four
        // bytes long and is refused.
        if (last == "self") {
            // `a::{self}` binds `a` itself.
            if (path.size() < 6) return false;
            path.resize(path.size() - 6);
            const std::size_t sep = path.rfind("::");
            last = std::string_view(path).substr(sep == std::string::npos ? 0 : sep + 2);
            if (last.empty()) return false;
        }
        std::string name(last);
        if (take("as")) {
            const std::string_view alias = next();
            if (!is_name(alias)) return false;
            name = alias;
        }
        out.push_back({std::move(name), std::move(path)});
        return true;
    }

private:
    // Reads trees up to and including the closing "}". An empty group and a trailing comma are
    // accepted, and each tree must be followed by "," or "}".
    bool group(const std::string& prefix, std::vector<RustUse>& out) {
        while (!take("}")) {
            if (!tree(prefix, out)) return false;
            if (!take(",")) return take("}");
        }
        return true;
    }

    std::vector<std::string_view> tokens_;
    std::size_t at_ = 0;
};

}  // namespace

std::string RustUse::item() const {
    if (name == "*") return path;
    const std::size_t sep = path.rfind("::");
    const std::string_view last = std::string_view(path).substr(sep == std::string::npos ? 0 : sep + 2);
    // The alias is written only when it differs from the last segment: {"d", "a::c"} gives "a::c
    // as d", while {"c", "a::c"} gives "a::c".
    return last == name ? path : path + " as " + name;
}

std::optional<RustUseDeclaration> read_rust_use(std::string_view text) {
    auto tokens = tokens_of(text);
    if (!tokens) return std::nullopt;
    Reader reader(std::move(*tokens));
    RustUseDeclaration declaration;
    if (reader.take("pub")) {
        declaration.visibility = "pub";
        if (reader.take("(")) {
            declaration.visibility += "(";
            for (std::string_view t = reader.next(); t != ")"; t = reader.next()) {
                if (t.empty()) return std::nullopt;
                // Tokens are rejoined with one blank between words but none around "::" or after
                // "(", so `pub ( in crate :: x )` becomes "pub(in crate::x) ".
                if (t != "::" && declaration.visibility.back() != '(' && declaration.visibility.back() != ':') {
                    declaration.visibility += ' ';
                }
                declaration.visibility += t;
            }
            declaration.visibility += ")";
        }
        declaration.visibility += ' ';
    }
    if (!reader.take("use")) return std::nullopt;
    std::string prefix;
    // A leading "::" is kept at the front of every path the tree yields.
    if (reader.take("::")) prefix = "::";
    if (!reader.tree(prefix, declaration.uses)) return std::nullopt;
    if (!reader.take(";") || !reader.done()) return std::nullopt;
    return declaration;
}

std::optional<std::size_t> rust_use_end(std::string_view text, std::size_t begin) {
    // The first ';' at or after `begin` is taken as the end, with no look at strings or comments
    // before it.
    const std::size_t semicolon = text.find(';', begin);
    if (semicolon == std::string_view::npos) return std::nullopt;
    const std::size_t nl = text.find('\n', semicolon);
    return nl == std::string_view::npos ? text.size() : nl + 1;
}

bool starts_rust_use(std::string_view line) {
    if (line.starts_with("use ") || line.starts_with("use::")) return true;
    if (!line.starts_with("pub")) return false;
    std::size_t at = 3;
    // A restriction such as `(crate)` is passed over up to its first ')', and then any blanks
    // before `use `.
    if (at < line.size() && line[at] == '(') {
        const std::size_t close = line.find(')', at);
        if (close == std::string_view::npos) return false;
        at = close + 1;
    }
    while (at < line.size() && line[at] == ' ') ++at;
    return line.substr(at).starts_with("use ");
}

}  // namespace quarn::gen
