#include "common/shared_text.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <ostream>

namespace quarn::common {

struct SharedText::Buffer {
    std::atomic<std::size_t> refs{1};
    std::size_t size = 0;  // the whole text's size, for a text held alone
    [[nodiscard]] char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
};

SharedText::Buffer* SharedText::allocate(std::size_t capacity) {
    void* memory = ::operator new(sizeof(Buffer) + capacity);
    return new (memory) Buffer;
}

void SharedText::release(Buffer* buffer) noexcept {
    if (buffer == nullptr) return;
    if (buffer->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    buffer->~Buffer();
    ::operator delete(buffer);
}

SharedText::SharedText(Buffer* buffer, std::uint32_t offset, std::uint32_t size) noexcept
    : buffer_(buffer), offset_(offset), size_(size) {
    buffer_->refs.fetch_add(1, std::memory_order_relaxed);
}

SharedText::SharedText(std::string_view text) {
    if (text.empty()) return;
    buffer_ = allocate(text.size());
    std::memcpy(buffer_->data(), text.data(), text.size());
    buffer_->size = text.size();
    size_ = text.size() < kSizeInBuffer ? static_cast<std::uint32_t>(text.size()) : kSizeInBuffer;
}

SharedText::SharedText(const SharedText& other) noexcept
    : buffer_(other.buffer_), offset_(other.offset_), size_(other.size_) {
    if (buffer_ != nullptr) buffer_->refs.fetch_add(1, std::memory_order_relaxed);
}

SharedText::SharedText(SharedText&& other) noexcept
    : buffer_(other.buffer_), offset_(other.offset_), size_(other.size_) {
    other.buffer_ = nullptr;
    other.offset_ = 0;
    other.size_ = 0;
}

SharedText& SharedText::operator=(const SharedText& other) noexcept {
    if (this != &other) {
        if (other.buffer_ != nullptr) other.buffer_->refs.fetch_add(1, std::memory_order_relaxed);
        release(buffer_);
        buffer_ = other.buffer_;
        offset_ = other.offset_;
        size_ = other.size_;
    }
    return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
    if (this != &other) {
        release(buffer_);
        buffer_ = other.buffer_;
        offset_ = other.offset_;
        size_ = other.size_;
        other.buffer_ = nullptr;
        other.offset_ = 0;
        other.size_ = 0;
    }
    return *this;
}

SharedText::~SharedText() { release(buffer_); }

std::string_view SharedText::view() const noexcept {
    if (buffer_ == nullptr) return {};
    if (size_ == kSizeInBuffer) return {buffer_->data(), buffer_->size};
    return {buffer_->data() + offset_, size_};
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

SharedTextPool::~SharedTextPool() { SharedText::release(current_); }

SharedText SharedTextPool::add(std::string_view text) {
    if (text.empty()) return {};
    // Offsets are 32-bit; a large text would leave most of a block unused.
    const std::size_t block = std::min<std::size_t>(block_size_, SharedText::kSizeInBuffer);
    if (text.size() > block / 4) return SharedText(text);
    // The same text again (a test run many times, its results one after
    // another) shares the last one's bytes.
    if (current_ != nullptr && last_size_ == text.size() &&
        std::memcmp(current_->data() + last_at_, text.data(), text.size()) == 0) {
        return SharedText(current_, static_cast<std::uint32_t>(last_at_), static_cast<std::uint32_t>(text.size()));
    }
    if (current_ == nullptr || block - used_ < text.size()) {
        SharedText::release(current_);
        current_ = SharedText::allocate(block);
        used_ = 0;
    }
    std::memcpy(current_->data() + used_, text.data(), text.size());
    SharedText slice(current_, static_cast<std::uint32_t>(used_), static_cast<std::uint32_t>(text.size()));
    last_at_ = used_;
    last_size_ = text.size();
    used_ += text.size();
    return slice;
}

}  // namespace quarn::common
