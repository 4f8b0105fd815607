#pragma once

// The viewer's view of its HTTP library: a plain server with one handler.
// The library (cpp-httplib, which loads OpenSSL, zlib and brotli with it)
// lives in a module of its own, loaded only when `view` starts a server, so
// that no other command pays for it at start-up. This header is shared with
// that module and depends on nothing else of quarn.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::viewer {

// One request, as the handler sees it.
struct HttpRequest {
    std::string_view method;  // any token the client wrote
    std::string_view target;  // path and query exactly as received, nothing decoded
    // The authority of an absolute-form target ("http://host:port/path"), else
    // the Host header's raw bytes, blanks around them trimmed; empty when
    // there is neither.
    std::string_view host;
    // A body follows the head. It is never read: the connection ends after
    // the answer.
    bool has_content = false;
};

struct HttpAnswer {
    int status = 200;
    std::string content_type;  // none when empty
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the body instead, written from where it is without a copy:
    // a prepared document that outlives the server.
    const std::string* prepared = nullptr;
};

// Called on the connection's own thread, for every well-formed request of
// every method; HEAD is answered from the GET answer without its body. A
// head that is not well-formed HTTP/1.1 is answered 400 and its connection
// closed without calling it: a malformed request line or field line (a blank
// before the colon, a folded line, a control character in a value), two
// Host fields, a target in any form but a path, "*" for OPTIONS or an
// "http://" URL, and every framing whose body's end is in doubt (different
// Content-Length values, a length that is not plain digits, Transfer-Encoding
// with Content-Length, on HTTP/1.0, or not ending in chunked). Lines may end
// with a bare LF.
using HttpHandler = std::function<HttpAnswer(const HttpRequest&)>;

// A server on one address: every connection on a thread of its own, TCP_NODELAY,
// SO_REUSEADDR (never SO_REUSEPORT: a second server on a port in use must
// fail), range requests answered whole (no Accept-Ranges), nothing compressed.
class HttpServer {
public:
    virtual ~HttpServer() = default;

    // Binds `host`:`port` (0: a free port) and listens; the port bound, or 0
    // with `error` set to the errno of the failure (0 when there is none).
    virtual std::uint16_t bind(const std::string& host, std::uint16_t port, int& error) = 0;
    // Serves until stop(); false when serving failed.
    virtual bool listen() = 0;
    virtual void stop() = 0;
};

// The module's one entry point, looked up by this name.
inline constexpr const char* kHttpServerFactory = "quarn_viewer_http_server_create";
using HttpServerFactory = HttpServer* (*)(const HttpHandler& handler);

// The module's file name, looked for next to the quarn binary and then in the
// installed library directory.
inline constexpr const char* kHttpModuleName = "quarn-viewer-http.so";

// Loads the module once per process. Throws quarn::Error naming where it
// looked when the module cannot be found or loaded.
void load_http_module();

// A server from the module, loaded first if need be.
[[nodiscard]] std::unique_ptr<HttpServer> make_http_server(HttpHandler handler);

}  // namespace quarn::viewer
