#include "spec/cmark_arena.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quarn::spec {

namespace {

// cmark's allocator callbacks carry no context, so the arena of the parse in
// progress on this thread is found here.
thread_local ArenaDocument::Arena* current_arena = nullptr;

constexpr std::size_t kHeader = 16;  // each block starts with its size, for realloc
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kLarge = kChunk / 4;  // bigger blocks are allocated alone
constexpr std::size_t kPooledChunks = 16;   // kept per thread between parses

// Chunks kept between parses, so a parse rarely asks the system for memory or
// touches fresh pages.
struct ChunkPool {
    std::vector<std::byte*> free;
    ~ChunkPool() {
        for (auto* c : free) std::free(c);
    }
};
thread_local ChunkPool chunk_pool;

// Like cmark's own allocator, running out of memory ends the process: cmark
// cannot recover from a failed allocation.
[[noreturn]] void out_of_memory() {
    std::fputs("[cmark] arena allocation failed, aborting\n", stderr);
    std::abort();
}

std::size_t block_size(const void* p) {
    std::size_t n;
    std::memcpy(&n, static_cast<const std::byte*>(p) - kHeader, sizeof n);
    return n;
}

std::size_t round_up(std::size_t bytes) {
    if (bytes > SIZE_MAX - 2 * kHeader) out_of_memory();
    return (bytes + kHeader - 1) / kHeader * kHeader;
}

void* arena_calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) out_of_memory();
    return current_arena->allocate_zeroed(count * size);
}

void* arena_realloc(void* old, std::size_t size) { return current_arena->reallocate(old, size); }

void arena_free(void*) {}

cmark_mem arena_mem{arena_calloc, arena_realloc, arena_free};

}  // namespace

void release_pooled_chunks() {
    for (auto* c : chunk_pool.free) std::free(c);
    chunk_pool.free.clear();
    chunk_pool.free.shrink_to_fit();
}

ArenaDocument::Arena::~Arena() {
    for (auto* c : large_) std::free(c);
    for (auto* c : chunks_) {
        if (chunk_pool.free.size() < kPooledChunks) {
            chunk_pool.free.push_back(c);
        } else {
            std::free(c);
        }
    }
}

void* ArenaDocument::Arena::allocate_large(std::size_t rounded) {
    auto* block = static_cast<std::byte*>(std::malloc(rounded + kHeader));
    if (block == nullptr) out_of_memory();
    large_.push_back(block);
    std::memcpy(block, &rounded, sizeof rounded);
    return block + kHeader;
}

void* ArenaDocument::Arena::allocate(std::size_t bytes) {
    const std::size_t rounded = round_up(bytes);
    if (rounded > kLarge) return allocate_large(rounded);
    const std::size_t need = rounded + kHeader;
    if (need > left_) {
        std::byte* chunk;
        if (!chunk_pool.free.empty()) {
            chunk = chunk_pool.free.back();
            chunk_pool.free.pop_back();
        } else {
            chunk = static_cast<std::byte*>(std::malloc(kChunk));
            if (chunk == nullptr) out_of_memory();
        }
        chunks_.push_back(chunk);
        cursor_ = chunk;
        left_ = kChunk;
    }
    std::byte* block = cursor_;
    cursor_ += need;
    left_ -= need;
    std::memcpy(block, &rounded, sizeof rounded);
    last_block_ = block + kHeader;
    return last_block_;
}

void* ArenaDocument::Arena::allocate_zeroed(std::size_t bytes) {
    // Most blocks are small and fit the current chunk: no call, and zeroed in
    // 16-byte stores (sizes are multiples of 16) instead of a call to memset.
    if (bytes <= kLarge && bytes + 2 * kHeader <= left_) {
        const std::size_t rounded = (bytes + kHeader - 1) / kHeader * kHeader;
        std::byte* block = cursor_;
        cursor_ += rounded + kHeader;
        left_ -= rounded + kHeader;
        std::memcpy(block, &rounded, sizeof rounded);
        std::byte* p = block + kHeader;
        std::size_t i = 0;
        for (; i + 32 <= rounded; i += 32) std::memset(p + i, 0, 32);
        if (i < rounded) std::memset(p + i, 0, 16);
        last_block_ = p;
        return p;
    }
    void* p = allocate(bytes);
    std::memset(p, 0, bytes);
    return p;
}

void* ArenaDocument::Arena::reallocate(void* old, std::size_t bytes) {
    if (old == nullptr) return allocate(bytes);
    const std::size_t old_size = block_size(old);
    if (bytes <= old_size) return old;
    const std::size_t rounded = round_up(bytes);
    // cmark grows its buffers by appending: the newest block grows in place.
    if (old == last_block_ && rounded - old_size <= left_) {
        cursor_ += rounded - old_size;
        left_ -= rounded - old_size;
        std::memcpy(static_cast<std::byte*>(old) - kHeader, &rounded, sizeof rounded);
        return old;
    }
    void* p = allocate(bytes);
    std::memcpy(p, old, old_size);
    return p;
}

ArenaDocument::ArenaDocument(std::string_view text) : saved_(current_arena) {
    current_arena = &arena_;
    cmark_parser* parser = cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, &arena_mem);
    cmark_parser_feed(parser, text.empty() ? "" : text.data(), text.size());
    root_ = cmark_parser_finish(parser);
    cmark_parser_free(parser);
}

ArenaDocument::~ArenaDocument() { current_arena = saved_; }

}  // namespace quarn::spec
