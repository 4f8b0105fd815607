#include "analysis/clause_path.hpp"

#include "common/error.hpp"
#include "common/text.hpp"
#include "run/test_layout.hpp"

namespace quarn::analysis {

std::vector<std::string> checked_clause_parts(const std::string& clause_id) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t sep = clause_id.find("::", start);
        parts.push_back(clause_id.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
        if (sep == std::string::npos) break;
        start = sep + 2;
    }
    for (const std::string& part : parts) {
        const bool bad = part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
                         part.find('\0') != std::string::npos;
        if (bad) {
            throw Error("invalid clause identifier \"" + common::escape_controls(clause_id) +
                        "\": every part between \"::\" must be a plain name (not empty, \".\" or \"..\", "
                        "without \"/\")");
        }
    }
    return parts;
}

std::filesystem::path clause_path(const std::string& clause_id) {
    std::filesystem::path path;
    for (const std::string& part : checked_clause_parts(clause_id)) path /= part;
    return path;
}

std::filesystem::path generated_test_file_path(const std::filesystem::path& test_dir, const std::string& clause_id,
                                               const std::string& language) {
    (void)checked_clause_parts(clause_id);  // refuses unsafe identifiers
    return run::test_file_path(test_dir.native(), clause_id, language);
}

}  // namespace quarn::analysis
