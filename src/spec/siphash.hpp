#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn::spec {

// Streaming SipHash-1-3 (one compression round per block, three finalisation
// rounds). The content hash of a clause depends on every byte of it, so this is
// written out here rather than taken from a library whose variant could change.
class SipHasher13 {
public:
    SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

    void write(std::string_view bytes);
    void write_u8(std::uint8_t b);

    [[nodiscard]] std::uint64_t finish() const;

private:
    void compress(std::uint64_t m);

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;     // bytes not yet in a full block, little-endian
    std::size_t tail_len_ = 0;   // 0..7
    std::uint64_t length_ = 0;   // total bytes written
};

// SipHash-1-3 of `bytes` in one call: the same value as writing them to a
// SipHasher13 and finishing, without its block-by-block bookkeeping.
[[nodiscard]] std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace quarn::spec
