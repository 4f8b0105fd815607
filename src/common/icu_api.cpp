#include "common/icu_api.hpp"

#include <dlfcn.h>

#include <string>

#include "common/error.hpp"

// A function's name as the library exports it (u_tolower_72 for ICU 72).
#define QUARN_ICU_TEXT(x) #x
#define QUARN_ICU_NAME(x) QUARN_ICU_TEXT(x)

namespace quarn::common {

const char* const kIcuLibrary = "libicuuc.so." QUARN_ICU_NAME(U_ICU_VERSION_MAJOR_NUM);

namespace {

[[noreturn]] void fail(const char* library) {
    const char* reason = ::dlerror();
    throw Error(std::string("cannot load ICU (") + library + "), which non-ASCII text needs: " +
                (reason != nullptr ? reason : "unknown reason"));
}

template <class F>
void resolve(void* handle, const char* library, const char* name, F& out) {
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr) fail(library);
    out = reinterpret_cast<F>(symbol);
}

struct LoadedIcu {
    IcuApi api;
    std::string error;

    LoadedIcu() {
        try {
            api = load_icu_api(kIcuLibrary);
        } catch (const Error& e) {
            error = e.text();
        }
    }
};

}  // namespace

IcuApi load_icu_api(const char* library) {
    ::dlerror();
    // Never closed: the text helpers may be called until the process ends.
    void* handle = ::dlopen(library, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) fail(library);
    IcuApi api;
    resolve(handle, library, QUARN_ICU_NAME(u_hasBinaryProperty), api.has_binary_property);
    resolve(handle, library, QUARN_ICU_NAME(u_charType), api.char_type);
    resolve(handle, library, QUARN_ICU_NAME(u_tolower), api.to_lower);
    resolve(handle, library, QUARN_ICU_NAME(u_errorName), api.error_name);
    resolve(handle, library, QUARN_ICU_NAME(ucasemap_open), api.casemap_open);
    resolve(handle, library, QUARN_ICU_NAME(ucasemap_utf8ToLower), api.casemap_utf8_to_lower);
    resolve(handle, library, QUARN_ICU_NAME(ucasemap_utf8ToUpper), api.casemap_utf8_to_upper);
    resolve(handle, library, QUARN_ICU_NAME(unorm2_getNFKCInstance), api.nfkc_instance);
    resolve(handle, library, QUARN_ICU_NAME(unorm2_normalize), api.normalize);
    resolve(handle, library, QUARN_ICU_NAME(u_strFromUTF8), api.str_from_utf8);
    resolve(handle, library, QUARN_ICU_NAME(u_strToUTF8), api.str_to_utf8);
    return api;
}

const IcuApi& icu_api() {
    // A function-local static is set up once even when threads race to it.
    static const LoadedIcu loaded;
    if (!loaded.error.empty()) throw Error(loaded.error);
    return loaded.api;
}

}  // namespace quarn::common
