#pragma once

#include <cmark.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace quarn::spec {

// Parses one CommonMark document with every allocation of cmark taken from a
// bump arena that is released at once: no per-node malloc and free, and no
// walk over the tree to free it. The tree lives as long as the object, and
// cmark calls on it (iterators and literals allocate too) must happen on the
// creating thread while the object lives; objects nest like scopes.
class ArenaDocument {
public:
    explicit ArenaDocument(std::string_view text);
    ~ArenaDocument();
    ArenaDocument(const ArenaDocument&) = delete;
    ArenaDocument& operator=(const ArenaDocument&) = delete;

    [[nodiscard]] cmark_node* root() const { return root_; }

    // The arena; public only for the allocation callbacks.
    class Arena {
    public:
        Arena() = default;
        ~Arena();
        Arena(const Arena&) = delete;
        Arena& operator=(const Arena&) = delete;

        void* allocate(std::size_t bytes);
        void* allocate_zeroed(std::size_t bytes);
        void* reallocate(void* old, std::size_t bytes);

    private:
        void* allocate_large(std::size_t bytes);

        std::vector<std::byte*> chunks_;  // pooled chunks of the standard size
        std::vector<std::byte*> large_;   // blocks too big for a chunk
        std::byte* cursor_ = nullptr;
        std::size_t left_ = 0;
        std::byte* last_block_ = nullptr;  // may grow in place
    };

private:
    Arena arena_;
    Arena* saved_;  // the thread's previous arena, restored at the end
    cmark_node* root_ = nullptr;
};

// Frees the arena chunks the calling thread keeps for its next parse.
void release_pooled_chunks();

}  // namespace quarn::spec
