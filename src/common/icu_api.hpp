#pragma once

// ICU, loaded when the first non-ASCII text needs it rather than linked in:
// its character data is some thirty megabytes that ASCII text never reads.
// The headers give the types, constants and, through their renaming macros,
// the versioned names of the functions; nothing links ICU.

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

namespace quarn::common {

// The ICU functions the text helpers call.
struct IcuApi {
    decltype(&::u_hasBinaryProperty) has_binary_property = nullptr;
    decltype(&::u_charType) char_type = nullptr;
    decltype(&::u_tolower) to_lower = nullptr;
    decltype(&::u_errorName) error_name = nullptr;
    decltype(&::ucasemap_open) casemap_open = nullptr;
    decltype(&::ucasemap_utf8ToLower) casemap_utf8_to_lower = nullptr;
    decltype(&::ucasemap_utf8ToUpper) casemap_utf8_to_upper = nullptr;
    decltype(&::unorm2_getNFKCInstance) nfkc_instance = nullptr;
    decltype(&::unorm2_normalize) normalize = nullptr;
    decltype(&::u_strFromUTF8) str_from_utf8 = nullptr;
    decltype(&::u_strToUTF8) str_to_utf8 = nullptr;
};

// The shared library of the ICU whose headers the program was built with.
extern const char* const kIcuLibrary;

// Opens `library` (a file name the dynamic loader searches for, or a path)
// and resolves every function. Throws quarn::Error naming the library and the
// loader's reason when it cannot be loaded or lacks a function.
[[nodiscard]] IcuApi load_icu_api(const char* library);

// ICU loaded once per process, on the first call. Throws quarn::Error when
// that fails; every later call throws it again.
[[nodiscard]] const IcuApi& icu_api();

}  // namespace quarn::common
