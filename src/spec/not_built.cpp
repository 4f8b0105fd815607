/*
 * Gives the declared parser, graph, keyword, clause-building and header functions bodies that
 * throw Error naming the function. Code that calls them compiles and links, and every call ends in
 * an exception instead of a result.
 */
#include "common/error.hpp"
#include "spec/clauses.hpp"
#include "spec/graph.hpp"
#include "spec/grammar.hpp"
#include "spec/header.hpp"
#include "spec/keywords.hpp"
#include "spec/parser.hpp"

// Declared so callers can build against the model; each fails clearly until
// its implementation lands.
namespace quarn::spec {

namespace {
// Marked noreturn, so the callers below, which return results, vectors and strings, need no return
// statement. The message is the given name followed by " is not implemented yet".
[[noreturn]] void not_built(const char* what) {
    throw Error(std::string(what) + " is not implemented yet");
}
}  // namespace

// Parameters are unnamed here and in each function below, because nothing passed in is read before
// the throw.
SpecResult<Spec> SpecParser::parse_file(const std::filesystem::path&) const { not_built("parse_file"); }
SpecResult<Spec> MarkdownParser::parse_string(std::string_view, const std::filesystem::path&) const {
    not_built("parse_string");
}
SpecResult<SpecGraph> SpecGraph::from_roots(const std::vector<std::filesystem::path>&) { not_built("from_roots"); }
SpecResult<SpecGraph> SpecGraph::from_roots_with(const SpecParser&, const std::vector<std::filesystem::path>&) {
    not_built("from_roots_with");
}
std::vector<std::filesystem::path> collect_spec_files(const std::filesystem::path&) {
    not_built("collect_spec_files");
}
SpecResult<SpecGraph> resolve_requires(std::vector<Spec>) { not_built("resolve_requires"); }
KeywordParse parse_keyword(std::string_view) { not_built("parse_keyword"); }
std::vector<Clause> build_clauses(const PendingItem&, const std::optional<std::string>&, std::string_view,
                                  const std::vector<std::string>&, const std::filesystem::path&) {
    not_built("build_clauses");
}
std::string slugify(std::string_view) { not_built("slugify"); }
std::string clause_content_hash(Keyword, std::string_view, const std::optional<std::string>&, bool) {
    not_built("clause_content_hash");
}
HeaderInfo read_header(std::string_view) { not_built("read_header"); }
std::vector<std::string> split_value_list(std::string_view) { not_built("split_value_list"); }
std::vector<SpecRef> parse_requires(std::string_view) { not_built("parse_requires"); }
std::string_view grammar_document() { not_built("grammar_document"); }

}  // namespace quarn::spec
