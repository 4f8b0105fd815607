#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#define QUARN_SLUG_SSSE3 1
#else
#define QUARN_SLUG_SSSE3 0
#endif

#include "common/cpu.hpp"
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

namespace {

// A slug under construction. It is built in a buffer past the 60-byte cut:
// once it is longer than 61 bytes, later characters cannot change the
// result. The buffer leaves room for 16 bytes stored from below that length.
struct SlugBuffer {
    char bytes[kMaxSlugBytes + 2 + 16 + 8];
    std::size_t len = 0;
    bool after_separator = true;

    [[nodiscard]] bool full() const { return len > kMaxSlugBytes + 1; }

    // The code point at `pos` (not ASCII); advances `pos` past it.
    void add_non_ascii(std::string_view text, std::size_t& pos) {
        const std::size_t start = pos;
        if (common::is_alphanumeric(common::next_code_point(text, pos))) {
            for (std::size_t i = start; i < pos; ++i) bytes[len++] = text[i];
            after_separator = false;
        } else {
            if (!after_separator) bytes[len++] = '_';
            after_separator = true;
        }
    }

    void append_to(std::string& out) {
        if (len > 0 && bytes[len - 1] == '_') --len;
        if (len > kMaxSlugBytes) {
            len = common::floor_char_boundary(std::string_view(bytes, len), kMaxSlugBytes);
            while (len > 0 && bytes[len - 1] == '_') --len;
        }
        out.append(bytes, len);
    }
};

void slug_bytewise(std::string_view text, SlugBuffer& b) {
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (pos < n && !b.full()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            // Without branches on the character: word boundaries come every
            // few bytes and would be mispredicted.
            ++pos;
            const char lowered = kAsciiSlug[c];
            const bool alnum = lowered != 0;
            b.bytes[b.len] = alnum ? lowered : '_';
            b.len += static_cast<std::size_t>(alnum | !b.after_separator);
            b.after_separator = !alnum;
            continue;
        }
        b.add_non_ascii(text, pos);
    }
}

#if QUARN_SLUG_SSSE3
// For each 8-bit mask, the positions of its set bits, packed from the low
// byte, and how many there are.
constexpr auto kPackedPositions = [] {
    std::array<std::uint64_t, 256> t{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned k = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((mask >> bit) & 1u) t[mask] |= std::uint64_t{bit} << (8 * k++);
        }
    }
    return t;
}();
constexpr auto kBitCount = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned mask = 0; mask < 256; ++mask) t[mask] = static_cast<std::uint8_t>(std::popcount(mask));
    return t;
}();

// Shuffle orders that move a vector down by 0 to 16 bytes, zero-filled.
constexpr auto kShiftDown = [] {
    std::array<char, 32> t{};
    for (int i = 0; i < 32; ++i) t[static_cast<std::size_t>(i)] = static_cast<char>(i < 16 ? i : 0x80);
    return t;
}();

// 16 ASCII bytes at a time: letters lowered and every other byte made a
// "_", then the "_" that follow another "_" (or would start the slug) packed
// out with a byte shuffle.
[[gnu::target("ssse3")]] void slug_ssse3(std::string_view text, SlugBuffer& b) {
    // The length and state live in registers: stores into the byte buffer
    // could alias the buffer's own fields.
    std::size_t len = b.len;
    bool after_separator = b.after_separator;
    char* const out = b.bytes;
    std::size_t pos = 0;
    const std::size_t n = text.size();
    while (pos < n && len <= kMaxSlugBytes + 1) {
        std::size_t avail = n - pos;
        __m128i x;
        if (avail >= 16) {
            avail = 16;
            x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
        } else if (n >= 16) {
            // The last 16 bytes of the text, moved down to start at `pos`.
            x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + n - 16));
            x = _mm_shuffle_epi8(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShiftDown.data() + 16 - avail)));
        } else {
            alignas(16) char tail[16] = {};
            std::memcpy(tail, text.data() + pos, avail);
            x = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        }
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(x));
        const std::size_t ascii = std::min<std::size_t>(avail, high == 0 ? 16 : std::countr_zero(high));
        if (ascii == 0) {
            b.len = len;
            b.after_separator = after_separator;
            b.add_non_ascii(text, pos);
            len = b.len;
            after_separator = b.after_separator;
            continue;
        }
        const auto in_range = [&](char lo, char hi) {
            return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                                 _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(hi + 1))));
        };
        const __m128i upper = in_range('A', 'Z');
        const __m128i alnum = _mm_or_si128(_mm_or_si128(upper, in_range('a', 'z')), in_range('0', '9'));
        const __m128i lowered = _mm_add_epi8(x, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
        const __m128i mapped = _mm_or_si128(_mm_and_si128(alnum, lowered), _mm_andnot_si128(alnum, _mm_set1_epi8('_')));
        const unsigned limit = (1u << ascii) - 1;
        const unsigned word = static_cast<unsigned>(_mm_movemask_epi8(alnum)) & limit;
        const unsigned keep = (word | (word << 1) | (after_separator ? 0u : 1u)) & limit;
        const unsigned lo = keep & 0xFFu;
        const unsigned hi = keep >> 8;
        const __m128i order = _mm_set_epi64x(static_cast<long long>(kPackedPositions[hi] + 0x0808080808080808ULL),
                                             static_cast<long long>(kPackedPositions[lo]));
        const __m128i packed = _mm_shuffle_epi8(mapped, order);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + len), packed);
        len += kBitCount[lo];
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + len), _mm_unpackhi_epi64(packed, packed));
        len += kBitCount[hi];
        after_separator = ((word >> (ascii - 1)) & 1u) == 0;
        pos += ascii;
    }
    b.len = len;
    b.after_separator = after_separator;
}
#endif

}  // namespace

void append_slug(std::string& out, std::string_view text) {
    SlugBuffer b;
#if QUARN_SLUG_SSSE3
    if (common::has_ssse3()) {
        slug_ssse3(text, b);
        b.append_to(out);
        return;
    }
#endif
    slug_bytewise(text, b);
    b.append_to(out);
}

std::string slugify(std::string_view text) {
    std::string out;
    append_slug(out, text);
    return out;
}

ContentHash clause_content_hash(Keyword keyword, std::string_view text, std::optional<std::string_view> condition,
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
    std::uint64_t v = siphash13(std::string_view(buf, n));
    char hex[16];
    for (int i = 15; i >= 0; --i, v >>= 4) hex[i] = "0123456789abcdef"[v & 0xF];
    return ContentHash(std::string_view(hex, sizeof hex));
}

}  // namespace quarn::spec
