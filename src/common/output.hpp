#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn::common {

// Writes `text` (whole lines) to standard output in one piece: one write(2),
// under a lock, so lines of other threads never interleave. A failed write
// throws Error "failed to write to standard output: {os error}".
void print_out(std::string_view text);

// The same for standard error; a failure is ignored, as there is nowhere left
// to report it.
void print_err(std::string_view text);

// The error of the first write to standard output that failed, also when its
// caller carried on (a draft an agent could not print): output was lost, and
// the process must not end as if all of it was shown. None when none failed.
[[nodiscard]] std::optional<std::string> lost_output();

// Puts /dev/null, opened for reading only, in place of any of descriptors 0,
// 1 and 2 that the process was started without. A closed one would be the
// next file, socket or pipe opened, and output meant for the terminal would
// land there; now writes to it fail as they did while it was closed.
void hold_standard_descriptors();

// Standard output with `json`, else standard error: where a command's report
// goes. Only the text that is written is rendered.
template <class T, class JsonRender, class TextRender>
void print_json_or_text(bool json, const T& value, JsonRender to_json, TextRender to_text) {
    if (json) {
        print_out(to_json(value));
    } else {
        print_err(to_text(value));
    }
}

}  // namespace quarn::common
