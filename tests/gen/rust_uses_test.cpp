/*
 * Tests the reader for one top-level rust use declaration. read_rust_use gives a declaration's
 * visibility and each binding's bound name, full path and item text, or nothing when the text does
 * not parse. starts_rust_use and rust_use_end find where such a declaration begins and ends.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gen/rust_uses.hpp"

namespace quarn::gen {
namespace {

// Each binding as "name=path" and then its item; none when it does not read.
std::optional<std::vector<std::string>> read(const std::string& text, std::string* visibility = nullptr) {
    // Flattens each binding to "name=path (item)" and, if asked, reports the visibility through
    // the out parameter.
    const auto declaration = read_rust_use(text);
    if (!declaration) return std::nullopt;
    if (visibility != nullptr) *visibility = declaration->visibility;
    std::vector<std::string> out;
    for (const RustUse& u : declaration->uses) out.push_back(u.name + "=" + u.path + " (" + u.item() + ")");
    return out;
}

// A glob binds "*" and `as _` binds "_". self in braces binds the parent's name (f=a::f), raw
// identifiers keep r#, and comments are skipped. Visibility keeps its trailing space.
TEST(ReadRustUse, WhatEachFormBinds) {
    struct Case {
        std::string text;
        std::vector<std::string> uses;
        std::string visibility;
    };
    const std::vector<Case> cases = {
        {"use calc::add;", {"add=calc::add (calc::add)"}, ""},
        {"use calc::{add, sub};\n", {"add=calc::add (calc::add)", "sub=calc::sub (calc::sub)"}, ""},
        {"pub use a::{b, c as d, e::*, f::{self, g}};",
         {"b=a::b (a::b)", "d=a::c (a::c as d)", "*=a::e::* (a::e::*)", "f=a::f (a::f)", "g=a::f::g (a::f::g)"},
         "pub "},
        {"use ::std::io;", {"io=::std::io (::std::io)"}, ""},
        {"use super::*;", {"*=super::* (super::*)"}, ""},
        {"use std::fmt::Write as _;", {"_=std::fmt::Write (std::fmt::Write as _)"}, ""},
        {"use calc::{\n    add, // the sum\n    /* and */ sub,\n};\n",
         {"add=calc::add (calc::add)", "sub=calc::sub (calc::sub)"},
         ""},
        {"pub(crate) use x::r#type;", {"r#type=x::r#type (x::r#type)"}, "pub(crate) "},
        {"pub(in crate::m) use x::y as z;", {"z=x::y (x::y as z)"}, "pub(in crate::m) "},
    };
    for (const Case& c : cases) {
        std::string visibility;
        EXPECT_EQ(read(c.text, &visibility), c.uses) << c.text;
        EXPECT_EQ(visibility, c.visibility) << c.text;
    }
    // Unclosed braces, a missing semicolon, trailing code, a string or an unclosed comment each
    // make the text unreadable.
    for (const char* text : {"use a::{b;", "use ;", "use a::b", "let x = 1;", "use a::b; fn f() {}", "use a::b as;",
                             "use a::{b} c;", "use a::\"b\";", "use a /* never closed;"}) {
        EXPECT_EQ(read(text), std::nullopt) << text;
    }
}

TEST(ReadRustUse, WhereADeclarationStartsAndEnds) {
    EXPECT_TRUE(starts_rust_use("use a::b;"));
    EXPECT_TRUE(starts_rust_use("pub use a::b;"));
    EXPECT_TRUE(starts_rust_use("pub(crate) use a::b;"));
    EXPECT_FALSE(starts_rust_use("    use a::b;"));  // inside a function or module
    EXPECT_FALSE(starts_rust_use("user::x();"));
    EXPECT_FALSE(starts_rust_use("pub fn used() {}"));
    const std::string text = "use a::{\n    b,\n};\n\nfn f() {}\n";
    // The end is the offset just past the newline that follows the closing ";", and nothing when
    // the text starts no use.
    EXPECT_EQ(rust_use_end(text, 0), text.find("\n\n") + 1);
    EXPECT_EQ(rust_use_end("fn f() {}", 0), std::nullopt);
}

}  // namespace
}  // namespace quarn::gen
