#include "gen/source_tools.hpp"

#include <system_error>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/dir_walk.hpp"
#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "gen/tool_registry.hpp"
#include "gen/tool_support.hpp"

namespace quarn::gen {
namespace {

std::filesystem::path root_path(std::string_view project_root) {
    return project_root.empty() ? std::filesystem::path(".") : std::filesystem::path(std::string(project_root));
}

std::string shown_line(std::optional<std::uint64_t> line) {
    return line ? fmt::format("Some({})", *line) : std::string("None");
}

// Checks text given in pieces for well-formed UTF-8; a sequence cut by the
// end of a piece is completed by the next.
class Utf8Check {
public:
    [[nodiscard]] bool feed(std::string_view piece) {
        if (!tail_.empty()) {
            const std::size_t need = sequence_length(tail_.front());
            const std::size_t take = std::min(need - tail_.size(), piece.size());
            tail_.append(piece.substr(0, take));
            piece.remove_prefix(take);
            if (tail_.size() < need) return true;
            if (!common::is_valid_utf8(tail_)) return false;
            tail_.clear();
        }
        std::size_t cut = piece.size();
        for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
            const auto byte = static_cast<unsigned char>(piece[piece.size() - back]);
            if (byte < 0x80) break;
            if (byte >= 0xC0) {
                if (sequence_length(piece[piece.size() - back]) > back) cut = piece.size() - back;
                break;
            }
        }
        tail_.assign(piece.substr(cut));
        return common::is_valid_utf8(piece.substr(0, cut));
    }

    // True when the text did not end inside a sequence.
    [[nodiscard]] bool finish() const { return tail_.empty(); }

private:
    static std::size_t sequence_length(char lead) {
        const auto byte = static_cast<unsigned char>(lead);
        if (byte >= 0xF0) return 4;
        if (byte >= 0xE0) return 3;
        if (byte >= 0xC0) return 2;
        return 1;
    }

    std::string tail_;
};

// The lines of an open file one at a time, split at "\n" with a "\r" before
// it dropped and no empty last line, reading no further than the caller
// needs: a window of a huge file costs the window, not the file.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd), buffer_(64 * 1024, '\0') {}

    struct Line {
        std::string text;          // at most the `keep` bytes asked for
        std::uint64_t length = 0;  // the bytes seen; more than `keep` when cut short
        bool whole = false;        // read to its end
    };

    // The next line, keeping at most `keep` bytes of it; a line longer than
    // that comes back cut short after `keep` + 1 bytes, and the reader is not
    // used after it. None at the end of the file.
    std::optional<Line> next(std::uint64_t keep) {
        keep = std::min<std::uint64_t>(keep, std::numeric_limits<std::uint64_t>::max() - 1);
        Line line;
        bool any = false;
        char last = '\0';
        while (true) {
            if (pos_ == end_ && !fill()) break;
            any = true;
            const std::string_view rest(buffer_.data() + pos_, end_ - pos_);
            const std::size_t nl = rest.find('\n');
            std::string_view piece = rest.substr(0, nl);
            const std::uint64_t room = keep + 1 - line.length;
            const bool ends_here = nl != std::string_view::npos && piece.size() <= room;
            if (piece.size() > room) piece = piece.substr(0, static_cast<std::size_t>(room));
            const std::uint64_t kept = std::min<std::uint64_t>(piece.size(), keep - line.text.size());
            line.text.append(piece.substr(0, static_cast<std::size_t>(kept)));
            if (!piece.empty()) last = piece.back();
            line.length += piece.size();
            pos_ += piece.size();
            if (line.length > keep) return line;  // cut short
            if (ends_here) {
                ++pos_;  // the line break
                line.whole = true;
                if (last == '\r') {
                    --line.length;
                    line.text.pop_back();
                }
                return line;
            }
        }
        if (!any) return std::nullopt;
        line.whole = true;  // the text after the last line break
        return line;
    }

    // Passes over the next line; false at the end of the file.
    bool skip() {
        bool any = false;
        while (true) {
            if (pos_ == end_ && !fill()) return any;
            any = true;
            const char* from = buffer_.data() + pos_;
            const void* nl = std::memchr(from, '\n', end_ - pos_);
            if (nl != nullptr) {
                pos_ += static_cast<std::size_t>(static_cast<const char*>(nl) - from) + 1;
                return true;
            }
            pos_ = end_;
        }
    }

private:
    // Throws "stream did not contain valid UTF-8" once the bytes read so far
    // are not (at the end of the file: a sequence cut short by it too).
    bool fill() {
        ssize_t n = 0;
        do {
            n = ::read(fd_, buffer_.data(), buffer_.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw Error(os_error_text(errno));
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
        const bool valid = n > 0 ? utf8_.feed(std::string_view(buffer_.data(), end_)) : utf8_.finish();
        if (!valid) throw Error("stream did not contain valid UTF-8");
        return n > 0;
    }

    int fd_;
    std::string buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    Utf8Check utf8_;
};

// Opens a regular file for reading; a FIFO in the project must not block
// the agent, so the open does not wait and anything else is refused.
void open_regular(const std::filesystem::path& path, common::UniqueFd& fd) {
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (raw < 0) throw Error(os_error_text(errno));
    fd.reset(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw Error(os_error_text(errno));
    if (S_ISDIR(st.st_mode)) throw Error(os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
}

// The longest prefix of at most `max` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::uint64_t max) {
    if (text.size() <= max) return text;
    return text.substr(0, common::floor_char_boundary(text, static_cast<std::size_t>(max)));
}

bool skipped_name(std::string_view name) {
    return name.starts_with('.') || name == "node_modules" || name == "__pycache__" || name == "target";
}

}  // namespace

nlohmann::ordered_json run_read_source(std::string_view project_root, const std::string& path,
                                       std::optional<std::uint64_t> start_line, std::optional<std::uint64_t> end_line,
                                       std::uint64_t limit) {
    if (path.find('\0') != std::string::npos) throw Error("path contains a NUL byte");
    const std::filesystem::path root = root_path(project_root);
    const std::filesystem::path joined = root / path;

    std::error_code ec;
    const std::filesystem::path real_root = std::filesystem::canonical(root, ec);
    // Without a resolved root nothing can be shown to lie inside it.
    if (ec) throw Error(fmt::format("path '{}' is outside the project root", path));
    const std::filesystem::path real = std::filesystem::canonical(joined, ec);
    if (ec) throw Error(fmt::format("cannot resolve path '{}': {}", path, os_error_text(ec.value())));
    if (!common::lies_inside(real, real_root)) throw Error(fmt::format("path '{}' is outside the project root", path));

    std::optional<std::uint64_t> total_bytes;
    struct stat st {};
    if (::stat(real.c_str(), &st) == 0) total_bytes = static_cast<std::uint64_t>(st.st_size);

    const std::uint64_t i = start_line ? (*start_line == 0 ? 0 : *start_line - 1) : 0;
    std::string content;
    bool truncated = false;
    std::uint64_t last = i;
    // Read failures (bytes that are not UTF-8 among those read included) come
    // before the window's own errors, as when the whole file was read first.
    auto failed_read = [&] { throw_with_context("failed to read '" + std::string(path) + "'"); };
    std::uint64_t u = 0;  // lines seen so far
    std::optional<LineReader::Line> first;
    common::UniqueFd fd;
    std::optional<LineReader> reader;
    // The window is empty when it ends before it starts, or the file before
    // it: its error names the file's line count, so the file is counted whole.
    bool empty_window = end_line && *end_line <= i;
    try {
        open_regular(real, fd);
        reader.emplace(fd.get());
        // The lines before the window are only counted.
        while (u < i && reader->skip()) ++u;
        if (u == i && !empty_window) first = reader->next(limit);
        if (first) {
            ++u;
        } else {
            while (reader->skip()) ++u;
            empty_window = true;
        }
    } catch (const std::exception&) {
        failed_read();
    }
    if (u != 0 && empty_window) {
        throw Error(fmt::format("empty range: start_line {} > end_line {} (file has {} lines)", shown_line(start_line),
                                shown_line(end_line), u));
    }

    try {
        if (first) {
            if (first->whole && first->length + 1 <= limit) {
                content += first->text;
                content += '\n';
                for (std::uint64_t k = i + 1; !end_line || k < *end_line; ++k) {
                    const std::uint64_t room = limit - content.size();
                    std::optional<LineReader::Line> line = reader->next(room);
                    if (!line) break;
                    if (!line->whole || line->length + 1 > room) {
                        truncated = true;
                        break;
                    }
                    content += line->text;
                    content += '\n';
                    last = k;
                }
            } else {
                content += utf8_prefix(first->text, limit == 0 ? 0 : limit - 1);
                content += '\n';
                truncated = true;
            }
        }
    } catch (const std::exception&) {
        failed_read();
    }

    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = path;
    out["content"] = std::move(content);
    if (start_line) out["start_line"] = i + 1;
    if (start_line || truncated) out["end_line"] = last + 1;
    if (truncated) out["truncated"] = true;
    if (total_bytes) out["total_bytes"] = *total_bytes;
    return out;
}

bool glob_matches(std::string_view pattern, std::string_view p) {
    if (pattern.starts_with("**/")) {
        std::string_view rest = pattern.substr(3);
        if (rest.starts_with('*')) rest.remove_prefix(1);
        return rest.empty() || p.ends_with(rest);
    }
    if (pattern.starts_with('*')) {
        return p.ends_with(pattern.substr(1)) && p.find('/') == std::string_view::npos;
    }
    if (const std::size_t at = pattern.find("**"); at != std::string_view::npos) {
        const std::string_view prefix = pattern.substr(0, at);
        std::string_view suffix = pattern.substr(at + 2);
        if (suffix.starts_with('/')) suffix.remove_prefix(1);
        if (!p.starts_with(prefix)) return false;
        if (suffix.empty()) return true;
        if (suffix.starts_with('*')) suffix.remove_prefix(1);
        const std::string_view after = p.substr(prefix.size());
        return after.size() >= suffix.size() && after.ends_with(suffix);
    }
    return p == pattern;
}

nlohmann::ordered_json run_list_source_files(std::string_view project_root, const std::string& pattern) {
    const std::filesystem::path root = root_path(project_root);
    std::error_code ec;
    const std::filesystem::path real_root = std::filesystem::canonical(root, ec);
    const bool root_resolved = !ec;

    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    common::WalkOptions options;
    options.links = common::LinkPolicy::Follow;
    options.order = common::EntryOrder::AsListed;
    common::walk_directory(root, options, [&](const common::WalkEntry& entry) {
        if (entry.name.empty() || !common::is_valid_utf8(entry.name) || skipped_name(entry.name)) {
            return common::WalkStep::SkipChildren;
        }
        if (entry.type == common::EntryType::Directory) {
            if (entry.is_symlink) {
                std::error_code link_ec;
                const std::filesystem::path target = std::filesystem::canonical(entry.path, link_ec);
                if (!root_resolved || link_ec || !common::lies_inside(target, real_root))
                    return common::WalkStep::SkipChildren;
            }
            return common::WalkStep::Continue;
        }
        if (entry.type == common::EntryType::Regular) {
            const std::string relative = common::path_text(entry.path.lexically_relative(root));
            if (glob_matches(pattern, relative)) files.push_back(relative);
        }
        return common::WalkStep::Continue;
    });

    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["pattern"] = pattern;
    const std::size_t count = files.size();
    out["files"] = std::move(files);
    out["count"] = count;
    return out;
}

}  // namespace quarn::gen

namespace quarn::gen {

llm::ToolOutput call_read_source(const llm::Json& input, std::string_view project_root, std::uint64_t limit) {
    const std::optional<std::string> path = common::json_member_value<std::string>(input, "path");
    if (!path) return tool_error("missing required argument: path");
    const auto start = common::json_member_value<std::uint64_t>(input, "start_line");
    const auto end = common::json_member_value<std::uint64_t>(input, "end_line");
    return guarded_job("read_source", [&] {
        return with_model_errors([&] { return tool_json(run_read_source(project_root, *path, start, end, limit)); });
    });
}

llm::ToolOutput call_list_source_files(const llm::Json& input, std::string_view project_root) {
    const std::string pattern = common::json_member_value<std::string>(input, "pattern").value_or("**/*.rs");
    return guarded_job("list", [&] { return tool_json(run_list_source_files(project_root, pattern)); });
}

}  // namespace quarn::gen
