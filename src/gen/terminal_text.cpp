#include "gen/terminal_text.hpp"

#include <string>

#include "common/output.hpp"

namespace quarn::gen {

void print_err_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    common::print_err(text);
}

}  // namespace quarn::gen
