#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quarn::common {

// A hash of a short text for the tables quarn builds from names and
// identifiers: eight bytes a step, several times quicker than std::hash on
// texts of a few dozen bytes. Not for texts chosen to collide.
inline std::uint64_t text_hash(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::uint64_t h = n * 0x9e3779b97f4a7c15ULL;
    auto mix = [&h](std::uint64_t w) {
        h = (h ^ w) * 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 29;
    };
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        mix(w);
    }
    if (n >= 4) {
        // Two loads that overlap in the middle.
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + n - 4, 4);
        mix(head | (static_cast<std::uint64_t>(tail) << 32));
    } else if (n > 0) {
        mix(p[0] | (static_cast<std::uint64_t>(p[n / 2]) << 8) | (static_cast<std::uint64_t>(p[n - 1]) << 16));
    }
    h *= 0x94d049bb133111ebULL;
    return h ^ (h >> 31);
}

}  // namespace quarn::common
