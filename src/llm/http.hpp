#pragma once

// The HTTP exchange of one model call, over libcurl (loaded on first use,
// llm/curl_api.hpp).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llm/chat.hpp"
#include "llm/result.hpp"

namespace quarn::llm {

// Loads libcurl and runs its global setup, once per process. Throws
// quarn::Error when libcurl cannot be loaded. Everything below does this on
// its own; calling it first makes a missing libcurl fail before any work.
void init_http();

struct HttpHeader {
    std::string name;
    std::string value;
    bool secret = false;  // never quoted in an error
};

struct HttpPost {
    std::string url;
    std::vector<HttpHeader> headers;  // sent in this order
    std::string body;
    std::chrono::milliseconds timeout{300000};  // the whole exchange
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// One POST with a 300 s total limit, no redirects followed, http and https
// only. A 3xx answer is an error of kind Redirect; other statuses come back
// as responses.
[[nodiscard]] Result<HttpResponse, HttpError> http_post(const HttpPost& post);

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // without brackets
};

// The scheme and host of an absolute URL, without guessing a missing scheme;
// none when the text is not such a URL. Throws quarn::Error when libcurl
// cannot be loaded.
[[nodiscard]] std::optional<UrlParts> parse_url(std::string_view url);

// 127.0.0.0/8, ::1, "localhost".
[[nodiscard]] bool is_loopback_host(std::string_view host);

// Fails when a key would go out in clear: plain http to a host that is not this machine.
[[nodiscard]] std::optional<LlmError> check_key_transport(std::string_view base_url);

// `base_url` without its trailing slashes, followed by `path`.
[[nodiscard]] std::string join_endpoint(std::string_view base_url, std::string_view path);

}  // namespace quarn::llm
