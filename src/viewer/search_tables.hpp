#pragma once

// The search index's hash tables: of numbers by hash, and of its distinct
// tokens (viewer/search.hpp).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::viewer::search_index {

// Numbers 0, 1, 2, ... of distinct keys in an open hash table that holds
// only their hashes: slots of hash << 32 | number + 1 (0 for none), linear
// probing, twice as many slots once half are taken. The keys are kept by
// the caller, which tells whether the key of a number is the one looked for.
class SlotTable {
public:
    explicit SlotTable(std::size_t slots) : slots_(slots, 0) {}

    // The number of the key with `hash` for which `same(number)` holds, with
    // false; else `next`, entered for that key, with true.
    template <class Same>
    std::pair<std::uint32_t, bool> find_or_add(std::uint32_t hash, std::uint32_t next, Same same) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots_[i];
            if (slot == 0) {
                slots_[i] = (static_cast<std::uint64_t>(hash) << 32) | (next + 1);
                if (++taken_ * 2 > slots_.size()) grow();
                return {next, true};
            }
            if (static_cast<std::uint32_t>(slot >> 32) == hash) {
                const auto number = static_cast<std::uint32_t>(slot) - 1;
                if (same(number)) return {number, false};
            }
        }
    }

private:
    void grow() {
        std::vector<std::uint64_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const std::uint64_t slot : old) {
            if (slot == 0) continue;
            std::size_t i = (slot >> 32) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<std::uint64_t> slots_;
    std::size_t taken_ = 0;
};

// Distinct tokens: an open hash table of their ids, each token a view into
// the search text it first occurred in.
class TokenTable {
public:
    TokenTable() : slots_(1 << 14) {}

    std::uint32_t intern(std::string_view piece, std::uint32_t hash) {
        const auto [id, added] =
            slots_.find_or_add(hash, static_cast<std::uint32_t>(distinct.size()),
                               [&](std::uint32_t number) { return same(distinct[number], piece); });
        if (added) distinct.push_back(piece);
        return id;
    }

    std::vector<std::string_view> distinct;

    // Eight bytes of `p` from `at`, fewer at its end (zero-filled), read in
    // loads of fixed size, never past the end.
    static std::uint64_t word_at(std::string_view p, std::size_t at) {
        const auto* d = reinterpret_cast<const unsigned char*>(p.data() + at);
        const std::size_t n = p.size() - at;
        std::uint64_t w = 0;
        if (n >= 8) {
            std::memcpy(&w, d, 8);
        } else if (n >= 4) {
            // Two loads that overlap in the middle.
            std::uint32_t head;
            std::uint32_t tail;
            std::memcpy(&head, d, 4);
            std::memcpy(&tail, d + n - 4, 4);
            w = head | (static_cast<std::uint64_t>(tail) << ((n - 4) * 8));
        } else if (n > 0) {
            w = d[0] | (static_cast<std::uint64_t>(d[n / 2]) << (n / 2 * 8)) |
                (static_cast<std::uint64_t>(d[n - 1]) << ((n - 1) * 8));
        }
        return w;
    }
    // A multiply-and-rotate hash over eight bytes at a time: pieces are
    // short, so most take one or two steps.
    static std::uint32_t hash_of(std::string_view piece) {
        std::uint64_t h = piece.size() * 0x9e3779b97f4a7c15ULL;
        for (std::size_t at = 0; at < piece.size(); at += 8) {
            h = (h ^ word_at(piece, at)) * 0xbf58476d1ce4e5b9ULL;
            h ^= h >> 29;
        }
        h *= 0x94d049bb133111ebULL;
        return static_cast<std::uint32_t>(h >> 32);
    }

    // Pieces of up to sixteen bytes compared as two words each.
    static bool same(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        if (a.size() > 16) return a == b;
        return word_at(a, 0) == word_at(b, 0) && (a.size() <= 8 || word_at(a, 8) == word_at(b, 8));
    }

private:
    SlotTable slots_;
};

}  // namespace quarn::viewer::search_index
