#pragma once

#include <span>
#include <string_view>

// The viewer page's files, built into the program.
namespace quarn::viewer {

struct EmbeddedAsset {
    std::string_view path;  // relative, "/" between directories
    std::span<const unsigned char> data;
};

// Every embedded file, sorted by path in byte order.
[[nodiscard]] std::span<const EmbeddedAsset> embedded_assets();

// The file whose path equals `path` with backslashes read as slashes; no
// other normalisation (no decoding, no case folding, no "." or "..").
[[nodiscard]] const EmbeddedAsset* lookup_asset(std::string_view path);

// The content type for a file name's extension (case ignored),
// "application/octet-stream" when none is known.
[[nodiscard]] std::string_view guess_content_type(std::string_view path);

}  // namespace quarn::viewer
