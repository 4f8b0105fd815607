#include "run/report/junit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/interrupt.hpp"
#include "common/path_text.hpp"
#include "common/utf8.hpp"
#include "run/report/report_common.hpp"

namespace quarn::run {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_forbidden(char32_t cp) {
    return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF;
}

std::string seconds_text(double seconds) { return format_fixed(seconds, 3); }

// Where the document is written: whole into a string, or into a file a
// piece of about kPiece bytes at a time. A large report then goes through
// one small buffer instead of being held whole in fresh memory, which here
// cost more than writing it.
class Pieces {
public:
    static constexpr std::size_t kPiece = 64 * 1024;

    explicit Pieces(int fd) : fd_(fd) { text.reserve(kPiece + kPiece / 2); }
    explicit Pieces(std::size_t whole) { text.reserve(whole); }

    // After each test case: a full piece goes to the file.
    void done() {
        if (fd_ >= 0 && text.size() >= kPiece) flush();
    }
    void flush() {
        if (fd_ < 0) return;
        common::write_all(fd_, text);
        text.clear();
    }

    std::string text;

private:
    int fd_ = -1;
};

// Writes `text` escaped onto the end of `out` (xml_escape's rules), with no
// string of its own: the report escapes several texts per clause.
void append_escaped(std::string& out, std::string_view text);

void test_case_open(std::string& out, std::string_view classname, const spec::Clause& clause, std::string_view id,
                    std::string_view time) {
    out += "    <testcase classname=\"";
    out += classname;
    out += "\" name=\"";
    append_escaped(out, spec::to_text(clause.keyword));
    out += ' ';
    append_escaped(out, clause.text());
    out += "\" time=\"";
    out += time;
    out += "\">\n";
    out += "      <properties>\n";
    out += "        <property name=\"keyword\" value=\"";
    append_escaped(out, spec::to_text(clause.keyword));
    out += "\" />\n";
    out += "        <property name=\"severity\" value=\"";
    append_escaped(out, severity_text(clause.keyword));
    out += "\" />\n";
    out += "        <property name=\"clause_id\" value=\"";
    append_escaped(out, id);
    out += "\" />\n";
}

void outcome_line(std::string& out, std::string_view element, std::string_view text) {
    out += "      <";
    out += element;
    out += " message=\"";
    const std::size_t start = out.size();
    append_escaped(out, text);
    const std::size_t escaped = out.size() - start;
    out += "\">";
    out.append(out, start, escaped);
    out += "</";
    out += element;
    out += ">\n";
}

// The failure or error line of a result that did not pass; nothing for the
// others.
void outcome_lines(std::string& out, const TestResult& r) {
    switch (r.status) {
        case TestStatus::Passed: break;
        case TestStatus::Failed:
            outcome_line(out, "failure",
                         r.details().failure_message ? std::string_view(*r.details().failure_message)
                         : r.message()               ? std::string_view(*r.message())
                                                     : std::string_view("test failed"));
            break;
        case TestStatus::Errored:
            outcome_line(out, "error", r.message() ? std::string_view(*r.message()) : std::string_view("test errored"));
            break;
        case TestStatus::Skipped: out += "      <skipped />\n"; break;
    }
}

void render_suite(Pieces& pieces, const spec::Spec& spec, const ResultIndex& index, ShownResults& shown) {
    std::string& out = pieces.text;
    const std::vector<const spec::Clause*> clauses = collect_report_clauses(spec);

    std::string id;  // each clause's identifier in turn, for its lookups
    std::size_t next = 0;
    const auto result_of = [&](const spec::Clause& c) {
        id.clear();
        c.append_id(id);
        return index.find(id, next);
    };
    std::uint64_t tests = 0;
    std::uint64_t failures = 0;
    std::uint64_t errors = 0;
    std::uint64_t skipped = 0;
    double time = 0;
    for (const spec::Clause* c : clauses) {
        if (c->pending) {
            tests += 1;
            skipped += 1;
            continue;
        }
        const TestResult* r = result_of(*c);
        if (r == nullptr) continue;
        shown.found(next);
        tests += 1;
        time += r->duration.as_secs_f64();
        switch (r->status) {
            case TestStatus::Failed: failures += 1; break;
            case TestStatus::Errored: errors += 1; break;
            case TestStatus::Skipped: skipped += 1; break;
            case TestStatus::Passed: break;
        }
    }

    std::string name;
    append_escaped(name, spec.name);
    out += "  <testsuite name=\"" + name + "\" tests=\"" + std::to_string(tests) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" +
           std::to_string(skipped) + "\" time=\"" + seconds_text(time) + "\">\n";

    for (const spec::Clause* c : clauses) {
        if (c->pending) {
            id.clear();
            c->append_id(id);
            test_case_open(out, name, *c, id, "0.000");
            out += "        <property name=\"pending\" value=\"true\" />\n";
            out += "      </properties>\n";
            out += "      <skipped message=\"pending\" />\n";
            out += "    </testcase>\n";
            pieces.done();
            continue;
        }
        const TestResult* r = result_of(*c);
        if (r == nullptr) continue;
        test_case_open(out, name, *c, id, seconds_text(r->duration.as_secs_f64()));
        out += "      </properties>\n";
        outcome_lines(out, *r);
        out += "    </testcase>\n";
        pieces.done();
    }
    out += "  </testsuite>\n";
}

// The failed and errored results no clause shows, as the suite "unmatched":
// one test case each, named by the result's identifier.
void render_unmatched_suite(Pieces& pieces, const std::vector<const TestResult*>& unmatched) {
    std::string& out = pieces.text;
    std::uint64_t failures = 0;
    std::uint64_t errors = 0;
    double time = 0;
    for (const TestResult* r : unmatched) {
        (r->status == TestStatus::Failed ? failures : errors) += 1;
        time += r->duration.as_secs_f64();
    }
    out += "  <testsuite name=\"unmatched\" tests=\"" + std::to_string(unmatched.size()) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\"0\" time=\"" +
           seconds_text(time) + "\">\n";
    for (const TestResult* r : unmatched) {
        const std::string_view id = r->clause_id;
        out += "    <testcase classname=\"unmatched\" name=\"";
        append_escaped(out, id.empty() ? std::string_view("(no clause identifier)") : id);
        out += "\" time=\"";
        out += seconds_text(r->duration.as_secs_f64());
        out += "\">\n";
        outcome_lines(out, *r);
        out += "    </testcase>\n";
        pieces.done();
    }
    out += "  </testsuite>\n";
}

}  // namespace

namespace {

void append_escaped(std::string& out, std::string_view text) {
    std::string repaired;
    if (!common::is_valid_utf8(text)) {
        repaired = common::decode_utf8_lossy(text);
        text = repaired;
    }
    // Valid UTF-8 from here: multi-byte sequences are copied as they are,
    // except U+FFFE and U+FFFF (EF BF BE, EF BF BF). Runs of bytes that
    // need nothing are copied whole.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::string_view replacement;
        switch (c) {
            case '&': replacement = "&amp;"; break;
            case '<': replacement = "&lt;"; break;
            case '>': replacement = "&gt;"; break;
            case '"': replacement = "&quot;"; break;
            case '\'': replacement = "&apos;"; break;
            default:
                if (c < 0x20 && is_forbidden(c)) {
                    replacement = kReplacement;
                } else if (c == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
                           (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
                    out.append(text, run, i - run);
                    out += kReplacement;
                    i += 2;
                    run = i + 1;
                    continue;
                } else {
                    continue;
                }
        }
        out.append(text, run, i - run);
        out += replacement;
        run = i + 1;
    }
    out.append(text, run, text.size() - run);
}

}  // namespace

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    append_escaped(out, text);
    return out;
}

namespace {

void render(Pieces& pieces, const RunResult& run, const std::vector<spec::Spec>& specs, const ResultIndex& index) {
    ShownResults shown(index);
    pieces.text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    for (const spec::Spec& spec : specs) render_suite(pieces, spec, index, shown);
    if (const auto unmatched = shown.unshown_failures(run.results); !unmatched.empty()) {
        render_unmatched_suite(pieces, unmatched);
    }
    pieces.text += "</testsuites>\n";
}

}  // namespace

std::string render_junit_report(const RunResult& run, const std::vector<spec::Spec>& specs) {
    const ResultIndex index = build_result_index(run.results);
    // About a test case a clause, reserved once: growing the text by doubling
    // wrote it about twice over.
    Pieces pieces(4096 + index.size() * 448);
    render(pieces, run, specs, index);
    return std::move(pieces.text);
}

namespace {

// Whether the report is written into the file as it stands instead of being
// put in its place whole: a device or a FIFO (/dev/null, /dev/stdout), or a
// file whose directory takes no other file. `target` is no link.
bool write_in_place(const std::filesystem::path& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return true;
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    return ::access(dir.c_str(), W_OK | X_OK) != 0;
}

// Opens the file written in place. A FIFO that no one reads yet makes the
// open wait for a reader, and quarn has no child left to pass a signal to:
// a signal then ends quarn, as it would have without quarn's handlers, and
// never leaves it waiting for good.
common::UniqueFd open_in_place(const std::filesystem::path& path) {
    common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() >= 0) {
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            const int flags = ::fcntl(fd.get(), F_GETFL);
            if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
            return fd;
        }
    } else if (errno == ENXIO) {
        common::InterruptForwarding::exit_when_idle(true);
        try {
            fd = common::open_for_writing(path);
        } catch (...) {
            common::InterruptForwarding::exit_when_idle(false);
            throw;
        }
        common::InterruptForwarding::exit_when_idle(false);
        return fd;
    }
    return common::open_for_writing(path);
}

}  // namespace

void write_junit_report(const RunResult& run, const std::vector<spec::Spec>& specs, const std::filesystem::path& path) {
    try {
        const ResultIndex index = build_result_index(run.results);
        const auto write = [&](int fd) {
            Pieces pieces(fd);
            render(pieces, run, specs, index);
            pieces.flush();
        };
        // Where a link leads, also when nothing is there yet: the link stays.
        std::filesystem::path target = path;
        for (int hops = 0; hops < 40 && std::filesystem::is_symlink(target); ++hops) {
            const std::filesystem::path link = std::filesystem::read_symlink(target);
            target = link.is_absolute() ? link : target.parent_path() / link;
        }
        // The path itself first: a link that the system makes
        // (/dev/stdout, /proc/self/fd/1) can lead to "pipe:[…]", which is no
        // path to follow by hand.
        if (write_in_place(path) || write_in_place(target)) {
            common::UniqueFd fd = open_in_place(path);
            write(fd.get());
            fd.close_checked();
            return;
        }
        // Put in place whole: a CI publisher reading it, or another run
        // writing the same file, never sees half of a report or a mix of two.
        common::FileReplacement(target, write).commit(common::Durability::Unsynced);
    } catch (const std::exception& e) {
        throw Error(fmt::format("failed to write {}: {}", common::path_text(path), e.what()));
    }
}

}  // namespace quarn::run
