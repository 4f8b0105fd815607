/*
 * Checks the clause manifest: how to_toml lays out and orders entries, how load reads tables,
 * arrays and timestamp offsets and words its failures, and how is_stale and retain_clauses decide
 * which entries count and which remain. Most tests then go through save, which must replace the
 * file whole while keeping its mode, keep an unreadable file as a numbered .bak before overwriting
 * it, refuse paths that lead outside a root set by confine_to, and merge its own changes into
 * whatever another run saved. Overlapping saves are made from threads and from a forked child
 * killed by a signal, and afterwards the test checks that no entry was lost and that no lock file
 * or temporary file was left.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/interrupt.hpp"
#include "config/manifest.hpp"
#include "support/error_of.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using quarn::common::Timestamp;
using quarn::config::Manifest;
using quarn::config::ManifestEntry;
using quarn::test_support::error_of;
using quarn::test_support::read_text;
using quarn::test_support::TempDir;

// Binary mode so that bytes such as 0xff reach the file unchanged.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A sink for saves that must not warn.
void no_warning(const std::string& message) { ADD_FAILURE() << "unexpected warning: " << message; }

// Builds an entry with an empty source_hash and model "agent"; secs and nanos go into the
// Timestamp, and its third field is always 0 here.
ManifestEntry entry(std::string hash, std::int64_t secs, std::uint32_t nanos) {
    return ManifestEntry{std::move(hash), "", Timestamp{secs, nanos, 0}, "agent"};
}

TEST(ManifestToToml, WritesTheRequiredLayout) {
    Manifest m;
    m.entries["auth::login::must_reject"] = entry("0123456789abcdef", 1700000000, 120000000);
    // The id is a quoted table header and the four fields follow in a fixed order; 120000000
    // nanoseconds are written as ".120", three fractional digits, followed by Z.
    EXPECT_EQ(m.to_toml(), "[\"auth::login::must_reject\"]\n"
                           "clause_hash = \"0123456789abcdef\"\n"
                           "source_hash = \"\"\n"
                           "generated_at = \"2023-11-14T22:13:20.120Z\"\n"
                           "model = \"agent\"\n");

    m.entries["b"] = entry("x", 0, 0);
    const std::string text = m.to_toml();
    // Consecutive entries are separated by one blank line, and an empty manifest renders as the
    // empty string.
    EXPECT_NE(text.find("model = \"agent\"\n\n["), std::string::npos) << text;
    EXPECT_EQ(Manifest{}.to_toml(), "");
}

TEST(ManifestToToml, WritesEntriesInIdentifierOrderWhateverTheInsertionOrder) {
    const std::vector<std::string> ids = {"b::x", "a::z", "a::y::must_q", "c", "a::y", "B"};
    std::string first;
    for (int round = 0; round < 4; ++round) {
        Manifest m;
        std::vector<std::string> order = ids;
        // Each round rotates the ids by the round number and reverses odd rounds, giving four
        // different insertion orders that must all render to the same text.
        std::rotate(order.begin(), order.begin() + round, order.end());
        if (round % 2 == 1) std::reverse(order.begin(), order.end());
        for (const auto& id : order) m.entries[id] = entry("h", 0, 0);
        const std::string text = m.to_toml();
        if (round == 0) first = text;
        EXPECT_EQ(text, first);
    }
    std::vector<std::string> headers;
    std::istringstream lines(first);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("[")) headers.push_back(line);
    }
    // Byte order puts "B" before the lowercase ids and "a::y" before its extension "a::y::must_q".
    EXPECT_EQ(headers, (std::vector<std::string>{"[\"B\"]", "[\"a::y\"]", "[\"a::y::must_q\"]", "[\"a::z\"]",
                                                 "[\"b::x\"]", "[\"c\"]"}));
}

TEST(ManifestToToml, EscapesQuotesAndControlCharacters) {
    Manifest m;
    // Exercises three escapes in one id: a quote, a backslash and the control byte 0x01.
    m.entries["a\"b\\c\x01"] = entry("h", 0, 1);
    EXPECT_EQ(m.to_toml().substr(0, m.to_toml().find('\n')), "[\"a\\\"b\\\\c\\u0001\"]");
}

TEST(Manifest, SavedManifestReadsBackTheSame) {
    TempDir dir;
    Manifest m;
    m.entries["s::a::must_x"] = entry("0000000000000001", 1700000000, 0);
    m.entries["s::a::must_y"] = entry("0000000000000002", 1700000000, 1);
    // A negative second count, a fraction just under a second and an empty clause hash must also
    // survive the round trip.
    m.entries["s::b::may_\"q\""] = entry("", -5, 999999000);
    // operator[] creates "s::b::may_z" as a default entry, so a default-constructed entry is also
    // written and read back.
    m.entries["s::b::may_z"].source_hash = "edited";
    // The directories deep/er do not exist yet; save is expected to create them.
    const fs::path path = dir.path() / "deep" / "er" / "manifest.toml";
    m.save(path, no_warning);
    EXPECT_EQ(Manifest::load(path).entries, m.entries);
}

TEST(Manifest, MissingOrBlankFilesAreEmptyManifests) {
    TempDir dir;
    EXPECT_TRUE(Manifest::load(dir.path() / "none.toml").entries.empty());
    // A file holding only whitespace reads as an empty manifest, the same as a missing one.
    write(dir.path() / "blank.toml", "\n  \n\t\n");
    EXPECT_TRUE(Manifest::load(dir.path() / "blank.toml").entries.empty());
    Manifest{}.save(dir.path() / "empty.toml", no_warning);
    // An empty manifest saves as a zero-byte file, and that file loads back as empty.
    EXPECT_EQ(read_text(dir.path() / "empty.toml"), "");
    EXPECT_TRUE(Manifest::load(dir.path() / "empty.toml").entries.empty());
}

TEST(Manifest, LoadReadsOffsetsArraysAndIgnoresExtraKeys) {
    TempDir dir;
    const fs::path path = dir.path() / "manifest.toml";
    // An entry may be given as an array of four strings in field order; "extra = 5" under a table
    // must be ignored.
    write(path, "\"c::d\" = [\"h2\", \"s\", \"2024-01-01T00:00:00.5Z\", \"m\"]\n\n"
                "[\"a::b\"]\nclause_hash = \"h\"\nsource_hash = \"\"\ngenerated_at = \"2024-01-01T02:00:00+02:00\"\n"
                "model = \"agent\"\nextra = 5\n");
    const Manifest m = Manifest::load(path);
    ASSERT_EQ(m.entries.size(), 2u);
    // 02:00 at offset +02:00 is 00:00 UTC, so both entries carry the same whole second, and ".5"
    // becomes 500000000 nanoseconds.
    EXPECT_EQ(m.entries.at("a::b"), entry("h", 1704067200, 0));
    EXPECT_EQ(m.entries.at("c::d"), (ManifestEntry{"h2", "s", Timestamp{1704067200, 500000000, 0}, "m"}));
}

TEST(Manifest, LoadFailures) {
    TempDir dir;
    const fs::path path = dir.path() / "manifest.toml";
    write(path, "[\"a::b\"]\nclause_hash = \"h\"\nsource_hash = \"\"\ngenerated_at = \"2024-01-01T00:00:00Z\"\n");
    EXPECT_EQ(error_of([&] { (void)Manifest::load(path); }),
              "failed to parse manifest " + path.string() +
                  ": TOML parse error at line 1, column 1\n  |\n1 | [\"a::b\"]\n  | ^^^^^^^^\nmissing field `model`\n");

    // A top-level value that is not a table or an array cannot become an entry.
    write(path, "stray = 1\n");
    EXPECT_NE(error_of([&] {
                  (void)Manifest::load(path);
              }).find("invalid type: integer `1`, expected struct ManifestEntry"),
              std::string::npos);

    write(path, "[\"a\"]\nclause_hash = \"h\"\nsource_hash = \"\"\ngenerated_at = \"yesterday\"\nmodel = \"m\"\n");
    EXPECT_NE(error_of([&] { (void)Manifest::load(path); }).find("expected an RFC 3339 date and time"),
              std::string::npos);

    // Invalid UTF-8 is a read failure, prefixed "failed to read", not a parse failure.
    write(path, "\xff");
    EXPECT_EQ(error_of([&] { (void)Manifest::load(path); }),
              "failed to read manifest " + path.string() + ": stream did not contain valid UTF-8");

    // A directory given as the path is reported as a read failure that carries the OS error
    // number.
    EXPECT_EQ(error_of([&] { (void)Manifest::load(dir.path()); }),
              "failed to read manifest " + dir.path().string() + ": Is a directory (os error 21)");
}

TEST(Manifest, IsStaleComparesBothHashesExactly) {
    Manifest m;
    // An id with no entry is always stale.
    EXPECT_TRUE(m.is_stale("a", "h", ""));
    m.entries["a"] = entry("h", 0, 0);
    EXPECT_FALSE(m.is_stale("a", "h", ""));
    // Hashes are compared exactly, so case matters: "H" does not match "h", and a different source
    // hash alone makes the entry stale.
    EXPECT_TRUE(m.is_stale("a", "H", ""));
    EXPECT_TRUE(m.is_stale("a", "h", "s"));
    EXPECT_TRUE(m.is_stale("b", "h", ""));
}

TEST(Manifest, RetainClausesKeepsOnlyTheListedOfThoseOwned) {
    Manifest m;
    m.entries["a"] = entry("1", 0, 0);
    m.entries["b"] = entry("2", 0, 0);
    m.entries["c"] = entry("3", 0, 0);
    // The first list is what to keep and the second what this caller owns: "a" is owned but not
    // listed and is dropped, "c" is not owned and stays, and "zz" adds nothing.
    m.retain_clauses({"b", "zz"}, {"a", "b"});
    EXPECT_EQ(m.entries.size(), 2u);
    EXPECT_TRUE(m.entries.contains("b"));
    EXPECT_TRUE(m.entries.contains("c")) << "not owned";
    // Keeping nothing of a set that owns every id empties the manifest.
    m.retain_clauses({}, {"a", "b", "c"});
    EXPECT_TRUE(m.entries.empty());
}

// A run drops from the file the entries it read or wrote of clauses its
// specs no longer hold, also those written after its last save, and keeps
// what another run saved for a spec it never read.
TEST(Manifest, RetainClausesReachesTheFileAndLeavesOtherRunsEntries) {
    TempDir dir;
    const fs::path path = dir.path() / "manifest.toml";
    Manifest before;
    before.entries["gone"] = entry("0", 0, 0);
    before.entries["kept"] = entry("0", 0, 0);
    before.save(path, no_warning);

    Manifest run = Manifest::load(path);
    Manifest other = Manifest::load(path);
    other.entries["new_spec"] = entry("2", 2, 0);
    other.save(path, no_warning);
    run.entries["written"] = entry("1", 1, 0);
    // This save merges in new_spec from the file, so run now holds gone, kept, new_spec and
    // written.
    run.save(path, no_warning);  // holds the other run's entry from now on
    // Later entries are saved from copies, as a generate run's writers do.
    run.entries["unknown"] = entry("1", 1, 0);
    // The copy carries "unknown" to the file while run itself is not saved again until after
    // retain_clauses.
    Manifest copy = run;
    copy.save(path, no_warning);

    run.retain_clauses({"kept", "written"}, {"gone", "kept", "written", "unknown"});
    run.save(path, no_warning);
    const Manifest saved = Manifest::load(path);
    // Three remain: kept and written are listed, new_spec is not owned by this run, and gone and
    // unknown are owned and unlisted, so both leave the file.
    EXPECT_EQ(saved.entries.size(), 3u);
    EXPECT_TRUE(saved.entries.contains("kept"));
    EXPECT_TRUE(saved.entries.contains("written"));
    EXPECT_TRUE(saved.entries.contains("new_spec"));
}

TEST(Manifest, SaveReplacesTheFileWholeAndKeepsItsPermissions) {
    TempDir dir;
    const fs::path path = dir.path() / "manifest.toml";
    // The old text is longer than the new one, so a write in place that did not truncate would
    // leave a tail behind.
    write(path, "old text that is much longer than the new one, and must not survive at the end\n");
    ::chmod(path.c_str(), 0640);
    Manifest m;
    m.entries["a"] = entry("1", 0, 0);
    m.save(path, no_warning);
    EXPECT_EQ(read_text(path), m.to_toml());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Only the manifest may remain in the directory: no temporary file, lock file or backup.
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "manifest.toml");
}

TEST(Manifest, AnUnreadableManifestIsKeptAsBakBeforeItIsOverwritten) {
    TempDir dir;
    const fs::path path = dir.path() / "manifest.toml";
    const std::string corrupt = "[\"a\"\nthis is not toml\n";
    write(path, corrupt);

    Manifest m = Manifest::load_or_empty(path);
    EXPECT_TRUE(m.entries.empty());
    // load_or_empty only reads; the backup is made by the save that follows.
    EXPECT_EQ(read_text(path), corrupt) << "loading alone must not touch the file";

    m.entries["a"] = entry("1", 0, 0);
    std::vector<std::string> warnings;
    const auto collect = [&](const std::string& message) { warnings.push_back(message); };
    m.save(path, collect);
    // The second save finds a readable file, so it makes no new backup and no second warning,
    // which leaves exactly one warning.
    m.save(path, collect);
    EXPECT_EQ(warnings,
              std::vector<std::string>{"kept unreadable manifest " + path.string() + " as " + path.string() + ".bak"});
    EXPECT_EQ(read_text(fs::path(path.string() + ".bak")), corrupt);
    EXPECT_EQ(Manifest::load(path).entries, m.entries);
}

TEST(Manifest, ASecondUnreadableManifestKeepsTheFirstBackup) {
    TempDir dir;
    const fs::path path = dir.path() / "manifest.toml";
    std::vector<std::string> warnings;
    const auto collect = [&](const std::string& message) { warnings.push_back(message); };
    // Each round writes a fresh unreadable file and saves over it, so each round needs a backup
    // name of its own.
    for (const std::string corrupt : {"first [broken\n", "second [broken\n", "third [broken\n"}) {
        write(path, corrupt);
        Manifest m = Manifest::load_or_empty(path);
        m.entries["a"] = entry("1", 0, 0);
        m.save(path, collect);
    }
    // The first backup is never overwritten; later ones get .bak.1, then .bak.2.
    EXPECT_EQ(read_text(fs::path(path.string() + ".bak")), "first [broken\n");
    EXPECT_EQ(read_text(fs::path(path.string() + ".bak.1")), "second [broken\n");
    EXPECT_EQ(read_text(fs::path(path.string() + ".bak.2")), "third [broken\n");
    EXPECT_EQ(warnings.back(), "kept unreadable manifest " + path.string() + " as " + path.string() + ".bak.2");
}

TEST(Manifest, AManifestThatLeadsOutOfTheProjectIsNeverWritten) {
    TempDir dir;
    const fs::path project = dir.path() / "project";
    fs::create_directories(project / "tests");
    fs::create_directories(dir.path() / "outside");
    const fs::path victim = dir.path() / "outside" / "victim.toml";
    write(victim, "precious\n");
    const fs::path path = project / "tests" / "manifest.toml";
    // The manifest path is a symlink to a file outside the project root.
    fs::create_symlink(victim, path);
    // A manifest directory that is a link out counts the same.
    fs::create_directory_symlink(dir.path() / "outside", project / "out");
    const fs::path through_dir = project / "out" / "manifest.toml";

    // Each target is tried with a fresh manifest and with one loaded from the target; "precious"
    // is not valid TOML, so load_or_empty gives an empty manifest.
    for (const fs::path& target : {path, through_dir}) {
        std::vector<std::string> warnings;
        const auto collect = [&](const std::string& message) { warnings.push_back(message); };
        for (const bool readable : {true, false}) {
            Manifest m = readable ? Manifest{} : Manifest::load_or_empty(target);
            // confine_to sets the root that a save must not lead out of.
            m.confine_to(project);
            m.entries["a"] = entry("1", 0, 0);
            m.save(target, collect);
            Manifest copy = m;
            // The copy made after a refused save must not warn again, so four saves per target
            // yield two warnings, one per manifest.
            copy.save(target, collect);
        }
        EXPECT_EQ(warnings.size(), 2u) << "once per manifest, copies included";
        EXPECT_EQ(warnings.front(), "not writing manifest " + target.string() + ": it leads outside the project root " +
                                        project.string());
    }
    EXPECT_EQ(read_text(victim), "precious\n");
    // The link itself stays a link and is not replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_FALSE(fs::exists(dir.path() / "outside" / "manifest.toml"));
    // No backup appears either, although the second round loaded the target as unreadable.
    EXPECT_FALSE(fs::exists(path.string() + ".bak"));

    // A link that stays inside is written through as before.
    write(project / "real.toml", "");
    fs::create_symlink(project / "real.toml", project / "tests" / "inner.toml");
    Manifest inside;
    inside.confine_to(project);
    inside.entries["a"] = entry("1", 0, 0);
    inside.save(project / "tests" / "inner.toml", no_warning);
    // The link stays inside the project root, so the save writes through it into real.toml.
    EXPECT_EQ(Manifest::load(project / "real.toml").entries, inside.entries);
}

TEST(Manifest, AReadableManifestIsNotBackedUp) {
    TempDir dir;
    const fs::path path = dir.path() / "manifest.toml";
    Manifest first;
    first.entries["a"] = entry("1", 0, 0);
    first.save(path, no_warning);
    Manifest m = Manifest::load_or_empty(path);
    EXPECT_EQ(m.entries, first.entries);
    m.save(path, no_warning);
    // The file read cleanly, so saving over it must not create a backup.
    EXPECT_FALSE(fs::exists(path.string() + ".bak"));
}

// Two runs that loaded the same manifest each save only their own changes
// on top of what the other saved: entries set, entries dropped, and the
// other run's entries as the file has them.
TEST(Manifest, SavesMergeIntoWhatAnotherRunSaved) {
    TempDir dir;
    const fs::path path = dir.path() / "manifest.toml";
    Manifest before;
    before.entries["old"] = entry("0", 0, 0);
    before.entries["gone"] = entry("0", 0, 0);
    before.entries["both"] = entry("0", 0, 0);
    before.save(path, no_warning);

    Manifest first = Manifest::load(path);
    // Both runs start from the same three entries: old, gone and both.
    Manifest second = Manifest::load(path);
    first.entries["a"] = entry("1", 1, 0);
    first.entries["both"] = entry("1", 1, 0);
    first.save(path, no_warning);
    second.entries["b"] = entry("2", 2, 0);
    second.entries.erase("gone");
    second.save(path, no_warning);
    // After saving, second holds the merged result, first's entries included, not only what it set
    // itself.
    EXPECT_EQ(second.entries, Manifest::load(path).entries) << "the saved manifest holds what was written";

    const Manifest saved = Manifest::load(path);
    // Four entries: a from first, b from second, both as first set it, and old untouched; gone is
    // dropped because second erased it.
    EXPECT_EQ(saved.entries.size(), 4u);
    EXPECT_EQ(saved.entries.at("a"), entry("1", 1, 0));
    EXPECT_EQ(saved.entries.at("b"), entry("2", 2, 0));
    EXPECT_EQ(saved.entries.at("both"), entry("1", 1, 0)) << "the second run did not touch it";
    EXPECT_EQ(saved.entries.at("old"), entry("0", 0, 0));
    EXPECT_FALSE(saved.entries.contains("gone"));
    // No lock or temporary file may remain after the saves.
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "manifest.toml");
}

// Saves that overlap, each from its own manifest and file handle, lose
// nothing: the lock makes each read, merge and write one step.
TEST(Manifest, OverlappingSavesLoseNoEntry) {
    TempDir dir;
    const fs::path path = dir.path() / "manifest.toml";
    // Six writers each save eight times, so a lost update would leave fewer than 48 entries.
    constexpr int kWriters = 6;
    constexpr int kEach = 8;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Each thread builds its own Manifest, and every save opens the path on its own; the
            // only shared thing is the file.
            Manifest m = Manifest::load_or_empty(path);
            for (int i = 0; i < kEach; ++i) {
                m.entries["w" + std::to_string(w) + "_" + std::to_string(i)] = entry("1", i, 0);
                // Durability::Unsynced is passed here, as in the other tests that save many times.
                m.save(path, no_warning, quarn::common::Durability::Unsynced);
            }
        });
    }
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(Manifest::load(path).entries.size(), std::size_t{kWriters * kEach});
    // The lock file beside the manifest is expected to be gone once the last save ends.
    EXPECT_FALSE(fs::exists(path.string() + ".lock"));
}

// A run ended by a signal while it saves leaves neither its lock file nor its
// temporary file beside the manifest, which keeps its old content. The
// manifest on disk is large so that the save holds the lock long enough to
// be caught holding it.
TEST(Manifest, ASignalDuringASaveLeavesNoLockFile) {
    TempDir dir;
    const fs::path path = dir.path() / "manifest.toml";
    const fs::path lock = path.string() + ".lock";
    Manifest big;
    // 150000 entries make each save long enough for the parent to see the lock held.
    for (int i = 0; i < 150000; ++i) big.entries["spec::section::must_" + std::to_string(i)] = entry("1", i, 0);
    big.save(path, no_warning, quarn::common::Durability::Unsynced);
    const std::string before = read_text(path);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child installs TempFilesRemovedOnSignal, which the test relies on to remove the lock
        // and temporary files when SIGTERM arrives.
        const quarn::common::TempFilesRemovedOnSignal cleanup;
        Manifest m;
        m.entries["added"] = entry("2", 0, 0);
        // A thousand saves keep the child busy well past the kill; _exit(4) is reached only if no
        // signal came.
        for (int i = 0; i < 1000; ++i)
            m.save(
                path, [](const std::string&) {}, quarn::common::Durability::Unsynced);
        ::_exit(4);
    }
    // Held by the child once the lock file exists and cannot be locked here.
    bool held = false;
    // Polls about once a millisecond, up to 30000 tries, until the lock file exists and cannot be
    // locked from here.
    for (int i = 0; i < 30000 && !held; ++i) {
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            // The non-blocking flock fails with EWOULDBLOCK only while another open file
            // description holds the lock; close drops this attempt either way.
            held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            ::close(fd);
        }
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Waits a little longer so that the signal lands inside the save rather than at its start.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past taking it
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(held) << "the child never held the lock";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir.path())) names.push_back(item.path().filename().string());
    // Only the manifest is left: no .lock file, no temporary file.
    EXPECT_EQ(names, std::vector<std::string>{"manifest.toml"});
    const std::string after = read_text(path);
    // The file is either untouched or a complete save with "added", one entry more than big holds.
    EXPECT_TRUE(after == before || Manifest::load(path).entries.size() == big.entries.size() + 1)
        << "the manifest is its old content or a whole new one";
}

}  // namespace
