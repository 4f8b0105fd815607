#include "common/utf8.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#define QUARN_UTF8_SSSE3 1
#else
#define QUARN_UTF8_SSSE3 0
#endif

#include "common/cpu.hpp"

namespace quarn::common {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
    char32_t cp;      // kInvalid for an ill-formed sequence
    std::size_t len;  // bytes consumed: the sequence, or its maximal invalid subpart
};

// Decodes at `pos` by the table of well-formed byte sequences; an ill-formed
// sequence consumes its maximal valid prefix (at least one byte).
Decoded decode_at(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {kInvalid, 1};
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (pos + i >= s.size()) return {kInvalid, i};
        const auto b = static_cast<unsigned char>(s[pos + i]);
        const unsigned char l = i == 1 ? lo : 0x80;
        const unsigned char h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return {kInvalid, i};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1};
}

#if QUARN_UTF8_SSSE3
// The lookup method of Keiser and Lemire ("Validating UTF-8 In Less Than One
// Instruction Per Byte", 2021): three table lookups on the nibbles of each
// byte and its predecessor flag every error of a two-byte window, and the
// bytes two and three back tell where continuation bytes must be. Gives only
// a yes or no; the scalar scan finds where.
[[gnu::target("ssse3")]] bool valid_utf8_ssse3(const char* p, std::size_t n) {
    constexpr char kTooShort = 1 << 0;  // a lead or ASCII byte where a continuation is due
    constexpr char kTooLong = 1 << 1;   // a continuation after ASCII
    constexpr char kOverlong3 = 1 << 2;
    constexpr char kTooLarge = 1 << 3;
    constexpr char kSurrogate = 1 << 4;
    constexpr char kOverlong2 = 1 << 5;
    constexpr char kTooLarge1000 = 1 << 6;
    constexpr char kOverlong4 = 1 << 6;
    constexpr char kTwoConts = static_cast<char>(1 << 7);  // a continuation after a continuation
    constexpr char kCarry = kTooShort | kTooLong | kTwoConts;
    constexpr char kLarge = kCarry | kTooLarge | kTooLarge1000;
    constexpr char kCont8 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
    constexpr char kCont9 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
    constexpr char kContAB = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;

    const __m128i byte1_high = _mm_setr_epi8(
        kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // ASCII
        kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                      // continuation
        kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,           // C, D, E leads
        kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);                              // F lead
    const __m128i byte1_low = _mm_setr_epi8(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2,
                                            kCarry, kCarry, kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge,
                                            kLarge, kLarge, kLarge, kLarge, kLarge | kSurrogate, kLarge, kLarge);
    const __m128i byte2_high = _mm_setr_epi8(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                                             kTooShort, kTooShort, kCont8, kCont9, kContAB, kContAB, kTooShort,
                                             kTooShort, kTooShort, kTooShort);
    // A block ending in these still needs continuation bytes.
    const __m128i incomplete_max = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                 static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1),
                                                 static_cast<char>(0xC0 - 1));
    const __m128i nibble = _mm_set1_epi8(0x0F);

    __m128i error = _mm_setzero_si128();
    __m128i previous = _mm_setzero_si128();
    __m128i previous_incomplete = _mm_setzero_si128();
    alignas(16) char tail[16] = {};  // zeros are ASCII
    for (std::size_t pos = 0; pos < n; pos += 16) {
        __m128i input;
        if (n - pos >= 16) {
            input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos));
        } else {
            std::memcpy(tail, p + pos, n - pos);
            input = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        }
        if (_mm_movemask_epi8(input) == 0) {
            // ASCII: only an unfinished sequence before it is an error.
            error = _mm_or_si128(error, previous_incomplete);
            previous_incomplete = _mm_setzero_si128();
            previous = input;
            continue;
        }
        const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
        const __m128i special = _mm_and_si128(
            _mm_and_si128(_mm_shuffle_epi8(byte1_high, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                          _mm_shuffle_epi8(byte1_low, _mm_and_si128(prev1, nibble))),
            _mm_shuffle_epi8(byte2_high, _mm_and_si128(_mm_srli_epi16(input, 4), nibble)));
        const __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
        const __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
        const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
        const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
        const __m128i must_continue = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
        error = _mm_or_si128(error, _mm_xor_si128(must_continue, special));
        previous_incomplete = _mm_subs_epu8(input, incomplete_max);
        previous = input;
    }
    error = _mm_or_si128(error, previous_incomplete);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}
#endif

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
#if QUARN_UTF8_SSSE3
    if (has_ssse3() && valid_utf8_ssse3(text.data(), text.size())) return std::nullopt;
#endif
    const std::size_t n = text.size();
    const char* p = text.data();
    std::size_t pos = 0;
    while (pos < n) {
        if (pos + 16 <= n) {
            std::uint64_t a, b;
            std::memcpy(&a, p + pos, 8);
            std::memcpy(&b, p + pos + 8, 8);
            const std::uint64_t high = (a | b) & 0x8080808080808080ULL;
            if (high == 0) {
                pos += 16;
                continue;
            }
            // Skip the ASCII bytes before the first high bit at once (the
            // first byte in memory is the lowest on little-endian x86-64).
            static_assert(std::endian::native == std::endian::little);
            const std::uint64_t ha = a & 0x8080808080808080ULL;
            if (ha != 0) {
                pos += static_cast<std::size_t>(std::countr_zero(ha)) / 8;
            } else {
                pos += 8 + static_cast<std::size_t>(std::countr_zero(b & 0x8080808080808080ULL)) / 8;
            }
        }
        const auto lead = static_cast<unsigned char>(p[pos]);
        if (lead < 0x80) {
            ++pos;
        } else if (lead >= 0xC2 && lead <= 0xDF && pos + 1 < n &&
                   (static_cast<unsigned char>(p[pos + 1]) & 0xC0) == 0x80) {
            pos += 2;  // the common two-byte case, checked inline
        } else {
            const Decoded d = decode_at(text, pos);
            if (d.cp == kInvalid) return pos;
            pos += d.len;
        }
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view text) { return !first_invalid_utf8(text).has_value(); }

std::string decode_utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Decoded d = decode_at(text, pos);
        if (d.cp == kInvalid) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.substr(pos, d.len));
        }
        pos += d.len;
    }
    return out;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const Decoded d = decode_at(text, pos);
    pos += d.len;
    return d.cp == kInvalid ? char32_t{0xFFFD} : d.cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t floor_char_boundary(std::string_view text, std::size_t max_bytes) {
    if (max_bytes >= text.size()) return text.size();
    std::size_t i = max_bytes;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace quarn::common
