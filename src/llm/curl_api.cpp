#include "llm/curl_api.hpp"

#include <dlfcn.h>

#include <string>

#include "common/error.hpp"

namespace quarn::llm {

namespace {

std::string loader_reason() {
    const char* reason = ::dlerror();
    return reason != nullptr ? std::string(reason) : std::string("unknown reason");
}

template <class F>
void resolve(void* handle, const char* name, F& out) {
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) {
        throw Error("cannot load libcurl, which model calls need: " + loader_reason());
    }
    out = reinterpret_cast<F>(symbol);
}

// Loads and sets up libcurl; the one result is kept for the process.
struct LoadedCurl {
    CurlApi api;
    std::string error;

    LoadedCurl() {
        try {
            api = load_curl_api(kCurlLibrary);
            if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) error = "failed to initialise libcurl";
        } catch (const Error& e) {
            error = e.text();
        }
    }
};

}  // namespace

CurlApi load_curl_api(const char* library) {
    ::dlerror();
    // Never closed: handles and callbacks may outlive any one caller. Lazy:
    // of the thousands of functions libcurl and its libraries import, a model
    // call uses a few dozen; each is bound when first called.
    void* handle = ::dlopen(library, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        throw Error("cannot load libcurl, which model calls need: " + loader_reason());
    }
    CurlApi api;
    resolve(handle, "curl_global_init", api.global_init);
    resolve(handle, "curl_easy_init", api.easy_init);
    resolve(handle, "curl_easy_setopt", api.easy_setopt);
    resolve(handle, "curl_easy_perform", api.easy_perform);
    resolve(handle, "curl_easy_getinfo", api.easy_getinfo);
    resolve(handle, "curl_easy_cleanup", api.easy_cleanup);
    resolve(handle, "curl_easy_reset", api.easy_reset);
    resolve(handle, "curl_easy_strerror", api.easy_strerror);
    resolve(handle, "curl_slist_append", api.slist_append);
    resolve(handle, "curl_slist_free_all", api.slist_free_all);
    resolve(handle, "curl_url", api.url);
    resolve(handle, "curl_url_set", api.url_set);
    resolve(handle, "curl_url_get", api.url_get);
    resolve(handle, "curl_url_cleanup", api.url_cleanup);
    resolve(handle, "curl_url_strerror", api.url_strerror);
    resolve(handle, "curl_free", api.free);
    resolve(handle, "curl_getdate", api.getdate);
    return api;
}

const CurlApi& curl_api() {
    // A function-local static is set up once even when threads race to it.
    static const LoadedCurl loaded;
    if (!loaded.error.empty()) throw Error(loaded.error);
    return loaded.api;
}

}  // namespace quarn::llm
