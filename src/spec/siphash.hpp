#pragma once

#include <cstdint>
#include <string_view>

namespace quarn::spec {

// SipHash-1-3 (one compression round per block, three finalisation rounds)
// of `bytes`. The content hash of a clause depends on every byte of it, so this
// is written out here rather than taken from a library whose variant could
// change.
[[nodiscard]] std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace quarn::spec
