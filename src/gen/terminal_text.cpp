#include "gen/terminal_text.hpp"

#include "common/output.hpp"
#include "common/utf8.hpp"

namespace quarn::gen {

std::string terminal_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7f) {
                out += "\xEF\xBF\xBD";
            } else {
                out += static_cast<char>(byte);
            }
            ++pos;
            continue;
        }
        // C1 controls (CSI, OSC, ...) act on many terminals as their escape
        // sequences do; a stray byte may be read as one of them.
        const std::size_t start = pos;
        const char32_t cp = common::next_code_point(text, pos);
        if (cp <= 0x9f || cp == 0xfffd) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.substr(start, pos - start));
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
