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
#include "mcp/line_reader.hpp"
#include "mcp/message.hpp"

namespace quarn::mcp {

namespace {

constexpr std::string_view kSerializationErrorLine =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"internal serialization error"}})";

// The reply as one line; a reply that cannot be written becomes an error
// reply to the same request.
std::string reply_line(const Json& reply) {
    std::string text;
    try {
        text = common::dump_json(reply);
    } catch (const std::exception& e) {
        try {
            const auto id = reply.find("id");
            text = common::dump_json(
                internal_error_response(id != reply.end() ? *id : Json(nullptr), "the reply could not be written", e));
        } catch (const std::exception&) {
            text = kSerializationErrorLine;
        }
    }
    text += '\n';
    return text;
}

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
    while (const std::optional<LineReader::Line> line = reader.next()) {
        std::optional<Json> reply;
        if (line->too_long) {
            reply = parse_error_response();
        } else {
            if (!common::is_valid_utf8(line->text)) throw Error("stream did not contain valid UTF-8");
            const std::string_view trimmed = common::trim(line->text);
            if (trimmed.empty()) continue;
            // An interrupt while a request runs stops the test runner it
            // started, whose temporary files are then removed, instead of
            // ending the server alone and leaving the runner going.
            const common::InterruptForwarding interrupts;
            reply = handle_message(trimmed, tools, resources);
        }
        if (reply) common::write_all(out_fd, reply_line(*reply));
        // A request that a signal stopped has cleaned up and answered; the
        // signal still means the server must end.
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
