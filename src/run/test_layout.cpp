/*
 * Maps a clause identifier and a target language to the path of the generated test file, with the
 * suffix chosen by language.
 */
#include "run/test_layout.hpp"

#include <string>
#include <vector>

namespace quarn::run {

std::string_view test_file_suffix(std::string_view language) {
    if (language == "go") return "_test.go";
    if (language == "python") return "_test.py";
    if (language == "typescript") return ".test.ts";
    if (language == "javascript") return ".test.js";
    return "_test.rs";
}

std::filesystem::path test_file_path(std::string_view test_dir, std::string_view clause_id,
                                     std::string_view language) {
    std::vector<std::string_view> parts;
    // Splits at each "::": "spec::a::b::c" gives four parts and, for python, the path
    // test_dir/spec/a/b_test.py, with the last part unused.
    for (std::size_t at; (at = clause_id.find("::")) != std::string_view::npos; clause_id.remove_prefix(at + 2)) {
        parts.push_back(clause_id.substr(0, at));
    }
    parts.push_back(clause_id);

    std::filesystem::path path{std::string(test_dir)};
    if (language == "rust") path /= "src";
    const std::string suffix(test_file_suffix(language));
    if (parts.size() >= 2) {
        for (std::size_t i = 0; i + 2 < parts.size(); ++i) path /= std::string(parts[i]);
        path /= std::string(parts[parts.size() - 2]) + suffix;
    } else {
        // With a single part, the identifier itself names the file, as in x_test.go.
        path /= std::string(parts[0]) + suffix;
    }
    return path;
}

}  // namespace quarn::run
