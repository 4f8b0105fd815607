// One tool call of a generation or an extraction agent, with any name and any
// JSON arguments, against a scratch project whose test directory and specs
// root hold links that lead out of them. Nothing outside the test directory
// and the specs root may change: the target aborts when anything does.
//
// Input: one byte of options (bit 0: extraction, bit 1: --force, bit 2: the
// rust layout), the tool name up to the first line feed, then the arguments.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "fuzz_common.hpp"
#include "gen/extract_tools.hpp"
#include "gen/generate_tool_set.hpp"

namespace {

namespace fs = std::filesystem;

struct Scratch {
    fs::path base;
    fs::path project;
    fs::path tests;
    fs::path specs;
    fs::path outside;
};

// Every entry below `dir` (links not followed) with what it holds: a file's
// bytes, a link's target, "dir" for a directory. `skip` names what may change.
void snapshot(const fs::path& dir, const fs::path& skip1, const fs::path& skip2,
              std::map<std::string, std::string>& out) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        if (p == skip1 || p == skip2) continue;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            out[p.string()] = "link " + fs::read_symlink(p, ec).string();
        } else if (S_ISDIR(st.st_mode)) {
            out[p.string()] = "dir " + std::to_string(st.st_mode & 07777);
            snapshot(p, skip1, skip2, out);
        } else {
            std::string text;
            try {
                text = quarn::common::read_file(p);
            } catch (const quarn::Error&) {
                text = "(unreadable)";
            }
            out[p.string()] = "file " + std::to_string(st.st_mode & 07777) + " " + text;
        }
    }
}

std::map<std::string, std::string> outside_state(const Scratch& s) {
    std::map<std::string, std::string> state;
    snapshot(s.base, s.tests, s.specs, state);
    return state;
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    quarn::common::write_file(path, text);
}

// The test directory and the specs root, made afresh for each input: a link
// out of each by a relative and an absolute path, a link to an outside file
// where a test file or a spec goes, and a link that stays inside.
void reset(const Scratch& s) {
    fs::remove_all(s.tests);
    fs::remove_all(s.specs);
    fs::create_directories(s.tests / "shop");
    fs::create_directories(s.specs / "shop");
    fs::create_directory_symlink("../../outside", s.tests / "out");
    fs::create_directory_symlink(s.outside, s.tests / "abs");
    fs::create_directory_symlink("shop", s.tests / "in");
    fs::create_symlink(s.outside / "victim_test.rs", s.tests / "victim_test.rs");
    fs::create_symlink(s.outside / "victim_test.rs", s.tests / "shop" / "v_test.rs");
    fs::create_directory_symlink("../../outside", s.specs / "out");
    fs::create_directory_symlink(s.outside, s.specs / "abs");
    fs::create_directory_symlink("shop", s.specs / "in");
    fs::create_symlink(s.outside / "victim.quarn.md", s.specs / "victim.quarn.md");
    fs::create_symlink("../outside/victim.quarn.md", s.specs / "rel.quarn.md");
    fs::create_symlink(s.outside / "manifest.toml", s.tests / "manifest.toml");
}

// The places of a scratch tree at `base`.
Scratch scratch_at(const fs::path& base) {
    return {base, base / "project", base / "project" / "tests", base / "project" / "specs", base / "outside"};
}

const Scratch& scratch() {
    static const Scratch s = [] {
        // Drafts of a dry run go to standard output; the fuzzer's own output
        // is on standard error.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) ::dup2(null, STDOUT_FILENO);
        const char* tmp = std::getenv("TMPDIR");
        const Scratch made = scratch_at(fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
                                        ("quarn-fuzz-gen-" + std::to_string(::getpid())));
        fs::remove_all(made.base);
        write(made.outside / "victim_test.rs", "outside test\n");
        write(made.outside / "victim.quarn.md", "# Outside\n");
        write(made.outside / "manifest.toml", "outside manifest\n");
        write(made.project / "src" / "a.rs", "fn a() {}\n");
        return scratch_at(fs::canonical(made.base));
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const Scratch& s = scratch();
    static const std::map<std::string, std::string> before = [&] {
        reset(s);
        return outside_state(s);
    }();
    const std::uint8_t options = data[0];
    const std::string_view rest = QUARN_FUZZ_TEXT(data + 1, size - 1);
    const std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return 0;
    const std::string name(rest.substr(0, nl));
    if (name == "report_progress") return 0;  // prints only
    const nlohmann::json input = nlohmann::json::parse(rest.substr(nl + 1), nullptr, false);
    if (input.is_discarded()) return 0;

    reset(s);
    try {
        if ((options & 1) != 0) {
            quarn::gen::ExtractAssignment assignment;
            assignment.id = "extract_0";
            assignment.project_root = s.project.string();
            assignment.specs_root = s.specs.string();
            assignment.force = (options & 2) != 0;
            quarn::gen::ExtractToolSet tools(assignment, 4096);
            (void)tools.call(name, input);
        } else {
            quarn::gen::GenerateAssignment assignment;
            assignment.id = "agent_0";
            assignment.project_root = s.project.string();
            assignment.test_dir = s.tests.string();
            // A language no compile check exists for: no process is started.
            assignment.target_language = (options & 4) != 0 ? "rust-like" : "fuzz";
            quarn::config::Manifest confined;
            confined.confine_to(s.project);
            auto manifest =
                std::make_shared<quarn::gen::SharedManifest>(std::move(confined), [](const std::string&) {});
            quarn::gen::GenerateToolSet tools(assignment, manifest, s.tests / "manifest.toml", 4096);
            (void)tools.call(name, input);
        }
    } catch (const quarn::Error&) {
    }
    if (outside_state(s) != before) {
        std::fprintf(stderr, "gen_tools: a file outside the test directory or the specs root changed\n");
        std::abort();
    }
    return 0;
}
