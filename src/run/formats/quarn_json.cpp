/*
 * Reads a run's results from a JSON document in a strict form. nlohmann's SAX reader, fed through
 * an iterator that counts the characters consumed, builds a tree of Node values that keeps
 * repeated keys, each number's kind, and the offset at which each value and key ended. The typed
 * readers then walk that tree, taking each record either as an object of named fields or as an
 * array of its fields in order, and throw a Failure that carries an offset. parse_quarn_json turns
 * every error, whether from the reader or from the typed pass, into one quarn::Error with a line
 * and column computed from that offset.
 */
#include "run/formats/quarn_json.hpp"

#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/json_writer.hpp"
#include "common/shared_text.hpp"
#include "common/utf8.hpp"

namespace quarn::run {

namespace {

// A parsed JSON value that keeps what the strict reading needs and
// nlohmann::json drops: repeated keys, the kind of each number, and where
// each value and key ended in the text.
struct Node;
struct Member;

struct Node {
    // nlohmann reports negative integers as signed and all others as unsigned; read_unsigned
    // accepts both kinds.
    enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
    Kind kind = Kind::Null;
    // Only the field that matches kind is set; the others keep their defaults.
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_value = 0;
    double floating = 0;
    std::string string;
    // items is filled only for arrays and members only for objects, in text order, with repeated
    // keys kept.
    std::vector<Node> items;
    std::vector<Member> members;
    std::size_t end = 0;  // characters read when the value was complete
};

struct Member {
    std::string key;
    // The offset just after the key, so errors about a key point there rather than at its value.
    std::size_t key_end = 0;
    Node value;
};

// Past serde-like readers, nothing nests this deep in a result document.
constexpr std::size_t kMaxDepth = 128;

struct ReadError {
    std::string message;
    // A character offset, turned into a line and column only in report.
    std::size_t position;
};

// Walks the text for nlohmann's reader while remembering how far it got, so
// every event and error knows its place.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // consumed is shared with TreeBuilder, which reads it at each event; base is the start of the
    // text, so the count is an offset from it.
    CountingIterator(const char* p, const char* base, std::size_t* consumed)
        : p_(p), base_(base), consumed_(consumed) {}
    reference operator*() const { return *p_; }
    // Every advance stores how far the pointer now stands from base.
    CountingIterator& operator++() {
        ++p_;
        *consumed_ = static_cast<std::size_t>(p_ - base_);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    // Only the pointers are compared; both ends share the same base and counter.
    bool operator==(const CountingIterator& other) const { return p_ == other.p_; }
    bool operator!=(const CountingIterator& other) const { return p_ != other.p_; }

private:
    const char* p_;
    const char* base_;
    std::size_t* consumed_;
};

// Collects SAX events into Node trees using a stack of open containers; a value completed with no
// container open becomes root. Returning false from any handler stops the parse.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TreeBuilder(const std::size_t* consumed) : consumed_(consumed) {}

    std::optional<Node> root;
    std::optional<ReadError> error;

    bool null() override { return add(Node{}); }
    bool boolean(bool value) override {
        Node n;
        n.kind = Node::Kind::Boolean;
        n.boolean = value;
        return add(std::move(n));
    }
    bool number_integer(number_integer_t value) override {
        Node n;
        n.kind = Node::Kind::Integer;
        n.integer = value;
        return add(std::move(n));
    }
    bool number_unsigned(number_unsigned_t value) override {
        Node n;
        n.kind = Node::Kind::Unsigned;
        n.unsigned_value = value;
        return add(std::move(n));
    }
    bool number_float(number_float_t value, const string_t&) override {
        Node n;
        n.kind = Node::Kind::Float;
        n.floating = value;
        return add(std::move(n));
    }
    bool string(string_t& value) override {
        Node n;
        n.kind = Node::Kind::String;
        n.string = std::move(value);
        return add(std::move(n));
    }
    // A binary value is kept as a null node.
    bool binary(binary_t&) override { return add(Node{}); }
    bool start_object(std::size_t) override { return open(Node::Kind::Object); }
    bool key(string_t& value) override {
        // The key waits in the open frame until its value arrives in add.
        stack_.back().key = std::move(value);
        stack_.back().key_end = *consumed_;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Node::Kind::Array); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        // Only the first error is kept.
        if (error) return false;
        if (root) {
            // An error after a complete root means text followed the value, so it is reported as
            // trailing characters whatever nlohmann said.
            error = ReadError{"trailing characters", position};
        } else {
            error = ReadError{reason(ex.what()), position};
        }
        return false;
    }

private:
    struct Frame {
        Node node;
        std::string key;
        std::size_t key_end = 0;
    };

    // nlohmann's text without its "[json.exception...] parse error at line
    // L, column C: " prefix; the position is added in one place later.
    static std::string reason(std::string_view what) {
        // The first ": " ends the prefix; a text without one stays whole. The remainder goes
        // through the lossy UTF-8 decoder before it becomes the message.
        const std::size_t colon = what.find(": ");
        if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
        return common::decode_utf8_lossy(what);
    }

    bool open(Node::Kind kind) {
        // With 128 containers already open, the next one stops the parse at the offset where its
        // opening bracket was read.
        if (stack_.size() >= kMaxDepth) {
            error = ReadError{"recursion limit exceeded", *consumed_};
            return false;
        }
        Frame frame;
        frame.node.kind = kind;
        stack_.push_back(std::move(frame));
        return true;
    }

    bool close() {
        // The finished container is popped first, so add attaches it to its parent, or makes it
        // root when it was the outermost.
        Node node = std::move(stack_.back().node);
        stack_.pop_back();
        return add(std::move(node));
    }

    bool add(Node node) {
        // Scalars and containers alike get as end the offset reached when their last event came.
        node.end = *consumed_;
        if (stack_.empty()) {
            root = std::move(node);
            return true;
        }
        Frame& top = stack_.back();
        if (top.node.kind == Node::Kind::Array) {
            top.node.items.push_back(std::move(node));
        } else {
            // The pending key is moved into the member, leaving the frame's key empty until the
            // next key event.
            top.node.members.push_back(Member{std::move(top.key), top.key_end, std::move(node)});
        }
        return true;
    }

    const std::size_t* consumed_;
    std::vector<Frame> stack_;
};

// Thrown inside the typed reading; turned into the one public error.
struct Failure {
    std::string message;
    std::size_t position;
};

// Every typed reader reports through this; parse_quarn_json catches the Failure and adds the line
// and column.
[[noreturn]] void fail(std::string message, std::size_t position) { throw Failure{std::move(message), position}; }

// Names a value as type errors show it: a string is written with the JSON string writer and a
// float with the JSON number format.
std::string describe(const Node& n) {
    switch (n.kind) {
        case Node::Kind::Null: return "null";
        case Node::Kind::Boolean: return fmt::format("boolean `{}`", n.boolean);
        case Node::Kind::Integer: return fmt::format("integer `{}`", n.integer);
        case Node::Kind::Unsigned: return fmt::format("integer `{}`", n.unsigned_value);
        case Node::Kind::Float: return fmt::format("floating point `{}`", common::format_json_double(n.floating));
        case Node::Kind::String: {
            std::string quoted;
            common::append_json_string(quoted, n.string);
            return "string " + quoted;
        }
        case Node::Kind::Array: return "sequence";
        case Node::Kind::Object: return "map";
    }
    // Reached only if kind holds a value outside the enum.
    return "value";
}

[[noreturn]] void invalid_type(const Node& n, std::string_view expected) {
    fail(fmt::format("invalid type: {}, expected {}", describe(n), expected), n.end);
}

// Accepts either integer kind within 0..max. With max set to the u32 limit, 4294967296 and -1 fail
// as invalid values, while 1.0 fails as an invalid type.
std::uint64_t read_unsigned(const Node& n, std::string_view expected, std::uint64_t max) {
    switch (n.kind) {
        case Node::Kind::Unsigned:
            if (n.unsigned_value > max) {
                fail(fmt::format("invalid value: integer `{}`, expected {}", n.unsigned_value, expected), n.end);
            }
            return n.unsigned_value;
        case Node::Kind::Integer:
            if (n.integer < 0) {
                fail(fmt::format("invalid value: integer `{}`, expected {}", n.integer, expected), n.end);
            }
            return static_cast<std::uint64_t>(n.integer);
        // invalid_type never returns, so no value is needed after it.
        default: invalid_type(n, expected);
    }
}

std::string read_string(const Node& n) {
    if (n.kind != Node::Kind::String) invalid_type(n, "a string");
    return n.string;
}

// Null gives none; any other kind must be a string.
std::optional<std::string> read_optional_string(const Node& n) {
    if (n.kind == Node::Kind::Null) return std::nullopt;
    return read_string(n);
}

// One record's fields by name: each known key at most once; missing required
// keys are reported, in field order, once the object has been read.
class Fields {
public:
    // values_ starts with one null pointer for each name, and collect fills them.
    Fields(const Node& object, std::vector<std::string_view> names)
        : object_(object), names_(std::move(names)), values_(names_.size(), nullptr) {}

    // Unknown keys are skipped, or rejected when `unknown` names what is
    // expected instead.
    void collect(std::optional<std::string_view> unknown = std::nullopt) {
        for (const Member& m : object_.members) {
            std::size_t i = 0;
            while (i < names_.size() && names_[i] != m.key) ++i;
            if (i == names_.size()) {
                if (unknown) fail(fmt::format("unknown field `{}`, expected {}", m.key, *unknown), m.key_end);
                continue;
            }
            // A second occurrence of a known key fails at that key's offset.
            if (values_[i] != nullptr) fail(fmt::format("duplicate field `{}`", m.key), m.key_end);
            values_[i] = &m.value;
        }
    }

    const Node* get(std::size_t i) const { return values_[i]; }

    const Node& required(std::size_t i) const {
        // A missing field is reported at the object's end offset.
        if (values_[i] == nullptr) fail(fmt::format("missing field `{}`", names_[i]), object_.end);
        return *values_[i];
    }

private:
    const Node& object_;
    std::vector<std::string_view> names_;
    std::vector<const Node*> values_;
};

// The array form of a record: exactly `count` values, in field order.
const std::vector<Node>& sequence_of(const Node& n, std::string_view record, std::size_t count) {
    // The array form has no optional fields, so any other count fails.
    if (n.items.size() != count) {
        fail(fmt::format("invalid length {}, expected {} with {} elements", n.items.size(), record, count), n.end);
    }
    return n.items;
}

Duration make_duration(std::uint64_t secs, std::uint64_t nanos, std::size_t position) {
    // Nanoseconds past a second carry into seconds: secs 1 and nanos 2500000000 give 3 s and
    // 500000000 ns. Since nanos is at most the u32 limit, the carry is at most 4.
    const std::uint64_t carry = nanos / 1'000'000'000u;
    if (secs > std::numeric_limits<std::uint64_t>::max() - carry) fail("overflow deserializing Duration", position);
    return {secs + carry, static_cast<std::uint32_t>(nanos % 1'000'000'000u)};
}

Duration read_duration(const Node& n) {
    constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();
    // The array form is [secs, nanos].
    if (n.kind == Node::Kind::Array) {
        const auto& items = sequence_of(n, "struct Duration", 2);
        const std::uint64_t secs = read_unsigned(items[0], "u64", kU64);
        const std::uint64_t nanos = read_unsigned(items[1], "u32", kU32);
        return make_duration(secs, nanos, n.end);
    }
    if (n.kind != Node::Kind::Object) invalid_type(n, "struct Duration");
    Fields fields(n, {"secs", "nanos"});
    // Unknown keys are rejected here, and a repeated key fails in collect.
    fields.collect("`secs` or `nanos`");
    // Values are checked in document order, as the keys came.
    for (const Member& m : n.members)
        read_unsigned(m.value, m.key == "secs" ? "u64" : "u32", m.key == "secs" ? kU64 : kU32);
    // Missing fields are reported only after every present value was checked, so a bad value is
    // reported before a missing key.
    const std::uint64_t secs = read_unsigned(fields.required(0), "u64", kU64);
    const std::uint64_t nanos = read_unsigned(fields.required(1), "u32", kU32);
    return make_duration(secs, nanos, n.end);
}

std::optional<Duration> read_optional_duration(const Node& n) {
    if (n.kind == Node::Kind::Null) return std::nullopt;
    return read_duration(n);
}

std::optional<std::uint64_t> read_optional_u64(const Node& n) {
    if (n.kind == Node::Kind::Null) return std::nullopt;
    return read_unsigned(n, "u64", std::numeric_limits<std::uint64_t>::max());
}

constexpr std::string_view kVariants = "`Passed`, `Failed`, `Errored`, `Skipped`";

TestStatus status_named(const std::string& name, std::size_t position) {
    if (name == "Passed") return TestStatus::Passed;
    if (name == "Failed") return TestStatus::Failed;
    if (name == "Errored") return TestStatus::Errored;
    if (name == "Skipped") return TestStatus::Skipped;
    fail(fmt::format("unknown variant `{}`, expected one of {}", name, kVariants), position);
}

// A status is either a bare name such as "Failed" or a one-key map with a null value such as
// {"Failed": null}. A map with two keys fails on its length, and a non-null value fails as an
// invalid type.
TestStatus read_status(const Node& n) {
    if (n.kind == Node::Kind::String) return status_named(n.string, n.end);
    if (n.kind == Node::Kind::Object) {
        if (n.members.size() != 1) {
            fail(fmt::format("invalid length {}, expected map with a single key", n.members.size()), n.end);
        }
        const Member& m = n.members.front();
        const TestStatus status = status_named(m.key, m.key_end);
        if (m.value.kind != Node::Kind::Null) invalid_type(m.value, "unit");
        return status;
    }
    invalid_type(n, "variant identifier");
}

// The array form needs all four fields in order, while the object form lets any field be absent
// and leaves it unset.
TestDetails read_details(const Node& n) {
    TestDetails d;
    if (n.kind == Node::Kind::Array) {
        const auto& items = sequence_of(n, "struct TestDetails", 4);
        d.failure_message = read_optional_string(items[0]);
        d.stack_trace = read_optional_string(items[1]);
        d.iterations = read_optional_u64(items[2]);
        d.measured_duration = read_optional_duration(items[3]);
        return d;
    }
    if (n.kind != Node::Kind::Object) invalid_type(n, "struct TestDetails");
    Fields fields(n, {"failure_message", "stack_trace", "iterations", "measured_duration"});
    // Without an argument, collect skips unknown keys here instead of failing.
    fields.collect();
    if (const Node* v = fields.get(0)) d.failure_message = read_optional_string(*v);
    if (const Node* v = fields.get(1)) d.stack_trace = read_optional_string(*v);
    if (const Node* v = fields.get(2)) d.iterations = read_optional_u64(*v);
    if (const Node* v = fields.get(3)) d.measured_duration = read_optional_duration(*v);
    return d;
}

// Details with nothing in them are not stored.
void set_details(TestResult& r, TestDetails details) {
    // Details equal to the default are not stored, so a result whose details are all empty keeps
    // none.
    if (details != TestDetails{}) r.edit_details() = std::move(details);
}

// In the object form, clause_id, status, duration and details are required, and message may be
// absent.
TestResult read_test_result(const Node& n, common::SharedTextPool& names) {
    TestResult r;
    if (n.kind == Node::Kind::Array) {
        const auto& items = sequence_of(n, "struct TestResult", 5);
        r.clause_id = names.add(read_string(items[0]));
        r.status = read_status(items[1]);
        r.set_message(read_optional_string(items[2]));
        r.duration = read_duration(items[3]);
        set_details(r, read_details(items[4]));
        return r;
    }
    if (n.kind != Node::Kind::Object) invalid_type(n, "struct TestResult");
    Fields fields(n, {"clause_id", "status", "message", "duration", "details"});
    fields.collect();
    // Required fields are read in field order, so with several faults the first reported follows
    // this order, not the document's.
    r.clause_id = names.add(read_string(fields.required(0)));
    r.status = read_status(fields.required(1));
    if (const Node* v = fields.get(2)) r.set_message(read_optional_string(*v));
    r.duration = read_duration(fields.required(3));
    set_details(r, read_details(fields.required(4)));
    return r;
}

std::vector<TestResult> read_results(const Node& n) {
    if (n.kind != Node::Kind::Array) invalid_type(n, "a sequence");
    std::vector<TestResult> results;
    results.reserve(n.items.size());
    // One pool per results array, so equal identifiers within the array are stored together.
    common::SharedTextPool names;
    for (const Node& item : n.items) results.push_back(read_test_result(item, names));
    return results;
}

RunResult read_run_result(const Node& n) {
    RunResult run;
    if (n.kind == Node::Kind::Array) {
        const auto& items = sequence_of(n, "struct RunResult", 2);
        run.results = read_results(items[0]);
        run.total_duration = read_duration(items[1]);
        return run;
    }
    if (n.kind != Node::Kind::Object) invalid_type(n, "struct RunResult");
    Fields fields(n, {"results", "total_duration"});
    fields.collect();
    run.results = read_results(fields.required(0));
    run.total_duration = read_duration(fields.required(1));
    return run;
}

// 1-based line and column of the last character read before `position`.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t position) {
    // A position past the end counts as the end.
    position = std::min(position, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i + 1 < position; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return {line, position - line_start};
}

[[noreturn]] void report(std::string_view text, const std::string& message, std::size_t position) {
    const auto [line, column] = line_and_column(text, position);
    throw Error(fmt::format("failed to parse quarn-json output: {} at line {} column {}", message, line, column));
}

}  // namespace

RunResult parse_quarn_json(std::string_view text) {
    // nlohmann's reader skips a leading byte-order mark; only JSON white
    // space may stand before the value.
    if (text.starts_with("\xEF\xBB\xBF")) report(text, "expected value", 1);
    std::size_t consumed = 0;
    TreeBuilder builder(&consumed);
    const CountingIterator first(text.data(), text.data(), &consumed);
    const CountingIterator last(text.data() + text.size(), text.data(), &consumed);
    // nlohmann parses strictly by default, so text after the value raises parse_error, which the
    // builder reports as trailing characters.
    const bool ok = nlohmann::json::sax_parse(first, last, &builder);
    if (!ok || !builder.root) {
        if (builder.error) report(text, builder.error->message, builder.error->position);
        // The reader gave no value and recorded no error; the error falls back to the count
        // reached.
        report(text, "EOF while parsing a value", consumed);
    }
    try {
        return read_run_result(*builder.root);
    } catch (const Failure& f) {
        report(text, f.message, f.position);
    }
}

}  // namespace quarn::run
