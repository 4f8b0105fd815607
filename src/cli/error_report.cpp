/*
 * Builds the text written for a failed command, and runs a handler so that anything it throws
 * becomes exit status 1 plus that text instead of escaping.
 */
#include "cli/error_report.hpp"

#include <cstddef>
#include <exception>

#include "common/error.hpp"

namespace quarn::cli {

namespace {

// Right-aligns the cause number in five columns. For example, index 3 gives "    3: ", which is
// seven characters; a number with five or more digits is used as it is.
std::string numbered_prefix(std::size_t index) {
    std::string number = std::to_string(index);
    std::string field = number.size() < 5 ? std::string(5 - number.size(), ' ') + number : number;
    return field + ": ";
}

void append_indented(std::string& out, const std::string& text, std::size_t column) {
    for (char c : text) {
        out += c;
        if (c == '\n') out.append(column, ' ');
    }
}

}  // namespace

std::string format_error_report(const std::vector<std::string>& chain) {
    std::string out = "Error: ";
    if (!chain.empty()) out += chain.front();
    if (chain.size() > 1) {
        out += "\n\nCaused by:";
        const bool numbered = chain.size() > 2;
        for (std::size_t i = 1; i < chain.size(); ++i) {
            // The causes are numbered from zero. The prefix length also sets how far the later
            // lines of the same cause are indented.
            const std::string prefix = numbered ? numbered_prefix(i - 1) : std::string(4, ' ');
            out += "\n" + prefix;
            append_indented(out, chain[i], prefix.size());
        }
    }
    out += "\n";
    return out;
}

HandlerOutcome run_handler(const std::function<int()>& handler) {
    try {
        return {handler(), ""};
    } catch (const std::exception& e) {
        return {1, format_error_report(error_chain(e))};
    } catch (...) {
        return {1, format_error_report({"unknown error"})};
    }
}

}  // namespace quarn::cli
