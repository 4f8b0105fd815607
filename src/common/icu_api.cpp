/*
 * Loads ICU's common library at run time and fills an IcuApi table with its functions, found by
 * the versioned names the ICU headers give them. icu_api() keeps one such table in a
 * function-local static, built on the first call.
 */
#include "common/icu_api.hpp"

#include <string>

#include "common/shared_library.hpp"

// A function's name as the library exports it (u_tolower_72 for ICU 72).
#define QUARN_ICU_TEXT(x) #x
// Two levels, so that the argument is macro-expanded before # turns it into text: u_tolower
// becomes its renamed form and U_ICU_VERSION_MAJOR_NUM its digits.
#define QUARN_ICU_NAME(x) QUARN_ICU_TEXT(x)

namespace quarn::common {

// With ICU 72 headers this is "libicuuc.so.72".
const char* const kIcuLibrary = "libicuuc.so." QUARN_ICU_NAME(U_ICU_VERSION_MAJOR_NUM);

IcuApi load_icu_api(const char* library) {
    // Never closed: the text helpers may be called until the process ends.
    const SharedLibrary icu(library, std::string("cannot load ICU (") + library + "), which non-ASCII text needs");
    IcuApi api;
    icu.resolve(QUARN_ICU_NAME(u_hasBinaryProperty), api.has_binary_property);
    icu.resolve(QUARN_ICU_NAME(u_charType), api.char_type);
    icu.resolve(QUARN_ICU_NAME(u_tolower), api.to_lower);
    icu.resolve(QUARN_ICU_NAME(u_errorName), api.error_name);
    icu.resolve(QUARN_ICU_NAME(ucasemap_open), api.casemap_open);
    icu.resolve(QUARN_ICU_NAME(ucasemap_utf8ToLower), api.casemap_utf8_to_lower);
    icu.resolve(QUARN_ICU_NAME(ucasemap_utf8ToUpper), api.casemap_utf8_to_upper);
    icu.resolve(QUARN_ICU_NAME(unorm2_getNFKCInstance), api.nfkc_instance);
    icu.resolve(QUARN_ICU_NAME(unorm2_normalize), api.normalize);
    icu.resolve(QUARN_ICU_NAME(u_strFromUTF8), api.str_from_utf8);
    icu.resolve(QUARN_ICU_NAME(u_strToUTF8), api.str_to_utf8);
    return api;
}

const IcuApi& icu_api() {
    // The lambda delays loading until the first call, so a run that only sees ASCII text never
    // opens the library.
    static const LoadedApi<IcuApi> loaded([] { return load_icu_api(kIcuLibrary); });
    return loaded.get();
}

}  // namespace quarn::common
