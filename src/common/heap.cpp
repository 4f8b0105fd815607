#include "common/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace quarn::common {

namespace {

constexpr std::size_t kMmapThreshold = 32 << 20;  // glibc's largest
constexpr std::size_t kLargePage = 2 << 20;

}  // namespace

void keep_freed_memory(std::size_t top_pad) {
    ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    if (top_pad != 0) ::mallopt(M_TOP_PAD, static_cast<int>(top_pad));
}

void prefer_large_pages(void* data, std::size_t size) {
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (at + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (at + size) & ~(kLargePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void back_heap_with_large_pages(std::size_t after, std::size_t bytes) {
    // The heap's top is taken in blocks under the threshold (larger ones
    // would be mappings of their own), marked, and given back: it stays
    // the heap's top, where the next allocations are carved from, lowest
    // address first.
    std::vector<void*> blocks;
    std::uintptr_t from = 0;
    for (std::size_t taken = 0; taken < after + bytes;) {
        const std::size_t size = std::min(after + bytes - taken, kMmapThreshold - kLargePage);
        void* block = std::malloc(size);
        if (block == nullptr) break;
        blocks.push_back(block);
        taken += size;
        const auto at = reinterpret_cast<std::uintptr_t>(block);
        if (from == 0) from = at + after;
        if (at + size > from) {
            const std::uintptr_t begin = std::max(at, from);
            prefer_large_pages(reinterpret_cast<void*>(begin), at + size - begin);
        }
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
}

}  // namespace quarn::common
