#pragma once

// libcurl, loaded when the first model call needs it rather than by the
// dynamic loader at every start: libcurl brings in some thirty shared
// libraries (TLS, HTTP/2, Kerberos, LDAP, ...) that no other command uses.
// curl/curl.h gives the types and constants only; nothing links libcurl.

#include <curl/curl.h>

namespace quarn::llm {

// The libcurl functions the transport calls.
struct CurlApi {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_reset) easy_reset = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_strerror) url_strerror = nullptr;
    decltype(&::curl_free) free = nullptr;
    decltype(&::curl_getdate) getdate = nullptr;
};

inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// Opens `library` (a file name the dynamic loader searches for, or a path)
// and resolves every function, each time it is called; the library stays
// loaded for the rest of the process. Throws quarn::Error naming the library
// and the loader's reason when it cannot be loaded or lacks a function.
[[nodiscard]] CurlApi load_curl_api(const char* library);

// libcurl loaded and set up (curl_global_init) once per process, on the first
// call. Throws quarn::Error when that fails; every later call throws it again.
[[nodiscard]] const CurlApi& curl_api();

}  // namespace quarn::llm
