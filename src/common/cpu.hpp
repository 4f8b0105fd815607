#pragma once

#include <atomic>

namespace quarn::common {

// Whether the vector code paths may be taken. Tests turn them off to reach the
// portable paths on a machine whose processor has the instructions.
enum class VectorCode { Allowed, Disabled };

namespace detail {
inline std::atomic<bool> vector_code_disabled{false};
}  // namespace detail

inline void set_vector_code(VectorCode use) {
    detail::vector_code_disabled.store(use == VectorCode::Disabled, std::memory_order_relaxed);
}

// Sets whether vector code may run, and allows it again when it goes away
// (also when an assertion leaves the scope early).
class ScopedVectorCode {
public:
    explicit ScopedVectorCode(VectorCode use) { set_vector_code(use); }
    ~ScopedVectorCode() { set_vector_code(VectorCode::Allowed); }
    ScopedVectorCode(const ScopedVectorCode&) = delete;
    ScopedVectorCode& operator=(const ScopedVectorCode&) = delete;
};

// Whether the processor has SSSE3 (asked once) and vector code is allowed;
// always false off x86-64.
[[nodiscard]] inline bool has_ssse3() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has && !detail::vector_code_disabled.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

}  // namespace quarn::common
