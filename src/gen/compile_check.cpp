/*
 * Runs a language's checker on one generated test file and reports success or the checker's text.
 * compile_check chooses program and arguments, gives rustc and py_compile a temporary directory
 * for their output, runs the checker in the file's directory in a new process group under a
 * timeout, and turns launch failures, timeouts and failed exits into messages. run_check_compiles
 * resolves each clause's test file and gathers an ok, missing or error entry per non-empty clause
 * id.
 */
#include "gen/compile_check.hpp"

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/path_text.hpp"
#include "common/process.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "run/generated_layout.hpp"

namespace quarn::gen {
namespace {

// A directory made for one rustc or py_compile run and removed with
// everything in it.
class PrivateTempDir {
public:
    // mkdtemp fills in the XXXXXX in place and creates the directory for its owner only; TMPDIR is
    // used when set and non-empty, else /tmp.
    PrivateTempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = (base != nullptr && *base != '\0') ? std::string(base) : std::string("/tmp");
        pattern += "/quarn-check-XXXXXX";
        // A throw here leaves no directory behind; callers turn the Error into a message.
        if (::mkdtemp(pattern.data()) == nullptr) throw Error(os_error_text(errno));
        path_ = pattern;
    }
    ~PrivateTempDir() {
        // Removal errors are ignored so the destructor never throws.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Not copyable, so one object alone removes the directory.
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// npx --no-install fails with its own message when tsc is nowhere to be
// found; look where it would (node_modules/.bin up from the directory it
// runs in, then PATH) so that a missing compiler reads as one.
bool tsc_reachable(const std::filesystem::path& from) {
    // Climbs from `from` towards the root; the break at the root is needed because the root's
    // parent_path is the root itself.
    for (std::filesystem::path dir = from; !dir.empty(); dir = dir.parent_path()) {
        if (::access((dir / "node_modules" / ".bin" / "tsc").c_str(), X_OK) == 0) return true;
        if (dir == dir.root_path()) break;
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "";
    // Splits PATH on ':' and skips empty entries: "/a::/b" checks /a/tsc, then /b/tsc.
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        if (!dir.empty() && ::access((dir + "/tsc").c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return false;
}

// Prefers trimmed stderr, decoded lossily as UTF-8; stdout is used only when stderr is blank, so
// the two are never combined.
std::string checker_text(const common::ProcessOutput& output) {
    const std::string err = common::decode_utf8_lossy(output.stderr_text);
    std::string_view chosen = common::trim(err);
    std::string out;
    if (chosen.empty()) {
        out = common::decode_utf8_lossy(output.stdout_text);
        chosen = common::trim(out);
    }
    return std::string(chosen);
}

}  // namespace

common::Expected<void, std::string> compile_check(const std::filesystem::path& file, std::string_view language,
                                                  std::chrono::milliseconds timeout) {
    common::ProcessSpec spec;
    // The checker runs beside the file, never in quarn's own working
    // directory: go finds the file's module, and npx the project's tsc, by
    // looking up from where they run, and `--config` lets quarn run anywhere.
    std::error_code ec;
    // A failure to make the path absolute becomes a message rather than an exception.
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    if (ec) return fmt::format("failed to run compile check: {}", os_error_text(ec.value()));
    spec.working_dir = absolute.parent_path();
    const std::string file_text = absolute.native();
    // Holds the temporary directory until return, after the checker has exited.
    std::optional<PrivateTempDir> out_dir;
    if (language == "go") {
        spec.program = "go";
        spec.args = {"vet", file_text};
    } else if (language == "rust") {
        try {
            out_dir.emplace();
        } catch (const std::exception& e) {
            return fmt::format("failed to run compile check: {}", e.what());
        }
        spec.program = "rustc";
        // Built as a library crate, so the file needs no main; output goes to the temporary
        // directory.
        spec.args = {"--edition", "2021", "--crate-type", "lib", "--out-dir", out_dir->path().native(), file_text};
    } else if (language == "python") {
        // py_compile writes the file's bytecode, by default into a
        // __pycache__ beside it: in the user's project.
        try {
            out_dir.emplace();
        } catch (const std::exception& e) {
            return fmt::format("failed to run compile check: {}", e.what());
        }
        spec.program = "python";
        spec.args = {"-m", "py_compile", file_text};
        // PYTHONPYCACHEPREFIX sends the bytecode into the temporary directory instead.
        spec.env.emplace_back("PYTHONPYCACHEPREFIX", out_dir->path().native());
    } else if (language == "typescript") {
        // Checked before launch so that a missing tsc reads like a program that cannot start.
        if (!tsc_reachable(spec.working_dir))
            return std::string("failed to run compile check: cannot start 'tsc': No such file or directory");
        spec.program = "npx";
        spec.args = {"--no-install", "tsc", "--noEmit", file_text};
    } else if (language == "javascript") {
        spec.program = "node";
        spec.args = {"--check", file_text};
    } else {
        return fmt::format("unsupported language for compile check: {}", language);
    }
    spec.process_group = common::ProcessGroup::New;
    spec.timeout = timeout;

    common::ProcessOutput output;
    try {
        output = common::run_process(spec);
    } catch (const std::exception& e) {
        return fmt::format("failed to run compile check: {}", e.what());
    }
    // The timeout is shown in whole seconds, truncated: a 1500 ms limit reads "1 s".
    if (output.timed_out) {
        return fmt::format("compile check timed out after {} s and was killed",
                           std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    }
    if (output.success()) return {};
    // Any failed exit yields the checker's text, which is empty when both streams are blank.
    return checker_text(output);
}

nlohmann::ordered_json run_check_compiles(std::string_view test_dir, std::string_view language,
                                          const std::vector<std::string>& clause_ids) {
    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    for (const auto& id : clause_ids) {
        // Empty ids get no entry, so results can be shorter than clause_ids.
        if (id.empty()) continue;
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        std::filesystem::path file;
        try {
            // A path the resolver throws on becomes an error entry and the loop goes on.
            file = run::contained_test_file_path(test_dir, id, language);
        } catch (const std::exception& e) {
            entry["status"] = "error";
            entry["clause_id"] = id;
            entry["error"] = e.what();
            results.push_back(std::move(entry));
            continue;
        }
        struct stat st {};
        // Any stat failure, not only a missing file, is reported as missing.
        if (::stat(file.c_str(), &st) != 0) {
            entry["status"] = "missing";
            entry["clause_id"] = id;
            entry["error"] = "file not found: " + common::path_text(file);
        } else if (auto checked = compile_check(file, language); !checked) {
            entry["status"] = "error";
            entry["clause_id"] = id;
            entry["error"] = std::move(checked).error();
        } else {
            entry["status"] = "ok";
            entry["clause_id"] = id;
        }
        results.push_back(std::move(entry));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["results"] = std::move(results);
    return out;
}

}  // namespace quarn::gen
