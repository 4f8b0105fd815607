#pragma once

namespace quarn::common {

// Whether the processor has SSSE3, asked once; always false off x86-64.
[[nodiscard]] inline bool has_ssse3() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
#else
    return false;
#endif
}

}  // namespace quarn::common
