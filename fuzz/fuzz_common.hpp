#pragma once

// Shared by the libFuzzer targets: the input as text. A quarn::Error is the
// documented way to refuse an input; anything else (a crash, a sanitizer
// report, another exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#define QUARN_FUZZ_TEXT(data, size) std::string_view(reinterpret_cast<const char*>(data), size)
