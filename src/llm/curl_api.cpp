#include "llm/curl_api.hpp"

#include "common/error.hpp"
#include "common/shared_library.hpp"

namespace quarn::llm {

CurlApi load_curl_api(const char* library) {
    // Never closed: handles and callbacks may outlive any one caller. Lazy:
    // of the thousands of functions libcurl and its libraries import, a model
    // call uses a few dozen; each is bound when first called.
    const common::SharedLibrary curl(library, "cannot load libcurl, which model calls need");
    CurlApi api;
    curl.resolve("curl_global_init", api.global_init);
    curl.resolve("curl_easy_init", api.easy_init);
    curl.resolve("curl_easy_setopt", api.easy_setopt);
    curl.resolve("curl_easy_perform", api.easy_perform);
    curl.resolve("curl_easy_getinfo", api.easy_getinfo);
    curl.resolve("curl_easy_cleanup", api.easy_cleanup);
    curl.resolve("curl_easy_reset", api.easy_reset);
    curl.resolve("curl_easy_strerror", api.easy_strerror);
    curl.resolve("curl_slist_append", api.slist_append);
    curl.resolve("curl_slist_free_all", api.slist_free_all);
    curl.resolve("curl_url", api.url);
    curl.resolve("curl_url_set", api.url_set);
    curl.resolve("curl_url_get", api.url_get);
    curl.resolve("curl_url_cleanup", api.url_cleanup);
    curl.resolve("curl_url_strerror", api.url_strerror);
    curl.resolve("curl_free", api.free);
    curl.resolve("curl_getdate", api.getdate);
    return api;
}

const CurlApi& curl_api() {
    // Loaded and set up (curl_global_init) once per process.
    static const common::LoadedApi<CurlApi> loaded([] {
        CurlApi api = load_curl_api(kCurlLibrary);
        if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error("failed to initialise libcurl");
        return api;
    });
    return loaded.get();
}

}  // namespace quarn::llm
