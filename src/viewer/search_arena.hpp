#pragma once

// The search index's text arena (viewer/search.hpp).

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace quarn::viewer::search_index {

// Append-only bytes in blocks that never move, so that what is kept can be
// viewed for as long as the blocks live: one arena per spec, its blocks
// handed to the index with the entries that view them.
class TextArena {
public:
    std::string_view keep(std::string_view bytes) {
        if (blocks_.empty() || used_ + bytes.size() > size_) {
            // Blocks grow with the spec: a small spec takes little memory,
            // a large one few blocks.
            size_ = std::max(std::min<std::size_t>(size_ * 2, kLargest), bytes.size());
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(size_));
            used_ = 0;
        }
        char* at = blocks_.back().get() + used_;
        if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
        used_ += bytes.size();
        return {at, bytes.size()};
    }
    [[nodiscard]] std::vector<std::unique_ptr<char[]>> take() {
        size_ = kSmallest / 2;
        used_ = 0;
        return std::move(blocks_);
    }

private:
    static constexpr std::size_t kSmallest = std::size_t{1} << 14;
    static constexpr std::size_t kLargest = std::size_t{1} << 18;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t size_ = kSmallest / 2;
    std::size_t used_ = 0;
};

}  // namespace quarn::viewer::search_index
