#pragma once

#include <cstddef>

namespace quarn::common {

// For a short-lived command that builds much and frees much: blocks it frees
// stay in its heap for the next ones instead of going back to the system,
// since a fresh page costs more than the work done in it. `top_pad`: how
// much address space the heap takes at a time beyond what is asked (mapped
// only as it is written); 0 leaves glibc's default.
void keep_freed_memory(std::size_t top_pad = 0);

// Lets `bytes` of the heap, from `after` bytes above its present top, be
// backed by large pages where the system offers them on request: one fault
// then maps 2 MiB instead of 4 KiB, and on a virtual machine each fault is
// dear. Only what is written is mapped, but a large page is mapped whole:
// a small command that stays under `after` keeps its small pages. Call
// after keep_freed_memory and before the heap is used much; without large
// pages it changes nothing.
void back_heap_with_large_pages(std::size_t after, std::size_t bytes);

// Lets the whole large pages inside [data, data + size) be mapped as such
// once written, where the system offers them on request. For a block that
// is a mapping of its own (larger than the heap's threshold) and not yet
// written: a page already written stays a small one.
void prefer_large_pages(void* data, std::size_t size);

}  // namespace quarn::common
