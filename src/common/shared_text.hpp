#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::common {

// Immutable text held as a slice of a reference-counted buffer that many
// texts share. A million short texts built through one SharedTextPool (the
// names of a large test run's results) cost their bytes and 16 bytes each
// instead of a string and a heap block each. Copies share the buffer; the
// buffer goes when its last text does. Safe to copy and destroy from several
// threads.
class SharedText {
public:
    SharedText() = default;
    // Text of its own, in a buffer of its own.
    explicit SharedText(std::string_view text);
    SharedText& operator=(std::string_view text) { return *this = SharedText(text); }

    SharedText(const SharedText& other) noexcept;
    SharedText(SharedText&& other) noexcept;
    SharedText& operator=(const SharedText& other) noexcept;
    SharedText& operator=(SharedText&& other) noexcept;
    ~SharedText();

    [[nodiscard]] std::string_view view() const noexcept;
    operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
    [[nodiscard]] std::string str() const { return std::string(view()); }
    [[nodiscard]] bool empty() const noexcept { return view().empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return view().size(); }

    // Compared as text, with each other, strings and literals alike.
    friend bool operator==(const SharedText& a, const SharedText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept { return a.view() <=> b; }

private:
    friend class SharedTextPool;
    friend class SharedTextBuilder;
    struct Buffer;
    // Sizes that do not fit in 32 bits are kept by a buffer of their own.
    static constexpr std::uint32_t kSizeInBuffer = UINT32_MAX;

    SharedText(Buffer* buffer, std::uint32_t offset, std::uint32_t size) noexcept;
    static Buffer* allocate(std::size_t capacity);
    static void release(Buffer* buffer) noexcept;

    Buffer* buffer_ = nullptr;
    std::uint32_t offset_ = 0;
    std::uint32_t size_ = 0;
};

std::ostream& operator<<(std::ostream& out, const SharedText& text);

// Writes texts one after another into shared buffers of a fixed size; a text
// too large to share a buffer gets one of its own, and a text equal to the
// one added just before shares its bytes. The texts outlive the pool.
class SharedTextPool {
public:
    explicit SharedTextPool(std::size_t block_size = 64 * 1024) : block_size_(block_size) {}
    SharedTextPool(const SharedTextPool&) = delete;
    SharedTextPool& operator=(const SharedTextPool&) = delete;
    ~SharedTextPool();

    [[nodiscard]] SharedText add(std::string_view text);

private:
    std::size_t block_size_;
    SharedText::Buffer* current_ = nullptr;  // the pool holds one reference to it
    std::size_t used_ = 0;
    std::size_t last_at_ = 0;    // the text added last, in current_
    std::size_t last_size_ = 0;  // 0: none there
};

// Texts written one after another into one buffer, read as a whole and
// handed out as SharedTexts that share its bytes: a table that stores many
// names and gives them to results keeps them once. Past its room the text
// moves to a larger buffer; texts handed out before keep the old one. A
// copy has a buffer of its own.
class SharedTextBuilder {
public:
    SharedTextBuilder() = default;
    SharedTextBuilder(const SharedTextBuilder& other);
    SharedTextBuilder(SharedTextBuilder&& other) noexcept;
    SharedTextBuilder& operator=(const SharedTextBuilder& other);
    SharedTextBuilder& operator=(SharedTextBuilder&& other) noexcept;
    ~SharedTextBuilder();

    // Room for `capacity` bytes in all: what is never written costs no memory.
    void reserve(std::size_t capacity);
    void append(std::string_view text);
    [[nodiscard]] std::size_t size() const { return size_; }
    // Everything written, valid until the next append.
    [[nodiscard]] std::string_view view() const;
    // `text`, a view of view(), as a text sharing these bytes; none when it
    // is not one.
    [[nodiscard]] std::optional<SharedText> share(std::string_view text) const;
    // Whether `text` lies inside what is written here, as share() would
    // take it (a non-empty view), compared as addresses.
    [[nodiscard]] bool holds(std::string_view text) const;

private:
    SharedText::Buffer* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

}  // namespace quarn::common
