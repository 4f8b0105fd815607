#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/text_hash.hpp"
#include "config/runner_config.hpp"

// Generated test functions filed under the clause identifiers they prove.
namespace quarn::viewer {

struct Proof {
    std::string name;     // the test function, or the test call's title
    std::string summary;  // possibly empty
    std::string code;
    std::string language;  // "rust", "python", "typescript" or "go"
    friend bool operator==(const Proof&, const Proof&) = default;
};

struct ClauseProofs {
    std::filesystem::path file;  // relative to the test directory it was found in
    std::vector<Proof> tests;    // in file order
};

using ProofIndex = std::unordered_map<std::string, ClauseProofs>;

// The proof language of a runner, from its lower-cased name ("plaintext" when
// the name is no known language), and the test-file suffix it scans for
// (empty for plaintext).
struct ProofLanguage {
    std::string name;
    std::string suffix;
};
[[nodiscard]] ProofLanguage proof_language(std::string_view runner_name);

// Every `*_test.<ext>` file under each runner's `test_dir` (joined to the
// project root), filed under the identifier its relative path gives
// ("shop/cart/checkout_test.py" -> "shop::cart::checkout"). Never fails:
// what cannot be listed or read is skipped.
[[nodiscard]] ProofIndex collect_proofs(const config::RunnerMap& runners, const std::filesystem::path& project_root);

// Adds the proofs of every matching file under `dir` (a directory below or
// equal to `root`) to `index`.
void scan_proof_files(const std::filesystem::path& root, const std::filesystem::path& dir,
                      const ProofLanguage& language, ProofIndex& index);

// The tests of a test file in a proof language, each cut out with its
// attributes or decorators; its doc comment's first line is the summary.
[[nodiscard]] std::vector<Proof> scan_proofs(std::string_view text, const std::string& language);

[[nodiscard]] std::size_t count_proofs(const ProofIndex& index);

// Strings looked up by any view of their text.
struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return common::text_hash(text); }
};
template <class Value>
using ViewMap = std::unordered_map<std::string, Value, ViewHash, std::equal_to<>>;

// The directories of the runners' test directories, each listed once, when
// first asked for, and shared by every LayoutProofs made with them, on any
// thread: most test files looked for do not exist, and one listing answers
// for all of them (and, through its subdirectories, for whole missing trees).
class TestDirListings {
public:
    TestDirListings(const config::RunnerMap& runners, const std::filesystem::path& project_root);
    TestDirListings(const TestDirListings&) = delete;
    TestDirListings& operator=(const TestDirListings&) = delete;

private:
    friend class LayoutProofs;
    struct Dir {
        enum class State : std::uint8_t { Missing, Listed, Unlistable };
        State state = State::Missing;
        std::vector<std::pair<std::string, unsigned char>> entries;  // (name, d_type), by name
    };
    struct Runner {
        std::string name;  // as configured: the target language of generation
        std::filesystem::path test_dir;
        ProofLanguage language;
        // By path below test_dir, "/"-joined; "" for test_dir itself. Entries
        // stay in place once made.
        ViewMap<Dir> dirs;
    };
    // The listing of `dir` under runner r; valid as long as this object.
    const Dir& directory(std::size_t r, std::string_view dir);
    const Dir& directory_locked(Runner& runner, std::string_view dir);

    std::vector<Runner> runners_;  // in name order
    std::mutex mutex_;             // over every runner's `dirs`
};

// Generated tests live one file per section, so the path-named entries above
// name sections, not clauses. This finds a clause's proofs where generation
// put them: in the file the test layout gives the clause under each runner's
// test directory (runners in name order), the tests named as the clause's
// expected test (go's "Test_…" too). Files are read once per object; one
// object is used by one thread at a time, and several may share listings.
class LayoutProofs {
public:
    // `scanned`, when given, is collect_proofs' index of the same project: a
    // file it already read and scanned is taken from it, not read again. It
    // and `listings` must outlive this object.
    explicit LayoutProofs(TestDirListings& listings, const ProofIndex* scanned = nullptr);
    // The same with listings of its own.
    LayoutProofs(const config::RunnerMap& runners, const std::filesystem::path& project_root,
                 const ProofIndex* scanned = nullptr);
    LayoutProofs(const LayoutProofs&) = delete;
    LayoutProofs& operator=(const LayoutProofs&) = delete;
    [[nodiscard]] std::optional<ClauseProofs> find(const std::string& clause_id);

private:
    using Dir = TestDirListings::Dir;
    // One test file as read, its tests scanned once (or by collect_proofs).
    struct File {
        bool readable = false;
        std::filesystem::path relative;
        const std::vector<Proof>* scanned = nullptr;  // in the index, when there
        std::vector<Proof> own;
        [[nodiscard]] const std::vector<Proof>& tests() const { return scanned != nullptr ? *scanned : own; }
    };
    // What this object keeps of a runner of the listings (same place).
    struct Runner {
        // The directory asked for last: sections of a spec share one.
        std::string last_dir;
        const Dir* last = nullptr;
        // The files that are there, by the identifier without its last
        // part, which alone decides the file.
        ViewMap<File> files;
    };
    // Whether `dir` (as keyed in the listings) holds a regular file `name`
    // under runner r, links followed.
    bool has_regular_file(std::size_t r, std::string_view dir, std::string_view name);

    // What collect_proofs found in `runner`'s file at `relative`, if it did.
    [[nodiscard]] const std::vector<Proof>* already_scanned(const TestDirListings::Runner& runner,
                                                            const std::filesystem::path& relative) const;

    std::unique_ptr<TestDirListings> own_listings_;
    TestDirListings& listings_;
    std::vector<Runner> runners_;
    const ProofIndex* scanned_ = nullptr;
    // Where the layout puts the file being looked for, reused.
    std::string place_dir_;
    std::string place_name_;
    // The last identifier part (as in Runner::files) with no readable file
    // under any runner: the clauses of a section come one after the other.
    std::string last_missing_;
    bool has_last_missing_ = false;
};

}  // namespace quarn::viewer
