/*
 * Finds the viewer's HTTP server module next to the running binary or in its installed library
 * directory, opens it with dlopen and looks up its factory function. load_http_module runs that
 * search at most once per process and keeps the factory in a file-scope pointer. make_http_server
 * loads first, so the pointer is set before it is called. Failures throw quarn::Error naming the
 * module's path or the directories searched.
 */
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "common/error.hpp"
#include "common/path_text.hpp"
#include "viewer/http_server.hpp"

#ifndef QUARN_HTTP_MODULE_INSTALL_DIR
#error "QUARN_HTTP_MODULE_INSTALL_DIR: the module's directory relative to the binary's"
#endif

namespace quarn::viewer {

namespace {

namespace fs = std::filesystem;

// Next to the binary (a build tree), then the installed library directory
// relative to it, so an installed tree can be moved as a whole.
std::vector<fs::path> module_candidates() {
    std::error_code ec;
    // On Linux, /proc/self/exe links to the running binary, so the directory comes from where the
    // binary is and not from the working directory.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw Error("cannot find the quarn binary's directory: " + os_error_text(ec.value()));
    const fs::path dir = self.parent_path();
    return {dir / kHttpModuleName, (dir / QUARN_HTTP_MODULE_INSTALL_DIR / kHttpModuleName).lexically_normal()};
}

HttpServerFactory load_factory() {
    const std::vector<fs::path> candidates = module_candidates();
    for (const fs::path& path : candidates) {
        std::error_code ec;
        if (!fs::exists(path, ec)) continue;
        ::dlerror();
        // Never closed: the servers it makes live until the process ends.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // dlerror was cleared just before, so the text it now gives comes from this dlopen or from
        // the dlsym below.
        const char* reason = handle == nullptr ? ::dlerror() : nullptr;
        void* symbol = handle != nullptr ? ::dlsym(handle, kHttpServerFactory) : nullptr;
        if (handle != nullptr && symbol == nullptr) reason = ::dlerror();
        if (symbol == nullptr) {
            throw Error("cannot load the viewer's HTTP server " + common::path_text(path) + ": " +
                        (reason != nullptr ? reason : "unknown reason"));
        }
        return reinterpret_cast<HttpServerFactory>(symbol);
    }
    // The parent directories of each candidate, joined by " or ", go into the error message.
    std::string places;
    for (const fs::path& path : candidates)
        places += (places.empty() ? "" : " or ") + common::path_text(path.parent_path());
    throw Error(std::string("the viewer's HTTP server ") + kHttpModuleName + " is missing: not found in " + places);
}

}  // namespace

namespace {

std::once_flag loaded_once;
HttpServerFactory factory = nullptr;

}  // namespace

void load_http_module() {
    // If load_factory throws, call_once leaves the flag unset, so a later call searches again.
    std::call_once(loaded_once, [] { factory = load_factory(); });
}

std::unique_ptr<HttpServer> make_http_server(HttpHandler handler) {
    load_http_module();
    return std::unique_ptr<HttpServer>(factory(handler));
}

}  // namespace quarn::viewer
