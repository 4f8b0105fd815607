#include "gen/test_layout.hpp"

#include <system_error>
#include <vector>

#include "common/error.hpp"
#include "gen/terminal_text.hpp"

namespace quarn::gen {
namespace {

std::vector<std::string_view> split_parts(std::string_view id) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t at = id.find("::");
        if (at == std::string_view::npos) {
            parts.push_back(id);
            return parts;
        }
        parts.push_back(id.substr(0, at));
        id.remove_prefix(at + 2);
    }
}

std::string refusal(std::string_view clause_id, std::string_view why) {
    return "refusing clause id '" + terminal_safe(clause_id) + "': " + std::string(why);
}

// Lexically inside: the relative path does not start by climbing out.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& dir) {
    const std::filesystem::path relative = path.lexically_relative(dir);
    if (relative.empty()) return false;
    const auto first = *relative.begin();
    return first != ".." && !relative.is_absolute();
}

}  // namespace

std::optional<std::string> clause_id_refusal(std::string_view clause_id) {
    for (std::string_view part : split_parts(clause_id)) {
        if (part.empty()) return refusal(clause_id, "it has an empty part");
        if (part == "." || part == "..") return refusal(clause_id, "a part is \".\" or \"..\"");
        for (const char c : part) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '/') return refusal(clause_id, "a part holds \"/\" or is absolute");
            if (byte < 0x20 || byte == 0x7f) return refusal(clause_id, "it holds a control character");
        }
    }
    return std::nullopt;
}

std::filesystem::path contained_test_file_path(std::string_view test_dir, std::string_view clause_id,
                                               std::string_view language) {
    if (auto why = clause_id_refusal(clause_id)) throw Error(*why);
    std::filesystem::path file = test_file_path(test_dir, clause_id, language);
    const std::filesystem::path dir{std::string(test_dir)};
    // Links inside the test directory must not carry the file out of it.
    std::error_code ec;
    const std::filesystem::path real_dir = std::filesystem::weakly_canonical(dir.empty() ? "." : dir, ec);
    std::error_code file_ec;
    const std::filesystem::path real_file = std::filesystem::weakly_canonical(file, file_ec);
    if (ec || file_ec || !lies_under(real_file, real_dir)) {
        throw Error(refusal(clause_id, "its test file would lie outside the test directory"));
    }
    return file;
}

}  // namespace quarn::gen
