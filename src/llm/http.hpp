#pragma once

// The HTTP exchange of one model call, over libcurl (loaded on first use,
// llm/curl_api.hpp).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/expected.hpp"
#include "llm/chat.hpp"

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

// The most bytes an answer's body may have: far above any real model answer,
// low enough that a hostile one cannot take the process's memory.
inline constexpr std::size_t kMaxResponseBytes = std::size_t{64} << 20;

struct HttpPost {
    std::string url;
    std::vector<HttpHeader> headers;  // sent in this order
    std::string body;
    std::chrono::milliseconds timeout{300000};  // the whole exchange
    std::size_t max_body_bytes = kMaxResponseBytes;
};

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
    std::string body;

    // The last value of header `name` (lower case), or none.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// One POST with a 300 s total limit, no redirects followed, http and https
// only. A 3xx answer is an error of kind Redirect; other statuses come back
// as responses. A body longer than `max_body_bytes` is an error of kind
// TooLarge, and no more of it is read.
[[nodiscard]] common::Expected<HttpResponse, HttpError> http_post(const HttpPost& post);

// Whether a request sends an API key with it.
enum class CarriesKey { No, Yes };

// The check made before any call to `endpoint` (the URL that is requested,
// `base_url` joined with the API path). Fails when `base_url` names no host
// of its own, so the joined text would be read as a URL to some other host,
// and, when it carries a key, when the key would go out in clear: plain http
// to a host that is not this machine. Errors name the URL, never the key.
// Throws quarn::Error when libcurl cannot be loaded.
[[nodiscard]] common::Expected<void, LlmError> check_endpoint(std::string_view base_url, std::string_view endpoint,
                                                              CarriesKey key);

// Seconds, or an HTTP date, as a wait from `now`; none when neither.
[[nodiscard]] std::optional<std::chrono::milliseconds> parse_retry_after(std::string_view value,
                                                                         std::chrono::system_clock::time_point now);

// `base_url` without its trailing slashes, followed by `path`.
[[nodiscard]] std::string join_endpoint(std::string_view base_url, std::string_view path);

}  // namespace quarn::llm
