/*
 * make_spec_corpus draws every choice from a single Rng seeded by CorpusOptions::seed, so each
 * file's text depends on every draw made for the files before it. Adding or removing one draw in
 * phrase, clause or section shifts all later files. Each file gets a title, a context line, a
 * source line, an optional requires link and two to four sections; section recurses and calls
 * clause for the list items. The ASCII spelling is applied to each finished text, so both
 * spellings consume the same draws and share one structure. write_corpus puts the files on disk,
 * and corpus_bytes sums their text sizes.
 */
#pragma once

// A generator of realistic spec trees for benchmarks: nested sections, prose,
// every clause keyword, GIVEN blocks, OTHERWISE ladders, MUST BY durations,
// code hints, PENDING clauses, non-ASCII text and `requires:` links between
// files. Deterministic for a given seed, and always free of spec errors, so a
// whole-process `quarn check` over a written tree measures loading alone.
// Header-only so any benchmark can include it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::bench {

struct CorpusFile {
    std::string path;  // relative, "/"-separated, ending in ".quarn.md"
    std::string text;
};

struct CorpusOptions {
    std::size_t files = 2000;
    // Consecutive file indices fill one directory before the next. With 25, file 60 lands in
    // group_2 as spec_0010, under area_0, because 60 / 25 = 2, 60 % 25 = 10 and 2 / 10 = 0.
    std::size_t files_per_directory = 25;
    std::uint64_t seed = 0x5eed;
    // Every non-ASCII word spelt in ASCII instead ("Größe" as "Groesse"), the
    // files otherwise the same: text that never needs Unicode tables.
    bool ascii = false;
};

namespace corpus_detail {

// One 64-bit state advanced once per draw, so the same seed always yields the same sequence of
// draws.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {  // splitmix64
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // n must be above zero, since n of zero would divide by zero.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // chance(60) is true when the draw from 0 to 99 falls in 0 to 59, which is 60 of the 100
    // values.
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    std::uint64_t state_;
};

// The list is built on the first call and shared by every later call. Besides plain words, it
// holds multi-byte UTF-8 words, code spans, emphasis, a link and numbers, so phrases exercise
// inline parsing.
inline const std::vector<std::string>& words() {
    static const std::vector<std::string> w = {
        "request",
        "response",
        "token",
        "session",
        "user",
        "account",
        "cache",
        "queue",
        "retry",
        "limit",
        "timeout",
        "header",
        "payload",
        "record",
        "index",
        "schema",
        "field",
        "value",
        "error",
        "status",
        "connection",
        "socket",
        "stream",
        "buffer",
        "file",
        "path",
        "lock",
        "transaction",
        "commit",
        "rollback",
        "the",
        "a",
        "every",
        "each",
        "no",
        "within",
        "after",
        "before",
        "when",
        "unless",
        "with",
        "without",
        "valid",
        "expired",
        "empty",
        "duplicate",
        "concurrent",
        "partial",
        "signed",
        "encrypted",
        "stale",
        "Größe",
        "über",
        "naïve",
        "café",
        "données",
        "日本語",
        "½",
        "Ⅻ",
        "—",
        "`id`",
        "`max_retries`",
        "**always**",
        "*quickly*",
        "[docs](https://example.com/docs)",
        "200",
        "404",
        "3.14",
        "UTF-8",
    };
    return w;
}

// The ASCII spelling of each non-ASCII word above.
inline void spell_in_ascii(std::string& text) {
    static const std::pair<std::string_view, std::string_view> spellings[] = {
        {"Größe", "Groesse"},  {"über", "ueber"}, {"naïve", "naive"}, {"café", "cafe"}, {"données", "donnees"},
        {"日本語", "nihongo"}, {"½", "half"},     {"Ⅻ", "XII"},       {"—", "--"},
    };
    for (const auto& [from, to] : spellings) {
        // The search resumes at the end of the inserted text, so a replacement is never scanned
        // again for the same pair.
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
            text.replace(at, from.size(), to);
        }
    }
}

inline std::string phrase(Rng& rng, std::size_t min_words, std::size_t max_words) {
    const auto& w = words();
    // The word count is uniform over min_words to max_words inclusive. For phrase(rng, 3, 8),
    // below(6) gives 0 to 5, so the phrase has 3 to 8 words. max_words must not be below
    // min_words.
    const std::size_t n = min_words + rng.below(max_words - min_words + 1);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ' ';
        out += w[rng.below(w.size())];
    }
    return out;
}

inline const char* duration(Rng& rng) {
    static const char* d[] = {"200ms", "5s", "2m", "50ms", "1500ms", "30s"};
    // The 6 here must match the array's length.
    return d[rng.below(6)];
}

// One clause item (and its nested items) at `indent`.
inline void clause(std::string& out, Rng& rng, const std::string& indent, bool allow_given) {
    static const char* plain[] = {"MUST", "MUST NOT", "SHOULD", "SHOULD NOT", "MAY", "WONT", "MUST ALWAYS"};
    // One draw chooses the kind. Below 12 means GIVEN, but only when GIVEN is allowed. Below 25
    // means MUST BY, so without GIVEN that covers all of 0 to 24.
    const std::size_t pick = rng.below(100);
    if (allow_given && pick < 12) {
        out += indent + "- **GIVEN** " + phrase(rng, 3, 8) + "\n";
        const std::size_t children = 1 + rng.below(3);
        // Children are made with allow_given false, so GIVEN blocks never nest and go only one
        // level of two spaces deep.
        for (std::size_t i = 0; i < children; ++i) clause(out, rng, indent + "  ", false);
        return;
    }
    std::string keyword;
    bool can_fall_back = true;
    if (pick < 25) {
        keyword = std::string("MUST BY ") + duration(rng);
    } else {
        const std::size_t k = rng.below(7);
        keyword = plain[k];
        can_fall_back = k != 4 && k != 5;  // not under MAY or WONT
    }
    // The PENDING prefix can apply to MUST BY as well as to the plain keywords.
    if (rng.chance(5)) keyword = "PENDING " + keyword;
    out += indent + "- **" + keyword + "** " + phrase(rng, 4, 14) + "\n";
    // A ladder is one or two OTHERWISE items, indented two spaces under the clause that owns it.
    if (can_fall_back && rng.chance(20)) {
        const std::size_t ladder = 1 + rng.below(2);
        for (std::size_t i = 0; i < ladder; ++i) {
            out += indent + "  - **" + (rng.chance(10) ? "PENDING OTHERWISE" : "OTHERWISE") + "** " +
                   phrase(rng, 3, 9) + "\n";
        }
    }
    if (rng.chance(8)) {
        // A rust-tagged fenced block, indented under the item and surrounded by blank lines.
        out += "\n" + indent + "  ```rust\n" + indent + "  assert_eq!(" + std::to_string(rng.below(1000)) +
               ", value);\n" + indent + "  ```\n\n";
    }
}

inline void section(std::string& out, Rng& rng, int level, int max_level) {
    out += std::string(static_cast<std::size_t>(level), '#') + " " + phrase(rng, 1, 4) + "\n\n";
    if (rng.chance(70)) out += phrase(rng, 10, 40) + "\n" + phrase(rng, 5, 20) + "\n\n";
    if (rng.chance(10)) out += "- " + phrase(rng, 3, 10) + "\n- " + phrase(rng, 3, 10) + "\n\n";
    // Each section gets between 2 and 8 top-level clauses.
    const std::size_t clauses = 2 + rng.below(7);
    for (std::size_t i = 0; i < clauses; ++i) clause(out, rng, "", true);
    out += "\n";
    if (rng.chance(15)) out += "```\n" + phrase(rng, 3, 6) + "\n```\n\n";
    if (level < max_level) {
        // Each level adds zero to two subsections until max_level is reached.
        const std::size_t subs = rng.below(3);
        for (std::size_t i = 0; i < subs; ++i) section(out, rng, level + 1, max_level);
    }
}

}  // namespace corpus_detail

[[nodiscard]] inline std::vector<CorpusFile> make_spec_corpus(const CorpusOptions& options = {}) {
    using namespace corpus_detail;
    Rng rng(options.seed);
    std::vector<CorpusFile> files;
    files.reserve(options.files);
    for (std::size_t i = 0; i < options.files; ++i) {
        const std::size_t dir = i / options.files_per_directory;
        const std::size_t in_dir = i % options.files_per_directory;
        char name[64];
        // %04zu pads the number to four digits, as in spec_0007. The number restarts at zero in
        // each directory.
        std::snprintf(name, sizeof name, "spec_%04zu.quarn.md", in_dir);
        CorpusFile f;
        f.path = "area_" + std::to_string(dir / 10) + "/group_" + std::to_string(dir) + "/" + name;
        std::string& t = f.text;
        // The title ends with the file index, so no two titles are equal even when their phrases
        // repeat.
        t += "# " + phrase(rng, 2, 5) + " " + std::to_string(i) + "\n\n";
        t += "context: " + phrase(rng, 6, 16) + "\n";
        t += "source: src/module_" + std::to_string(dir) + "/, src/common/**/*.rs\n";
        // below(in_dir) is always less than in_dir, so a link always points to an earlier file of
        // the same directory that exists. The links therefore never form a cycle. The chance draw
        // is skipped for the first file of each directory.
        if (in_dir > 0 && rng.chance(60)) {
            char prev[64];
            std::snprintf(prev, sizeof prev, "spec_%04zu.quarn.md", rng.below(in_dir));
            t += std::string("requires: [earlier](./") + prev + ")\n";
        }
        t += "\n";
        const std::size_t sections = 2 + rng.below(3);
        // Called with levels 2 to 4, so headings run from ## down to ####.
        for (std::size_t s = 0; s < sections; ++s) section(t, rng, 2, 4);
        if (options.ascii) spell_in_ascii(t);
        files.push_back(std::move(f));
    }
    return files;
}

// Writes the corpus under `root`, creating directories as needed.
inline void write_corpus(const std::vector<CorpusFile>& files, const std::filesystem::path& root) {
    for (const auto& f : files) {
        const std::filesystem::path p = root / f.path;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out << f.text;
        // The stream is checked after the write, so a failure anywhere in it throws with the
        // file's path.
        if (!out) throw std::runtime_error("cannot write " + p.string());
    }
}

[[nodiscard]] inline std::size_t corpus_bytes(const std::vector<CorpusFile>& files) {
    std::size_t n = 0;
    // Counts text bytes as UTF-8 is stored in std::string, not sizes on disk.
    for (const auto& f : files) n += f.text.size();
    return n;
}

}  // namespace quarn::bench
