#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// The input side of the serve loop: lines read from a descriptor, each held
// once in the reader's buffer and handed out as a view into it.
namespace quarn::mcp {

// Longest line taken as a message. A longer one is read past without being
// kept, so a line never costs much more memory than this.
inline constexpr std::size_t kMaxLineBytes = std::size_t{256} << 20;

class LineReader {
public:
    struct Line {
        std::string_view text;  // without "\n" or "\r\n"; valid until the next call
        bool too_long = false;  // over the limit: `text` is empty
    };

    explicit LineReader(int fd, std::size_t max_line = kMaxLineBytes) : fd_(fd), max_line_(max_line) {}

    // The next line; none at the end of the input. Throws quarn::Error when
    // reading fails. The limit counts the bytes before the line feed.
    std::optional<Line> next();

private:
    // Bytes grown with realloc: a large block is moved by remapping its
    // pages, not copied, so a long line never needs twice its size.
    class Buffer {
    public:
        Buffer() = default;
        ~Buffer();
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;
        [[nodiscard]] const char* data() const { return data_; }
        [[nodiscard]] std::size_t size() const { return size_; }
        [[nodiscard]] std::size_t capacity() const { return capacity_; }
        void append(const char* bytes, std::size_t count);
        void erase_front(std::size_t count);
        void clear() { size_ = 0; }
        void shrink_to_fit();

    private:
        void reallocate(std::size_t capacity);
        char* data_ = nullptr;
        std::size_t size_ = 0;
        std::size_t capacity_ = 0;
    };

    Line take(std::size_t end, std::size_t next_start);
    void fill();

    int fd_;
    std::size_t max_line_;
    Buffer buffer_;
    std::size_t start_ = 0;    // where the next line begins
    std::size_t scanned_ = 0;  // no line feed before this
    bool skipping_ = false;    // inside a line over the limit, already dropped
    bool eof_ = false;
};

}  // namespace quarn::mcp
