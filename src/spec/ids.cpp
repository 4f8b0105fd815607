#include <array>
#include <cstring>

#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "spec/clauses.hpp"
#include "spec/siphash.hpp"

namespace quarn::spec {

namespace {

constexpr std::size_t kMaxSlugBytes = 60;

// ASCII letters and digits map to themselves lowered; everything else to 0.
constexpr auto kAsciiSlug = [] {
    std::array<char, 128> t{};
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<char>(c);
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = static_cast<char>(c);
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = static_cast<char>(c - 'A' + 'a');
    return t;
}();

}  // namespace

void append_slug(std::string& out, std::string_view text) {
    // The slug is built in a buffer just past the 60-byte cut: once it is
    // longer than 61 bytes, later characters cannot change the result.
    char buf[kMaxSlugBytes + 8];
    std::size_t len = 0;
    bool after_separator = true;
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (pos < n && len <= kMaxSlugBytes + 1) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            // Without branches on the character: word boundaries come every
            // few bytes and would be mispredicted.
            ++pos;
            const char lowered = kAsciiSlug[c];
            const bool alnum = lowered != 0;
            buf[len] = alnum ? lowered : '_';
            len += static_cast<std::size_t>(alnum | !after_separator);
            after_separator = !alnum;
            continue;
        }
        const std::size_t start = pos;
        if (common::is_alphanumeric(common::next_code_point(text, pos))) {
            for (std::size_t i = start; i < pos; ++i) buf[len++] = text[i];
            after_separator = false;
        } else {
            if (!after_separator) buf[len++] = '_';
            after_separator = true;
        }
    }
    if (len > 0 && buf[len - 1] == '_') --len;
    if (len > kMaxSlugBytes) {
        len = common::floor_char_boundary(std::string_view(buf, len), kMaxSlugBytes);
        while (len > 0 && buf[len - 1] == '_') --len;
    }
    out.append(buf, len);
}

std::string slugify(std::string_view text) {
    std::string out;
    append_slug(out, text);
    return out;
}

std::string clause_content_hash(Keyword keyword, std::string_view text, const std::optional<std::string>& condition,
                                bool pending) {
    // The whole input in one buffer, hashed in one pass.
    const std::size_t size = keyword_name(keyword).size() + text.size() + (condition ? condition->size() : 0) + 12;
    char small[256];
    std::string large;
    char* buf = small;
    if (size > sizeof small) {
        large.resize(size);
        buf = large.data();
    }
    std::size_t n = 0;
    const auto put = [&](std::string_view s) {
        std::memcpy(buf + n, s.data(), s.size());
        n += s.size();
    };
    put(keyword_name(keyword));
    buf[n++] = '\xFF';
    put(text);
    buf[n++] = '\xFF';
    for (int i = 0; i < 8; ++i) buf[n++] = static_cast<char>(i == 0 && condition ? 1 : 0);
    if (condition) {
        put(*condition);
        buf[n++] = '\xFF';
    }
    buf[n++] = static_cast<char>(pending ? 1 : 0);
    SipHasher13 h;
    h.write(std::string_view(buf, n));
    std::uint64_t v = h.finish();
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) hex[static_cast<std::size_t>(i)] = "0123456789abcdef"[v & 0xF];
    return hex;
}

}  // namespace quarn::spec
