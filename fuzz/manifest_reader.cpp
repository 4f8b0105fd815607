// The manifest is read from a file only: each input is written to one
// scratch file first.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/error.hpp"
#include "config/manifest.hpp"
#include "fuzz_common.hpp"

namespace {

// One file per process, named by its pid, so fuzzer processes sharing TMPDIR never write the same
// file.
std::filesystem::path scratch_file() {
    // An unset or empty TMPDIR falls back to /tmp.
    const char* dir = std::getenv("TMPDIR");
    return std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : "/tmp") /
           ("quarn-fuzz-manifest-" + std::to_string(::getpid()) + ".toml");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Computed once; each input overwrites the same file.
    static const std::filesystem::path path = scratch_file();
    {
        // Truncating in binary mode leaves exactly the input bytes, and closing the stream at the
        // scope's end flushes them before loading.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // load may refuse with quarn::Error, but load_or_empty runs outside the try, so any exception
    // from it reaches the fuzzer as a finding.
    try {
        (void)quarn::config::Manifest::load(path);
    } catch (const quarn::Error&) {
    }
    (void)quarn::config::Manifest::load_or_empty(path);
    // Removed after each input; the next one writes it again.
    std::filesystem::remove(path);
    return 0;
}
