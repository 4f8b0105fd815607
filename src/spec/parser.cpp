/*
 * Reads a spec file whole and checks that it is UTF-8 before handing it to the parser's
 * parse_string. A read failure becomes a single error.
 */
#include "spec/parser.hpp"

#include <exception>

#include "common/regular_file.hpp"
#include "common/utf8.hpp"

namespace quarn::spec {

SpecResult<Spec> SpecParser::parse_file(const std::filesystem::path& path) const {
    const auto read_error = [&](const std::string& reason) {
        return std::vector<ParseError>{{path, 0, "failed to read file: " + reason}};
    };
    std::string text;
    try {
        text = common::read_regular_file(path);
    } catch (const std::exception& e) {
        // The reader's exception text becomes the reason, so no exception leaves parse_file.
        return read_error(e.what());
    }
    // The reader's own wording, the same as for quarn.toml.
    if (!common::is_valid_utf8(text)) return read_error("stream did not contain valid UTF-8");
    return parse_string(text, path);
}

}  // namespace quarn::spec
