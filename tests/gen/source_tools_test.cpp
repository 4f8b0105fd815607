/*
 * Exercises the project-scoped source reader, the glob matcher and the source lister, each of
 * which answers with an nlohmann JSON object. run_read_source takes a root, a path, an optional
 * one-based start and end line and a byte cap. It returns the windowed text and the raw file size,
 * plus start_line, end_line and truncated only when they apply. The path tests pin the exact
 * refusal text for anything that resolves outside the root. whole_text_window rebuilds each window
 * from the whole text, and read_window encodes the reader's real answer in the same string form,
 * so a large grid of texts, windows and caps can be compared one string at a time.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/utf8.hpp"
#include "gen/source_tools.hpp"
#include "support/temp_dir.hpp"

namespace quarn::gen {
namespace {

using test_support::ScopedCwd;
using test_support::TempDir;

// Reads with no window and a 64 KiB cap and returns the Error text, so path refusals can be
// compared as plain strings.
std::string read_error(std::string_view root, const std::string& path) {
    try {
        (void)run_read_source(root, path, std::nullopt, std::nullopt, 65536);
    } catch (const Error& e) {
        return e.what();
    }
    // Marks a read that succeeded; the embedded-NUL case below only requires the answer to differ
    // from it.
    return "(no error)";
}

TEST(ReadSource, WindowsLinesAndReportsOnlyTheKeysThatApply) {
    TempDir tmp;
    tmp.write("abc.txt", "a\r\nb\nc");
    const std::string root = tmp.path().string();
    // No start line is given, so neither start_line nor end_line appears. CRLF became LF and a
    // final line break was added, while total_bytes is the 6 raw bytes on disk (a, CR, LF, b, LF,
    // c).
    EXPECT_EQ(run_read_source(root, "abc.txt", std::nullopt, std::nullopt, 100).dump(),
              R"({"path":"abc.txt","content":"a\nb\nc\n","total_bytes":6})");
    EXPECT_EQ(run_read_source(root, "abc.txt", 2, std::nullopt, 100).dump(),
              R"({"path":"abc.txt","content":"b\nc\n","start_line":2,"end_line":3,"total_bytes":6})");
    EXPECT_EQ(run_read_source(root, "abc.txt", 0, 1000, 100).dump(),
              R"({"path":"abc.txt","content":"a\nb\nc\n","start_line":1,"end_line":3,"total_bytes":6})");
    tmp.write("empty.txt", "");
    // An empty file never reports an empty range: start 7 above end 3 gives empty content with
    // both bounds shown as 7.
    EXPECT_EQ(run_read_source(root, "empty.txt", 7, 3, 100).dump(),
              R"({"path":"empty.txt","content":"","start_line":7,"end_line":7,"total_bytes":0})");
}

TEST(ReadSource, ByteCapPrefersWholeLinesAndNeverSplitsACharacter) {
    TempDir tmp;
    const std::string root = tmp.path().string();
    tmp.write("two.txt", "ab\ncd\n");
    // With cap 4, "ab\n" (3 bytes) fits, but adding "cd\n" would make 6, so reading stops there;
    // end_line appears without a start because the window was cut.
    EXPECT_EQ(run_read_source(root, "two.txt", std::nullopt, std::nullopt, 4).dump(),
              R"({"path":"two.txt","content":"ab\n","end_line":1,"truncated":true,"total_bytes":6})");
    tmp.write("long.txt", "0123456789\n");
    // The first line alone (11 bytes) exceeds cap 5, so it is cut to cap minus one, 4 bytes, and
    // the line break fills the fifth.
    EXPECT_EQ(run_read_source(root, "long.txt", std::nullopt, std::nullopt, 5)["content"], "0123\n");
    // Even cap 0 yields the line break of a cut first line.
    EXPECT_EQ(run_read_source(root, "long.txt", std::nullopt, std::nullopt, 0)["content"], "\n");
    tmp.write("wide.txt", "\xC3\xA9\xC3\xA9\n");
    // Each é is two bytes. Cap 4 leaves room for 3 content bytes, which would end inside the
    // second é, so only the first is kept.
    const auto wide = run_read_source(root, "wide.txt", std::nullopt, std::nullopt, 4);
    EXPECT_EQ(wide["content"], "\xC3\xA9\n");
    EXPECT_EQ(wide["truncated"], true);
}

TEST(ReadSource, EmptyRangesNameTheRequestedLines) {
    TempDir tmp;
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += "x\n";
    tmp.write("forty.txt", forty);
    const std::string root = tmp.path().string();
    try {
        (void)run_read_source(root, "forty.txt", 10, 5, 100);
        ADD_FAILURE();
    } catch (const Error& e) {
        // The message names both requested bounds in Some/None form, followed by the file's line
        // count.
        EXPECT_STREQ(e.what(), "empty range: start_line Some(10) > end_line Some(5) (file has 40 lines)");
    }
    try {
        (void)run_read_source(root, "forty.txt", 100, std::nullopt, 100);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "empty range: start_line Some(100) > end_line None (file has 40 lines)");
    }
}

TEST(ReadSource, EveryPathStaysInsideTheProject) {
    TempDir tmp;
    tmp.write("project/src/a.rs", "fn a() {}\n");
    tmp.write("project-secrets/key", "secret\n");
    tmp.write("outside.txt", "secret\n");
    // A link inside the project that points to a file outside it.
    std::filesystem::create_symlink(tmp.path() / "outside.txt", tmp.path() / "project" / "link.txt");
    const std::string root = (tmp.path() / "project").string();

    // An up-level path, an absolute path outside, the escaping link, and a sibling directory whose
    // name begins with the root's own name all get the same refusal.
    for (const std::string& path : {std::string("../outside.txt"), (tmp.path() / "outside.txt").string(),
                                    std::string("link.txt"), std::string("../project-secrets/key")}) {
        EXPECT_EQ(read_error(root, path), "path '" + path + "' is outside the project root");
    }
    // A path that does not exist fails at resolution, with its own message rather than the
    // outside-the-root one.
    EXPECT_TRUE(read_error(root, "nope.rs").starts_with("cannot resolve path 'nope.rs': "));
    // A directory resolves inside the root but cannot be read as a file.
    EXPECT_TRUE(read_error(root, "src").starts_with("failed to read 'src': "));
    // A FIFO is refused at once instead of blocking the agent on a read.
    ASSERT_EQ(::mkfifo((tmp.path() / "project" / "pipe").c_str(), 0600), 0);
    // The refusal names the file kind rather than carrying an OS error text.
    EXPECT_EQ(read_error(root, "pipe"), "failed to read 'pipe': not a regular file");
    std::string nul = "src/a.rs";
    nul += '\0';
    nul += "../../outside.txt";
    // The text after an embedded NUL must not take effect; some error is required, whatever its
    // wording.
    EXPECT_NE(read_error(root, nul), "(no error)");
    // A root that cannot be resolved refuses every read.
    EXPECT_EQ(read_error((tmp.path() / "missing").string(), "../outside.txt"),
              "path '../outside.txt' is outside the project root");
    // An empty root is the working directory.
    ScopedCwd cwd(tmp.path() / "project");
    // src/a.rs is resolved against the working directory set just above.
    EXPECT_EQ(run_read_source("", "src/a.rs", std::nullopt, std::nullopt, 100)["content"], "fn a() {}\n");
    EXPECT_EQ(read_error("", "../outside.txt"), "path '../outside.txt' is outside the project root");
}

// The window as built from the whole text: lines split at "\n" (a "\r"
// before it dropped), whole lines while they fit, the first line cut on a
// character boundary when it alone does not. Reading only what the window
// needs must give exactly this.
std::string whole_text_window(std::string_view text, std::optional<std::uint64_t> start,
                              std::optional<std::uint64_t> end, std::uint64_t limit) {
    // Validity is judged over the whole text, so any bad byte makes the model fail even when the
    // reader never reaches it; the grid below forgives that one disagreement.
    if (!common::is_valid_utf8(text)) return "error: not UTF-8";
    std::vector<std::string_view> lines;
    // A trailing line break ends the loop with empty text, so it adds no empty last line: "a\n"
    // gives ["a"], and "\n\n\n" gives three empty lines.
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Only a CR directly before LF is dropped; in "x\r" the CR stays in the line.
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    const std::uint64_t u = lines.size();
    // i is the zero-based first line; a start of 0 or 1 both map to 0.
    const std::uint64_t i = start ? (*start == 0 ? 0 : *start - 1) : 0;
    // w is an exclusive end clamped to the line count, so end 100 on 3 lines gives 3.
    const std::uint64_t w = end ? std::min(*end, u) : u;
    // Example: start 5 on 3 lines gives i 4 and w 3, so the range is empty and the count 3 is
    // returned to match the reader's "(file has 3 lines)". An empty file skips this check and
    // yields empty content.
    if (u != 0 && i >= w) return "error: empty range of " + std::to_string(u);
    std::string content;
    bool truncated = false;
    std::uint64_t last = i;
    if (u != 0) {
        // Each line costs its bytes plus one for its line break.
        if (lines[i].size() + 1 <= limit) {
            content = std::string(lines[i]) + "\n";
            for (std::uint64_t k = i + 1; k < w; ++k) {
                // The first line that does not fit ends the window, and shorter lines after it are
                // not tried; reaching w without overflow is not truncation.
                if (content.size() + lines[k].size() + 1 > limit) {
                    truncated = true;
                    break;
                }
                content += std::string(lines[k]) + "\n";
                last = k;
            }
        } else {
            // Keeps at most limit minus one bytes, so the added line break lands at the cap,
            // backing off to a character start. Limit 0 is handled apart because limit minus one
            // would wrap around as an unsigned value.
            const std::size_t cut = limit == 0 ? 0 : common::floor_char_boundary(lines[i], limit - 1);
            content = std::string(lines[i].substr(0, cut)) + "\n";
            truncated = true;
        }
    }
    // Encodes the content, the one-based end line and the truncation flag, separated by |, in the
    // same form read_window builds.
    return content + "|" + std::to_string(last + 1) + (truncated ? "|truncated" : "");
}

// Runs the real reader on f.txt and encodes its answer like whole_text_window; each invariant it
// checks on the JSON, when broken, becomes a distinct string that fails the comparison.
std::string read_window(const std::string& root, std::optional<std::uint64_t> start, std::optional<std::uint64_t> end,
                        std::uint64_t limit) {
    try {
        const auto result = run_read_source(root, "f.txt", start, end, limit);
        // total_bytes must be the file's size on disk for every window, even when only part of the
        // file was read.
        if (result["total_bytes"] != std::filesystem::file_size(std::filesystem::path(root) / "f.txt")) {
            return "wrong total_bytes";
        }
        // Without a start line, end_line may appear only when the window was cut short.
        if (!start && !result.contains("truncated") && result.contains("end_line")) return "end_line without cause";
        // Without end_line in the result the window ran to its end.
        std::string out = result["content"].get<std::string>() + "|";
        out += result.contains("end_line") ? std::to_string(result["end_line"].get<std::uint64_t>()) : "?";
        if (result.contains("truncated")) out += "|truncated";
        return out;
    } catch (const Error& e) {
        const std::string message = e.what();
        // Any UTF-8 failure maps to the model's single error string, whatever line it names.
        if (message.find("valid UTF-8") != std::string::npos) return "error: not UTF-8";
        const std::size_t has = message.find("(file has ");
        if (has != std::string::npos) {
            // Takes the count after "(file has " (10 characters) up to the next space: "(file has
            // 40 lines)" gives "40".
            return "error: empty range of " + message.substr(has + 10, message.find(' ', has + 10) - has - 10);
        }
        // Other errors stay verbatim and so can never equal a model answer.
        return "error: " + message;
    }
}

// The grid is 14 texts by 6 starts by 6 ends by 13 caps, 6552 comparisons in all.
TEST(ReadSource, ReadingOnlyTheWindowGivesWhatTheWholeFileGave) {
    TempDir tmp;
    const std::string root = tmp.path().string();
    // Lines around the limits, CRLF and lone CR, multi-byte characters at the
    // cut, no final line break, empty lines, a line longer than the 64 KiB
    // the reader takes at once, and bytes that are not UTF-8 before the end.
    const std::string texts[] = {
        "",
        "\n",
        "\n\n\n",
        "a",
        "a\r\nb\nc",
        "ab\r\ncd\r\n",
        "x\r",
        "line one\nline two\n\nline four\n",
        "\xC3\xA9\xC3\xA9\xC3\xA9\n\xE4\xB8\xAD\xE4\xB8\xAD\n",
        "0123456789\nabcdefghij\nk\n",
        std::string(70000, 'w') + "\nshort\n" + std::string(70000, 'z'),
        std::string(65535, 'y') + "\r\n" + "\xC3\xA9" + "\n",
        "ok\n\xFF\n",
        "ok\n\xC3",
    };
    // Both 0 and nullopt mean the first line; 5 lies past most texts, which reaches the
    // empty-range error.
    const std::optional<std::uint64_t> starts[] = {std::nullopt, 0, 1, 2, 3, 5};
    const std::optional<std::uint64_t> ends[] = {std::nullopt, 0, 1, 2, 3, 100};
    // 11/12 and 23/24 sit either side of the 11-byte first line and the 24-byte whole of
    // "0123456789\nabcdefghij\nk\n". The larger caps sit around the 70000-byte lines and the whole
    // of those texts.
    const std::uint64_t limits[] = {0, 1, 2, 3, 4, 5, 11, 12, 23, 24, 70000, 140100, 1 << 20};
    for (const std::string& text : texts) {
        tmp.write("f.txt", text);
        for (const auto start : starts) {
            for (const auto end : ends) {
                for (const std::uint64_t limit : limits) {
                    std::string expected = whole_text_window(text, start, end, limit);
                    const std::string got = read_window(root, start, end, limit);
                    // Bytes past the window are not read, so only a window
                    // that reaches bad bytes (or a count of every line) sees
                    // them.
                    if (expected == "error: not UTF-8" && got != expected) continue;
                    // The result leaves end_line out for a whole window read
                    // without a start line.
                    if (got.find("|?") != std::string::npos) {
                        expected = expected.substr(0, expected.rfind('|')) + "|?";
                    }
                    EXPECT_EQ(got, expected) << "text of " << text.size() << " bytes, start " << start.value_or(999)
                                             << ", end " << end.value_or(999) << ", limit " << limit;
                }
            }
        }
    }
    // Bad bytes inside the window, or on the way to its end, still fail.
    tmp.write("f.txt", "ok\n\xFF\n");
    EXPECT_EQ(read_window(root, std::nullopt, std::nullopt, 100), "error: not UTF-8");
    // Start 5 on a two-line file needs the count of every line for its error, so the read goes to
    // the end and the bad byte wins over the empty range.
    EXPECT_EQ(read_window(root, 5, std::nullopt, 100), "error: not UTF-8");
    // Past what the window needs nothing is read, bad bytes included.
    tmp.write("f.txt", "ok\n" + std::string(200000, 'a') + "\n\xFF\n");
    EXPECT_EQ(read_window(root, 1, 1, 100), "ok\n|1");
}

TEST(ReadSource, AWindowOfAHugeSparseFileReadsOnlyTheWindow) {
    TempDir tmp;
    const std::filesystem::path file = tmp.write("huge.txt", "first\nsecond\n");
    // 64 GiB, nearly all of it a hole: reading the whole file would never fit
    // in memory.
    constexpr std::uintmax_t kSize = std::uintmax_t{64} << 30;
    // Extending the file leaves a hole that reads back as NUL bytes, forming one 64 GiB third line
    // with no line break.
    std::filesystem::resize_file(file, kSize);
    const std::string root = tmp.path().string();
    EXPECT_EQ(run_read_source(root, "huge.txt", std::nullopt, std::nullopt, 4096).dump(),
              R"({"path":"huge.txt","content":"first\nsecond\n","end_line":2,"truncated":true,"total_bytes":)" +
                  std::to_string(kSize) + "}");
    EXPECT_EQ(run_read_source(root, "huge.txt", 2, 2, 4096)["content"], "second\n");
    const auto cut = run_read_source(root, "huge.txt", 3, std::nullopt, 10);
    EXPECT_EQ(cut["content"], std::string(9, '\0') + "\n");
    EXPECT_EQ(cut["truncated"], true);
}

TEST(GlobMatches, FourRules) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    const Case cases[] = {
        {"**/*.rs", "lib.rs", true},
        {"**/*.rs", "src/a/b.rs", true},
        {"**/*.rs", "src/a.py", false},
        {"*.rs", "lib.rs", true},
        {"*.rs", "src/lib.rs", false},
        {"src/**/*.rs", "src/x.rs", true},
        {"src/**/*.rs", "src/a/b.rs", true},
        {"src/**/*.rs", "tests/x.rs", false},
        {"src/**", "src/deep/x.txt", true},
        {"**/test.rs", "src/mytest.rs", true},
        {"Makefile", "Makefile", true},
        {"Makefile", "sub/Makefile", false},
        {"", "anything", false},
        {"**/", "x/y", true},
        {"src/?.rs", "src/a.rs", false},
    };
    // The pattern and path are streamed so a failing case can be told apart.
    for (const auto& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

// Sorts the listed files so the check does not depend on the order in which the walk visits
// entries.
std::vector<std::string> listed(const nlohmann::ordered_json& result) {
    std::vector<std::string> files = result["files"].get<std::vector<std::string>>();
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ListSourceFiles, SkipsHiddenAndBuildDirectoriesAndLinksThatLeave) {
    TempDir tmp;
    for (const char* f : {"p/lib.rs", "p/src/a/b.rs", "p/.git/x.rs", "p/target/x.rs", "p/node_modules/m/x.rs",
                          "p/__pycache__/x.rs", "p/.hidden.rs", "p/.cfg/x.rs", "outside/secret.rs"}) {
        // Every file is empty; only names and locations matter to the listing.
        tmp.write(f, "");
    }
    // escape leads out of the project, and loop points src/a back at src, so a walk that followed
    // it would revisit src without end.
    std::filesystem::create_directory_symlink(tmp.path() / "outside", tmp.path() / "p" / "escape");
    std::filesystem::create_directory_symlink(tmp.path() / "p" / "src", tmp.path() / "p" / "src" / "a" / "loop");
    const std::string root = (tmp.path() / "p").string();
    const auto result = run_list_source_files(root, "**/*.rs");
    // Only lib.rs and src/a/b.rs remain. Hidden files and directories, target, node_modules,
    // __pycache__ and both links are skipped, so nothing is listed twice or from outside the
    // project.
    EXPECT_EQ(listed(result), (std::vector<std::string>{"lib.rs", "src/a/b.rs"}));
    EXPECT_EQ(result["count"], 2);
    // ordered_json keeps insertion order, so pattern is the first key.
    EXPECT_EQ(std::string(result.begin().key()), "pattern");
    // An empty pattern matches nothing, giving an empty list with keys in pattern, files, count
    // order.
    EXPECT_EQ(run_list_source_files(root, "").dump(), R"({"pattern":"","files":[],"count":0})");
    // A root that does not exist lists nothing rather than throwing.
    EXPECT_EQ(run_list_source_files((tmp.path() / "none").string(), "**/*.rs")["count"], 0);
}

}  // namespace
}  // namespace quarn::gen
