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
                result.clause_id = names.add(resolve_clause_id(title->get_ref<const std::string&>(), map, scratch));
                results.push_back(std::move(result));
            }
        }
        // A file that failed with no failing test of its own never ran to a
        // verdict: it did not compile or import, or a hook threw.
        const json* exec_error = member(file, "testExecError");
        const bool failed =
            text_of(member(file, "status")) == "failed" || (exec_error != nullptr && !exec_error->is_null());
        if (!failed || any_failed) continue;
        std::string message(common::trim(text_of(member(file, "message"))));
        if (message.empty() && exec_error != nullptr) {
            message = std::string(common::trim(text_of(member(*exec_error, "message"))));
        }
        if (message.empty()) message = "test file failed to run";
        TestResult result;
        result.status = TestStatus::Errored;
        result.set_message(message);
        result.edit_details().failure_message = message;
        result.clause_id = names.add(resolve_clause_id(text_of(member(file, "name")), map, scratch));
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace quarn::run
