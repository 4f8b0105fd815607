#include "run/formats/junit_xml.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include <expat.h>
#include <fmt/format.h>

#include "common/error.hpp"
#include "common/shared_text.hpp"
#include "common/unicode.hpp"
#include "common/utf8.hpp"
#include "run/formats/late_failures.hpp"
#include "run/formats/lines.hpp"

namespace quarn::run {

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_xml_space(std::string_view text) {
    while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
    return text;
}

enum class Child { None, Failure, Error, Skipped };

Child child_of(const char* name) {
    if (std::strcmp(name, "failure") == 0) return Child::Failure;
    if (std::strcmp(name, "error") == 0) return Child::Error;
    if (std::strcmp(name, "skipped") == 0) return Child::Skipped;
    return Child::None;
}

TestStatus status_of(Child child) {
    switch (child) {
        case Child::Failure: return TestStatus::Failed;
        case Child::Error: return TestStatus::Errored;
        default: return TestStatus::Skipped;
    }
}

const char* attribute(const char** attrs, const char* name) {
    for (const char** a = attrs; *a != nullptr; a += 2) {
        if (std::strcmp(a[0], name) == 0) return a[1];
    }
    return nullptr;
}

// The parse state of one document; expat calls back into it.
class JunitReader {
public:
    JunitReader(std::string_view text, const ExpectedNameMap& map) : text_(text), map_(map) {}

    std::vector<TestResult> take_results() {
        drop_parents_failed_by_subtests();
        std::move(late_failures_.begin(), late_failures_.end(), std::back_inserter(results_));
        return std::move(results_);
    }
    std::vector<std::string> take_empty_suites() { return std::move(empty_suites_); }
    std::vector<TestResult> take_passed_suites() { return std::move(passed_suites_); }
    // Whether a test case stood with neither a name nor a class name.
    [[nodiscard]] bool saw_unnamed_case() const { return unnamed_; }
    [[nodiscard]] bool has_results() const { return !results_.empty(); }
    // The outermost element while it is open, else nullptr.
    [[nodiscard]] const std::string* open_root() const { return depth_ > 0 ? &root_ : nullptr; }
    // Whether the current document's root element has closed.
    [[nodiscard]] bool root_closed() const { return root_closed_; }

    // A further document starts at byte `offset` of the text; expat counts
    // its bytes from there.
    void begin_document(std::size_t offset) {
        base_ = offset;
        depth_ = 0;
        root_closed_ = false;
        inside_ = false;
        open_child_ = Child::None;
        pending_empty_ends_ = 0;
        pending_text_.clear();
        text_buffer_.clear();
        in_cdata_ = false;
        suites_.clear();
    }

    void on_start(XML_Parser parser, const char* name, const char** attrs) {
        flush_text();
        if (depth_++ == 0) root_ = name;
        const bool empty = is_empty_element(parser);
        if (empty) pending_empty_ends_ += 1;
        if (std::strcmp(name, "testcase") == 0) {
            empty ? empty_testcase(attrs) : start_testcase(attrs);
            return;
        }
        if (std::strcmp(name, "testsuite") == 0) {
            const char* suite = attribute(attrs, "name");
            std::string suite_name = suite == nullptr ? std::string() : std::string(suite);
            if (!empty) {
                const char* time = attribute(attrs, "time");
                suites_.push_back({std::move(suite_name), results_.size(), false,
                                   time == nullptr ? Duration{} : parse_junit_time(time)});
            } else if (!suite_name.empty()) {
                empty_suites_.push_back(std::move(suite_name));
            }
            return;
        }
        const Child child = child_of(name);
        if (child == Child::None || !inside_) return;
        // node's reporter marks a todo test <skipped type="todo"> and adds the
        // <failure> of one that failed, which node does not count (nor does
        // its TAP "# TODO"): the test stays a todo, a skip.
        const char* type = child == Child::Skipped ? attribute(attrs, "type") : nullptr;
        const bool todo = type != nullptr && std::strcmp(type, "todo") == 0;
        if (todo_ && !todo) return;
        // Several outcomes keep the strictest: pytest writes a <skipped>
        // after the <failure> of a test whose fixture skips in teardown.
        const TestStatus status = status_of(child);
        if (!todo && strictness(status) < strictness(status_)) return;
        todo_ = todo_ || todo;
        if (todo || strictness(status) > strictness(status_)) {
            message_.reset();
            body_.reset();
        }
        status_ = status;
        if (const char* message = attribute(attrs, "message")) message_ = message;
        if (!empty) {
            open_child_ = child;
            text_buffer_.clear();
        }
    }

    void on_end(XML_Parser parser, const char* name) {
        flush_text();
        if (--depth_ == 0) root_closed_ = true;
        // Expat reports an empty-element tag as a start and an end with no
        // bytes of its own; that element was handled whole at its start.
        if (pending_empty_ends_ > 0 && XML_GetCurrentByteCount(parser) == 0) {
            pending_empty_ends_ -= 1;
            return;
        }
        if (std::strcmp(name, "testcase") == 0) {
            if (inside_) end_testcase();
            return;
        }
        if (std::strcmp(name, "testsuite") == 0) {
            if (suites_.empty()) return;
            Suite& suite = suites_.back();
            if (suite.first_result == results_.size()) {
                if (!suite.name.empty()) empty_suites_.push_back(std::move(suite.name));
            } else {
                if (!suite.names_by_path) {
                    if (const std::optional<std::string_view> id = clause_named(suite.name)) {
                        claim_parts(*id, suite.first_result);
                        note_passed_suite(*id, suite.first_result, suite.duration);
                    }
                }
            }
            suites_.pop_back();
            return;
        }
        if (child_of(name) == Child::None || open_child_ == Child::None) return;
        const std::string_view trimmed = common::trim(text_buffer_);
        if (!trimmed.empty()) {
            body_ = std::string(trimmed);
            if (!message_) message_ = body_;
        }
        text_buffer_.clear();
        open_child_ = Child::None;
    }

    void on_text(const char* data, int length) { pending_text_.append(data, static_cast<std::size_t>(length)); }

    void on_cdata_start() {
        flush_text();
        in_cdata_ = true;
    }

    void on_cdata_end() {
        in_cdata_ = false;
        if (open_child_ != Child::None) text_buffer_.append(common::decode_utf8_lossy(pending_text_));
        pending_text_.clear();
    }

    void on_other() { flush_text(); }

    void on_comment(const char* text) {
        flush_text();
        if (auto late = read_node_late_failure(text))
            late_failures_.push_back(late_failure_result(std::move(*late), map_, names_, scratch_));
    }

private:
    bool is_empty_element(XML_Parser parser) const {
        const auto index = XML_GetCurrentByteIndex(parser);
        const int count = XML_GetCurrentByteCount(parser);
        if (index < 0 || count < 2) return false;
        const auto end = base_ + static_cast<std::size_t>(index) + static_cast<std::size_t>(count);
        return end <= text_.size() && text_.substr(end - 2, 2) == "/>";
    }

    // Text between two pieces of markup arrives in several calls; it is one
    // text event, trimmed, once the next markup starts.
    void flush_text() {
        if (in_cdata_) return;
        if (open_child_ != Child::None) text_buffer_.append(trim_xml_space(pending_text_));
        pending_text_.clear();
    }

    void start_testcase(const char** attrs) {
        message_.reset();
        body_.reset();
        name_.clear();
        classname_.clear();
        duration_ = {};
        // Blanks around a name are no part of it: jest-junit's default title
        // template puts a test outside any describe() after a lone space.
        if (const char* name = attribute(attrs, "name")) name_ = trim_xml_space(name);
        if (const char* classname = attribute(attrs, "classname")) classname_ = classname;
        note_path_name(name_);
        if (const char* time = attribute(attrs, "time")) duration_ = parse_junit_time(time);
        inside_ = true;
        todo_ = false;
        status_ = TestStatus::Passed;
    }

    void empty_testcase(const char** attrs) {
        const char* name = attribute(attrs, "name");
        // pytest leaves `<testcase time="0.000" />`, neither named nor
        // classed, for the test inside which `pytest.exit()` ended the run.
        if (name == nullptr && attribute(attrs, "classname") == nullptr) unnamed_ = true;
        if (name == nullptr || *name == '\0') return;
        note_path_name(trim_xml_space(name));
        TestResult result;
        result.clause_id = clause_of_case(trim_xml_space(name), attribute(attrs, "classname"));
        if (const char* time = attribute(attrs, "time")) result.duration = parse_junit_time(time);
        results_.push_back(std::move(result));
    }

    void end_testcase() {
        TestResult result;
        result.clause_id = clause_of_case(name_, classname_.c_str());
        result.status = status_;
        switch (status_) {
            case TestStatus::Passed: break;
            case TestStatus::Failed: result.set_message(message_.value_or("test failed")); break;
            case TestStatus::Errored: result.set_message(message_.value_or("test errored")); break;
            case TestStatus::Skipped: result.set_message(message_); break;
        }
        result.duration = duration_;
        if (status_ == TestStatus::Failed || status_ == TestStatus::Errored) {
            for (std::size_t slash = name_.find('/'); slash != std::string::npos; slash = name_.find('/', slash + 1)) {
                failed_parents_.insert(name_.substr(0, slash));
            }
            if (status_ == TestStatus::Failed && (!body_ || only_go_harness_lines(*body_))) {
                parents_.push_back({results_.size(), name_});
            }
        }
        // go fails the test that was running when another one failed after it
        // completed; that other one failed too.
        if (status_ == TestStatus::Failed && body_) {
            if (auto late = find_go_late_failure(*body_))
                late_failures_.push_back(late_failure_result(std::move(*late), map_, names_, scratch_));
        }
        if (message_ || body_) {
            TestDetails& details = result.edit_details();
            details.failure_message = message_;
            details.stack_trace = body_;
        }
        results_.push_back(std::move(result));
        inside_ = false;
    }

    // The clause of a test case named `name`. pytest names a test case by
    // its function and gives its classes in `classname`
    // ("gen.shop.cart_test.Test_x"): a test named after no clause in a class
    // named after one (go's spelling of its test name, as pytest collects
    // only classes named Test...) is part of that clause's test, the
    // innermost such class's.
    common::SharedText clause_of_case(std::string_view name, const char* classname) {
        common::SharedText id = map_.share(resolve_clause_id(name, map_, scratch_), names_);
        if (classname == nullptr || *classname == '\0' || map_.holds_own_test_name(id.view())) return id;
        const std::string_view classes = classname;
        for (std::size_t end = classes.size(); end > 0;) {
            const std::size_t dot = classes.rfind('.', end - 1);
            const std::size_t begin = dot == std::string_view::npos ? 0 : dot + 1;
            const std::optional<std::string_view> found = find_clause_id(classes.substr(begin, end - begin), map_);
            if (found && map_.holds_own_test_name(*found)) return map_.share(*found, names_);
            if (dot == std::string_view::npos) break;
            end = dot;
        }
        return id;
    }

    // Marks the open suites that `name`, a case's, begins with, a blank after.
    void note_path_name(std::string_view name) {
        for (Suite& suite : suites_) {
            const std::string_view suite_name = trim_xml_space(suite.name);
            if (!suite_name.empty() && name.size() > suite_name.size() && name.starts_with(suite_name) &&
                name[suite_name.size()] == ' ') {
                suite.names_by_path = true;
            }
        }
    }

    // The clause a suite is named after, when its name is that clause's own
    // test name.
    [[nodiscard]] std::optional<std::string_view> clause_named(std::string_view suite_name) const {
        const std::string_view name = trim_xml_space(suite_name);
        if (name.empty()) return std::nullopt;
        const std::optional<std::string_view> id = find_clause_id(name, map_);
        if (!id || !map_.holds_own_test_name(*id)) return std::nullopt;
        return id;
    }

    // node's reporter writes a test() with subtests, and a describe(), as a
    // suite of the test cases inside it, with no test case of its own. One
    // named after a clause is that clause's test with every case inside it
    // named after none: their failures are the clause's, never failures of
    // no clause. Their passes and skips are not: the reporter writes no
    // failure of the test's own body or of an after() hook, so the cases
    // passing tell nothing of the clause's verdict.
    void claim_parts(std::string_view id, std::size_t first_result) {
        std::optional<common::SharedText> shared;
        for (std::size_t i = first_result; i < results_.size(); ++i) {
            const TestStatus status = results_[i].status;
            if (status != TestStatus::Failed && status != TestStatus::Errored) continue;
            if (map_.holds_own_test_name(results_[i].clause_id.view())) continue;
            if (!shared) shared = map_.share(id, names_);
            results_[i].clause_id = *shared;
        }
    }

    // A pass of the clause a suite is named after, when the cases inside it
    // that name no clause all passed or were skipped, and one passed.
    void note_passed_suite(std::string_view id, std::size_t first_result, Duration duration) {
        bool passed = false;
        for (std::size_t i = first_result; i < results_.size(); ++i) {
            const TestResult& r = results_[i];
            if (r.clause_id.view() == id) return;  // a verdict of its own, or a claimed failure
            if (map_.holds_own_test_name(r.clause_id.view())) continue;
            if (r.status == TestStatus::Failed || r.status == TestStatus::Errored) return;
            passed = passed || r.status == TestStatus::Passed;
        }
        if (!passed) return;
        TestResult result;
        result.clause_id = map_.share(id, names_);
        result.duration = duration;
        passed_suites_.push_back(std::move(result));
    }

    // Whether a failure's output is only go's lines about the test itself
    // ("=== RUN   TestCart", "--- FAIL: TestCart (0.00s)"): nothing it
    // printed or logged of its own.
    static bool only_go_harness_lines(std::string_view body) {
        static constexpr std::string_view kHarness[] = {"=== RUN ",   "=== PAUSE ", "=== CONT ", "=== NAME ",
                                                        "--- FAIL: ", "--- PASS: ", "--- SKIP: "};
        for (const std::string_view line : Lines(body)) {
            const std::string_view trimmed = common::trim(line);
            if (trimmed.empty()) continue;
            if (std::none_of(std::begin(kHarness), std::end(kHarness),
                             [&](std::string_view start) { return trimmed.starts_with(start); })) {
                return false;
            }
        }
        return true;
    }

    // go fails a test when a subtest fails ("TestCart" for
    // "TestCart/adds_items"), and gotestsum reports both. A parent that
    // names no clause and failed with nothing of its own to say only sums up
    // the failures below it, which are results of their own.
    void drop_parents_failed_by_subtests() {
        if (parents_.empty() || failed_parents_.empty()) return;
        std::vector<bool> dropped(results_.size(), false);
        bool any = false;
        for (const auto& [at, name] : parents_) {
            if (!failed_parents_.contains(name) || map_.holds_own_test_name(results_[at].clause_id.view())) continue;
            dropped[at] = true;
            any = true;
        }
        if (!any) return;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < results_.size(); ++i) {
            if (!dropped[i]) results_[kept++] = std::move(results_[i]);
        }
        results_.resize(kept);
    }

    std::string_view text_;
    const ExpectedNameMap& map_;
    std::vector<TestResult> results_;
    common::SharedTextPool names_;
    std::string scratch_;  // a resolved identifier, until it is added to names_
    bool inside_ = false;
    bool todo_ = false;  // the open test case is marked a todo
    std::string name_;
    std::string classname_;
    Duration duration_;
    TestStatus status_ = TestStatus::Passed;
    Child open_child_ = Child::None;
    std::optional<std::string> message_;
    std::optional<std::string> body_;
    std::string text_buffer_;
    std::string pending_text_;
    bool in_cdata_ = false;
    int pending_empty_ends_ = 0;
    std::string root_;
    std::size_t depth_ = 0;
    bool root_closed_ = false;
    std::size_t base_ = 0;  // where the current document starts in text_
    struct Suite {
        std::string name;
        std::size_t first_result;  // results_.size() when it opened
        // A case inside it is named by its path through it ("Suite title"):
        // jest-junit's suite of a whole file, named after its first
        // describe(), whose cases say for themselves where they lie.
        bool names_by_path = false;
        Duration duration;
    };
    std::vector<Suite> suites_;  // open, outermost first
    std::vector<std::string> empty_suites_;
    std::vector<TestResult> passed_suites_;
    // Failures of tests whose cases passed, that node tells of in a comment
    // and go in the output of the test that ran after.
    std::vector<TestResult> late_failures_;
    bool unnamed_ = false;
    // Failed test cases with no output of their own, by index and name, and
    // the names above each failed case's last "/".
    struct Parent {
        std::size_t at;
        std::string name;
    };
    std::vector<Parent> parents_;
    std::unordered_set<std::string> failed_parents_;
};

struct ParserDeleter {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

struct Context {
    XML_Parser parser;
    JunitReader* reader;
};

Context& context(void* data) { return *static_cast<Context*>(data); }

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
    auto& c = context(data);
    c.reader->on_start(c.parser, name, attrs);
}
void XMLCALL on_end(void* data, const XML_Char* name) {
    auto& c = context(data);
    c.reader->on_end(c.parser, name);
}
void XMLCALL on_text(void* data, const XML_Char* s, int len) { context(data).reader->on_text(s, len); }
void XMLCALL on_cdata_start(void* data) { context(data).reader->on_cdata_start(); }
void XMLCALL on_cdata_end(void* data) { context(data).reader->on_cdata_end(); }
void XMLCALL on_comment(void* data, const XML_Char* text) { context(data).reader->on_comment(text); }
void XMLCALL on_pi(void* data, const XML_Char*, const XML_Char*) { context(data).reader->on_other(); }

[[noreturn]] void fail(XML_Parser parser) {
    throw Error(fmt::format("{} at line {} column {}", XML_ErrorString(XML_GetErrorCode(parser)),
                            XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser) + 1));
}

}  // namespace

Duration parse_junit_time(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+') && digits.size() > 1 && digits[1] != '-' && digits[1] != '+') {
        digits.remove_prefix(1);
    }
    double seconds = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (ec != std::errc() || end != digits.data() + digits.size()) return {};
    if (!std::isfinite(seconds) || seconds < 0 ||
        seconds >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
        return {};
    }
    double whole = std::floor(seconds);
    auto nanos = static_cast<std::uint64_t>(std::llround((seconds - whole) * 1e9));
    auto secs = static_cast<std::uint64_t>(whole);
    if (nanos >= 1'000'000'000u) {
        secs += 1;
        nanos -= 1'000'000'000u;
    }
    return {secs, static_cast<std::uint32_t>(nanos)};
}

namespace {

using ParserPtr = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

ParserPtr make_parser(Context& ctx) {
    // The text is UTF-8 whatever the declaration says; no namespace processing.
    ParserPtr owner(XML_ParserCreate("UTF-8"));
    if (!owner) throw Error("out of memory creating the XML parser");
    XML_Parser parser = owner.get();
    // External entities and DTDs are never fetched.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    ctx.parser = parser;
    XML_SetUserData(parser, &ctx);
    XML_SetElementHandler(parser, on_start, on_end);
    XML_SetCharacterDataHandler(parser, on_text);
    XML_SetCdataSectionHandler(parser, on_cdata_start, on_cdata_end);
    XML_SetCommentHandler(parser, on_comment);
    XML_SetProcessingInstructionHandler(parser, on_pi);
    return owner;
}

// Line and column (from 1) of byte `at` of the text.
std::string position_text(std::string_view text, std::size_t at) {
    const std::string_view before = text.substr(0, at);
    const std::size_t line_start = before.rfind('\n');
    const auto line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    const std::size_t column = at - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return fmt::format("line {} column {}", line, column);
}

// Feeds the text from `start` to the parser; whether expat accepted all of it.
bool feed(XML_Parser parser, std::string_view text) {
    constexpr std::size_t kChunk = 1 << 26;
    std::size_t pos = 0;
    do {
        const std::size_t len = std::min(kChunk, text.size() - pos);
        const bool last = pos + len == text.size();
        if (XML_Parse(parser, text.data() + pos, static_cast<int>(len), last ? XML_TRUE : XML_FALSE) ==
            XML_STATUS_ERROR) {
            return false;
        }
        pos += len;
    } while (pos < text.size());
    return true;
}

}  // namespace

JunitReading read_junit_xml(std::string_view text, const ExpectedNameMap& map) {
    JunitReading reading;
    JunitReader reader(text, map);
    Context ctx{nullptr, &reader};
    // Several runs' reports may be concatenated: every root element is read,
    // each as a document of its own.
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        reader.begin_document(start);
        const ParserPtr owner = make_parser(ctx);
        XML_Parser parser = owner.get();
        if (feed(parser, text.substr(start))) break;
        const XML_Error code = XML_GetErrorCode(parser);
        if (reader.root_closed()) {
            // Past the root: another document, or text that is not XML.
            const auto index = XML_GetCurrentByteIndex(parser);
            std::size_t at = start + static_cast<std::size_t>(std::max<XML_Index>(index, 0));
            while (at < text.size() && is_xml_space(text[at])) ++at;
            if (at >= text.size()) break;
            if (text[at] == '<' && at > start) {
                start = at;
                continue;
            }
            reading.unreadable = fmt::format("text after the last XML element at {}", position_text(text, at));
            break;
        }
        if (code == XML_ERROR_NO_ELEMENTS) {
            // The input stopped between tags, with elements still open (or
            // before any element): the test cases completed before the cut
            // stand, and the run was cut short. Cut before the first one, it
            // says nothing, and may have lost a failure: that is unreadable,
            // not a run of no tests.
            const std::string* root = reader.open_root();
            if (reader.has_results() || (!first && root == nullptr)) {
                if (root != nullptr) reading.cut_short = fmt::format("its report ends before </{}>", *root);
                break;
            }
            if (root != nullptr) {
                throw Error(fmt::format("document ends before </{}> at line {} column {}", *root,
                                        XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser) + 1));
            }
            fail(parser);
        }
        // A later document that is not well-formed leaves the earlier ones
        // read and the run's output unreadable from there on.
        if (!first) {
            reading.unreadable =
                fmt::format("{} at {}", XML_ErrorString(code),
                            position_text(text, start + static_cast<std::size_t>(
                                                            std::max<XML_Index>(XML_GetCurrentByteIndex(parser), 0))));
            break;
        }
        fail(parser);
    }
    if (!reading.cut_short && reader.saw_unnamed_case()) {
        reading.cut_short = "a test case without a name: the run ended inside a test";
    }
    reading.results = reader.take_results();
    reading.empty_suites = reader.take_empty_suites();
    reading.passed_suites = reader.take_passed_suites();
    return reading;
}

std::optional<std::string> find_pytest_exit(std::string_view stdout_text) {
    constexpr std::string_view kExit = "_pytest.outcomes.Exit:";
    for (std::size_t at = stdout_text.find(kExit); at != std::string_view::npos; at = stdout_text.find(kExit, at + 1)) {
        const std::size_t line_begin = stdout_text.rfind('\n', at) + 1;  // npos + 1 is 0
        const std::string_view banner = stdout_text.substr(line_begin, at - line_begin);
        if (banner.size() < 4 || banner.find_first_not_of('!') != banner.size() - 1 || banner.back() != ' ') continue;
        std::size_t end = stdout_text.find('\n', at);
        if (end == std::string_view::npos) end = stdout_text.size();
        std::string_view reason = stdout_text.substr(at + kExit.size(), end - at - kExit.size());
        while (!reason.empty() && (reason.back() == '!' || reason.back() == ' ' || reason.back() == '\r')) {
            reason.remove_suffix(1);
        }
        reason = common::trim(reason);
        return "pytest.exit() ended the session" + (reason.empty() ? std::string() : ": " + std::string(reason));
    }
    return std::nullopt;
}

std::vector<UncollectedClass> find_pytest_uncollected_classes(std::string_view stdout_text) {
    constexpr std::string_view kWarning = "PytestCollectionWarning: cannot collect test class '";
    constexpr std::string_view kBecause = "' because it has a ";
    constexpr std::string_view kFrom = " (from: ";
    std::vector<UncollectedClass> found;
    for (std::size_t at = stdout_text.find(kWarning); at != std::string_view::npos;
         at = stdout_text.find(kWarning, at + 1)) {
        std::size_t end = stdout_text.find('\n', at);
        if (end == std::string_view::npos) end = stdout_text.size();
        std::string_view line = stdout_text.substr(at + kWarning.size(), end - at - kWarning.size());
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t because = line.find(kBecause);
        const std::size_t from = line.rfind(kFrom);
        if (because == std::string_view::npos || from == std::string_view::npos || from < because ||
            !line.ends_with(')')) {
            continue;
        }
        found.push_back({std::string(line.substr(0, because)),
                         std::string(line.substr(from + kFrom.size(), line.size() - 1 - from - kFrom.size())),
                         std::string(line.substr(because + kBecause.size(), from - because - kBecause.size()))});
    }
    return found;
}

std::vector<TestResult> parse_junit_xml(std::string_view text, const ExpectedNameMap& map) {
    JunitReading reading = read_junit_xml(text, map);
    if (reading.unreadable) throw Error(*reading.unreadable);
    return std::move(reading.results);
}

}  // namespace quarn::run
