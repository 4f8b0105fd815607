#include <cstdio>

#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "spec/clauses.hpp"
#include "spec/siphash.hpp"

namespace quarn::spec {

namespace {
constexpr std::size_t kMaxSlugBytes = 60;
}  // namespace

std::string slugify(std::string_view text) {
    std::string out;
    out.reserve(text.size() < kMaxSlugBytes ? text.size() : kMaxSlugBytes + 4);
    bool after_separator = true;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        bool alnum;
        std::size_t start = pos;
        if (c < 0x80) {
            ++pos;
            alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        } else {
            alnum = common::is_alphanumeric(common::next_code_point(text, pos));
        }
        if (alnum) {
            if (c >= 'A' && c <= 'Z') {
                out += static_cast<char>(c - 'A' + 'a');
            } else {
                out.append(text, start, pos - start);
            }
            after_separator = false;
        } else {
            if (!after_separator) out += '_';
            after_separator = true;
        }
        // Anything past this point is cut away below anyway.
        if (out.size() > kMaxSlugBytes + 1) break;
    }
    if (!out.empty() && out.back() == '_') out.pop_back();
    if (out.size() > kMaxSlugBytes) {
        out.resize(common::floor_char_boundary(out, kMaxSlugBytes));
        while (!out.empty() && out.back() == '_') out.pop_back();
    }
    return out;
}

std::string clause_content_hash(Keyword keyword, std::string_view text, const std::optional<std::string>& condition,
                                bool pending) {
    SipHasher13 h;
    h.write(keyword_name(keyword));
    h.write_u8(0xFF);
    h.write(text);
    h.write_u8(0xFF);
    h.write_u64_le(condition ? 1 : 0);
    if (condition) {
        h.write(*condition);
        h.write_u8(0xFF);
    }
    h.write_u8(pending ? 1 : 0);
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h.finish()));
    return std::string(buf, 16);
}

}  // namespace quarn::spec
