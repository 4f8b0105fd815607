/*
 * Finds function declarations in source files whose names no spec clause mentions, and turns each
 * into a suggested clause. run_survey gathers the lower-cased text of every spec's clauses into
 * one set and picks its paths: the given ones, or else each spec's source entries taken beside its
 * spec file. Each path goes to scan_source_file, directly or through a bounded directory walk.
 * scan_source_file recognises declarations by line prefix and records the uncovered ones. The
 * records are then stably sorted by suggested spec path, compared component by component, with
 * public ones first within each spec.
 */
#include "analysis/survey.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/beneath.hpp"
#include "common/dir_walk.hpp"
#include "common/error.hpp"
#include "common/path_text.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "spec/walk.hpp"

namespace quarn::analysis {

namespace {

namespace fs = std::filesystem;

// Declaration prefixes, tested in this order; the first that matches decides.
constexpr std::array<std::string_view, 11> kPatterns = {
    "pub fn ",          "pub async fn ",          "pub(crate) fn ", "pub(super) fn ",  "fn ",   "def ",
    "export function ", "export async function ", "function ",      "async function ", "func ",
};

// A directory is matched by its name alone, at any depth, and none of its children are visited.
constexpr std::array<std::string_view, 7> kSkippedDirs = {".git",   "venv",        ".venv",       "target",
                                                          "vendor", "__pycache__", "node_modules"};

// The extension is what follows the last dot, compared case-sensitively, so "main.RS" is not read.
constexpr std::array<std::string_view, 15> kSourceExtensions = {"rs",  "py",  "ts",  "js",   "go",    "rb", "kt", "tsx",
                                                                "jsx", "cpp", "hpp", "java", "swift", "c",  "h"};

// The first spec, in spec order, with a source entry found anywhere in the path text wins. Each
// entry is also tried with every "./" removed, so "./src/lib" matches "src/lib/a.rs". Otherwise a
// name under "quarn/" is built from the file's stem.
fs::path suggested_spec_for(const fs::path& path, const std::vector<spec::Spec>& specs) {
    const std::string text = common::path_text(path);
    for (const spec::Spec& s : specs) {
        for (const std::string& entry : s.metadata.sources) {
            if (text.find(entry) != std::string::npos ||
                text.find(common::replace_all(entry, "./", "")) != std::string::npos) {
                return s.source_path;
            }
        }
    }
    // The stem is "unknown" when the path has no real file name or its stem is not valid UTF-8.
    std::string stem = "unknown";
    const fs::path name = path.filename();
    if (!name.empty() && name != "." && name != "..") {
        const std::string candidate = path.stem().native();
        if (common::is_valid_utf8(candidate)) stem = candidate;
    }
    return fs::path("quarn") / (stem + ".quarn.md");
}

// The name a trimmed line declares; none when it declares nothing the survey
// recognises.
std::optional<std::string> declared_name(std::string_view line) {
    for (const std::string_view prefix : kPatterns) {
        if (!line.starts_with(prefix)) continue;
        std::string_view rest = line.substr(prefix.size());
        // A Go method's receiver is skipped: in "func (s *Server) Start()" the text after the
        // first ')' is trimmed to "Start()", giving "Start". A receiver with no ')' declares
        // nothing.
        if (prefix == "func " && rest.starts_with("(")) {
            const std::size_t close = rest.find(')');
            if (close == std::string_view::npos) return std::nullopt;
            rest = common::trim(rest.substr(close + 1));
        }
        std::optional<std::string> name = take_identifier(rest);
        if (!name || name->empty()) return std::nullopt;
        // Python names that begin and end with "__", such as "__init__", are never reported.
        if (prefix == "def " && name->size() >= 2 && name->starts_with("__") && name->ends_with("__")) {
            return std::nullopt;
        }
        return name;
    }
    return std::nullopt;
}

// A name is covered when any clause text contains it lower-cased, either as written or with
// underscores turned to spaces. For example, "Parse_Header" is covered by "must parse header".
// Because this is a substring match, "run" is also covered by any clause containing "running".
bool is_covered(const std::string& name, const ClauseTextSet& set) {
    const std::string lower = common::to_lower(name);
    std::string spaced = lower;
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    for (const std::string& text : set) {
        if (text.find(lower) != std::string::npos || text.find(spaced) != std::string::npos) return true;
    }
    return false;
}

// Records made by scan_source_file pair MUST with a "public" description, so either test sorts
// them first.
bool is_public_class(const UncoveredBehavior& b) {
    return b.suggested_keyword == spec::Keyword::Must || b.description.find("public") != std::string::npos;
}

bool has_source_extension(const std::string& n) {
    const std::size_t dot = n.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view ext = std::string_view(n).substr(dot + 1);
    return std::find(kSourceExtensions.begin(), kSourceExtensions.end(), ext) != kSourceExtensions.end();
}

}  // namespace

// Code points are consumed while they are '_' or alphanumeric, and end keeps the byte offset past
// the last one accepted, so a multi-byte letter stays whole. "foo(x)" gives "foo", and "(x)" gives
// none.
std::optional<std::string> take_identifier(std::string_view text) {
    text = common::trim(text);
    std::size_t pos = 0;
    std::size_t end = 0;
    while (pos < text.size()) {
        const char32_t cp = common::next_code_point(text, pos);
        if (cp != U'_' && !common::is_alphanumeric(cp)) break;
        end = pos;
    }
    if (end == 0) return std::nullopt;
    return std::string(text.substr(0, end));
}

void collect_clause_texts(const std::vector<spec::Section>& sections, ClauseTextSet& set) {
    for (const spec::WalkEvent& e : spec::SpecWalk(sections)) {
        if (e.has_clause()) set.insert(common::to_lower(e.clause->text()));
    }
}

void scan_source_file(const fs::path& path, std::string_view content, const ClauseTextSet& set,
                      const std::vector<spec::Spec>& specs, std::vector<UncoveredBehavior>& out) {
    // Worked out at most once per file, and only when the file has an uncovered declaration.
    std::optional<fs::path> suggested;
    std::size_t number = 0;
    while (!content.empty()) {
        const std::size_t nl = content.find('\n');
        std::string_view line = content.substr(0, nl);
        // A final line with no newline is still scanned, and a trailing newline adds no empty
        // line.
        content = nl == std::string_view::npos ? std::string_view() : content.substr(nl + 1);
        ++number;
        // A '\r' is dropped so that CRLF files read like LF ones.
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string_view trimmed = common::trim(line);
        const std::optional<std::string> declared = declared_name(trimmed);
        if (!declared || is_covered(*declared, set)) continue;
        const std::string& name = *declared;

        // "pub(crate) fn load" is private and gets SHOULD. "fn ", "function " and "async function
        // " also count as private.
        const bool is_public = trimmed.starts_with("pub ") || trimmed.starts_with("export ") ||
                               trimmed.starts_with("def ") || trimmed.starts_with("func ");
        if (!suggested) suggested = suggested_spec_for(path, specs);
        std::string spaced = name;
        std::replace(spaced.begin(), spaced.end(), '_', ' ');
        UncoveredBehavior b;
        b.file = path;
        b.line = number;
        b.description =
            fmt::format("{} function `{}` has no corresponding spec clause", is_public ? "public" : "private", name);
        b.suggested_keyword = is_public ? spec::Keyword::Must : spec::Keyword::Should;
        // For example, a public "read_all" gives "MUST handle read all correctly".
        b.suggested_clause = fmt::format("{} handle {} correctly", is_public ? "MUST" : "SHOULD", spaced);
        b.suggested_spec = *suggested;
        out.push_back(std::move(b));
    }
}

namespace {

// The directory a survey stays inside, resolved once; without one it reads
// wherever its paths and links lead.
class SurveyBounds {
public:
    explicit SurveyBounds(const std::optional<fs::path>& within) {
        if (within) root_ = common::resolved_path(within->empty() ? fs::path(".") : *within);
    }

    // With no root, every path is admitted. Otherwise the resolved path must lie inside the root,
    // and a path that fails to resolve counts as outside.
    [[nodiscard]] bool admits(const fs::path& path) const {
        if (!root_) return true;
        try {
            return common::lies_inside(common::resolved_path(path), *root_);
        } catch (const Error&) {
            return false;  // a link loop, or one that cannot be read
        }
    }

private:
    std::optional<fs::path> root_;
};

void walk_bounded(const fs::path& dir, const ClauseTextSet& set, const std::vector<spec::Spec>& specs,
                  std::vector<UncoveredBehavior>& out, const SurveyBounds& bounds) {
    common::WalkOptions options;
    options.links = common::LinkPolicy::Follow;
    options.order = common::EntryOrder::AsListed;
    // Because links are followed, only link entries are checked against the bounds. Entries come
    // in listing order, which the final stable sort keeps among records with equal keys.
    common::walk_directory(dir, options, [&](const common::WalkEntry& entry) {
        // Only a link can lead out of a directory that lies inside.
        const bool outside = entry.is_symlink && !bounds.admits(entry.path);
        if (entry.type == common::EntryType::Directory) {
            // A looping link, an outside link and a skipped name all stop the descent.
            const bool skipped = outside || entry.is_loop ||
                                 std::find(kSkippedDirs.begin(), kSkippedDirs.end(), entry.name) != kSkippedDirs.end();
            return skipped ? common::WalkStep::SkipChildren : common::WalkStep::Continue;
        }
        if (!outside && entry.type == common::EntryType::Regular && has_source_extension(entry.name)) {
            // A file that cannot be read as UTF-8 is passed over without a record.
            if (std::optional<std::string> content = common::try_read_utf8_file(entry.path)) {
                scan_source_file(entry.path, *content, set, specs, out);
            }
        }
        return common::WalkStep::Continue;
    });
}

}  // namespace

std::vector<UncoveredBehavior> run_survey(const std::vector<spec::Spec>& specs, const std::vector<fs::path>& paths,
                                          const std::optional<fs::path>& within) {
    ClauseTextSet set;
    // All specs share one set, so a clause in any spec covers a name in any file.
    for (const spec::Spec& s : specs) collect_clause_texts(s.sections, set);

    std::vector<fs::path> defaults;
    for (const spec::Spec& s : specs) {
        // Source entries are taken relative to the directory that holds their spec file.
        for (const std::string& entry : s.metadata.sources) defaults.push_back(s.source_path.parent_path() / entry);
    }

    const SurveyBounds bounds(within);
    std::vector<UncoveredBehavior> out;
    // Given paths replace the defaults entirely rather than adding to them.
    for (const fs::path& path : paths.empty() ? defaults : paths) {
        if (!bounds.admits(path)) continue;
        std::error_code ec;
        // The status follows links. A status error makes the path neither regular nor a directory,
        // so it is skipped.
        const fs::file_status status = fs::status(path, ec);
        if (fs::is_regular_file(status)) {
            if (std::optional<std::string> content = common::try_read_utf8_file(path)) {
                scan_source_file(path, *content, set, specs, out);
            }
        } else if (fs::is_directory(status)) {
            walk_bounded(path, set, specs, out, bounds);
        }
    }

    // Within one suggested spec, public records come first, and otherwise records keep their
    // discovery order.
    std::stable_sort(out.begin(), out.end(), [](const UncoveredBehavior& a, const UncoveredBehavior& b) {
        const int c = compare_path_components(a.suggested_spec, b.suggested_spec);
        if (c != 0) return c < 0;
        return is_public_class(a) && !is_public_class(b);
    });
    return out;
}

namespace {

// Components as a path library that ignores doubled separators and interior
// "." would give them: the root, then the non-empty names.
std::vector<std::string_view> components(const std::string& p) {
    // For example, "./a//b/./c" gives ".", "a", "b", "c", and "/x/y" gives "/", "x", "y".
    std::vector<std::string_view> parts;
    std::string_view rest(p);
    if (rest.starts_with("/")) parts.emplace_back("/");
    bool first = true;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view piece = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (piece.empty()) continue;
        // A leading "." of a relative path is a component of its own.
        if (piece == "." && !(first && parts.empty())) {
            first = false;
            continue;
        }
        first = false;
        parts.push_back(piece);
    }
    return parts;
}

}  // namespace

// Components are compared by bytes, and a proper prefix sorts first: "a/b" comes before "a/b/c". A
// leading "./" counts, so "./a" differs from "a".
int compare_path_components(const fs::path& a, const fs::path& b) {
    const std::vector<std::string_view> ca = components(a.native());
    const std::vector<std::string_view> cb = components(b.native());
    const std::size_t n = std::min(ca.size(), cb.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int c = ca[i].compare(cb[i]);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    if (ca.size() == cb.size()) return 0;
    return ca.size() < cb.size() ? -1 : 1;
}

}  // namespace quarn::analysis
