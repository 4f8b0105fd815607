/*
 * Wraps dlopen and dlsym so that failing to load a library or find a symbol throws a quarn::Error
 * carrying the caller's message and the loader's reason.
 */
#include "common/shared_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace quarn::common {

namespace {

[[noreturn]] void fail(const std::string& failure) {
    const char* reason = ::dlerror();
    throw Error(failure + ": " + (reason != nullptr ? reason : "unknown reason"));
}

}  // namespace

SharedLibrary::SharedLibrary(const char* file, std::string failure) : failure_(std::move(failure)) {
    ::dlerror();
    handle_ = ::dlopen(file, RTLD_LAZY | RTLD_LOCAL);
    if (handle_ == nullptr) fail(failure_);
}

void* SharedLibrary::symbol(const char* name) const {
    void* symbol = ::dlsym(handle_, name);
    if (symbol == nullptr) fail(failure_);
    return symbol;
}

}  // namespace quarn::common
