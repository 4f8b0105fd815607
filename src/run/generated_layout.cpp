#include "run/generated_layout.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "common/error.hpp"
#include "common/text.hpp"
#include "spec/clause_id_check.hpp"

namespace quarn::run {

std::string_view test_file_suffix(std::string_view language) {
    for (const TestFileKind& kind : kTestFileKinds) {
        if (kind.language == language) return kind.suffix;
    }
    return kTestFileKinds.front().suffix;
}

std::filesystem::path test_file_path(std::string_view test_dir, std::string_view clause_id, std::string_view language) {
    std::vector<std::string_view> parts;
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
        path /= std::string(parts[0]) + suffix;
    }
    return path;
}

namespace {

std::string refusal(std::string_view clause_id, std::string_view why) {
    return "refusing clause id '" + common::terminal_safe(clause_id) + "': " + std::string(why);
}

// Lexically inside: the relative path does not start by climbing out.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& dir) {
    const std::filesystem::path relative = path.lexically_relative(dir);
    if (relative.empty()) return false;
    const auto first = *relative.begin();
    return first != ".." && !relative.is_absolute();
}

// True when no entry on the way from `dir` down `relative` is a link, up to
// the first that does not exist: the file then lies inside `dir`, wherever
// `dir` itself leads. False when a link or an error makes the full check
// necessary.
bool plainly_inside(const std::filesystem::path& dir, const std::filesystem::path& relative) {
    std::filesystem::path at = dir.empty() ? std::filesystem::path(".") : dir;
    for (const std::filesystem::path& part : relative) {
        at /= part;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return errno == ENOENT;
        if (S_ISLNK(st.st_mode)) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> clause_id_refusal(std::string_view clause_id) {
    const std::optional<spec::ClauseIdFault> fault = spec::clause_id_fault(clause_id);
    if (!fault) return std::nullopt;
    switch (*fault) {
        case spec::ClauseIdFault::EmptyPart: return refusal(clause_id, "it has an empty part");
        case spec::ClauseIdFault::DotPart: return refusal(clause_id, "a part is \".\" or \"..\"");
        case spec::ClauseIdFault::Slash: return refusal(clause_id, "a part holds \"/\" or is absolute");
        case spec::ClauseIdFault::ControlChar: break;
    }
    return refusal(clause_id, "it holds a control character");
}

std::filesystem::path contained_test_file_path(std::string_view test_dir, std::string_view clause_id,
                                               std::string_view language) {
    if (auto why = clause_id_refusal(clause_id)) throw Error(*why);
    std::filesystem::path file = test_file_path(test_dir, clause_id, language);
    const std::filesystem::path dir{std::string(test_dir)};
    // The checked identifier has no empty, "." or ".." part and no "/", so
    // only a link can carry its file out of the test directory; without one
    // on the way, resolving both paths (two dozen system calls) is not needed.
    if (plainly_inside(dir, test_file_path({}, clause_id, language))) return file;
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

}  // namespace quarn::run
