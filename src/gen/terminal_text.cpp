#include "gen/terminal_text.hpp"

#include "common/output.hpp"

namespace quarn::gen {

std::string terminal_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    return out;
}

void print_err_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    common::print_err(text);
}

}  // namespace quarn::gen
