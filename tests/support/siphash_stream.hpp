/*
 * Computes SipHash-1-3 a byte at a time. write packs incoming bytes little-endian into a 64-bit
 * tail, and each time eight have gathered, compress folds that block into the four-word state with
 * one round. finish works on copies of the state, so writing may go on after it. finish folds in a
 * last block made of the leftover tail plus the total length, runs one round on it, then runs
 * three closing rounds.
 */
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quarn::test_support {

// Streaming SipHash-1-3 written out block by block, as a reference for the
// one-call spec::siphash13: both must agree at every split and tail length.
class SipHasher13 {
public:
    explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
        : v0_(k0 ^ 0x736f6d6570736575ULL),
          v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    void write(std::string_view bytes) {
        for (const char c : bytes) {
            // The byte lands at position tail_len_, so the first byte written is the lowest. For
            // example, "ab" leaves tail_ at 0x6261 and tail_len_ at 2.
            tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * tail_len_);
            ++length_;
            // The eighth byte completes a block and the tail is emptied at once, which keeps
            // tail_len_ within 0..7 so the shift above never reaches 64 bits.
            if (++tail_len_ == 8) {
                compress(tail_);
                tail_ = 0;
                tail_len_ = 0;
            }
        }
    }

    [[nodiscard]] std::uint64_t finish() const {
        std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
        // Only the low eight bits of the length survive the shift into the top byte, and a tail of
        // at most seven bytes never reaches that byte. For example, 11 bytes leave a 3-byte tail,
        // and b is 0x0B00000000000000 | tail.
        const std::uint64_t b = (length_ << 56) | tail_;
        v3 ^= b;
        round(v0, v1, v2, v3);
        v0 ^= b;
        v2 ^= 0xff;
        for (int i = 0; i < 3; ++i) round(v0, v1, v2, v3);
        return v0 ^ v1 ^ v2 ^ v3;
    }

private:
    // One round. The "1-3" means one round per block in compress and three closing rounds in
    // finish.
    static void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void compress(std::uint64_t m) {
        v3_ ^= m;
        round(v0_, v1_, v2_, v3_);
        v0_ ^= m;
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;    // bytes not yet in a full block, little-endian
    std::size_t tail_len_ = 0;  // 0..7
    std::uint64_t length_ = 0;  // total bytes written
};

}  // namespace quarn::test_support
