/*
 * Computes SipHash-1-3 of a byte string. The two key words are mixed with four constants into the
 * state, and each full 8-byte block is read little-endian and passed through one sip_round. The
 * trailing bytes, with the length, form one last block that finalize runs through three more
 * rounds.
 */
#include "spec/siphash.hpp"

#include <bit>
#include <cstring>

namespace quarn::spec {

namespace {

// Callers pass b from 13 to 32, so neither shift reaches 64.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

// The last block `b` (length in the top byte) and the three finishing rounds.
inline std::uint64_t finalize(std::uint64_t v0, std::uint64_t v1, std::uint64_t v2, std::uint64_t v3, std::uint64_t b) {
    v3 ^= b;
    sip_round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
    std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
    const std::size_t n = bytes.size();
    const char* p = bytes.data();
    const auto load = [](const char* at, std::size_t count) {
        std::uint64_t m = 0;
        // A zero count copies nothing. The bytes fill the low end of m, and on big-endian hosts
        // the swap yields the same value as on little-endian ones.
        if (count != 0) std::memcpy(&m, at, count);
        if constexpr (std::endian::native == std::endian::big) m = __builtin_bswap64(m);
        return m;
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t m = load(p + i, 8);
        v3 ^= m;
        sip_round(v0, v1, v2, v3);
        v0 ^= m;
    }
    // Only the low byte of the length survives the shift. For 11 bytes, one block is compressed
    // and b is 11 << 56 with the last 3 bytes below it; an empty input gives b = 0.
    return finalize(v0, v1, v2, v3, (static_cast<std::uint64_t>(n) << 56) | load(p + i, n - i));
}

}  // namespace quarn::spec
