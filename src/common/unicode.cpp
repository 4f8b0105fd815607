/*
 * Classifies, trims, case-maps and NFKC-normalises UTF-8 text. Pure-ASCII input is handled inline
 * without loading ICU. Other text first has its ill-formed bytes replaced by U+FFFD through
 * decode_utf8_lossy, then goes through the functions icu_api() exposes. The BMP alphanumeric table
 * and the root-locale case mapper are function statics built on first use, and the trim functions
 * step over whole code points with next_code_point.
 */
#include "common/unicode.hpp"

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#include "common/error.hpp"
#include "common/icu_api.hpp"
#include "common/utf8.hpp"

namespace quarn::common {

namespace {

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Tests eight bytes at a time for any high bit, then checks the tail byte by byte; an empty string
// counts as all ASCII.
bool all_ascii(std::string_view s) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if ((w & 0x8080808080808080ULL) != 0) return false;
    }
    for (; i < s.size(); ++i) {
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    }
    return true;
}

// Start of the code point that ends at `end` (exclusive).
std::size_t previous_boundary(std::string_view s, std::size_t end) {
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

// Alphanumeric flags of the Basic Multilingual Plane, built once from ICU:
// slugs test every character of every clause text.
class BmpAlphanumeric {
public:
    // Fills 1024 words of 64 bits, so code point c sets bit c & 63 of word c >> 6; ICU is asked
    // once per BMP code point.
    BmpAlphanumeric() {
        const IcuApi& icu = icu_api();
        for (UChar32 c = 0; c < 0x10000; ++c) {
            if (lookup(icu, c)) bits_[static_cast<std::size_t>(c) >> 6] |= std::uint64_t{1} << (c & 63);
        }
    }
    // cp must be below 0x10000, which is_alphanumeric ensures.
    [[nodiscard]] bool test(char32_t cp) const { return (bits_[cp >> 6] >> (cp & 63)) & 1; }

    // True for the Alphabetic property or for general category Nd, Nl or No.
    static bool lookup(const IcuApi& icu, UChar32 c) {
        if (icu.has_binary_property(c, UCHAR_ALPHABETIC)) return true;
        const auto type = icu.char_type(c);
        return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    }

private:
    std::array<std::uint64_t, 0x10000 / 64> bits_{};
};

enum class CaseDirection { Upper, Lower };

// The case mapper of ICU's root locale, opened once.
class RootCaseMap {
public:
    // Throws Error when ICU cannot open the mapper. Because root_case_map holds it as a function
    // static, a throw leaves it unconstructed and the next call tries again.
    RootCaseMap() : icu_(icu_api()) {
        UErrorCode status = U_ZERO_ERROR;
        // "" is ICU's root locale; nullptr would be the process's default locale.
        map_ = icu_.casemap_open("", 0, &status);
        if (U_FAILURE(status)) throw Error(std::string("case mapping failed: ") + icu_.error_name(status));
    }
    RootCaseMap(const RootCaseMap&) = delete;
    RootCaseMap& operator=(const RootCaseMap&) = delete;

    // Writes into out's existing bytes and returns the length ICU produced or needs; status
    // becomes U_BUFFER_OVERFLOW_ERROR when out is too small.
    int32_t map(CaseDirection direction, std::string& out, std::string_view text, UErrorCode& status) const {
        const auto convert =
            direction == CaseDirection::Upper ? icu_.casemap_utf8_to_upper : icu_.casemap_utf8_to_lower;
        return convert(map_, out.data(), static_cast<int32_t>(out.size()), text.data(),
                       static_cast<int32_t>(text.size()), &status);
    }
    [[nodiscard]] const IcuApi& icu() const { return icu_; }

private:
    const IcuApi& icu_;
    UCaseMap* map_ = nullptr;  // kept for the process, like the library
};

const RootCaseMap& root_case_map() {
    static const RootCaseMap map;
    return map;
}

std::string map_case(std::string_view text, CaseDirection direction) {
    // Only A–Z and a–z change, which is the whole root-locale mapping for ASCII.
    if (all_ascii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (direction == CaseDirection::Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (direction == CaseDirection::Lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    std::string valid;
    if (!is_valid_utf8(text)) {
        valid = decode_utf8_lossy(text);
        text = valid;
    }
    // Keeps text.size() * 3 + 16 within int32_t, the length type ICU takes.
    if (text.size() > INT32_MAX / 4) throw Error("text too long to change its case");
    const RootCaseMap& case_map = root_case_map();
    // Full mappings at most triple a character's UTF-8 length; retry with the
    // size ICU asks for all the same.
    std::string out(text.size() * 3 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = 0;
    // At most two calls: the second uses the size the first reported, plus one byte. If it still
    // overflows, the status check below throws.
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        written = case_map.map(direction, out, text, status);
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
        out.assign(static_cast<std::size_t>(written) + 1, '\0');
    }
    if (U_FAILURE(status)) throw Error(std::string("case mapping failed: ") + case_map.icu().error_name(status));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace

bool is_white_space(char32_t cp) {
    // ASCII white space is tab, LF, VT, FF, CR and space; ICU answers for every other code point.
    if (cp < 0x80) return is_ascii_white_space(static_cast<unsigned char>(cp));
    return icu_api().has_binary_property(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0;
}

bool is_alphanumeric(char32_t cp) {
    if (cp < 0x80) {
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    }
    // The table is built on the first non-ASCII BMP query, once per process; code points beyond
    // the BMP ask ICU on every call.
    if (cp < 0x10000) {
        static const BmpAlphanumeric table;
        return table.test(cp);
    }
    if (cp > 0x10FFFF) return false;
    return BmpAlphanumeric::lookup(icu_api(), static_cast<UChar32>(cp));
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x80) {
            if (!is_ascii_white_space(c)) break;
            ++pos;
            continue;
        }
        // next_code_point turns ill-formed bytes into U+FFFD, which is not white space, so
        // trimming stops there.
        std::size_t next = pos;
        if (!is_white_space(next_code_point(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const auto c = static_cast<unsigned char>(text[end - 1]);
        if (c < 0x80) {
            if (!is_ascii_white_space(c)) break;
            --end;
            continue;
        }
        // Decoding from the found start must end exactly at end. A stray continuation byte fails
        // this and stops the trimming, so part of a character is never removed.
        const std::size_t start = previous_boundary(text, end);
        std::size_t next = start;
        const char32_t cp = next_code_point(text, next);
        if (next != end || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string_view trim_blank_lines(std::string_view text) {
    const std::string_view code = trim_start(text);
    // code begins at the first non-white byte, and the backward search from that offset finds the
    // newline before it, so the line keeps its indentation. "\n\n    x = 1\n" has code at offset 6
    // and a newline at 1, so start is 2 and the result is "    x = 1". With no leading white
    // space, or no newline before the code, start is 0.
    const std::size_t line = text.rfind('\n', text.size() - code.size());
    const std::size_t start = text.size() == code.size() || line == std::string_view::npos ? 0 : line + 1;
    return trim_end(text.substr(start));
}

std::string to_upper(std::string_view text) { return map_case(text, CaseDirection::Upper); }
void append_lower(std::string& out, std::string_view text) {
    std::string valid;
    const IcuApi* icu = nullptr;  // loaded only for text beyond ASCII
    if (!all_ascii(text)) {
        icu = &icu_api();
        if (!is_valid_utf8(text)) {
            valid = decode_utf8_lossy(text);
            text = valid;
        }
        // Only a capital sigma lowers by its neighbours (final or not);
        // without one, the full lower-case mapping is each character's own,
        // which is its simple mapping except for U+0130, so the characters
        // are mapped one by one without handing the text to the case mapper.
        if (text.find("\xCE\xA3") != std::string_view::npos) {
            out += map_case(text, CaseDirection::Lower);
            return;
        }
    }
    // A character's lower case is at most half as long again as it is.
    const std::size_t before = out.size();
    out.resize(before + text.size() + text.size() / 2 + 8);
    char* const begin = out.data() + before;
    char* to = begin;
    const char* from = text.data();
    const std::size_t n = text.size();
    std::size_t pos = 0;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    while (pos < n) {
        if (pos + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, from + pos, 8);
            if ((w & kHighs) == 0) {
                // Eight ASCII bytes: 0x20 added to those from 'A' to 'Z'.
                const std::uint64_t above_a = w + kOnes * (0x80 - 'A');
                const std::uint64_t above_z = w + kOnes * (0x80 - 'Z' - 1);
                // For a byte b below 0x80, b + 0x3F has its high bit set exactly when b >= 'A',
                // and b + 0x25 exactly when b > 'Z'; no sum carries into the next byte. Their XOR
                // marks A–Z, and shifting right by two turns 0x80 into 0x20. 'M' (0x4D) gives 0x8C
                // and 0x72, so 0x20 is added and the result is 'm'.
                w |= ((above_a ^ above_z) & kHighs) >> 2;
                std::memcpy(to, &w, 8);
                to += 8;
                pos += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(from[pos]);
        if (c < 0x80) {
            *to++ = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            ++pos;
            continue;
        }
        // icu is set here, because a byte of 0x80 or more means all_ascii was false.
        const char32_t cp = next_code_point(text, pos);
        // U+0130 is the one case where the full lowering differs from ICU's simple one. It becomes
        // 'i' plus U+0307, three bytes from two, which is the growth the buffer above allows for.
        const char32_t lower = cp == 0x130 ? U'i' : static_cast<char32_t>(icu->to_lower(static_cast<UChar32>(cp)));
        to = write_utf8(to, lower);
        if (cp == 0x130) {
            // i and a combining dot above
            *to++ = '\xCC';
            *to++ = '\x87';
        }
    }
    out.resize(before + static_cast<std::size_t>(to - begin));
}

std::string to_lower(std::string_view text) {
    std::string out;
    append_lower(out, text);
    return out;
}

std::string to_nfkc(std::string_view text) {
    // NFKC leaves ASCII unchanged, so ICU is skipped.
    if (all_ascii(text)) return std::string(text);
    std::string valid;
    if (!is_valid_utf8(text)) {
        valid = decode_utf8_lossy(text);
        text = valid;
    }
    if (text.size() > INT32_MAX / 4) throw Error("text too long to normalise");
    const IcuApi& icu = icu_api();
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfkc = icu.nfkc_instance(&status);
    // ICU's C normaliser works on UTF-16: convert, normalise, convert back.
    const auto length = static_cast<int32_t>(text.size());
    // UTF-16 never needs more code units than UTF-8 has bytes, so text.size() units always
    // suffice.
    std::u16string utf16(text.size(), u'\0');
    int32_t utf16_length = 0;
    // Each step runs only while status is a success, so the first ICU failure skips the later
    // steps and reaches the single throw below.
    if (U_SUCCESS(status)) icu.str_from_utf8(utf16.data(), length, &utf16_length, text.data(), length, &status);
    // Compatibility decomposition rarely grows text much; when it does, ICU
    // reports the length it needs and the call is made again at that size.
    std::u16string normal(static_cast<std::size_t>(utf16_length) + utf16_length / 2 + 16, u'\0');
    int32_t normal_length = 0;
    if (U_SUCCESS(status)) {
        normal_length = icu.normalize(nfkc, utf16.data(), utf16_length, normal.data(),
                                      static_cast<int32_t>(normal.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            status = U_ZERO_ERROR;
            // On overflow, normal_length holds the needed length, and the call is repeated at
            // exactly that size.
            normal.assign(static_cast<std::size_t>(normal_length), u'\0');
            normal_length = icu.normalize(nfkc, utf16.data(), utf16_length, normal.data(),
                                          static_cast<int32_t>(normal.size()), &status);
        }
    }
    if (U_SUCCESS(status) && normal_length > INT32_MAX / 3) throw Error("text too long to normalise");
    std::string out;
    if (U_SUCCESS(status)) {
        // One UTF-16 unit becomes at most three UTF-8 bytes, and a surrogate pair (two units)
        // becomes four, so three times the length suffices. The check above keeps that product
        // within int32_t.
        out.resize(static_cast<std::size_t>(normal_length) * 3);
        int32_t out_length = 0;
        icu.str_to_utf8(out.data(), static_cast<int32_t>(out.size()), &out_length, normal.data(), normal_length,
                        &status);
        out.resize(static_cast<std::size_t>(out_length));
    }
    if (U_FAILURE(status)) throw Error(std::string("Unicode normalisation failed: ") + icu.error_name(status));
    return out;
}

}  // namespace quarn::common
