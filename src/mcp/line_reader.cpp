#include "mcp/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/error.hpp"
#include "common/fs.hpp"

namespace quarn::mcp {

namespace {

constexpr std::size_t kChunk = 65536;

}  // namespace

LineReader::Buffer::~Buffer() { std::free(data_); }

void LineReader::Buffer::reallocate(std::size_t capacity) {
    if (capacity == 0) {
        std::free(data_);
        data_ = nullptr;
    } else {
        char* moved = static_cast<char*>(std::realloc(data_, capacity));
        if (moved == nullptr) throw std::bad_alloc();
        data_ = moved;
    }
    capacity_ = capacity;
}

void LineReader::Buffer::append(const char* bytes, std::size_t count) {
    if (count == 0) return;
    if (size_ + count > capacity_) reallocate(std::max(size_ + count, 2 * capacity_));
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
}

void LineReader::Buffer::erase_front(std::size_t count) {
    if (count == 0) return;
    std::memmove(data_, data_ + count, size_ - count);
    size_ -= count;
}

void LineReader::Buffer::shrink_to_fit() { reallocate(size_); }

LineReader::Line LineReader::take(std::size_t end, std::size_t next_start) {
    const std::size_t begin = start_;
    start_ = scanned_ = next_start;
    if (skipping_) {
        skipping_ = false;
        return {{}, true};
    }
    if (end - begin > max_line_) return {{}, true};
    std::string_view text(buffer_.data() + begin, end - begin);
    if (text.ends_with('\r')) text.remove_suffix(1);
    return {text, false};
}

std::optional<LineReader::Line> LineReader::next() {
    while (true) {
        if (scanned_ < buffer_.size()) {
            const void* newline = std::memchr(buffer_.data() + scanned_, '\n', buffer_.size() - scanned_);
            if (newline != nullptr) {
                const auto at = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.data());
                return take(at, at + 1);
            }
        }
        if (eof_) {
            if (start_ == buffer_.size() && !skipping_) return std::nullopt;
            return take(buffer_.size(), buffer_.size());
        }
        if (skipping_ || buffer_.size() - start_ > max_line_) {
            // The rest of this line is only looked through for its end.
            skipping_ = true;
            buffer_.clear();
        } else {
            // Lines already handed out are dropped only here, once per read,
            // so many short lines in one read cost no repeated moves.
            buffer_.erase_front(start_);
        }
        start_ = 0;
        scanned_ = buffer_.size();
        // What a long line left behind is given back once it is done with.
        if (buffer_.capacity() > 4 * kChunk && buffer_.size() < kChunk) buffer_.shrink_to_fit();
        fill();
    }
}

void LineReader::fill() {
    char chunk[kChunk];
    while (true) {
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            const std::size_t size = static_cast<std::size_t>(n);
            // A piece that carries a line past the limit without ending it
            // is not kept: the buffer never grows beyond about the limit.
            if (!skipping_ && buffer_.size() - start_ + size > max_line_ && std::memchr(chunk, '\n', size) == nullptr) {
                skipping_ = true;
                buffer_.clear();
                start_ = scanned_ = 0;
                return;
            }
            buffer_.append(chunk, size);
            return;
        }
        if (n == 0) {
            eof_ = true;
            return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A client that made its pipe non-blocking has sent nothing yet.
            common::wait_until_ready(fd_, POLLIN);
            continue;
        }
        if (errno != EINTR) throw Error(os_error_text(errno));
    }
}

}  // namespace quarn::mcp
