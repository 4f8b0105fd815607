#include "config/toml_text.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace quarn::config {

std::string escape_toml_basic(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (const char* escape = common::short_escape(c)) {
            out += escape;
        } else if (common::is_control_byte(c)) {
            out += fmt::format("\\u{:04X}", c);
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace quarn::config
