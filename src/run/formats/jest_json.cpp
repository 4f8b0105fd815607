#include "run/formats/jest_json.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/shared_text.hpp"
#include "common/unicode.hpp"

namespace quarn::run {

namespace {

using nlohmann::json;

const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string_view text_of(const json* value) {
    if (value == nullptr || !value->is_string()) return {};
    return value->get_ref<const std::string&>();
}

// jest gives milliseconds, or null for a test that did not run.
Duration duration_of(const json* millis) {
    if (millis == nullptr || !millis->is_number()) return {};
    const double ms = millis->get<double>();
    if (!std::isfinite(ms) || ms <= 0 || ms >= 1e12) return {};
    const auto nanos = static_cast<std::uint64_t>(std::llround(ms * 1e6));
    return Duration::from_nanos(nanos);
}

std::string joined_messages(const json* messages) {
    std::string out;
    if (messages == nullptr || !messages->is_array()) return out;
    for (const json& m : *messages) {
        if (!m.is_string()) continue;
        const std::string_view text = common::trim(m.get_ref<const std::string&>());
        if (text.empty()) continue;
        if (!out.empty()) out += "\n\n";
        out += text;
    }
    return out;
}

// The full name jest gives a test: its describe() titles and its own title,
// joined with spaces.
std::string full_name_of(const json& test, std::string_view title) {
    if (const std::string_view full = text_of(member(test, "fullName")); !full.empty()) return std::string(full);
    std::string out;
    if (const json* ancestors = member(test, "ancestorTitles"); ancestors != nullptr && ancestors->is_array()) {
        for (const json& a : *ancestors) {
            if (!a.is_string()) continue;
            out += a.get_ref<const std::string&>();
            out += ' ';
        }
    }
    out += title;
    return out;
}

// The block of a file's message that jest writes for a failure of the file
// itself (a beforeAll or afterAll that threw, a file that did not load):
// from its "● Test suite failed to run" to the next "●" block.
std::string_view suite_failure_block(std::string_view message) {
    constexpr std::string_view kMarker = "\u25cf Test suite failed to run";
    const std::size_t at = message.find(kMarker);
    if (at == std::string_view::npos) return {};
    std::string_view block = message.substr(at);
    if (const std::size_t next = block.find("\n  \u25cf "); next != std::string_view::npos)
        block = block.substr(0, next);
    return common::trim(block);
}

}  // namespace

std::vector<TestResult> parse_jest_json(std::string_view text, const ExpectedNameMap& map) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        throw Error(fmt::format("failed to parse jest's JSON output: {}", e.what()));
    }
    const json* files = member(doc, "testResults");
    if (files == nullptr || !files->is_array()) {
        throw Error("failed to parse jest's JSON output: no `testResults` list");
    }

    std::vector<TestResult> results;
    common::SharedTextPool names;
    std::string scratch;
    for (const json& file : *files) {
        bool any_failed = false;
        if (const json* tests = member(file, "assertionResults"); tests != nullptr && tests->is_array()) {
            for (const json& test : *tests) {
                const json* title = member(test, "title");
                // Entries without a title are not tests (a reporter's note
                // of a file that failed to run); the file is read below.
                if (title == nullptr || !title->is_string()) continue;
                const std::string_view status = text_of(member(test, "status"));
                TestResult result;
                result.duration = duration_of(member(test, "duration"));
                if (status == "passed") {
                    result.status = TestStatus::Passed;
                } else if (status == "failed") {
                    any_failed = true;
                    result.status = TestStatus::Failed;
                    const std::string message = joined_messages(member(test, "failureMessages"));
                    result.set_message(message.empty() ? std::string("test failed") : message);
                    if (!message.empty()) result.edit_details().failure_message = message;
                } else if (status == "todo") {
                    // Written but never run: no pass.
                    result.status = TestStatus::Skipped;
                    result.set_message("todo");
                } else if (status == "pending" || status == "skipped" || status == "disabled") {
                    result.status = TestStatus::Skipped;
                } else {
                    any_failed = true;
                    result.status = TestStatus::Errored;
                    const std::string message = joined_messages(member(test, "failureMessages"));
                    result.set_message(message.empty() ? fmt::format("test ended as {}", status) : message);
                    if (!message.empty()) result.edit_details().failure_message = message;
                }
                // A title that names no clause may sit in a describe() that
                // does: the full name maps by its prefix.
                const std::string& own = title->get_ref<const std::string&>();
                std::optional<std::string_view> found = find_clause_id(own, map);
                if (!found) {
                    const std::string full = full_name_of(test, own);
                    if (full != own) found = find_clause_id(full, map);
                }
                result.clause_id = map.share(found ? *found : resolve_clause_id(own, map, scratch), names);
                results.push_back(std::move(result));
            }
        }
        // A file that failed on its own is a result of its own, whatever its
        // tests did: it did not compile or import, or a hook threw. A file
        // that failed with no failing test never ran to a verdict either.
        const json* exec_error = member(file, "testExecError");
        const bool exec_failed = exec_error != nullptr && !exec_error->is_null();
        const std::string_view file_message = text_of(member(file, "message"));
        const std::string_view suite_block = suite_failure_block(file_message);
        const bool failed = text_of(member(file, "status")) == "failed" || exec_failed;
        if (!failed || (any_failed && !exec_failed && suite_block.empty())) continue;
        // The file's message also holds its failing tests' messages; only
        // the file's own failure is this result's.
        std::string message(!any_failed ? common::trim(file_message) : suite_block);
        if (message.empty() && exec_failed) {
            message = std::string(common::trim(text_of(member(*exec_error, "message"))));
        }
        if (message.empty()) message = "test file failed to run";
        TestResult result;
        result.status = TestStatus::Errored;
        result.set_message(message);
        result.edit_details().failure_message = message;
        result.clause_id = map.share(resolve_clause_id(text_of(member(file, "name")), map, scratch), names);
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace quarn::run
