// Configuration and manifest files from an untrusted checkout: keys that nest
// without end, files that are not regular files, and NUL bytes in quoted lines.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "config/config.hpp"
#include "config/manifest.hpp"
#include "config/read_error.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using quarn::config::Config;
using quarn::config::ConfigParseError;
using quarn::config::Manifest;
using quarn::test_support::error_of;
using quarn::test_support::TempDir;

// Opens in binary mode and writes the whole std::string, so embedded NUL and escape bytes reach
// the file unchanged; the temporary stream is flushed and closed at the end of the statement.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Joins count copies of part with dots, so dotted("a", 3) is "a.a.a", a key of three parts; a
// count of 0 or 1 gives part alone.
std::string dotted(const std::string& part, std::size_t count) {
    std::string out = part;
    for (std::size_t i = 1; i < count; ++i) out += "." + part;
    return out;
}

// Returns the thrown ConfigParseError's text, or "<no error>" when parsing succeeds, so an input
// that wrongly parses fails the comparisons instead of ending the test; other exception types pass
// through.
std::string parse_error(const std::string& text) {
    try {
        (void)Config::parse(text);
    } catch (const ConfigParseError& e) {
        return e.text();
    }
    return "<no error>";
}

// One row of the table-driven deep-key test; position is the "at line L, column C" part expected
// at the end of the error's first line.
struct DeepKeyCase {
    const char* name;
    std::string text;
    std::string position;  // the first line of the expected error
};

// Each expected column is where the key itself starts: after "[" it is column 2, after "[[" or two
// spaces column 3, and after "t = { " column 7.
TEST(HostileConfig, KeysNestedTooDeeplyAreRefusedWhereTheyStart) {
    // 40000 parts is far past the 128-level limit that the error text names.
    const std::string deep = dotted("a", 40000);
    std::vector<DeepKeyCase> cases = {
        {"key-value", "[project]\nname = \"x\"\n" + deep + " = 1\n", "at line 3, column 1"},
        {"header", "[project]\nname = \"x\"\n[" + deep + "]\n", "at line 3, column 2"},
        {"array header", "[[" + deep + "]]\n", "at line 1, column 3"},
        {"quoted parts", "  " + dotted("\"q\"", 30000) + " = 'v'\n", "at line 1, column 3"},
        {"spaced dots", "x = 1\n" + dotted("b ", 30000) + "= 1\n", "at line 2, column 1"},
        {"inline table", "t = { " + deep + " = 1 }\n", "at line 1, column 7"},
        // Each piece is short; only together do they go too deep.
        {"header and key", "[" + dotted("h", 100) + "]\n" + dotted("k", 100) + " = 1\n", "at line 2, column 1"},
    };
    // The outer key has 60 parts and the inner one 70, so neither alone passes 128 but together
    // they reach 130 levels.
    const std::string nested = "t = {" + dotted("x", 60) + " = [{ " + dotted("y", 70) + " = 1 }]}\n";
    // find is zero-based and columns are one-based, hence the +1 to point at the first 'y' of the
    // inner key.
    cases.push_back({"nested inline tables", nested, "at line 1, column " + std::to_string(nested.find('y') + 1)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = parse_error(c.text);
        // Only the first line is compared; the lines after it hold the quoted source and the
        // caret.
        EXPECT_EQ(error.substr(0, error.find('\n')), "TOML parse error " + c.position);
        // The reason must stand as a whole line of its own, between newlines.
        EXPECT_NE(error.find("\nkey nested too deeply: more than 128 levels of tables\n"), std::string::npos) << error;
    }
}

// Thousands of dots inside a string, a comment and a multi-line literal must not be counted as key
// parts, so none of them may trigger the depth limit.
TEST(HostileConfig, DotsInsideStringsCommentsAndNumbersAreNotKeyParts) {
    const std::string many_dots = dotted("a", 5000);
    const std::string text = "[project]\nname = \"" + many_dots + "\" # " + many_dots + "\n" +
                             "[generator]\nmodel = '''\n" + many_dots + "\n'''\n";
    EXPECT_NO_THROW((void)Config::parse(text));
    // Ordinary dotted keys and headers still read.
    EXPECT_EQ(Config::parse("project.name = \"dotted\"\n\n[generator]\n").project.name, "dotted");
}

TEST(HostileConfig, AManifestWithADeepKeyIsAnUnreadableManifest) {
    TempDir dir;
    const fs::path path = dir.path() / "manifest.toml";
    const std::string text = "[" + dotted("m", 50000) + "]\nclause_hash = \"h\"\n";
    write(path, text);
    // The manifest loader puts its own prefix and the path in front of the same TOML position line
    // that Config produces.
    const std::string error = error_of([&] { (void)Manifest::load(path); });
    EXPECT_EQ(error.substr(0, error.find('\n')),
              "failed to parse manifest " + path.string() + ": TOML parse error at line 1, column 2");
    EXPECT_NE(error.find("key nested too deeply"), std::string::npos);

    // load_or_empty turns the unreadable file into an empty manifest, and the save after it is
    // expected to move the original aside as .bak first, warning once.
    Manifest manifest = Manifest::load_or_empty(path);
    EXPECT_TRUE(manifest.entries.empty());
    std::vector<std::string> warnings;
    manifest.save(path, [&](const std::string& w) { warnings.push_back(w); });
    ASSERT_EQ(warnings.size(), 1u) << "the unreadable manifest is kept aside before it is replaced";
    EXPECT_EQ(quarn::test_support::read_text(fs::path(path.string() + ".bak")), text);
}

TEST(HostileConfig, ConfigurationAndManifestMustBeRegularFiles) {
    TempDir dir;
    const fs::path fifo = dir.path() / "quarn.toml";
    // ASSERT rather than EXPECT, since every later check needs the FIFO to exist.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Neither may block on the FIFO nor read a device without end.
    EXPECT_EQ(error_of([&] { (void)Config::load(fifo); }), "failed to read " + fifo.string() + ": not a regular file");
    // Opening a FIFO for reading would wait for a writer, and /dev/zero never ends, so both must
    // be refused before anything is read.
    EXPECT_EQ(error_of([] { (void)Config::load("/dev/zero"); }), "failed to read /dev/zero: not a regular file");
    EXPECT_EQ(error_of([&] { (void)Manifest::load(fifo); }),
              "failed to read manifest " + fifo.string() + ": not a regular file");
    // Unlike load, load_or_empty is expected to give an empty manifest here rather than throw.
    EXPECT_TRUE(Manifest::load_or_empty("/dev/zero").entries.empty());
}

TEST(HostileConfig, AQuotedLineWithControlCharactersIsShownWholeAndVisibly) {
    TempDir dir;
    const fs::path path = dir.path() / "quarn.toml";
    std::string text = "[project]\nname = \"a";
    // Appended on its own because a string literal containing "\0" would end at the NUL when used
    // as a const char*.
    text += '\0';
    text += "b\x1b[2J\" bad\n";
    write(path, text);
    const std::string error = error_of([&] { (void)Config::load(path); });
    // Nothing is cut at the NUL: the quoted line, the caret and the reason all
    // arrive, with the NUL and the escape shown as control pictures.
    EXPECT_EQ(error.find('\0'), std::string::npos);
    EXPECT_EQ(error.find('\x1b'), std::string::npos);
    // In the quoted line the NUL and the escape byte appear as the control pictures U+2400 and
    // U+241B.
    EXPECT_NE(error.find("2 | name = \"a\u2400b\u241b[2J\" bad\n"), std::string::npos) << error;
    // Ten spaces after the bar, one of them the gutter space, put the caret under the tenth
    // character of the line, the NUL's picture.
    EXPECT_NE(error.find("  |          ^"), std::string::npos) << error;
    EXPECT_EQ(error.back(), '\n');
}

TEST(ErrorText, CarriesNulBytesThroughTheChain) {
    try {
        try {
            // The two-argument constructor keeps all 12 bytes, the NUL included.
            throw quarn::Error(std::string("before\0after", 12));
        } catch (const quarn::Error&) {
            quarn::throw_with_context("outer");
        }
    } catch (const quarn::Error& e) {
        // The context and the inner message are expected to come back as one chain entry, with the
        // NUL and the text after it still present.
        EXPECT_EQ(quarn::error_chain(e), (std::vector<std::string>{"outer: " + std::string("before\0after", 12)}));
    }
}

}  // namespace
