/*
 * Builds the human-readable run report. A TerminalWriter walks each spec's sections, clauses and
 * nested fallbacks, looks up each clause's result in a ResultIndex built from the run, and writes
 * one line per clause, plus the failure text for failed and errored ones. While writing it tallies
 * ReportCounts, which the footer prints, so the calls must go header, then spec for each spec,
 * then footer. Colour is ANSI escape codes around each piece, and none at all with Color::Off.
 * render_terminal_report returns the whole text, while print_terminal_report writes it out in
 * parts between specs.
 */
#include "run/report/terminal.hpp"

#include <unistd.h>

#include <cstdint>

#include "common/output.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "run/formats/lines.hpp"
#include "spec/walk.hpp"

namespace quarn::run {

namespace {

using spec::Keyword;

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kReset = "\x1b[0m";

// Up to two escape codes, written in this order before a piece of text; single-code styles leave
// `second` empty.
struct Style {
    std::string_view first;
    std::string_view second;
};

constexpr Style kStyleBold{kBold, {}};
constexpr Style kStyleDim{kDim, {}};
constexpr Style kStyleRed{kRed, {}};
constexpr Style kStyleGreen{kGreen, {}};
constexpr Style kStyleYellow{kYellow, {}};
constexpr Style kStyleCyan{kCyan, {}};
constexpr Style kStyleBoldRed{kBold, kRed};
constexpr Style kStyleBoldYellow{kBold, kYellow};

// "{}ms" below one second, else seconds with one decimal and "s".
std::string duration_text(const Duration& d) {
    // Under one second the milliseconds are truncated, not rounded: 0 s and 250,999,999 ns gives
    // "250ms".
    if (d.secs == 0) return std::to_string(d.nanos / 1'000'000u) + "ms";
    return format_fixed(d.as_secs_f64(), 1) + "s";
}

class TerminalWriter {
public:
    // `room`: what the text is reserved, so that it is not copied as it grows.
    TerminalWriter(const RunResult& run, Color color, std::size_t room)
        : index_(build_result_index(run.results)), color_(color) {
        out_.reserve(room);
    }

    // Moves the text out, so it is the last call on the writer.
    std::string take() { return std::move(out_); }
    // The text so far, for a caller that writes it out in parts.
    [[nodiscard]] std::string& text() { return out_; }

    void header() {
        out_ += "\n ";
        styled(kStyleBold, "quarn run");
        out_ += '\n';
    }

    void spec(const spec::Spec& s) {
        out_ += "\n ";
        styled(kStyleBold, s.name);
        out_ += "          ";
        styled(kStyleDim, common::file_name_text(s.source_path).value_or(""));
        out_ += "\n ";
        std::string rule;
        // The character takes several bytes, so the rule is 44 columns wide but longer in bytes.
        for (int i = 0; i < 44; ++i) rule += "─";
        styled(kStyleDim, rule);
        out_ += '\n';
        // Titles indent by section depth, clauses one step further and each
        // level of fallbacks one more.
        for (spec::SpecWalk walk(s, {spec::Fallbacks::Nested}); walk.next();) {
            const spec::WalkEvent& e = walk.event();
            switch (e.kind) {
                // Titles indent by `depth` spaces, but clauses by twice their depth: a clause
                // under a section at walk depth 1 gets 2 * 2 = 4 spaces, and each step of
                // fallback_depth adds two more.
                case spec::WalkEvent::Kind::EnterSection: section_title(*e.section, walk.depth()); break;
                case spec::WalkEvent::Kind::Clause: clause(*e.clause, walk.depth() + 1, false); break;
                case spec::WalkEvent::Kind::Fallback:
                    clause(*e.clause, walk.depth() + 1 + e.fallback_depth, true);
                    break;
                case spec::WalkEvent::Kind::LeaveSection: break;
            }
        }
    }

    void footer() {
        out_ += '\n';
        std::string summary;
        // Only non-zero counts join the summary, separated by " · ", so a run with no counted
        // clauses writes a line holding a single space.
        const auto add = [&](std::uint64_t count, std::string_view what, Style style) {
            if (count == 0) return;
            if (!summary.empty()) summary += " · ";
            summary += wrap(style, std::to_string(count) + " " + std::string(what));
        };
        add(counts_.passed, "passed", kStyleGreen);
        add(counts_.failed, "failed", kStyleRed);
        add(counts_.errored, "errored", kStyleRed);
        add(counts_.confirmed_absent, "confirmed absent", kStyleDim);
        add(counts_.skipped, "skipped", kStyleDim);
        add(counts_.pending, "pending", kStyleCyan);
        out_ += ' ';
        out_ += summary;
        out_ += '\n';
        // The coverage line appears only when some MUST-class clause had a result, and it is green
        // only when all of them passed; 2 of 3 gives 66.67 percent, written "67%".
        if (counts_.must_total > 0) {
            const std::string line = " MUST coverage: " + std::to_string(counts_.must_passed) + "/" +
                                     std::to_string(counts_.must_total) + " (" +
                                     format_fixed(counts_.must_coverage_pct(), 0) + "%)";
            styled(counts_.must_passed == counts_.must_total ? kStyleGreen : kStyleRed, line);
            out_ += '\n';
        }
        out_ += '\n';
    }

private:
    // Like styled, but returns the piece, so the summary can be built before it is appended. The
    // extra 16 bytes cover the two codes and the reset.
    std::string wrap(Style style, std::string_view text) const {
        if (color_ == Color::Off) return std::string(text);
        std::string s;
        s.reserve(text.size() + 16);
        s += style.first;
        s += style.second;
        s += text;
        s += kReset;
        return s;
    }

    void styled(Style style, std::string_view text) {
        if (color_ == Color::Off) {
            out_ += text;
            return;
        }
        out_ += style.first;
        out_ += style.second;
        out_ += text;
        out_ += kReset;
    }

    void indent(std::size_t n) { out_.append(n, ' '); }

    void section_title(const spec::Section& s, std::size_t depth) {
        indent(depth);
        styled(kStyleBold, s.title);
        out_ += '\n';
    }

    // The style's codes before a styled piece written straight into the
    // output, and the reset after it; nothing with colour off.
    void open(Style style) {
        if (color_ == Color::Off) return;
        out_ += style.first;
        out_ += style.second;
    }

    void close() {
        if (color_ != Color::Off) out_ += kReset;
    }

    // The keyword's label, padded to six columns.
    void padded_label(Keyword keyword) {
        // Labels of six or more characters are written without padding.
        const std::string_view label = spec::to_text(keyword);
        out_ += label;
        if (label.size() < 6) out_.append(6 - label.size(), ' ');
    }

    // Each clause is written into the output as it goes; the identifier it
    // is looked up by is built in one buffer reused for every clause.
    void clause(const spec::Clause& c, std::size_t depth, bool fallback) {
        // Two columns per level of depth.
        const std::size_t width = 2 * depth;
        const std::string_view arrow = fallback ? "↳ " : "";

        // Pending clauses are counted as pending and never looked up in the index, so next_result_
        // does not move past them.
        if (c.pending) {
            counts_.pending += 1;
            indent(width);
            open(kStyleCyan);
            out_ += arrow;
            out_ += "◯ ";
            padded_label(c.keyword);
            out_ += ' ';
            out_ += c.text();
            out_ += "  (pending)";
            close();
            out_ += '\n';
            return;
        }

        // The id is rebuilt in the reused buffer, so no new string is allocated per clause.
        id_.clear();
        c.append_id(id_);
        // Passing next_result_ lets a clause whose result follows the previous one's be matched
        // without hashing its id.
        const TestResult* result = index_.find(id_, next_result_);
        const bool wont = c.keyword == Keyword::Wont;
        // Only clauses with a result are counted: a clause with none is drawn as skipped but adds
        // nothing to the skipped count.
        if (result != nullptr) counts_.add(c.keyword, result->status);

        std::string note;
        // The first matching case gives the note: a passed WONT is "(confirmed absent)"; otherwise
        // a deadline clause with a measured time shows both times, e.g. 250 ms measured against a
        // 500 ms deadline gives "  [250ms / 500ms]"; otherwise an invariant clause with an
        // iteration count shows how many inputs it tested.
        if (result != nullptr && wont && result->status == TestStatus::Passed) {
            note = "  (confirmed absent)";
        } else if (result != nullptr && c.temporal() && c.temporal()->is_deadline() &&
                   result->details().measured_duration) {
            note = "  [" + duration_text(*result->details().measured_duration) + " / " +
                   duration_text(c.temporal()->deadline) + "]";
        } else if (result != nullptr && c.temporal() && c.temporal()->is_invariant() && result->details().iterations) {
            note = "  (tested " + std::to_string(*result->details().iterations) + " inputs)";
        }

        // With no result the clause takes the skipped symbol and style.
        const TestStatus status = result != nullptr ? result->status : TestStatus::Skipped;
        std::string_view symbol = "~";
        switch (status) {
            case TestStatus::Passed: symbol = wont ? "⊘" : "✓"; break;
            case TestStatus::Failed: symbol = "✗"; break;
            case TestStatus::Errored: symbol = "!"; break;
            case TestStatus::Skipped: symbol = "~"; break;
        }
        // The line without colour: arrow, symbol, label, text, note.
        const auto plain_line = [&] {
            out_ += arrow;
            out_ += symbol;
            out_ += ' ';
            padded_label(c.keyword);
            out_ += ' ';
            out_ += c.text();
            out_ += note;
        };

        indent(width);
        Style style = kStyleDim;
        switch (status) {
            case TestStatus::Passed:
                if (!wont) {
                    // The symbol in green, the rest dim.
                    open(kStyleGreen);
                    out_ += symbol;
                    close();
                    out_ += ' ';
                    open(kStyleDim);
                    out_ += arrow;
                    padded_label(c.keyword);
                    out_ += ' ';
                    out_ += c.text();
                    out_ += note;
                    close();
                    out_ += '\n';
                    return;
                }
                // A passed WONT clause goes on to the generic line, dim with the "⊘" symbol.
                break;
            case TestStatus::Failed: style = failed_style(c.keyword); break;
            case TestStatus::Errored: style = kStyleBoldRed; break;
            case TestStatus::Skipped:
                // A skipped fallback gets its own dim "(not reached)" line; its keyword is not
                // padded, and the note is left out.
                if (fallback) {
                    open(kStyleDim);
                    out_ += "↳ ~ ";
                    out_ += spec::to_text(c.keyword);
                    out_ += ' ';
                    out_ += c.text();
                    out_ += "  (not reached)";
                    close();
                    out_ += '\n';
                    return;
                }
                break;
        }
        open(style);
        plain_line();
        close();
        out_ += '\n';

        // Failure text follows only failed and errored results. The details' failure message is
        // preferred over the plain message, and its lines are indented four columns past the
        // clause.
        if (result != nullptr && (status == TestStatus::Failed || status == TestStatus::Errored)) {
            const std::optional<std::string>& text =
                result->details().failure_message ? result->details().failure_message : result->message();
            if (text) message_lines(*text, width + 4);
        }
    }

    // Each line of the message is indented and coloured red on its own, so the colour does not
    // carry across line breaks.
    void message_lines(std::string_view raw, std::size_t width) {
        // Test tools colour their own output; with colour off none of it shows.
        const std::string text = color_ == Color::Off ? common::strip_ansi(raw) : std::string(raw);
        for (const std::string_view line : split_lines(text)) {
            indent(width);
            styled(kStyleRed, line);
            out_ += '\n';
        }
    }

    // A failure's colour follows the keyword's severity: required bold red, recommended bold
    // yellow, any other yellow.
    static Style failed_style(Keyword keyword) {
        switch (spec::keyword_severity(keyword)) {
            case spec::Severity::Required: return kStyleBoldRed;
            case spec::Severity::Recommended: return kStyleBoldYellow;
            default: return kStyleYellow;
        }
    }

    ResultIndex index_;
    Color color_;
    ReportCounts counts_;
    std::string out_;
    std::string id_;               // the identifier of the clause being written
    // Updated by every lookup, so it follows the entries in step with the clauses the walk visits.
    std::size_t next_result_ = 0;  // where the index expects the next clause
};

}  // namespace

// The room reserved is a guess of 512 bytes plus 80 per result, so that most reports never grow
// their buffer.
std::string render_terminal_report(const RunResult& run, const std::vector<spec::Spec>& specs, Color color) {
    // About a line a result.
    TerminalWriter writer(run, color, 512 + run.results.size() * 80);
    writer.header();
    for (const spec::Spec& s : specs) writer.spec(s);
    writer.footer();
    return writer.take();
}

Color resolve_color(ColorChoice choice) {
    switch (choice) {
        case ColorChoice::Always: return Color::On;
        case ColorChoice::Never: return Color::Off;
        // Auto colours only when standard output is a terminal, so output piped to a file or
        // another program carries no escape codes.
        case ColorChoice::Auto: return isatty(STDOUT_FILENO) == 1 ? Color::On : Color::Off;
    }
    // Reached only for a value outside the enum.
    return Color::Off;
}

void print_terminal_report(const RunResult& run, const std::vector<spec::Spec>& specs, const ReportOptions& options) {
    // Written a spec at a time once a part is large enough: a large run's
    // report is then never held whole, and its part reuses the same memory.
    constexpr std::size_t kPart = 64 * 1024;
    TerminalWriter writer(run, resolve_color(options.color), 2 * kPart);
    writer.header();
    for (const spec::Spec& s : specs) {
        writer.spec(s);
        // Parts are written only between specs, so one large spec can push a part past kPart
        // before it is written out; clearing keeps the buffer's capacity for the next part.
        if (writer.text().size() >= kPart) {
            common::print_out(writer.text());
            writer.text().clear();
        }
    }
    writer.footer();
    // The last part holds whatever specs were not yet written, and the footer.
    common::print_out(writer.text());
}

}  // namespace quarn::run
