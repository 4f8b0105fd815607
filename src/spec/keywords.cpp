#include "spec/keywords.hpp"

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "common/unicode.hpp"

namespace quarn::spec {

namespace {

constexpr std::array<std::pair<std::string_view, Keyword>, 9> kExactKeywords{{
    {"MAY", Keyword::May},
    {"MUST", Keyword::Must},
    {"WONT", Keyword::Wont},
    {"GIVEN", Keyword::Given},
    {"SHOULD", Keyword::Should},
    {"MUST NOT", Keyword::MustNot},
    {"OTHERWISE", Keyword::Otherwise},
    {"SHOULD NOT", Keyword::ShouldNot},
    {"MUST ALWAYS", Keyword::MustAlways},
}};

// An optional "+" then one or more ASCII digits, within 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// `s` without its first `n` bytes. The byte counts come from the upper-cased
// form, so in odd texts ("MUﬆ BY", where a ligature upper-cases to two ASCII
// letters) the cut may land inside a character: move on to the next boundary.
std::string_view drop_bytes(std::string_view s, std::size_t n) {
    if (n >= s.size()) return {};
    while (n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
    return s.substr(n);
}

std::optional<common::Duration> parse_duration(std::string_view r) {
    const auto ends_with = [&](std::string_view suffix) { return r.ends_with(suffix); };
    if (r.empty()) return std::nullopt;
    if (r.size() >= 2 && ends_with("ms")) {
        const auto n = parse_count(common::trim(r.substr(0, r.size() - 2)));
        if (!n) return std::nullopt;
        return common::Duration{*n / 1000, static_cast<std::uint32_t>(*n % 1000) * 1'000'000u};
    }
    if (ends_with("m")) {
        const auto n = parse_count(common::trim(r.substr(0, r.size() - 1)));
        if (!n || *n > std::numeric_limits<std::uint64_t>::max() / 60) return std::nullopt;
        return common::Duration{*n * 60, 0};
    }
    if (ends_with("s")) {
        const auto n = parse_count(common::trim(r.substr(0, r.size() - 1)));
        if (!n) return std::nullopt;
        return common::Duration{*n, 0};
    }
    return std::nullopt;
}

// The upper-cased form of a bold text. Keywords are short ASCII words, so
// those are mapped on the stack; anything else takes the full Unicode
// mapping, which gives the same result on ASCII.
class UpperCased {
public:
    explicit UpperCased(std::string_view s) {
        if (s.size() <= sizeof small_) {
            bool ascii = true;
            for (std::size_t i = 0; i < s.size(); ++i) {
                const char c = s[i];
                ascii &= static_cast<unsigned char>(c) < 0x80;
                small_[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            }
            if (ascii) {
                view_ = std::string_view(small_, s.size());
                return;
            }
        }
        large_ = common::to_upper(s);
        view_ = large_;
    }
    UpperCased(const UpperCased&) = delete;
    UpperCased& operator=(const UpperCased&) = delete;

    [[nodiscard]] std::string_view view() const { return view_; }

private:
    char small_[32];
    std::string large_;
    std::string_view view_;
};

}  // namespace

KeywordParse parse_keyword(std::string_view bold_text) {
    // The usual case: a keyword exactly as the grammar writes it.
    for (const auto& [text, keyword] : kExactKeywords) {
        if (bold_text == text) return KeywordParsed{keyword, false, std::nullopt};
    }

    std::string_view s = common::trim(bold_text);
    std::optional<UpperCased> upper_text(std::in_place, s);
    std::string_view upper = upper_text->view();

    if (upper == "PENDING") {
        return KeywordError{"PENDING must be followed by an obligation keyword (MUST, SHOULD, MAY, etc.)"};
    }
    bool pending = false;
    if (upper.size() > 7 && upper.starts_with("PENDING ")) {
        pending = true;
        s = common::trim_start(drop_bytes(s, 8));
        upper_text.emplace(s);
        upper = upper_text->view();
    }

    for (const auto& [text, keyword] : kExactKeywords) {
        if (upper != text) continue;
        if (keyword == Keyword::Given && pending) {
            return KeywordError{
                "PENDING cannot modify GIVEN \xE2\x80\x94 GIVEN is a grouping construct, not a clause, so there is "
                "no test to defer"};
        }
        return KeywordParsed{keyword, pending, std::nullopt};
    }

    if (upper.size() >= 7 && upper.starts_with("MUST BY")) {
        const std::string_view rest = common::trim(drop_bytes(s, 7));
        return KeywordParsed{Keyword::MustBy, pending, parse_duration(rest)};
    }

    if (pending) {
        return KeywordError{"PENDING must be followed by a valid obligation keyword, found `" + std::string(s) + "`"};
    }
    return NotAKeyword{};
}

}  // namespace quarn::spec
