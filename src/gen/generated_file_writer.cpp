#include "gen/generated_file_writer.hpp"

#include <cctype>
#include <cerrno>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/beneath.hpp"
#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "common/unicode.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "gen/rust_merge.hpp"
#include "run/generated_layout.hpp"
#include "run/source_scanner.hpp"

namespace quarn::gen {
namespace {

// Writes to one file never overlap: a model may write a clause outside its
// own assignment, into a file another agent is writing. Each file has its own
// lock, kept for the life of the process; a batch takes the locks of all its
// files at once, always in the same order, so two batches never wait on each
// other in a circle.
std::mutex& file_lock(const std::filesystem::path& path) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> registry;
    const std::lock_guard guard(registry_mutex);
    std::unique_ptr<std::mutex>& lock = registry[path.lexically_normal().native()];
    if (!lock) lock = std::make_unique<std::mutex>();
    return *lock;
}

// The test directory, made when missing: the root every test file is
// reached from by handle.
common::RootDir open_test_dir(const GenerateAssignment& assignment) {
    return common::RootDir::open(std::filesystem::path(assignment.test_dir), common::MakeDirs::Yes);
}

// Another run may write the same test file at the same time: each read,
// merge and rename holds an advisory lock on the test directory (flock on
// its handle), so neither run's test is lost. This run's own writers are
// kept apart by the file locks above, so the flock is held once for the
// process: the first writer takes it, the others share it, the last gives it
// back. Each agent taking its own would queue every agent behind the others'
// syncs.
class TestDirLock {
public:
    explicit TestDirLock(const common::RootDir& root) {
        struct stat st {};
        if (::fstat(root.fd(), &st) != 0) {
            throw Error("failed to lock the test directory: " + os_error_text(errno));
        }
        key_ = {st.st_dev, st.st_ino};
        // Held while a first writer waits for another run, so that no one
        // shares a lock that is not taken yet.
        const std::lock_guard guard(mutex());
        Shared& shared = held()[key_];
        if (shared.users == 0) {
            common::UniqueFd fd(::fcntl(root.fd(), F_DUPFD_CLOEXEC, 0));
            if (fd.get() < 0) throw Error("failed to lock the test directory: " + os_error_text(errno));
            while (::flock(fd.get(), LOCK_EX) != 0) {
                if (errno != EINTR) {
                    const int error = errno;
                    held().erase(key_);
                    throw Error("failed to lock the test directory: " + os_error_text(error));
                }
            }
            shared.fd = std::move(fd);  // its own handle: the lock outlives this writer's
        }
        ++shared.users;
    }
    TestDirLock(const TestDirLock&) = delete;
    TestDirLock& operator=(const TestDirLock&) = delete;
    ~TestDirLock() {
        const std::lock_guard guard(mutex());
        const auto it = held().find(key_);
        if (it == held().end() || --it->second.users > 0) return;
        ::flock(it->second.fd.get(), LOCK_UN);
        held().erase(it);
    }

private:
    struct Shared {
        common::UniqueFd fd;
        std::size_t users = 0;
    };
    using Key = std::pair<dev_t, ino_t>;
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<Key, Shared>& held() {
        static std::map<Key, Shared> table;
        return table;
    }

    Key key_{};
};

std::string clause_id_refusal_outside(std::string_view clause_id) {
    return "refusing clause id '" + common::terminal_safe(clause_id) +
           "': its test file would lie outside the test directory";
}

// Python code indented as a whole (a method cut out of its class) without
// that indentation: python's top level starts in the first column. Taking
// it off the first line alone would leave the lines below it indented
// deeper than anything they belong to. None when the code is not indented;
// throws when a line of code, or of a string in it, is indented less.
std::optional<std::string> dedented_python(std::string_view code) {
    std::string_view indent;
    bool indented = false;
    for (std::size_t at = 0; at < code.size() && !indented;) {
        const std::size_t end = std::min(code.find('\n', at), code.size());
        const std::string_view line = code.substr(at, end - at);
        at = end + 1;
        const std::string_view text = common::trim(line);
        if (text.empty() || text.starts_with('#')) continue;
        indent = line.substr(0, line.find_first_not_of(" \t\f"));
        indented = true;
    }
    if (indent.empty()) return std::nullopt;
    std::string out;
    for (std::size_t at = 0; at < code.size();) {
        const std::size_t end = std::min(code.find('\n', at), code.size() - 1) + 1;
        std::string_view line = code.substr(at, end - at);
        at = end;
        const std::string_view text = common::trim(line);
        if (line.starts_with(indent)) {
            line.remove_prefix(indent.size());
        } else if (!text.empty() && !text.starts_with('#')) {
            throw Error("the code is indented, a line below its first less: python's top level starts in the first "
                        "column");
        }
        out += line;
    }
    return out;
}

// The encoding a python file declares in a comment on one of its first
// `lines` lines (`# -*- coding: latin-1 -*-`), if any.
std::optional<std::string> python_declared_encoding(std::string_view text, int lines) {
    for (int n = 0; n < lines && !text.empty(); ++n) {
        const std::size_t nl = text.find('\n');
        const std::string_view line = common::trim_start(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // Python reads the second line's only below a comment or a blank line.
        if (!line.starts_with('#')) {
            if (common::trim(line).empty()) continue;
            break;
        }
        for (std::size_t at = line.find("coding"); at != std::string_view::npos; at = line.find("coding", at + 1)) {
            std::size_t k = at + 6;
            if (k >= line.size() || (line[k] != ':' && line[k] != '=')) continue;
            for (++k; k < line.size() && (line[k] == ' ' || line[k] == '\t');) ++k;
            std::size_t end = k;
            while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) != 0 || line[end] == '-' ||
                                         line[end] == '_' || line[end] == '.')) {
                ++end;
            }
            if (end > k) return std::string(line.substr(k, end - k));
        }
    }
    return std::nullopt;
}

// Why python code cannot go into `existing` (none: a new file): the file
// declares an encoding other than UTF-8 on its first or second line, in
// which the code's characters beyond ASCII, written in UTF-8, would be read
// as others, and python would refuse the whole file or run another test.
std::optional<std::string> python_encoding_fault(const std::optional<std::string>& existing, std::string_view code) {
    if (std::all_of(code.begin(), code.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::nullopt;
    }
    // A new file starts with a blank line above the code.
    const std::optional<std::string> declared =
        existing ? python_declared_encoding(*existing, 2) : python_declared_encoding(code, 1);
    if (!declared) return std::nullopt;
    std::string name = *declared;
    for (char& c : name) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "utf-8" || name == "utf8" || name.starts_with("utf-8-")) return std::nullopt;
    return "the file declares its encoding as " + common::terminal_safe(*declared) +
           ", in which the code's characters beyond ASCII would read as others: keep the code to ASCII, with "
           "escapes such as \\u00e9 in its strings";
}

// Whether every line of `text` ends in "\r\n", and one does at least.
bool crlf_lines(std::string_view text) {
    bool any = false;
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string_view::npos; ++at) {
        if (at == 0 || text[at - 1] != '\r') return false;
        any = true;
    }
    return any;
}

}  // namespace

std::string new_test_file_text(const std::optional<std::string>& existing, std::string_view code,
                               std::string_view language, std::string_view file_name) {
    // A written test takes the file's line breaks. A file of "\r\n" lines is
    // merged as one of "\n" lines (its classes and suites were not read as
    // such, and its last line lost its "\r") and written back with "\r\n"
    // everywhere, its own lines as they were. Every compiler here reads a
    // "\r\n" in a string of several lines as "\n".
    if (existing && existing->find("\r\n") == std::string::npos && code.find("\r\n") != std::string_view::npos) {
        return new_test_file_text(existing, common::replace_all(code, "\r\n", "\n"), language, file_name);
    }
    if (existing && crlf_lines(*existing)) {
        return common::replace_all(new_test_file_text(common::replace_all(*existing, "\r\n", "\n"),
                                                      common::replace_all(code, "\r\n", "\n"), language, file_name),
                                   "\n", "\r\n");
    }
    // Compilers take a byte order mark only as a file's first bytes (go,
    // python and rustc refuse one anywhere else, and go reads no package
    // clause behind it): the code's is dropped, and the file's own is set
    // aside while the code is merged, then put back in front.
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (code.starts_with(bom)) code.remove_prefix(bom.size());
    // A "#!" line, too, is read only as a file's first (rust's `#![…]` is
    // an attribute, not one): node takes it nowhere else, go and rustc
    // nowhere at all, and the code never stands at a file's very start. It
    // is dropped; in python it is a comment, and goes as well.
    if (code.starts_with("#!") && !code.starts_with("#![")) {
        const std::size_t end = code.find('\n');
        code.remove_prefix(end == std::string_view::npos ? code.size() : end + 1);
    }
    // Nothing to write would still be recorded as the clause's test, and
    // the clause never generated again.
    if (common::trim(code).empty()) throw Error("the code is empty; send the test's code");
    // Python and go refuse a NUL byte anywhere in a file, rustc and node
    // outside a string: the whole file, the user's tests too, would fail.
    if (code.find('\0') != std::string_view::npos) {
        throw Error("the code holds a NUL byte; write it as an escape in a string");
    }
    std::optional<std::string> dedented;
    if (language == "python" && (dedented = dedented_python(code))) code = *dedented;
    // A line that opens or closes a Markdown fence is no code in any of
    // these languages, and neither is the prose a model writes around one:
    // merged, it would stop the file's other tests from compiling, and no
    // later write of a test takes it out again.
    if (const auto fence = run::markdown_fence_line(code, language)) {
        if (common::trim(code).starts_with("```")) {
            throw Error("the code is wrapped in a Markdown code fence (```); send the code alone");
        }
        throw Error("line " + std::to_string(*fence) +
                    " of the code is a Markdown code fence (```): send the code alone, without the fences or any "
                    "text around them");
    }
    if (existing && existing->starts_with(bom)) {
        return std::string(bom) + new_test_file_text(existing->substr(bom.size()), code, language, file_name);
    }
    if (language == "rust") {
        if (auto fault = rust_code_fault(code)) throw Error(std::move(*fault));
    }
    if (language == "python") {
        if (auto fault = python_encoding_fault(existing, code)) {
            throw Error(std::move(*fault));
        }
    }
    // go reads no file without a package clause, and then builds no test
    // of its directory; an empty file has none to give the code. (Code
    // that cannot be taken apart is refused for that below.)
    if (language == "go" && (!existing || common::trim(*existing).empty()) && !run::go_package_clause(code) &&
        !run::new_code_fault(code, language)) {
        throw Error("the code has no package clause, and it starts a new file: begin it with the 'package' line "
                    "of the directory's other test files");
    }
    if (!existing) {
        // A new file is the code alone: what a merge would refuse leaves
        // it unreadable, and every test later written into it with it.
        if (auto fault = run::new_code_fault(code, language)) throw Error(std::move(*fault));
        std::string out;
        if (language == "rust") {
            out += kRustTestHeader;
            out += '\n';
        }
        out += '\n';
        out += common::trim_end(code);
        out += '\n';
        return out;
    }
    if (language == "rust") return merge_rust_code(*existing, code, file_name);
    auto merged = run::merge_tests(*existing, code, language, file_name);
    if (!merged.has_value()) throw Error(std::move(merged.error()));
    return std::move(merged.value());
}

namespace {

// One test file of a write: the tests that go into it, in order, and the
// file's new text put in place by commit.
struct FileWrite {
    FileWrite(std::filesystem::path file, std::filesystem::path below, std::string_view clause,
              std::vector<std::string_view> file_codes)
        : path(std::move(file)), relative(std::move(below)), clause_id(clause), codes(std::move(file_codes)) {}

    std::filesystem::path path;      // as shown: the test directory joined with `relative`
    std::filesystem::path relative;  // below the test directory
    std::string_view clause_id;      // the first written to it, for a refusal
    std::vector<std::string_view> codes;
    std::vector<std::string> refusals;  // per code, empty for one merged; set by prepare
    common::BeneathPath at;             // its directory, open, and its name there
    bool existed = false;
    std::string original;     // the text it held when it was read
    bool created = false;     // a new file, already in place whole
    common::UniqueFd new_fd;  // a new file's, open until it is synced
    std::unique_ptr<common::FileReplacement> replacement;
};

// The other go files of the open directory `dir` than `name`, by name, with
// their text: the files of a package share one scope. Those go leaves out
// (names starting with "." or "_") and those that cannot be read as text
// are left out here too.
std::vector<std::pair<std::string, std::string>> go_siblings(int dir, const std::string& name) {
    std::vector<std::pair<std::string, std::string>> out;
    const int fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return out;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return out;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string entry_name = entry->d_name;
        if (entry_name == name || !entry_name.ends_with(".go") || entry_name.starts_with('.') ||
            entry_name.starts_with('_')) {
            continue;
        }
        try {
            struct stat st {};
            const std::optional<common::UniqueFd> file = common::open_regular_at(dir, entry_name, st);
            if (!file) continue;
            std::string text = common::read_all(file->get(), static_cast<std::size_t>(st.st_size));
            if (common::is_valid_utf8(text)) out.emplace_back(entry_name, std::move(text));
        } catch (const std::exception&) {
            // A file that cannot be read here cannot be compared: go will say.
        }
    }
    ::closedir(listing);
    std::sort(out.begin(), out.end());
    return out;
}

[[noreturn]] void write_failed(const FileWrite& file, const std::string& reason) {
    throw Error("failed to write test file " + common::path_text(file.path) + ": " + reason);
}

// Reads the file (under its lock, held by the caller), builds its new text
// with every code in order and writes it beside the file. Throws the
// message for the model. The file is reached from the test directory's
// handle one directory at a time, never through a link that leaves it, and
// everything after that is done by handle: a directory swapped for a link
// meanwhile cannot carry the write out of the test directory.
void prepare(FileWrite& file, const common::RootDir& root, std::string_view language) {
    try {
        file.at =
            common::resolve_beneath(root, file.relative.native(), common::MakeDirs::Yes, common::LastLink::Follow);
    } catch (const common::OutsideRoot&) {
        throw Error(clause_id_refusal_outside(file.clause_id));
    } catch (const Error& e) {
        write_failed(file, e.what());
    }

    std::optional<std::string> text;
    struct stat st {};
    std::optional<common::UniqueFd> fd;
    try {
        fd = common::open_regular_at(file.at.dir.get(), file.at.name, st);
    } catch (const Error& e) {
        // A FIFO, device or socket where the file goes is never opened for
        // writing: that would block, or write somewhere else.
        if (std::string_view(e.what()) == "not a regular file") write_failed(file, e.what());
        throw_with_context("failed to read " + common::path_text(file.path));
    }
    if (fd) {
        try {
            text = common::read_all(fd->get(), static_cast<std::size_t>(st.st_size));
            if (!common::is_valid_utf8(*text)) throw Error("stream did not contain valid UTF-8");
        } catch (const std::exception&) {
            throw_with_context("failed to read " + common::path_text(file.path));
        }
    }
    file.existed = text.has_value();
    if (text) file.original = *text;
    std::vector<std::pair<std::string, std::string>> siblings;
    if (language == "go") siblings = go_siblings(file.at.dir.get(), file.at.name);
    // A code refused leaves the text as the codes before it made it, as a
    // write of its own would have left the file: the others are written.
    file.refusals.assign(file.codes.size(), {});
    bool merged = false;
    for (std::size_t k = 0; k < file.codes.size(); ++k) {
        const std::string_view code = file.codes[k];
        try {
            try {
                if (auto refusal = run::go_package_redeclaration(file.at.name, text.value_or(""), code, siblings)) {
                    throw Error(*refusal);
                }
                std::string next = new_test_file_text(text, code, language, common::path_text(file.path));
                text = std::move(next);
                merged = true;
            } catch (const std::exception&) {
                throw_with_context("failed to write test file " + common::path_text(file.path));
            }
        } catch (const std::exception& e) {
            if (file.codes.size() == 1) throw;
            file.refusals[k] = e.what();
        }
    }
    if (!merged) throw Error(file.refusals.front());
    try {
        // A new file goes in place at once: nothing of the user's is at stake,
        // and readers never see half of it.
        if (!file.existed && common::create_new_file_at(file.at.dir.get(), file.at.name, *text, &file.new_fd)) {
            file.created = true;
            return;
        }
        file.replacement = std::make_unique<common::FileReplacement>(file.at.dir.get(), file.at.name, *text);
    } catch (const std::exception& e) {
        write_failed(file, e.what());
    }
}

// A new file put in place whole is synced, and then its directory once
// (`dirs`, the directories synced so far), before the manifest can record
// it: a crash must not leave an entry for a file that came back empty. Its
// own file and directory, not the whole file system: that flushed every
// other program's writes too.
void sync_created(FileWrite& file, std::vector<std::filesystem::path>& dirs) {
    if (!file.created || file.new_fd.get() < 0) return;
    const int fd = file.new_fd.get();
    if (::fsync(fd) != 0 && errno != EINVAL) {
        const int errnum = errno;
        ::unlinkat(file.at.dir.get(), file.at.name.c_str(), 0);  // the name is ours: the link made it
        file.new_fd.reset();
        write_failed(file, os_error_text(errnum));
    }
    file.new_fd.reset();
    const std::filesystem::path dir = file.path.parent_path();
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) {
        dirs.push_back(dir);
        ::fsync(file.at.dir.get());
    }
}

// A rewrite of a file the user may have edited is synced before it replaces
// the old one (`rewrite`), so a crash or a full disk leaves the old text or
// the new one. A new file was put in place whole by prepare and is synced
// by sync_created. Readers never see half of one.
void commit(FileWrite& file, common::Durability rewrite) {
    if (file.created) return;
    try {
        // An editor may have saved the file since it was read, or made it
        // since it was found missing: that text must not be lost.
        if (!file.existed) {
            if (!file.replacement->commit_if_holds(common::Durability::Unsynced, std::nullopt)) {
                throw Error("it was made while the test was written; it was left as it is, write the test again");
            }
        } else if (!file.replacement->commit_if_holds(rewrite, file.original)) {
            throw Error("it changed while the test was written; it was left as it is, write the test again");
        }
    } catch (const std::exception&) {
        throw_with_context("failed to write test file " + common::path_text(file.path));
    }
}

config::ManifestEntry manifest_entry(const GenerateAssignment& assignment, const std::string& clause_id) {
    config::ManifestEntry entry;
    entry.clause_hash = clause_hash_of(assignment, clause_id);
    entry.generated_at = common::now_utc();
    entry.model = "agent";
    return entry;
}

}  // namespace

std::filesystem::path write_test_file(const GenerateAssignment& assignment, const ManifestHandle& manifest,
                                      const std::filesystem::path& manifest_path, const std::string& clause_id,
                                      std::string_view code) {
    FileWrite file{run::contained_test_file_path(assignment.test_dir, clause_id, assignment.target_language),
                   run::test_file_path({}, clause_id, assignment.target_language),
                   clause_id,
                   {code}};
    {
        const std::lock_guard file_guard(file_lock(file.path));
        const common::RootDir root = open_test_dir(assignment);
        const TestDirLock other_runs(root);
        prepare(file, root, assignment.target_language);
        commit(file, common::Durability::Synced);
        std::vector<std::filesystem::path> synced_dirs;
        sync_created(file, synced_dirs);
    }
    try {
        manifest->record_and_save(clause_id, manifest_entry(assignment, clause_id), manifest_path);
    } catch (const std::exception& e) {
        throw Error(joined_error_chain(e));
    }
    return file.path;
}

nlohmann::ordered_json run_write_test(const GenerateAssignment& assignment, const ManifestHandle& manifest,
                                      const std::filesystem::path& manifest_path, const std::string& clause_id,
                                      std::string_view code) {
    const std::filesystem::path path = write_test_file(assignment, manifest, manifest_path, clause_id, code);
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["clause_id"] = clause_id;
    out["file_path"] = common::path_text(path);
    out["status"] = "written";
    return out;
}

// The tests of a batch end as write_test_file would leave them one after
// another, but each file is read and written once with all its tests, the
// rewritten files are synced together (each directory once), and one
// manifest save records the batch. Until the tool answers, a crash can only
// lose the manifest entries of this call's tests, which the next run
// regenerates.
std::vector<BatchWriteEntry> run_write_tests_batch(const GenerateAssignment& assignment, const ManifestHandle& manifest,
                                                   const std::filesystem::path& manifest_path,
                                                   const std::vector<std::pair<std::string, std::string>>& tests) {
    std::vector<BatchWriteEntry> entries(tests.size());
    std::vector<FileWrite> files;
    std::vector<std::size_t> file_of(tests.size(), 0);  // index into `files`, for tests with a path
    for (std::size_t i = 0; i < tests.size(); ++i) {
        const auto& [clause_id, code] = tests[i];
        entries[i].clause_id = clause_id;
        try {
            std::filesystem::path path =
                run::contained_test_file_path(assignment.test_dir, clause_id, assignment.target_language);
            auto same = std::find_if(files.begin(), files.end(), [&](const FileWrite& f) { return f.path == path; });
            if (same == files.end()) {
                same =
                    files.insert(files.end(), FileWrite{std::move(path),
                                                        run::test_file_path({}, clause_id, assignment.target_language),
                                                        clause_id,
                                                        {}});
            }
            same->codes.push_back(code);
            file_of[i] = static_cast<std::size_t>(same - files.begin());
        } catch (const std::exception& e) {
            entries[i].error = e.what();
        }
    }
    // The position of each test among the codes of its file.
    std::vector<std::size_t> code_of(tests.size(), 0);
    {
        std::vector<std::size_t> seen(files.size(), 0);
        for (std::size_t i = 0; i < tests.size(); ++i) {
            if (!entries[i].error) code_of[i] = seen[file_of[i]]++;
        }
    }
    // Each test its file's merge refused gets its own reason.
    auto refuse_codes = [&](std::size_t f) {
        for (std::size_t i = 0; i < tests.size(); ++i) {
            if (entries[i].error || file_of[i] != f || code_of[i] >= files[f].refusals.size()) continue;
            if (!files[f].refusals[code_of[i]].empty()) entries[i].error = files[f].refusals[code_of[i]];
        }
    };
    auto fail_file = [&](std::size_t f, const std::exception& e) {
        for (std::size_t i = 0; i < tests.size(); ++i) {
            if (!entries[i].error && file_of[i] == f) entries[i].error = e.what();
        }
        files[f].replacement.reset();
    };

    {
        std::vector<std::mutex*> locks;
        for (const FileWrite& file : files) locks.push_back(&file_lock(file.path));
        std::sort(locks.begin(), locks.end(), std::less<>{});
        locks.erase(std::unique(locks.begin(), locks.end()), locks.end());
        std::vector<std::unique_lock<std::mutex>> held;
        for (std::mutex* lock : locks) held.emplace_back(*lock);

        std::optional<common::RootDir> root;
        std::optional<TestDirLock> other_runs;
        std::optional<std::string> root_error;
        try {
            if (!files.empty()) {
                root.emplace(open_test_dir(assignment));
                other_runs.emplace(*root);
            }
        } catch (const std::exception& e) {
            root.reset();
            root_error = e.what();
        }
        for (std::size_t f = 0; f < files.size(); ++f) {
            try {
                if (!root) throw Error(*root_error);
                prepare(files[f], *root, assignment.target_language);
                refuse_codes(f);
                if (files[f].existed) files[f].replacement->start_sync();
            } catch (const std::exception& e) {
                refuse_codes(f);
                fail_file(f, e);
            }
        }
        std::vector<std::filesystem::path> created_dirs;
        for (std::size_t f = 0; f < files.size(); ++f) {
            try {
                sync_created(files[f], created_dirs);
            } catch (const std::exception& e) {
                fail_file(f, e);
            }
        }
        std::vector<std::filesystem::path> rewritten_dirs;
        for (std::size_t f = 0; f < files.size(); ++f) {
            if (!files[f].replacement) continue;  // failed, or created whole
            try {
                commit(files[f], common::Durability::ContentSynced);
                const std::filesystem::path dir = files[f].path.parent_path();
                if (files[f].existed &&
                    std::find(rewritten_dirs.begin(), rewritten_dirs.end(), dir) == rewritten_dirs.end()) {
                    rewritten_dirs.push_back(dir);
                    // The renames are durable before the manifest can record them.
                    ::fsync(files[f].at.dir.get());
                }
            } catch (const std::exception& e) {
                fail_file(f, e);
            }
        }
    }

    std::vector<std::uint64_t> tickets(tests.size(), 0);  // 0: not written
    for (std::size_t i = 0; i < tests.size(); ++i) {
        if (entries[i].error) continue;
        entries[i].file_path = common::path_text(files[file_of[i]].path);
        tickets[i] = manifest->record(tests[i].first, manifest_entry(assignment, tests[i].first));
    }
    const std::uint64_t last = tickets.empty() ? 0 : *std::max_element(tickets.begin(), tickets.end());
    if (last == 0) return entries;
    try {
        manifest->save_through(last, manifest_path);
    } catch (const std::exception& e) {
        // A save failure is the error of every test it would have recorded,
        // although the test files are written.
        const std::string message = joined_error_chain(e);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (tickets[i] != 0 && !manifest->saved(tickets[i])) entries[i].error = message;
        }
    }
    return entries;
}

nlohmann::ordered_json batch_write_json(const std::vector<BatchWriteEntry>& entries) {
    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    for (const auto& entry : entries) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["clause_id"] = entry.clause_id;
        if (entry.error) {
            item["status"] = "error";
            item["error"] = *entry.error;
        } else {
            item["file_path"] = entry.file_path;
            item["status"] = "written";
        }
        results.push_back(std::move(item));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["results"] = std::move(results);
    out["total"] = entries.size();
    return out;
}

}  // namespace quarn::gen
