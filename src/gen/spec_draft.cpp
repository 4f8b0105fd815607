#include "gen/spec_draft.hpp"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "common/beneath.hpp"
#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/json.hpp"
#include "common/output.hpp"
#include "common/path_text.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "spec/graph.hpp"
#include "spec/parser.hpp"
#include "spec/path_order.hpp"

namespace quarn::gen {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kSpecSuffix = ".quarn.md";

using common::split_path_components;

// The components of `inner` after `outer` when `outer` is a proper prefix.
std::optional<std::vector<std::string>> remainder_below(const std::vector<std::string>& inner,
                                                        const std::vector<std::string>& outer) {
    if (inner.size() <= outer.size()) return std::nullopt;
    for (std::size_t i = 0; i < outer.size(); ++i) {
        if (inner[i] != outer[i]) return std::nullopt;
    }
    return std::vector<std::string>(inner.begin() + static_cast<std::ptrdiff_t>(outer.size()), inner.end());
}

std::string current_directory() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) throw Error(fmt::format("cannot read the working directory: {}", os_error_text(ec.value())));
    return cwd.native();
}

// Links resolved; none when the path cannot be resolved.
std::optional<std::vector<std::string>> canonical_components(const fs::path& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return split_path_components(buffer);
}

fs::path path_of(const std::vector<std::string>& components) {
    fs::path path = "/";
    for (const std::string& part : components) path /= part;
    return path;
}

// A draft goes out as written, unless standard output is a terminal: there
// model text must not move the cursor or recolour what follows, so its
// control characters are replaced while its lines and tabs stay. One write,
// so the drafts of agents running at once never mix.
void print_to_stdout(std::string_view block) {
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    if (!terminal) {
        common::print_out(block);
        return;
    }
    std::string shown;
    shown.reserve(block.size());
    std::size_t start = 0;
    while (start < block.size()) {
        const std::size_t stop = std::min(block.find_first_of("\n\t", start), block.size());
        shown += common::terminal_safe(block.substr(start, stop - start));
        if (stop < block.size()) shown.push_back(block[stop]);
        start = stop + 1;
    }
    common::print_out(shown);
}

enum class OpenOutcome { Opened, Exists };

class TargetWriter {
public:
    TargetWriter(std::string_view target, const ExtractAssignment& assignment, fs::path joined)
        : target_(target), assignment_(assignment), joined_(std::move(joined)) {}

    [[noreturn]] void outside() const {
        throw Error(fmt::format("target_path '{}' resolves outside specs_root '{}'", target_, assignment_.specs_root));
    }

    [[noreturn]] void directory_failed_text(const std::string& reason) const {
        throw Error(fmt::format("failed to create directory {}: {}", common::path_text(joined_.parent_path()), reason));
    }

    [[noreturn]] void write_failed(const std::string& reason) const {
        throw Error(fmt::format("failed to write {}: {}", common::path_text(joined_), reason));
    }

    // Writes the file below the root by handle: every directory on the way
    // is opened in the one before it, a link there followed only while it
    // stays below the root, so swapping a directory for a link meanwhile
    // cannot carry the write out. Without `force` the name must be free, and
    // is taken in the same step that creates the file; with it, the file is
    // replaced whole through a temporary file, keeping its mode.
    OpenOutcome write(const common::RootDir& root, const std::vector<std::string>& below, std::string_view content,
                      bool force) const {
        std::string relative;
        for (const std::string& part : below) relative += (relative.empty() ? "" : "/") + part;
        common::BeneathPath at;
        try {
            at = common::resolve_beneath(root, relative, common::MakeDirs::Yes, common::LastLink::Keep);
        } catch (const common::OutsideRoot&) {
            outside();
        } catch (const Error& e) {
            directory_failed_text(e.what());
        }
        const int dir = at.dir.get();
        struct stat st {};
        if (::fstatat(dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            if (!force && ::fstatat(dir, at.name.c_str(), &st, 0) == 0) return OpenOutcome::Exists;
            try {
                (void)common::resolve_beneath(root, relative, common::MakeDirs::No, common::LastLink::Follow);
            } catch (const common::OutsideRoot&) {
                outside();
            } catch (const Error&) {
                // Dangling or unreadable: refused below as a link all the same.
            }
            throw Error(fmt::format("target_path '{}' is a link; refusing to write through it", target_));
        }
        try {
            if (!force) {
                return common::create_file_whole_at(dir, at.name, content) ? OpenOutcome::Opened : OpenOutcome::Exists;
            }
            // Only a regular file is replaced: a directory, FIFO or device
            // at the target is an error.
            (void)common::open_regular_at(dir, at.name, st);
            common::FileReplacement(dir, at.name, content).commit(common::Durability::Synced);
        } catch (const Error& e) {
            write_failed(e.what());
        }
        return OpenOutcome::Opened;
    }

private:
    std::string_view target_;
    const ExtractAssignment& assignment_;
    fs::path joined_;
};

}  // namespace

std::vector<std::string> normalized_absolute_components(std::string_view path, std::string_view base) {
    std::vector<std::string> raw;
    if (path.empty() || path.front() != '/') raw = split_path_components(base);
    for (std::string& part : split_path_components(path)) raw.push_back(std::move(part));
    std::vector<std::string> folded;
    for (std::string& part : raw) {
        if (part == ".") continue;
        if (part == "..") {
            if (!folded.empty()) folded.pop_back();
            continue;
        }
        folded.push_back(std::move(part));
    }
    return folded;
}

std::string to_json(const ValidateResult& result) {
    Json json;
    json["ok"] = result.ok;
    json["errors"] = result.errors;
    return common::dump_json(json);
}

std::string to_json(const WriteSpecResult& result) {
    Json json;
    std::visit(
        [&json](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, SpecWritten>) {
                json["status"] = "written";
                json["target_path"] = kind.target_path;
                json["resolved_path"] = kind.resolved_path;
                json["bytes"] = kind.bytes;
            } else if constexpr (std::is_same_v<Kind, SpecDryRun>) {
                json["status"] = "dry_run";
                json["target_path"] = kind.target_path;
                json["resolved_path"] = kind.resolved_path;
            } else if constexpr (std::is_same_v<Kind, SpecSkippedExists>) {
                json["status"] = "skipped_exists";
                json["target_path"] = kind.target_path;
                json["reason"] = kind.reason;
            } else {
                json["status"] = "rejected";
                json["target_path"] = kind.target_path;
                json["errors"] = kind.errors;
            }
        },
        result);
    return common::dump_json(json);
}

std::string format_validation_error(const spec::ParseError& error) {
    return fmt::format("line {}: {}", error.line, error.message);
}

namespace {

spec::SpecResult<spec::Spec> parse_draft(std::string_view content) {
    static const spec::MarkdownParser parser;
    return parser.parse_string(content, "<draft>.quarn.md");
}

}  // namespace

ValidateResult validate_draft_spec(std::string_view content) {
    const spec::SpecResult<spec::Spec> parsed = parse_draft(content);
    ValidateResult result;
    result.ok = parsed.has_value();
    if (!result.ok) {
        for (const spec::ParseError& error : parsed.error()) result.errors.push_back(format_validation_error(error));
    }
    return result;
}

namespace {

// check's "circular dependency detected: a -> b" when the draft's
// `requires:` lead back to the draft itself, through the specs on disk
// (drafts written before this one among them) or directly.
std::optional<spec::ParseError> draft_cycle(const fs::path& self, const std::vector<fs::path>& required,
                                            const std::function<std::optional<fs::path>(const fs::path&)>& find) {
    static const spec::MarkdownParser parser;
    std::map<fs::path, fs::path> parent;  // a spec reached, and the one that required it
    std::deque<fs::path> queue;
    for (const fs::path& r : required) {
        if (parent.emplace(r, self).second) queue.push_back(r);
    }
    while (!queue.empty()) {
        const fs::path node = queue.front();
        queue.pop_front();
        if (node == self) {
            std::vector<fs::path> chain;
            for (fs::path at = parent.at(self); at != self; at = parent.at(at)) chain.push_back(at);
            chain.push_back(self);
            std::string text;
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                if (!text.empty()) text += " -> ";
                text += common::path_text(*it);
            }
            return spec::ParseError{self, 0, "circular dependency detected: " + text};
        }
        const spec::SpecResult<spec::Spec> parsed = parser.parse_file(node);
        if (!parsed.has_value()) continue;  // check reports that one itself
        std::vector<spec::ParseError> ignored;
        for (const spec::SpecRef& ref : parsed.value().metadata.requires_) {
            if (const std::optional<fs::path> next = spec::resolve_required(node, ref, find, ignored)) {
                if (parent.emplace(*next, node).second) queue.push_back(*next);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

ValidateResult validate_draft_spec(std::string_view content, const std::filesystem::path& target) {
    spec::SpecResult<spec::Spec> parsed = parse_draft(content);
    if (!parsed.has_value()) return validate_draft_spec(content);
    // As loading resolves them; only a spec file that is there can be loaded,
    // and the draft itself, which will be.
    const fs::path self = spec::normalize_lexically(target);
    const std::function<std::optional<fs::path>(const fs::path&)> find =
        [&](const fs::path& path) -> std::optional<fs::path> {
        std::error_code ec;
        const std::string name = path.filename().native();
        if (path == self ||
            (name.size() > kSpecSuffix.size() && name.ends_with(kSpecSuffix) && fs::is_regular_file(path, ec))) {
            return path;
        }
        return std::nullopt;
    };
    std::vector<spec::ParseError> unresolved;
    std::vector<fs::path> required;
    for (const spec::SpecRef& ref : parsed.value().metadata.requires_) {
        if (std::optional<fs::path> found = spec::resolve_required(self, ref, find, unresolved)) {
            required.push_back(std::move(*found));
        }
    }
    if (unresolved.empty()) {
        if (std::optional<spec::ParseError> cycle = draft_cycle(self, required, find)) unresolved.push_back(*cycle);
    }
    ValidateResult result;
    for (const spec::ParseError& error : unresolved) result.errors.push_back(format_validation_error(error));
    result.ok = result.errors.empty();
    return result;
}

WriteSpecResult write_spec_file(const ExtractAssignment& assignment, std::string_view target_path,
                                std::string_view content) {
    return write_spec_file(assignment, target_path, content, print_to_stdout);
}

WriteSpecResult write_spec_file(const ExtractAssignment& assignment, std::string_view target_path,
                                std::string_view content, const DraftPrinter& print) {
    // One draft at a time is checked against the specs on disk and written:
    // two agents' drafts that require each other would both pass otherwise.
    static std::mutex drafts;
    const std::lock_guard guard(drafts);
    const std::string target(target_path);
    // A target that will be refused resolves nothing.
    ValidateResult validation = common::has_control_character(target)
                                    ? validate_draft_spec(content)
                                    : validate_draft_spec(content, fs::path(assignment.specs_root) / fs::path(target));
    if (!validation.ok) return SpecRejected{target, std::move(validation.errors)};

    // Checked first: a NUL would cut the path short in every system call.
    if (common::has_control_character(target)) {
        throw Error(fmt::format("target_path '{}' contains a control character", common::escape_controls(target)));
    }
    const fs::path joined = fs::path(assignment.specs_root) / fs::path(target);
    const std::string resolved = common::path_text(joined);

    // Both sides absolute and folded, so neither a relative root ("quarn",
    // "./quarn") nor ".." in the target can be used to step out.
    const std::string cwd = current_directory();
    const std::vector<std::string> written_root = normalized_absolute_components(assignment.specs_root, cwd);
    const std::vector<std::string> normalized = normalized_absolute_components(joined.native(), cwd);
    const std::optional<std::vector<std::string>> canonical_root = canonical_components(path_of(written_root));

    const TargetWriter writer(target, assignment, joined);
    std::optional<std::vector<std::string>> below = remainder_below(normalized, written_root);
    if (!below && canonical_root) below = remainder_below(normalized, *canonical_root);
    if (!below) writer.outside();
    for (const std::string& part : *below) {
        if (part.front() == '.') {
            throw Error(fmt::format("target_path '{}' has a component beginning with '.'", target));
        }
    }
    const std::string& name = below->back();
    if (name.size() <= kSpecSuffix.size() || !name.ends_with(kSpecSuffix)) {
        throw Error(fmt::format("target_path '{}' does not end in {}", target, kSpecSuffix));
    }

    // Written one directory at a time, a path could grow past what the
    // system takes whole, and then no command could read the specs again.
    const auto length = [](const std::vector<std::string>& parts) {
        std::size_t n = 0;
        for (const std::string& part : parts) n += 1 + part.size();
        return n;
    };
    const std::size_t whole =
        std::max(length(written_root), canonical_root ? length(*canonical_root) : 0) + length(*below);
    if (whole >= PATH_MAX) {
        throw Error(fmt::format("target_path '{}' is too long: its whole path would be {} bytes, more than the {} "
                                "the system takes",
                                target, whole, PATH_MAX - 1));
    }

    if (assignment.dry_run) {
        std::string block = fmt::format("# --- {} ---\n", resolved);
        block.append(content);
        block.push_back('\n');
        print(block);
        return SpecDryRun{target, resolved};
    }

    std::error_code ec;
    if (!assignment.force && fs::exists(path_of(normalized), ec)) {
        return SpecSkippedExists{target, std::string(kSkippedExistsReason)};
    }

    // The root itself may not exist yet; it is the user's choice, so it is
    // created as given, and everything below it is checked on the way down.
    std::optional<common::RootDir> root;
    try {
        root.emplace(common::RootDir::open(path_of(written_root), common::MakeDirs::Yes));
    } catch (const Error& e) {
        writer.directory_failed_text(e.what());
    }
    if (writer.write(*root, *below, content, assignment.force) == OpenOutcome::Exists) {
        return SpecSkippedExists{target, std::string(kSkippedExistsReason)};
    }
    return SpecWritten{target, resolved, content.size()};
}

}  // namespace quarn::gen
