#include "cli/commands/inspect.hpp"

#include <sys/stat.h>

#include <array>
#include <optional>

#include "analysis/clause_path.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/helpers.hpp"
#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/output.hpp"
#include "common/regular_file.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "run/generated_layout.hpp"
#include "spec/queries.hpp"

namespace quarn::cli {
namespace {

namespace fs = std::filesystem;

// The clause named by `typed`: exactly, else loosely with the lower-cased
// query, spec by spec.
[[nodiscard]] std::optional<spec::Clause> find_clause(const spec::SpecGraph& graph, const std::string& typed) {
    for (const auto& s : graph.specs) {
        if (const spec::Clause* c = spec::find_clause_exact(s.sections, typed)) return *c;
    }
    // Unicode lower-casing needs valid UTF-8; anything else is lowered as
    // its lossy text, which can never match a real identifier anyway.
    const std::string query = common::to_lower(common::decode_utf8_lossy(typed));
    for (const auto& s : graph.specs) {
        if (const spec::Clause* c = spec::find_clause_by_id(s.sections, query)) return *c;
    }
    return std::nullopt;
}

}  // namespace

std::vector<fs::path> inspect_candidates(const fs::path& test_dir, std::string_view typed_id) {
    std::string stem;
    for (std::size_t i = 0; i < typed_id.size();) {
        if (typed_id.compare(i, 2, "::") == 0) {
            stem += '/';
            i += 2;
        } else {
            stem += typed_id[i++];
        }
    }
    static constexpr std::array<const char*, 8> kEndings = {"_test.rs", ".rs", "_test.py", ".py",
                                                            ".test.ts", ".ts", "_test.go", ".go"};
    std::vector<fs::path> out;
    out.reserve(kEndings.size());
    // An identifier of a spec whose title slugs to nothing begins with "::";
    // its leading "/" must not make the stem absolute and leave the test
    // directory.
    for (const char* ending : kEndings) out.push_back(test_dir / fs::path(stem + ending).relative_path());
    return out;
}

std::string render_clause_header(const spec::Clause& clause) {
    std::string out = "// Clause: ";
    out += spec::to_text(clause.keyword);
    out += ' ';
    out += clause.text();
    out += '\n';
    if (clause.condition()) out += "//   GIVEN: " + std::string(*clause.condition()) + "\n";
    out += "\n";
    return out;
}

int inspect_command(const Cli& cli, const InspectArgs& args) {
    const config::LoadedConfig loaded = config::load_config(cli.config);
    const fs::path test_dir = config::default_test_dir(loaded);

    std::optional<spec::SpecGraph> graph;
    try {
        graph = config::load_specs(loaded);
    } catch (const std::exception&) {
        // Spec errors are check's business; the test file is still shown.
    }
    std::optional<spec::Clause> clause;
    if (graph) clause = find_clause(*graph, args.clause);
    if (clause) common::print_out(render_clause_header(*clause));

    // The identifier becomes a path below the test directory: parts such as
    // ".." or "/" would read files outside it.
    (void)analysis::checked_clause_parts(args.clause);
    std::vector<fs::path> candidates = inspect_candidates(test_dir, args.clause);
    // Generated tests share one file per section: the clause's file in the
    // generation layout comes after the per-clause paths. A section's file
    // says nothing of an identifier the loaded specs do not know.
    if (clause || !graph) {
        const std::string layout_id = clause ? clause->id() : args.clause;
        for (const run::TestFileKind& kind : run::kTestFileKinds) {
            try {
                candidates.push_back(run::contained_test_file_path(test_dir.native(), layout_id, kind.language));
            } catch (const Error&) {
                break;  // an identifier that names no file inside the test directory
            }
        }
    }

    for (const fs::path& candidate : candidates) {
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0) continue;
        // Only a regular file, opened without waiting: a FIFO there would
        // block for ever. Its error text stands alone.
        std::string text = common::read_regular_utf8_file(candidate);
        text += '\n';
        common::print_out(text);
        return 0;
    }
    throw Error("no generated test found for clause '" + args.clause +
                "'\nLooked in: " + common::decode_utf8_lossy(test_dir.native()));
}

}  // namespace quarn::cli
