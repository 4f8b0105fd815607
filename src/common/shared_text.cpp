/*
 * Implements reference-counted text buffers: one raw allocation holds a Buffer header with the
 * text bytes straight after it, and each SharedText points into it with a 32-bit offset and size.
 * SharedTextPool packs short texts into fixed blocks and hands out slices, while SharedTextBuilder
 * grows a single buffer and turns views of it back into slices. Each holder, including the pool's
 * current block and the builder's buffer, owns one count, and release frees the allocation when
 * the last count goes.
 */
#include "common/shared_text.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>

namespace quarn::common {

// refs starts at 1 for whoever allocated the buffer; data() is the first byte after the header.
struct SharedText::Buffer {
    std::atomic<std::size_t> refs{1};
    std::size_t size = 0;  // the whole text's size, for a text held alone
    [[nodiscard]] char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
};

SharedText::Buffer* SharedText::allocate(std::size_t capacity) {
    void* memory = ::operator new(sizeof(Buffer) + capacity);
    // Only the header is constructed; the capacity bytes after it stay uninitialised until they
    // are written.
    return new (memory) Buffer;
}

void SharedText::release(Buffer* buffer) noexcept {
    if (buffer == nullptr) return;
    // acq_rel makes every holder's use happen before the free; only the holder that drops the
    // count from 1 to 0 destroys the buffer.
    if (buffer->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    buffer->~Buffer();
    ::operator delete(buffer);
}

SharedText::SharedText(Buffer* buffer, std::uint32_t offset, std::uint32_t size) noexcept
    : buffer_(buffer), offset_(offset), size_(size) {
    // The slice takes a reference of its own, so the pool or builder that made it keeps its own
    // reference.
    buffer_->refs.fetch_add(1, std::memory_order_relaxed);
}

SharedText::SharedText(std::string_view text) {
    if (text.empty()) return;
    buffer_ = allocate(text.size());
    std::memcpy(buffer_->data(), text.data(), text.size());
    buffer_->size = text.size();
    // A text of UINT32_MAX bytes or more stores kSizeInBuffer as the size marker, and view() then
    // reads the real size from the buffer.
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
        // The new reference is added before the old one is released, so assigning a slice of the
        // same buffer never frees it in between.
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
    // The marker means the text fills its own buffer from offset 0.
    if (size_ == kSizeInBuffer) return {buffer_->data(), buffer_->size};
    return {buffer_->data() + offset_, size_};
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

SharedTextPool::~SharedTextPool() { SharedText::release(current_); }

SharedText SharedTextPool::add(std::string_view text) {
    if (text.empty()) return {};
    // Offsets are 32-bit; a large text would leave most of a block unused.
    const std::size_t block = std::min<std::size_t>(block_size_, SharedText::kSizeInBuffer);
    // With the default 64 KiB block, a text over 16384 bytes gets a buffer of its own.
    if (text.size() > block / 4) return SharedText(text);
    // The same text again (a test run many times, its results one after
    // another) shares the last one's bytes.
    if (current_ != nullptr && last_size_ == text.size() &&
        std::memcmp(current_->data() + last_at_, text.data(), text.size()) == 0) {
        return SharedText(current_, static_cast<std::uint32_t>(last_at_), static_cast<std::uint32_t>(text.size()));
    }
    // With a block of 65536 and 65000 bytes used, a 600-byte text starts a new block; slices of
    // the old block keep it alive after the pool drops its reference.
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

// A copy gets its own buffer, sized exactly to what was written.
SharedTextBuilder::SharedTextBuilder(const SharedTextBuilder& other) {
    reserve(other.size_);
    append(other.view());
}

SharedTextBuilder::SharedTextBuilder(SharedTextBuilder&& other) noexcept
    : buffer_(other.buffer_), capacity_(other.capacity_), size_(other.size_) {
    other.buffer_ = nullptr;
    other.capacity_ = 0;
    other.size_ = 0;
}

SharedTextBuilder& SharedTextBuilder::operator=(const SharedTextBuilder& other) {
    // Builds a copy, then move-assigns it, so a throwing allocation leaves this builder unchanged.
    if (this != &other) *this = SharedTextBuilder(other);
    return *this;
}

SharedTextBuilder& SharedTextBuilder::operator=(SharedTextBuilder&& other) noexcept {
    if (this != &other) {
        SharedText::release(buffer_);
        buffer_ = other.buffer_;
        capacity_ = other.capacity_;
        size_ = other.size_;
        other.buffer_ = nullptr;
        other.capacity_ = 0;
        other.size_ = 0;
    }
    return *this;
}

SharedTextBuilder::~SharedTextBuilder() { SharedText::release(buffer_); }

void SharedTextBuilder::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    SharedText::Buffer* grown = SharedText::allocate(capacity);
    // Releasing the old buffer frees it only when no SharedText still shares it.
    if (size_ != 0) std::memcpy(grown->data(), buffer_->data(), size_);
    SharedText::release(buffer_);
    buffer_ = grown;
    capacity_ = capacity;
}

void SharedTextBuilder::append(std::string_view text) {
    if (text.empty()) return;
    // Capacity at least doubles: with capacity 100, size 90 and 20 bytes appended,
    // reserve(max(110, 200)) gives 200.
    if (capacity_ - size_ < text.size()) reserve(std::max(size_ + text.size(), capacity_ * 2));
    std::memcpy(buffer_->data() + size_, text.data(), text.size());
    size_ += text.size();
}

std::string_view SharedTextBuilder::view() const {
    if (buffer_ == nullptr) return {};
    return {buffer_->data(), size_};
}

bool SharedTextBuilder::holds(std::string_view text) const {
    if (text.empty() || buffer_ == nullptr) return false;
    // Compared as addresses: whether the view lies inside the written text.
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer_->data());
    const auto at = reinterpret_cast<std::uintptr_t>(text.data());
    // The view must start within the written bytes and end at or before size_.
    if (at < begin || at - begin > size_ || size_ - (at - begin) < text.size()) return false;
    // The offset and size must both stay below the marker, so a slice is never read as a text held
    // alone.
    return at - begin < SharedText::kSizeInBuffer && text.size() < SharedText::kSizeInBuffer;
}

std::optional<SharedText> SharedTextBuilder::share(std::string_view text) const {
    if (text.empty()) return SharedText();
    if (!holds(text)) return std::nullopt;
    const auto at = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(text.data()) -
                                               reinterpret_cast<std::uintptr_t>(buffer_->data()));
    return SharedText(buffer_, at, static_cast<std::uint32_t>(text.size()));
}

}  // namespace quarn::common
