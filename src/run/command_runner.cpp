#include "run/command_runner.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include <iterator>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/interrupt.hpp"
#include "common/path_text.hpp"
#include "common/program_path.hpp"
#include "common/regular_file.hpp"
#include "common/shell_words.hpp"
#include "common/temp_file.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "common/unicode.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"
#include "run/clause_tails.hpp"
#include "run/failure_places.hpp"
#include "run/formats/cargo_output.hpp"
#include "run/formats/jest_json.hpp"
#include "run/formats/junit_xml.hpp"
#include "run/formats/lines.hpp"
#include "run/formats/quarn_json.hpp"
#include "run/formats/tap.hpp"
#include "run/generated_layout.hpp"
#include "run/name_map.hpp"
#include "run/unreported_files.hpp"
#include "spec/queries.hpp"
#include "spec/walk.hpp"

namespace quarn::run {

namespace fs = std::filesystem;
using config::OutputFormat;

namespace {

void make_directories(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw Error(os_error_text(ec.value()));
}

// Whether `path` is `dir / name` spelled as operator/ spells it: `name`
// (relative) after `dir` and one separator, none added after a trailing
// one. Compared as text, without building the join.
bool spells_join(std::string_view whole, const fs::path& dir, const fs::path& name) {
    const std::string_view start = dir.native();
    const std::string_view rest = name.native();
    if (start.empty() || rest.empty() || rest.front() == '/') return false;
    const bool separator = start.back() != '/';
    return whole.size() == start.size() + (separator ? 1 : 0) + rest.size() && whole.starts_with(start) &&
           (!separator || whole[start.size()] == '/') && whole.ends_with(rest);
}

// Leaves a file that already holds exactly `content` untouched, so that a
// watcher of the test directory sees no change from a run that changed no
// test.
void write_if_changed(const fs::path& target, std::string_view content) {
    try {
        if (common::read_file(target) == content) return;
    } catch (const Error&) {
        // Missing or unreadable: the write below decides.
    }
    common::write_file(target, content);
}

// The placeholder of the format's temporary result file, with its suffix.
struct ResultFileKind {
    std::string_view placeholder;
    std::string_view suffix;
};

std::optional<ResultFileKind> result_file_kind(OutputFormat format) {
    switch (format) {
        case OutputFormat::JunitXml: return ResultFileKind{"{junit_path}", ".xml"};
        case OutputFormat::Tap: return ResultFileKind{"{tap_path}", ".tap"};
        case OutputFormat::QuarnJson:
        case OutputFormat::JestJson: return ResultFileKind{"{json_path}", ".json"};
        case OutputFormat::CargoTest: return std::nullopt;
    }
    return std::nullopt;
}

bool mentions(const ResolvedRunnerConfig& config, std::string_view placeholder) {
    if (config.command.find(placeholder) != std::string::npos) return true;
    for (const auto& [name, value] : config.env) {
        if (value.find(placeholder) != std::string::npos) return true;
    }
    return false;
}

// What the runner's output says: its results, why the run was cut short (a
// JUnit report that stops before its root's end tag, a TAP stream short of
// its plan, a cargo test binary without its "test result:" line) and why it
// could not be read past some point (text after the last XML element).
struct ParsedOutput {
    std::vector<TestResult> results;
    std::optional<std::string> cut_short;
    std::optional<std::string> unreadable;
    std::vector<std::string> empty_suites;
    std::vector<TestResult> passed_suites;
    std::vector<TestResult> skipped_suites;
    std::optional<std::string> bail_out;
};

// Throws quarn::Error with the parser's reason when the text cannot be parsed.
// `stderr_text` names cargo's test binaries that died; `command`, the
// configured test command, may tell how cargo ran its tests.
ParsedOutput parse_results(OutputFormat format, std::string_view text, const ExpectedNameMap& map,
                           std::string_view stderr_text, RepeatedPasses passes, std::string_view command) {
    ParsedOutput parsed;
    switch (format) {
        case OutputFormat::JunitXml: {
            JunitReading reading = read_junit_xml(text, map);
            parsed.results = std::move(reading.results);
            parsed.cut_short = std::move(reading.cut_short);
            parsed.unreadable = std::move(reading.unreadable);
            parsed.empty_suites = std::move(reading.empty_suites);
            parsed.passed_suites = std::move(reading.passed_suites);
            break;
        }
        case OutputFormat::Tap: {
            TapReading reading = read_tap(text, map, passes);
            parsed.results = std::move(reading.results);
            parsed.cut_short = std::move(reading.cut_short);
            parsed.skipped_suites = std::move(reading.skipped_suites);
            parsed.bail_out = std::move(reading.bail_out);
            break;
        }
        case OutputFormat::QuarnJson: parsed.results = parse_quarn_json(text).results; break;
        case OutputFormat::CargoTest:
            parsed.results = parse_cargo_output(text, map, stderr_text, runs_one_at_a_time_uncaptured(command));
            parsed.cut_short = find_cargo_cut_short(text);
            break;
        case OutputFormat::JestJson: parsed.results = parse_jest_json(text, map); break;
    }
    return parsed;
}

// A result of the run as a whole names no clause, so it always blocks:
// results that exist but cannot be read must never let a run pass.
TestResult errored_result(std::string message) {
    TestResult result;
    result.status = TestStatus::Errored;
    result.edit_details().failure_message = message;
    result.set_message(std::move(message));
    return result;
}

bool has_failure(const std::vector<TestResult>& results) {
    for (const TestResult& r : results) {
        if (r.status == TestStatus::Failed || r.status == TestStatus::Errored) return true;
    }
    return false;
}

// The result that keeps a crashed or failing test tool from passing: it
// names no clause, so it always blocks.
TestResult abnormal_end_result(std::string_view runner, const common::ProcessOutput& output,
                               std::string_view stderr_text) {
    std::string message;
    if (output.signal) {
        const char* abbrev = sigabbrev_np(*output.signal);
        message = abbrev != nullptr
                      ? fmt::format("runner {} was killed by signal {} (SIG{})", runner, *output.signal, abbrev)
                      : fmt::format("runner {} was killed by signal {}", runner, *output.signal);
    } else {
        message = fmt::format("runner {} exited with status {} without reporting a failure", runner,
                              output.exit_code.value_or(-1));
    }
    const std::string_view detail = common::trim(stderr_text);
    if (!detail.empty()) message += fmt::format(": {}", detail);
    TestResult result;
    result.status = TestStatus::Errored;
    result.set_message(message);
    result.edit_details().failure_message = message;
    return result;
}

// How a run that failed ended, as the results it left without one say it:
// "it exited with status 2", "it was killed by signal 9 (SIGKILL)".
std::string ending_text(const common::ProcessOutput& output) {
    if (output.signal) {
        const char* abbrev = sigabbrev_np(*output.signal);
        return abbrev != nullptr ? fmt::format("it was killed by signal {} (SIG{})", *output.signal, abbrev)
                                 : fmt::format("it was killed by signal {}", *output.signal);
    }
    return fmt::format("it exited with status {}", output.exit_code.value_or(-1));
}

// Every clause's test name, after the names of the test files (a file
// written for one clause is named like it): the names generation gives
// the tests inside the files. A later entry wins.
ExpectedNameMap expected_names(std::span<const GeneratedTest> tests, std::span<const spec::Spec> specs) {
    // Counted first, so that the table is made once at its final size.
    std::size_t count = tests.size();
    std::size_t text_bytes = 0;
    for (const GeneratedTest& test : tests) text_bytes += test.clause_id.size();
    // Fallbacks not counted: only the table's room is made from it, and a
    // fallback's name is placed all the same.
    for (const spec::Spec& s : specs) count += spec::count_clauses(s.sections);
    ExpectedNameMap names;
    // Room for identifiers of about 64 bytes: what is reserved and never
    // written costs no memory.
    names.reserve(count, text_bytes + (count - tests.size()) * 64);
    names.insert_test_names_of([&](const NameTable::IdSink& insert) {
        for (const GeneratedTest& test : tests) insert(test.clause_id);
        spec::for_each_clause_id(specs, [&insert](const spec::Clause&, std::string_view id) { insert(id); });
    });
    return names;
}

// An Errored result for each clause that the run left without one although
// its test was handed to the runner: a handed file holds its test by name,
// or its file by the generation layout was handed and names no test (so
// its tests cannot be told). A layout file that names other clauses' tests
// only holds no test of this clause yet: a failing SHOULD must not error
// the MUST whose test is still to be written, and so block the run.
// Pending clauses have no test to lose. The runner's `detail` (its standard
// error) joins the full text of the clauses whose file it names: a
// compiler's message about that file, not about another package's.
std::vector<TestResult> lost_clause_results(std::span<const GeneratedTest> tests, std::span<const spec::Spec> specs,
                                            const std::vector<TestResult>& results, std::string_view language,
                                            const ExpectedNameMap& names, const std::string& message,
                                            std::string_view detail) {
    std::vector<TestResult> lost;
    if (specs.empty()) return lost;
    std::unordered_set<std::string_view> files;
    for (const GeneratedTest& test : tests) files.insert(test.file_path.native());
    // A clause whose test a handed file holds by name was handed too, wherever
    // the file lies: a binary cut short held all the tests written in it.
    std::unordered_set<std::string> written;
    std::unordered_set<std::string_view> naming;  // handed files that name a clause's test
    std::string on_disk;
    if (!names.empty()) {
        for (const GeneratedTest& test : tests) {
            for_each_clause_named_in(generated_content(test, on_disk), names, [&](std::string_view id) {
                written.emplace(id);
                naming.insert(test.file_path.native());
            });
        }
    }
    std::unordered_set<std::string_view> reported;
    for (const TestResult& r : results) reported.insert(r.clause_id.view());
    const std::string full_text = detail.empty() ? message : fmt::format("{}\n{}", message, detail);
    std::unordered_map<std::string, bool> named;  // file -> whether the detail names it
    std::string id;
    for (const spec::Spec& s : specs) {
        for (const spec::WalkEvent& e : spec::SpecWalk(s, {spec::Fallbacks::Nested})) {
            if (!e.has_clause() || e.clause->pending) continue;
            id.clear();
            e.clause->append_id(id);
            if (reported.contains(id)) continue;
            const std::string file = test_file_path("", id, language).native();
            if (!written.contains(id) && (!files.contains(file) || naming.contains(file))) continue;
            const auto [it, added] = named.try_emplace(file, false);
            if (added) it->second = !detail.empty() && detail.find(file) != std::string_view::npos;
            TestResult r = errored_result(message);
            r.clause_id = id;
            if (it->second) r.edit_details().failure_message = full_text;
            reported.insert(r.clause_id.view());
            lost.push_back(std::move(r));
        }
    }
    return lost;
}

// A file the command left as it was before it started (or that is still
// missing): same inode, size and modification time.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
};

// Regular files only: what a FIFO or a device holds is read as it comes.
std::optional<FileStamp> stamp_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// Both there, and the same file as it was.
bool same_stamp(const std::optional<FileStamp>& a, const std::optional<FileStamp>& b) {
    return a && b && a->device == b->device && a->inode == b->inode && a->size == b->size &&
           a->modified.tv_sec == b->modified.tv_sec && a->modified.tv_nsec == b->modified.tv_nsec;
}

// Runs that share a configured output file take turns with it, from before
// the command starts until its report is read: otherwise one run would take
// the report another run's command wrote meanwhile for its own. Held on the
// file's nearest existing directory, as a tool may replace the file itself.
// A directory that cannot be opened is not locked: the run goes on as before.
class OutputFileTurn {
public:
    explicit OutputFileTurn(const fs::path& file) {
        fs::path dir = file.parent_path();
        for (;;) {
            fd_ = common::UniqueFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (fd_.get() >= 0 || errno != ENOENT || dir.empty() || dir == dir.parent_path()) break;
            dir = dir.parent_path();
        }
        if (fd_.get() < 0) return;
        // Polled, so that a signal while waiting ends the wait: the other
        // run may take long.
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || common::InterruptForwarding::received() != 0) {
                fd_ = common::UniqueFd();
                return;
            }
            const timespec pause{0, 20'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }

private:
    common::UniqueFd fd_;
};

common::SystemProcessRunner& system_processes() {
    static common::SystemProcessRunner runner;
    return runner;
}

}  // namespace

// TAP read from standard output as it arrives, with what a run needs of the
// whole text besides the results: whether it is blank and, until a result
// comes, the text itself (the detail of a failed run without results). A
// line that is not valid UTF-8 is decoded lossily on its own, which is what
// decoding the whole text gives: a line feed always ends a broken sequence.
class CommandRunner::StreamedTap {
public:
    StreamedTap(const ExpectedNameMap& map, RepeatedPasses passes) : reader_(map, passes) {}

    void feed(std::string_view bytes) {
        lines_.feed(bytes, [this](std::string_view raw, bool ended) { line(raw, ended); });
    }

    // After the last bytes.
    TapReading finish() {
        lines_.finish([this](std::string_view raw, bool ended) { line(raw, ended); });
        TapReading reading = reader_.finish();
        if (!reading.results.empty()) held_ = std::string();
        return reading;
    }

    [[nodiscard]] bool blank() const { return blank_; }
    // The whole text, decoded, when the stream gave no result.
    [[nodiscard]] const std::string& text_without_results() const { return held_; }

private:
    void line(std::string_view raw, bool ended) {
        std::string decoded;
        std::string_view text = raw;
        if (!common::is_valid_utf8(text)) {
            decoded = common::decode_utf8_lossy(text);
            text = decoded;
        }
        if (blank_ && !common::trim(text).empty()) blank_ = false;
        if (holding_) {
            held_.append(text);
            if (ended) held_ += '\n';
        }
        std::string_view tap_line = text;
        if (ended && tap_line.ends_with('\r')) tap_line.remove_suffix(1);
        reader_.line(tap_line);
        if (holding_ && reader_.size() != 0) {
            holding_ = false;
            held_ = std::string();
        }
    }

    TapReader reader_;
    StreamLines lines_;
    bool blank_ = true;
    bool holding_ = true;
    std::string held_;
};

std::string substitute_placeholders(const PlaceholderValues& values, std::string_view text) {
    std::string out = common::replace_all(text, "{test_dir}", values.test_dir);
    if (values.result_file) {
        if (const auto kind = result_file_kind(values.result_file->format)) {
            out = common::replace_all(out, kind->placeholder, common::path_text(values.result_file->path));
        }
    }
    return out;
}

std::string read_runner_output(const std::optional<fs::path>& output_path, const std::optional<ResultFile>& result_file,
                               const fs::path& working_dir, std::string_view stdout_text) {
    // Only regular files: a FIFO would block the read forever and a device
    // such as /dev/zero would never end.
    if (output_path) {
        return common::read_regular_utf8_file(output_path->is_absolute() ? *output_path : working_dir / *output_path);
    }
    if (result_file) return common::read_regular_utf8_file(result_file->path);
    return std::string(stdout_text);
}

CommandRunner::CommandRunner(std::string name, ResolvedRunnerConfig config, fs::path project_root,
                             common::ProcessRunner* processes)
    : name_(std::move(name)),
      config_(std::move(config)),
      project_root_(std::move(project_root)),
      processes_(processes != nullptr ? processes : &system_processes()) {}

// An empty result (the project root of `--config quarn.toml` is the empty
// path) means the current directory; it is never handed to chdir.
fs::path CommandRunner::working_dir() const {
    if (!config_.working_dir) return project_root_;
    return config_.working_dir->is_absolute() ? *config_.working_dir : project_root_ / *config_.working_dir;
}

bool CommandRunner::is_available() {
    if (!available_) available_ = look_for_program();
    return *available_;
}

bool CommandRunner::look_for_program() const {
    std::string program;
    if (config_.available_check) {
        program = *config_.available_check;
    } else {
        std::vector<std::string> words;
        try {
            words = common::split_shell_words(config_.command);
        } catch (const Error&) {
            return false;
        }
        if (words.empty()) return false;
        program = words.front();
    }
    // The command starts in its working directory, so a relative path to a
    // program, in the command or the check, is looked for there too.
    if (program.find('/') != std::string::npos && fs::path(program).is_relative()) {
        program = (working_dir() / program).string();
    }
    return common::program_on_path(program);
}

RunResult CommandRunner::run(std::span<const GeneratedTest> tests, const fs::path& test_dir,
                             std::span<const spec::Spec> specs) {
    if (tests.empty()) return {};
    const bool available = is_available();
    available_.reset();  // the next run looks again
    if (!available) {
        throw Error(
            fmt::format("runner {} is not available — check that the required tool is installed on PATH", name_));
    }

    write_tests(tests, test_dir);
    PreparedCommand command = prepare(test_dir);

    // A configured output file that outlives runs: one the command leaves
    // as it found it holds an earlier run's results, not this one's.
    const std::optional<fs::path> output_path = output_file();
    std::optional<OutputFileTurn> turn;
    if (output_path) {
        turn.emplace(*output_path);
        // Interrupted while waiting: the caller ends the run.
        if (common::InterruptForwarding::received() != 0) return {};
    }
    const std::optional<FileStamp> before = output_path ? stamp_of(*output_path) : std::nullopt;

    // Built while the command starts up, before its output is read: the
    // memory that reading the output frees as it grows is then there for
    // the results.
    std::optional<ExpectedNameMap> built_names;
    const auto build_names = [&] {
        if (built_names) return;
        built_names.emplace(config_.format == OutputFormat::QuarnJson ? ExpectedNameMap()
                                                                      : expected_names(tests, specs));
    };
    command.process.on_started = build_names;
    // TAP on standard output is read as it arrives, never held whole.
    const bool stream = config_.format == OutputFormat::Tap && !output_path && !command.result_file;
    std::optional<StreamedTap> streamed;
    const auto start_stream = [&] {
        build_names();
        if (stream && !streamed) streamed.emplace(*built_names, repeated_passes());
    };
    if (stream) {
        command.process.stdout_sink = [&](std::string_view bytes) {
            start_stream();
            streamed->feed(bytes);
        };
    }

    const common::Stopwatch clock;
    const common::ProcessOutput output = processes_->run(command.process);
    RunResult run;
    run.total_duration = clock.elapsed();
    start_stream();  // a run without output, or a runner that called neither
    const ExpectedNameMap& names = *built_names;
    const bool untouched = output_path && same_stamp(before, stamp_of(*output_path));
    run.results =
        collect(tests, test_dir, specs, names, streamed ? &*streamed : nullptr, output, command.result_file, untouched);
    return run;
}

void CommandRunner::write_tests(std::span<const GeneratedTest> tests, const fs::path& test_dir) const {
    make_directories(test_dir);
    // Tests of one section share a directory; create each once.
    std::unordered_set<std::string> made{test_dir.native()};
    for (const GeneratedTest& test : tests) {
        // A test read from the file it would be written to holds its
        // content already. Compared as text, the join not built unless
        // needed; a path spelled otherwise only costs the read below.
        if (!test.read_from.empty() && spells_join(test.read_from, test_dir, test.file_path)) continue;
        const fs::path target = test_dir / test.file_path;
        if (!test.read_from.empty() && test.read_from == target.native()) continue;
        if (made.insert(target.parent_path().native()).second) make_directories(target.parent_path());
        // Left in a file of another directory: copied from there.
        write_if_changed(target,
                         test.held == TestContent::Held ? test.content : common::read_regular_file(test.read_from));
    }
}

CommandRunner::PreparedCommand CommandRunner::prepare(const fs::path& test_dir) const {
    PreparedCommand command;
    const fs::path workdir = working_dir();
    PlaceholderValues values;
    // A relative test directory names a place from here; a child that starts
    // elsewhere (a project root given as a relative path, or a working
    // directory of its own) is given the absolute path instead.
    values.test_dir = common::path_text(test_dir.is_relative() && !workdir.empty() ? fs::absolute(test_dir) : test_dir);
    // A relative directory whose name starts with "-" would reach the
    // command as one of its options; "./" keeps it a path.
    if (values.test_dir.starts_with('-')) values.test_dir.insert(0, "./");

    if (!config_.output_path) {
        if (const auto kind = result_file_kind(config_.format); kind && mentions(config_, kind->placeholder)) {
            command.result_file_owner.emplace(kind->suffix);
            command.result_file = ResultFile{config_.format, command.result_file_owner->path()};
            values.result_file = command.result_file;
        }
    }

    // Split first, then fill each word: a path with blanks, quotes, "#" or
    // backslashes stays inside its word.
    std::vector<std::string> words;
    try {
        words = common::split_shell_words(config_.command);
    } catch (const Error&) {
        throw Error(fmt::format("failed to parse runner command {}", config_.command));
    }
    if (words.empty()) throw Error(fmt::format("runner command {} is empty", config_.command));
    for (std::string& word : words) word = substitute_placeholders(values, word);

    common::ProcessSpec& spec = command.process;
    spec.program = words.front();
    spec.args.assign(words.begin() + 1, words.end());
    for (const auto& [key, value] : config_.env) spec.env.emplace_back(key, substitute_placeholders(values, value));
    spec.working_dir = workdir;
    // The runner and all it starts stop on quarn's signals, and quarn waits
    // for them to end before it cleans up.
    spec.process_group = common::ProcessGroup::Forwarded;
    return command;
}

std::optional<fs::path> CommandRunner::output_file() const {
    if (!config_.output_path) return std::nullopt;
    return config_.output_path->is_absolute() ? *config_.output_path : working_dir() / *config_.output_path;
}

std::vector<TestResult> CommandRunner::collect(std::span<const GeneratedTest> tests, const fs::path& test_dir,
                                               std::span<const spec::Spec> specs, const ExpectedNameMap& names,
                                               StreamedTap* streamed, const common::ProcessOutput& output,
                                               const std::optional<ResultFile>& result_file,
                                               bool output_untouched) const {
    // Output that is valid UTF-8 (the usual case) is parsed where it lies: a
    // large output is held once, not once per step.
    std::string stdout_decoded;
    std::string_view stdout_text = output.stdout_text;
    if (!common::is_valid_utf8(stdout_text)) {
        stdout_decoded = common::decode_utf8_lossy(stdout_text);
        stdout_text = stdout_decoded;
    }
    const std::string stderr_text = common::decode_utf8_lossy(output.stderr_text);

    std::optional<fs::path> source_file = output_file();
    if (!source_file && result_file) source_file = result_file->path;
    const std::string source = source_file ? common::path_text(*source_file) : std::string("standard output");

    std::vector<TestResult> results;
    std::optional<TestResult> unreadable;
    std::string file_text;
    std::string_view text = stdout_text;
    bool have_text = !output_untouched;
    if (have_text) {
        try {
            if (source_file) file_text = read_runner_output(config_.output_path, result_file, working_dir(), "");
            if (source_file) text = file_text;
        } catch (const Error& e) {
            have_text = false;
            // A result file that was never written means no results; one that
            // exists but cannot be read is reported.
            struct stat st {};
            if (!source_file || ::lstat(source_file->c_str(), &st) == 0 || errno != ENOENT) {
                unreadable = errored_result(
                    fmt::format("runner {}: cannot read results from {}: {}", name_, source, error_text(e)));
            }
        }
    }
    // Read as it came: what the runner leaves in `output` (none from a real
    // child) is the rest of it.
    std::optional<TapReading> streamed_reading;
    if (streamed) {
        streamed->feed(stdout_text);
        streamed_reading = streamed->finish();
        stdout_text = streamed->text_without_results();
    }
    const bool blank = !have_text || (streamed ? streamed->blank() : common::trim(text).empty());
    std::optional<std::string> cut_short;
    WholeFileReports whole_files;
    std::vector<TestResult> skipped_suites;
    std::vector<TestResult> passed_suites;
    std::optional<std::string> bail_out;  // TAP's, outside the points' blocks
    if (streamed_reading) {
        if (!blank) {
            results = std::move(streamed_reading->results);
            cut_short = std::move(streamed_reading->cut_short);
            skipped_suites = std::move(streamed_reading->skipped_suites);
            bail_out = std::move(streamed_reading->bail_out);
        }
    } else if (!blank) {
        try {
            ParsedOutput parsed =
                parse_results(config_.format, text, names, stderr_text, repeated_passes(), config_.command);
            results = std::move(parsed.results);
            cut_short = std::move(parsed.cut_short);
            whole_files.units = std::move(parsed.empty_suites);
            passed_suites = std::move(parsed.passed_suites);
            skipped_suites = std::move(parsed.skipped_suites);
            bail_out = std::move(parsed.bail_out);
            if (parsed.unreadable) {
                unreadable = errored_result(
                    fmt::format("runner {}: cannot parse results from {}: {}", name_, source, *parsed.unreadable));
            }
        } catch (const Error& e) {
            results.clear();
            unreadable = errored_result(
                fmt::format("runner {}: cannot parse results from {}: {}", name_, source, error_text(e)));
        }
    }

    if (config_.format == OutputFormat::JunitXml) {
        spread_skipped_modules(tests, results, names);
        // Not a failure of the run: only the tests it left out are lost.
        lose_tests_of_uncollected_classes(tests, results, names, find_pytest_uncollected_classes(stdout_text));
    }
    spread_skips_of_no_clause(tests, results, names, skipped_suites);

    // A TAP point or a JUnit test case that passed under the path of a test
    // file may be a file that ended before it reported its tests: node
    // --test reports one so with either reporter.
    if (!cut_short && config_.format == OutputFormat::JunitXml) cut_short = find_pytest_exit(stdout_text);
    if (!cut_short) {
        if (config_.format == OutputFormat::Tap || config_.format == OutputFormat::JunitXml) {
            const auto names_a_file = [this](std::string_view name) {
                const std::size_t dot = name.rfind('.');
                if (name.find('/') == std::string_view::npos || dot == std::string_view::npos) return false;
                return std::find(config_.file_extensions.begin(), config_.file_extensions.end(),
                                 name.substr(dot + 1)) != config_.file_extensions.end();
            };
            for (const TestResult& r : results) {
                if (r.status == TestStatus::Passed && names_a_file(r.clause_id.view())) {
                    whole_files.files.emplace_back(r.clause_id.view());
                }
            }
        }
        cut_short = find_file_without_its_tests(tests, test_dir, working_dir(), whole_files, results, names);
    }

    // A suite's pass stands only where nothing failed.
    if (output.success() && !cut_short && !unreadable && !passed_suites.empty()) {
        results.reserve(results.size() + passed_suites.size());
        std::unordered_set<std::string_view> reported;
        for (const TestResult& r : results) reported.insert(r.clause_id.view());
        for (TestResult& r : passed_suites) {
            if (!reported.contains(r.clause_id.view())) results.push_back(std::move(r));
        }
    }
    settle_failures_inside_clause_tests(results, tests, test_dir, names);
    // A name the map did not know may still end like one clause (or one
    // clause end like it): that clause's, for every report alike.
    settle_clause_tails(results, specs, [&](std::string_view id) { return names.holds_own_test_name(id); });

    // How the run failed, when it did: a non-zero exit or a signal, or, with
    // status 0, a result file it never wrote, a TAP stream that bailed out or
    // output cut short. Each of the last ones is also a result of its own that
    // names no clause: the run fails with it even when every clause has a
    // result.
    std::optional<std::string> ending;
    std::optional<TestResult> run_failure;
    // Status 0 and not one result: it fails only when it was handed tests
    // of clauses, which are then lost (a session ended early, a filter that
    // took everything).
    bool reported_nothing = false;
    if (!output.success()) {
        ending = ending_text(output);
    } else if (source_file && blank && !unreadable) {
        ending = fmt::format("it exited with status 0 without writing {}", source);
        run_failure = errored_result(
            fmt::format("runner {} exited with status 0 without writing its results to {}", name_, source));
    } else if (bail_out) {
        ending = fmt::format("it stopped with \"{}\"", *bail_out);
        run_failure = errored_result(fmt::format("runner {} bailed out: {}", name_, *bail_out));
    } else if (cut_short) {
        ending = fmt::format("it was cut short: {}", *cut_short);
        run_failure = errored_result(fmt::format("runner {} was cut short: {}", name_, *cut_short));
    } else if (results.empty() && !unreadable) {
        reported_nothing = true;
        ending = "it exited with status 0 without reporting any test";
    }
    file_text = std::string();  // the output is not needed past here

    if (results.empty() && !output.success()) {
        std::string detail(common::trim(stderr_text));
        if (detail.empty()) detail = std::string(common::trim(stdout_text));
        for (const GeneratedTest& test : tests) {
            TestResult r;
            r.clause_id = test.clause_id;
            r.status = TestStatus::Errored;
            r.set_message(fmt::format("{} failed: {}", name_, detail));
            r.edit_details().failure_message = detail;
            results.push_back(std::move(r));
        }
    }
    if (output.signal || (!output.success() && !has_failure(results))) {
        results.push_back(abnormal_end_result(name_, output, stderr_text));
    }
    if (run_failure) results.push_back(std::move(*run_failure));
    if (ending) {
        std::vector<TestResult> lost =
            lost_clause_results(tests, specs, results, config_.test_language, names,
                                "no result from the runner: " + *ending, common::trim(stderr_text));
        if (reported_nothing && !lost.empty()) {
            results.push_back(errored_result(
                fmt::format("runner {} exited with status 0 without reporting any of the tests it was handed", name_)));
        }
        std::move(lost.begin(), lost.end(), std::back_inserter(results));
    }
    if (unreadable) results.push_back(std::move(*unreadable));
    return results;
}

std::unique_ptr<TestRunner> build_runner(std::string name, ResolvedRunnerConfig settings,
                                         const fs::path& project_root) {
    return std::make_unique<CommandRunner>(std::move(name), std::move(settings), project_root);
}

}  // namespace quarn::run
