#include "llm/http.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "llm/curl_api.hpp"

namespace quarn::llm {

void init_http() { (void)curl_api(); }

namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_api().url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_api().easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_api().slist_free_all(list); }
};

CurlUrl parse_curl_url(std::string_view url, CURLUcode& code) {
    CurlUrl handle(curl_api().url());
    if (!handle) {
        code = CURLUE_OUT_OF_MEMORY;
        return nullptr;
    }
    // No CURLU_GUESS_SCHEME: "127.0.0.1:8080" is not a URL.
    code = curl_api().url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0);
    if (code != CURLUE_OK) return nullptr;
    return handle;
}

std::string url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_api().url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
    std::string out(text);
    curl_api().free(text);
    return out;
}

bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
    return std::all_of(name.begin(), name.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7f && kSeparators.find(c) == std::string_view::npos;
    });
}

// libcurl opens its sockets without close-on-exec; a connection kept for the
// next call must not leak into the compile checks and runners other threads
// start meanwhile.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

struct BodySink {
    std::string* body;
    std::size_t max_bytes;
    bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    if (n > sink->max_bytes - sink->body->size()) {
        sink->too_large = true;
        return 0;  // ends the transfer: nothing past the bound is read
    }
    sink->body->append(data, n);
    return n;
}

// Collects the headers of the final response; a status line starts a new set
// (an interim 1xx answer's headers are dropped).
size_t collect_header(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        headers->clear();
        return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return n;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    headers->emplace_back(std::move(name), std::string(trim_blanks(line.substr(colon + 1))));
    return n;
}

HttpError make_error(HttpError::Kind kind, std::string message, std::string detail) {
    HttpError error{kind, std::move(message), {}};
    if (!detail.empty()) error.causes.push_back(std::move(detail));
    return error;
}

HttpError classify(CURLcode code, long status, const char* errbuf) {
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_api().easy_strerror(code));
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return make_error(HttpError::Kind::Timeout, "operation timed out", std::move(detail));
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
            return make_error(HttpError::Kind::Connect, "error trying to connect", std::move(detail));
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
            return make_error(HttpError::Kind::InvalidRequest, "invalid request", std::move(detail));
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
            if (status == 0) return make_error(HttpError::Kind::Send, "error sending request", std::move(detail));
            return make_error(HttpError::Kind::Body, "error reading response body", std::move(detail));
        default:
            if (status == 0) return make_error(HttpError::Kind::Other, "error sending request", std::move(detail));
            return make_error(HttpError::Kind::Body, "error reading response body", std::move(detail));
    }
}

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // without brackets
};

UrlParts parts_of(CURLU* url) {
    UrlParts parts{url_part(url, CURLUPART_SCHEME), url_part(url, CURLUPART_HOST)};
    std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    }
    return parts;
}

// The scheme and host of an absolute URL, without guessing a missing scheme;
// none when the text is not such a URL.
std::optional<UrlParts> parse_url(std::string_view url) {
    CURLUcode code = CURLUE_OK;
    CurlUrl handle = parse_curl_url(url, code);
    if (!handle) return std::nullopt;
    return parts_of(handle.get());
}

// 127.0.0.0/8, ::1, "localhost".
bool is_loopback_host(std::string_view host) {
    std::string text(host);
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

}  // namespace

common::Expected<void, LlmError> check_endpoint(std::string_view base_url, std::string_view endpoint, CarriesKey key) {
    const std::optional<UrlParts> requested = parse_url(endpoint);
    // A URL that does not parse fails every call before anything is sent.
    if (!requested) return {};
    // "http:" joined with "/v1/messages" reads as a URL to the host "v1":
    // the base URL must name the host the request goes to.
    const std::optional<UrlParts> base = parse_url(base_url);
    if (!base || base->host.empty() || requested->host.empty() || base->host != requested->host) {
        return LlmError::Http(HttpError{HttpError::Kind::InvalidRequest,
                                        fmt::format("invalid base_url \"{}\": it names no host", base_url),
                                        {}});
    }
    if (key == CarriesKey::No || requested->scheme != "http" || is_loopback_host(requested->host)) return {};
    return LlmError::Http(
        HttpError{HttpError::Kind::InvalidRequest,
                  fmt::format("refusing to send the API key over plain http to {}; use https or a loopback address",
                              requested->host),
                  {}});
}

std::optional<std::chrono::milliseconds> parse_retry_after(std::string_view value,
                                                           std::chrono::system_clock::time_point now) {
    value = trim_blanks(value);
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // More digits than any wait needs are still a (long) wait, not garbage.
        if (value.size() > 9) return std::chrono::hours(24 * 365);
        return std::chrono::seconds(std::stol(std::string(value)));
    }
    const std::string text(value);
    const time_t date = curl_api().getdate(text.c_str(), nullptr);
    if (date == -1) return std::nullopt;
    const auto at = std::chrono::system_clock::from_time_t(date);
    if (at <= now) return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(at - now);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [key, value] : headers) {
        if (key == name) found = value;
    }
    return found;
}

std::string join_endpoint(std::string_view base_url, std::string_view path) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    std::string out(base_url);
    out += path;
    return out;
}

common::Expected<HttpResponse, HttpError> http_post(const HttpPost& post) {
    const CurlApi* curl_functions = nullptr;
    try {
        curl_functions = &curl_api();
    } catch (const Error& e) {
        return make_error(HttpError::Kind::Other, e.text(), {});
    }
    const CurlApi& api = *curl_functions;
    CURLUcode url_code = CURLUE_OK;
    CurlUrl url = parse_curl_url(post.url, url_code);
    if (!url) {
        return make_error(HttpError::Kind::InvalidRequest, "builder error: invalid URL", api.url_strerror(url_code));
    }

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&](const std::string& line) -> bool {
        curl_slist* next = api.slist_append(headers.get(), line.c_str());
        if (next == nullptr) return false;
        (void)headers.release();
        headers.reset(next);
        return true;
    };
    for (const HttpHeader& header : post.headers) {
        if (!valid_header_name(header.name)) {
            return make_error(HttpError::Kind::InvalidRequest, "builder error: invalid header name",
                              header.secret ? std::string() : header.name);
        }
        if (common::has_control_character(header.value)) {
            // The value may be a key: name the header, never quote the value.
            return make_error(HttpError::Kind::InvalidRequest,
                              fmt::format("builder error: invalid value for header {}: control character", header.name),
                              {});
        }
        // "Name:" with nothing after it would make libcurl drop the header; "Name;" sends it empty.
        std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        if (!add_header(line)) return make_error(HttpError::Kind::Other, "out of memory", {});
    }
    if (!add_header("Expect:")) return make_error(HttpError::Kind::Other, "out of memory", {});

    // One handle per thread, kept for the thread's next calls: it keeps its
    // connections open for reuse (a keep-alive server answers the next call
    // without a new connection, a TLS server without a new handshake) and is
    // not set up again for every call. Each call starts from and leaves the
    // handle with no options set, so none of them points at this call's data.
    thread_local std::unique_ptr<CURL, CurlDeleter> thread_handle;
    if (!thread_handle) thread_handle.reset(api.easy_init());
    if (!thread_handle) return make_error(HttpError::Kind::Other, "builder error: cannot create a libcurl handle", {});
    CURL* h = thread_handle.get();
    struct ResetOnExit {
        const CurlApi& api;
        CURL* handle;
        ~ResetOnExit() { api.easy_reset(handle); }
    } const reset_on_exit{api, h};
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string body;
    BodySink sink{&body, post.max_body_bytes};
    std::vector<std::pair<std::string, std::string>> response_headers;
    api.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(post.timeout.count()));
    api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Plain http carries a key only to this machine; a proxy from the
    // environment would take it in clear to another host (and could not
    // reach this machine's loopback anyway).
    if (const UrlParts parts = parts_of(url.get()); parts.scheme == "http" && is_loopback_host(parts.host)) {
        api.easy_setopt(h, CURLOPT_NOPROXY, "*");
    }
    api.easy_setopt(h, CURLOPT_CURLU, url.get());
    api.easy_setopt(h, CURLOPT_POST, 1L);
    api.easy_setopt(h, CURLOPT_POSTFIELDS, post.body.data());
    api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
    api.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    api.easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    api.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    api.easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
    api.easy_setopt(h, CURLOPT_HEADERDATA, &response_headers);

    CURLcode code = api.easy_perform(h);
    long status = 0;
    api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (sink.too_large) {
        return HttpError{HttpError::Kind::TooLarge,
                         fmt::format("response body larger than {} bytes refused", post.max_body_bytes),
                         {}};
    }
    if (code != CURLE_OK) {
        // An error status whose body could not be read still counts, with an empty text.
        if (status == 0 || (status >= 200 && status <= 299)) return classify(code, status, errbuf);
        body.clear();
    }
    if (status >= 300 && status <= 399) {
        return HttpError{HttpError::Kind::Redirect, fmt::format("redirect with status {} not followed", status), {}};
    }
    return HttpResponse{status, std::move(response_headers), std::move(body)};
}

}  // namespace quarn::llm
