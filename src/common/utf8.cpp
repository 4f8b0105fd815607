/*
 * Validates, repairs, decodes and encodes UTF-8 by Unicode's table of well-formed byte sequences.
 * decode_at is the one decoder: it yields a code point, or the length of the maximal ill-formed
 * subpart. first_invalid_utf8, decode_utf8_lossy and next_code_point all step by that length.
 * first_invalid_utf8 skips ASCII in wide blocks, so decode_utf8_lossy can copy a valid text, or
 * the valid prefix of any text, whole.
 */
#include "common/utf8.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // Narrowed second-byte ranges reject what the plain bit pattern allows. E0 needs A0–BF (no
    // overlong forms), ED needs 80–9F (no surrogates), F0 needs 90–BF (no overlong forms) and F4
    // needs 80–8F (nothing above U+10FFFF).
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
        // C0, C1, F5–FF and stray continuation bytes are ill-formed on their own and consume one
        // byte.
        return {kInvalid, 1};
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        // pos must lie inside s. On failure, len counts the lead byte and the continuation bytes
        // accepted so far: E2 82 41 gives {kInvalid, 2} and leaves 41 to decode as 'A'.
        if (pos + i >= s.size()) return {kInvalid, i};
        const auto b = static_cast<unsigned char>(s[pos + i]);
        const unsigned char l = i == 1 ? lo : 0x80;
        const unsigned char h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return {kInvalid, i};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1};
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    const std::size_t n = text.size();
    const char* p = text.data();
    std::size_t pos = 0;
    while (pos < n) {
#if defined(__SSE2__)
        // Long ASCII runs, the usual text, 64 bytes a step.
        while (pos + 64 <= n) {
            const auto* at = reinterpret_cast<const __m128i*>(p + pos);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                                             _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
            // Any high bit in the 64 bytes ends the block scan, and the 16-byte step below locates
            // the byte.
            if (_mm_movemask_epi8(any) != 0) break;
            pos += 64;
        }
        if (pos >= n) break;
#endif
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
                // countr_zero of the masked high bits, divided by 8, is the index of the first
                // non-ASCII byte. pos lands on that byte, and the lead check below handles it in
                // the same pass.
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
            // Returns the offset of the ill-formed sequence's first byte.
            if (d.cp == kInvalid) return pos;
            pos += d.len;
        }
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view text) { return !first_invalid_utf8(text).has_value(); }

std::string decode_utf8_lossy(std::string_view text) {
    // Nearly every text is valid: one quick scan, then a plain copy; the
    // valid prefix of any other is copied whole too.
    const std::optional<std::size_t> bad = first_invalid_utf8(text);
    if (!bad) return std::string(text);
    std::string out;
    // Reserves two bytes beyond the input, because one lone bad byte becomes the three-byte
    // U+FFFD: "a\xFFb" becomes "a", EF BF BD, "b".
    out.reserve(text.size() + 2);
    out.append(text.substr(0, *bad));
    std::size_t pos = *bad;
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

// Advances pos by at least one byte, so loops over a text always make progress; ill-formed input
// yields U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const Decoded d = decode_at(text, pos);
    pos += d.len;
    return d.cp == kInvalid ? char32_t{0xFFFD} : d.cp;
}

char* write_utf8(char* to, char32_t cp) {
    // to needs room for four bytes. Values past U+10FFFF and surrogates are written as U+FFFD,
    // which takes three bytes.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        *to++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *to++ = static_cast<char>(0xC0 | (cp >> 6));
        *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *to++ = static_cast<char>(0xE0 | (cp >> 12));
        *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *to++ = static_cast<char>(0xF0 | (cp >> 18));
        *to++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *to++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *to++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return to;
}

void append_utf8(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(write_utf8(bytes, cp) - bytes));
}

// Returns the largest index no greater than max_bytes that does not point at a continuation byte,
// so text.substr(0, result) never splits a character. For "aé" (61 C3 A9) and max_bytes 2 it
// returns 1.
std::size_t floor_char_boundary(std::string_view text, std::size_t max_bytes) {
    if (max_bytes >= text.size()) return text.size();
    std::size_t i = max_bytes;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace quarn::common
