#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn::run {

// Splits result text into lines at line feeds; a carriage return before the
// line feed goes with it, and a final line feed starts no further line.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

// The same lines, found one at a time as the loop goes: large outputs are
// walked without a vector of all their lines.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}

    class iterator {
    public:
        iterator() = default;
        iterator(std::string_view text, std::size_t start) : text_(text), start_(start) { find(); }
        [[nodiscard]] std::string_view operator*() const { return line_; }
        iterator& operator++() {
            start_ = next_;
            find();
            return *this;
        }
        [[nodiscard]] bool operator==(const iterator& other) const { return start_ == other.start_; }

    private:
        void find() {
            if (start_ >= text_.size()) {
                start_ = text_.size();
                return;
            }
            std::size_t end = text_.find('\n', start_);
            const bool has_feed = end != std::string_view::npos;
            if (!has_feed) end = text_.size();
            line_ = text_.substr(start_, end - start_);
            if (has_feed && line_.ends_with('\r')) line_.remove_suffix(1);
            next_ = has_feed ? end + 1 : end;
        }

        std::string_view text_;
        std::size_t start_ = 0;
        std::size_t next_ = 0;
        std::string_view line_;
    };

    [[nodiscard]] iterator begin() const { return iterator(text_, 0); }
    [[nodiscard]] iterator end() const { return iterator(text_, text_.size()); }

private:
    std::string_view text_;
};

// The lines of a stream that arrives in pieces cut anywhere. Each line is
// handed over as `each(line, ended)`: once its line feed came, without it
// (ended), and at the finish a last one that never got one (not ended).
// A carriage return stays for the caller to judge.
class StreamLines {
public:
    template <class Each>
    void feed(std::string_view bytes, const Each& each) {
        while (!bytes.empty()) {
            const std::size_t feed = bytes.find('\n');
            if (feed == std::string_view::npos) {
                partial_.append(bytes);
                return;
            }
            std::string_view whole = bytes.substr(0, feed);
            if (!partial_.empty()) {
                partial_.append(whole);
                whole = partial_;
            }
            each(whole, true);
            partial_.clear();
            bytes.remove_prefix(feed + 1);
        }
    }

    // After the last bytes.
    template <class Each>
    void finish(const Each& each) {
        if (partial_.empty()) return;
        const std::string last = std::move(partial_);
        partial_.clear();
        each(std::string_view(last), false);
    }

private:
    std::string partial_;  // a line not yet ended
};

}  // namespace quarn::run
