#include "mcp/server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/interrupt.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "mcp/message.hpp"

namespace quarn::mcp {

namespace {

constexpr std::string_view kSerializationErrorLine =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"internal serialization error"}})";

// Reads lines of any length from a descriptor.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The next line without its "\n" or "\r\n"; none at the end of the input.
    std::optional<std::string> next() {
        while (true) {
            const std::size_t newline = buffer_.find('\n', scanned_);
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(start_, newline - start_);
                start_ = scanned_ = newline + 1;
                if (line.ends_with('\r')) line.pop_back();
                return line;
            }
            if (eof_) {
                if (start_ == buffer_.size()) return std::nullopt;
                std::string line = buffer_.substr(start_);
                start_ = scanned_ = buffer_.size();
                if (line.ends_with('\r')) line.pop_back();
                return line;
            }
            // Lines already handed out are dropped only here, once per read,
            // so many short lines in one read cost no repeated moves.
            buffer_.erase(0, start_);
            start_ = 0;
            scanned_ = buffer_.size();
            fill();
        }
    }

private:
    void fill() {
        char chunk[65536];
        while (true) {
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(n));
                return;
            }
            if (n == 0) {
                eof_ = true;
                return;
            }
            if (errno != EINTR) throw Error(os_error_text(errno));
        }
    }

    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;    // where the next line begins
    std::size_t scanned_ = 0;  // no line feed before this
    bool eof_ = false;
};

// Moves the protocol stream off descriptors 0 and 1 for as long as it lives:
// children and any library that writes to standard output then meet /dev/null
// and standard error instead of the client.
class ProtocolStreams {
public:
    ProtocolStreams() {
        in_ = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
        out_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (in_ < 0 || out_ < 0) {
            const int errnum = errno;
            close_saved();
            throw Error(os_error_text(errnum));
        }
        const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(2, 1) < 0) {
            const int errnum = errno;
            if (null_fd >= 0) ::close(null_fd);
            restore();
            throw Error(os_error_text(errnum));
        }
        ::close(null_fd);
    }
    ~ProtocolStreams() { restore(); }
    ProtocolStreams(const ProtocolStreams&) = delete;
    ProtocolStreams& operator=(const ProtocolStreams&) = delete;

    [[nodiscard]] int in() const { return in_; }
    [[nodiscard]] int out() const { return out_; }

private:
    void restore() {
        if (in_ >= 0) (void)::dup2(in_, 0);
        if (out_ >= 0) (void)::dup2(out_, 1);
        close_saved();
    }
    void close_saved() {
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
        in_ = out_ = -1;
    }

    int in_ = -1;
    int out_ = -1;
};

}  // namespace

void serve(const McpServer& server, int in_fd, int out_fd) {
    const ToolContext tools = server.tool_context();
    const ResourceContext resources = server.resource_context();
    LineReader reader(in_fd);
    while (std::optional<std::string> line = reader.next()) {
        if (!common::is_valid_utf8(*line)) throw Error("stream did not contain valid UTF-8");
        const std::string_view trimmed = common::trim(*line);
        if (trimmed.empty()) continue;
        const std::optional<Json> reply = handle_message(trimmed, tools, resources);
        if (reply) {
            std::string text;
            try {
                text = common::dump_json(*reply);
            } catch (const std::exception&) {
                text = kSerializationErrorLine;
            }
            text += '\n';
            common::write_all(out_fd, text);
        }
        // A bisect that a signal stopped has put the repository back and
        // answered; the signal still means the server must end.
        if (const int signo = common::InterruptForwarding::received()) {
            throw Error("interrupted by " + common::signal_name(signo));
        }
    }
}

void run_server(const McpServer& server, config::McpTransport transport, std::optional<std::uint16_t> port) {
    if (transport == config::McpTransport::Sse) {
        throw Error(fmt::format("SSE transport on port {} is not yet implemented", port.value_or(kDefaultPort)));
    }
    // A client that has gone away must show up as a failed write.
    std::signal(SIGPIPE, SIG_IGN);
    const ProtocolStreams streams;
    serve(server, streams.in(), streams.out());
}

}  // namespace quarn::mcp
