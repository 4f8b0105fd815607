/*
 * scan_source_tests picks the rules by language: nothing for one it does not know, rust_tests for
 * rust without the Lexer, and otherwise one Lexer pass whose lines feed a Finder for the
 * language's own finder. The lexer's fault is returned alongside whatever tests were still found.
 */
#include "run/source_scanner.hpp"

#include "run/source_lexer.hpp"
#include "run/source_scanner/finder.hpp"

namespace quarn::run {

using namespace detail;

SourceTests scan_source_tests(std::string_view text, std::string_view language) {
    const Syntax syntax = syntax_of(language);
    SourceTests out;
    if (syntax == Syntax::None) return out;
    if (syntax == Syntax::Rust) {
        out.tests = scanner::rust_tests(text);
        return out;
    }
    Lexed lexed = Lexer(text, syntax).run();
    out.fault = std::move(lexed.fault);
    const scanner::Finder finder(text, lexed);
    if (syntax == Syntax::Python) out.tests = scanner::python_tests(finder);
    if (syntax == Syntax::Go) out.tests = scanner::go_tests(finder);
    if (syntax == Syntax::Script) out.tests = scanner::script_tests(finder);
    return out;
}

std::vector<ScriptBlock> script_blocks(std::string_view text) {
    const Lexed lexed = Lexer(text, Syntax::Script).run();
    return scanner::script_blocks(scanner::Finder(text, lexed));
}

// Go's prefix case: "TestAdd" matches "testAdd", since only the first four bytes differ.
bool is_expected_test(std::string_view name, std::string_view expected) {
    if (name == expected) return true;
    return name.starts_with("Test") && expected.starts_with("test") && name.substr(4) == expected.substr(4);
}

}  // namespace quarn::run
