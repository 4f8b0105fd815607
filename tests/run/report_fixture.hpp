/*
 * Builds three specs and one run whose results reach each line kind of the reports, plus helpers
 * that read files and compare rendered text with golden files. specs() returns the auth spec with
 * a nested section, fallbacks, deadlines, an invariant, pending clauses and an empty section; a
 * spec whose name, path and text need escaping; and a spec whose only clause gets no result. run()
 * returns results keyed by those specs' clause ids, with a repeated id, details, durations and one
 * id that no clause has. The report tests render run() against specs() and pass the text to
 * expect_golden.
 */
#pragma once

// Specs and a run that exercise every line kind of the three reports.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/result.hpp"
#include "spec/model.hpp"
#include "support/clause_edit.hpp"

namespace quarn::run::fixture {

using quarn::test_support::add_fallback;
using quarn::test_support::set_id;
using quarn::test_support::set_temporal;
using quarn::test_support::set_text;

// Severity comes from keyword_severity, so each fixture clause carries the severity its keyword
// implies; id and text go through the test_support setters rather than plain member writes.
inline spec::Clause clause(std::string id, spec::Keyword keyword, std::string text) {
    spec::Clause c;
    set_id(c, std::move(id));
    c.keyword = keyword;
    c.severity = spec::keyword_severity(keyword);
    set_text(c, std::move(text));
    return c;
}

// The message is optional; the default nullopt leaves the result without one.
inline TestResult result(std::string id, TestStatus status, std::optional<std::string> message = std::nullopt) {
    TestResult r;
    r.clause_id = std::move(id);
    r.status = status;
    r.set_message(std::move(message));
    return r;
}

inline std::vector<spec::Spec> specs() {
    using spec::Keyword;
    spec::Spec auth;
    auth.name = "Authentication API";
    auth.source_path = "specs/auth.quarn.md";

    spec::Section login;
    login.title = "Login";
    login.clauses.push_back(clause("auth::login::must_return_a_token", Keyword::Must, "return a token"));
    login.clauses.push_back(clause("auth::login::must_not_leak_passwords", Keyword::MustNot, "leak passwords"));
    login.clauses.push_back(clause("auth::login::should_log_attempts", Keyword::Should, "log attempts"));
    login.clauses.push_back(clause("auth::login::may_remember_the_device", Keyword::May, "remember the device"));
    login.clauses.push_back(clause("auth::login::wont_support_ldap", Keyword::Wont, "support LDAP"));
    // A MUST with two OTHERWISE fallbacks: run() gives the clause an error, the first fallback a
    // pass and the second no result at all.
    auto lock = clause("auth::login::must_lock_after_failures", Keyword::Must, "lock after failures");
    add_fallback(lock, clause("auth::login::otherwise_show_a_captcha", Keyword::Otherwise, "show a captcha"));
    add_fallback(lock, clause("auth::login::otherwise_email_the_admin", Keyword::Otherwise, "email the admin"));
    login.clauses.push_back(lock);

    spec::Section limits;
    limits.title = "Rate limits";
    limits.depth = 3;
    auto quick = clause("auth::login::rate_limits::must_by_answer_quickly", Keyword::MustBy, "answer quickly");
    // Durations read as {seconds, nanoseconds}: this deadline is 1 s and run() measures 0.9999 s
    // against it, a pass; the next deadline is 0.2 s against a measured 1.5 s, a failure.
    set_temporal(quick, spec::Temporal::deadline_of({1, 0}));
    limits.clauses.push_back(quick);
    auto refresh = clause("auth::login::rate_limits::must_by_refresh", Keyword::MustBy, "refresh");
    set_temporal(refresh, spec::Temporal::deadline_of({0, 200'000'000}));
    limits.clauses.push_back(refresh);
    auto isolated = clause("auth::login::rate_limits::must_always_keep_sessions_isolated", Keyword::MustAlways,
                           "keep sessions isolated");
    set_temporal(isolated, spec::Temporal::invariant());
    limits.clauses.push_back(isolated);
    auto rotate = clause("auth::login::rate_limits::must_rotate_keys", Keyword::Must, "rotate keys");
    // Both the clause and its fallback are pending; run() still gives the clause a failure, which
    // the report tests expect in the unmatched list rather than on the clause.
    rotate.pending = true;
    auto old_key = clause("auth::login::rate_limits::otherwise_use_old_key", Keyword::Otherwise, "use old key");
    old_key.pending = true;
    add_fallback(rotate, old_key);
    limits.clauses.push_back(rotate);
    limits.clauses.push_back(
        clause("auth::login::rate_limits::should_not_retry_forever", Keyword::ShouldNot, "retry forever"));
    limits.clauses.push_back(clause("auth::login::rate_limits::must_audit_log", Keyword::Must, "audit log"));
    login.subsections.push_back(limits);
    auth.sections.push_back(login);

    // A section with no clauses, so the reports meet an empty section.
    spec::Section empty;
    empty.title = "Empty";
    auth.sections.push_back(empty);

    // The name, path and clause text carry &, <, > and both kinds of quote, which each report must
    // escape in its own way.
    spec::Spec odd;
    odd.name = "Escapes & <Quotes>";
    odd.source_path = "x/\"odd\" 'name'.quarn.md";
    spec::Section s;
    s.title = "S";
    s.clauses.push_back(clause("escapes::s::must_quote", Keyword::Must, "use \"quotes\" & 'apostrophes' <tags>"));
    odd.sections.push_back(s);

    // Its only clause gets no result in run(), so this spec shows with nothing run.
    spec::Spec none;
    none.name = "No Results";
    none.source_path = "specs/none.quarn.md";
    spec::Section n;
    n.title = "Nothing";
    n.clauses.push_back(clause("no_results::nothing::must_wait", Keyword::Must, "wait"));
    none.sections.push_back(n);

    return {auth, odd, none};
}

inline RunResult run() {
    RunResult run;
    // 2.345 s for the whole run.
    run.total_duration = {2, 345'000'000};
    auto& r = run.results;

    // Of two equally strict results the later one shows.
    r.push_back(result("auth::login::must_return_a_token", TestStatus::Passed, "replaced by the later result"));
    // The result that shows carries no message and a 1.5 s duration.
    auto token = result("auth::login::must_return_a_token", TestStatus::Passed);
    token.duration = {1, 500'000'000};
    r.push_back(token);

    auto leak = result("auth::login::must_not_leak_passwords", TestStatus::Failed, "short");
    // Two texts: the short message, plus a failure message with CRLF and LF line ends.
    leak.edit_details().failure_message = "a\r\nb\n";
    leak.duration = {0, 12'345'678};
    r.push_back(leak);

    r.push_back(result("auth::login::should_log_attempts", TestStatus::Failed));
    r.push_back(result("auth::login::may_remember_the_device", TestStatus::Failed, "not yet"));
    r.push_back(result("auth::login::wont_support_ldap", TestStatus::Passed));

    auto lock = result("auth::login::must_lock_after_failures", TestStatus::Errored, "boom");
    lock.edit_details().failure_message = "detail & <more>";
    r.push_back(lock);
    r.push_back(result("auth::login::otherwise_show_a_captcha", TestStatus::Passed));

    auto quick = result("auth::login::rate_limits::must_by_answer_quickly", TestStatus::Passed);
    quick.edit_details().measured_duration = Duration{0, 999'900'000};
    r.push_back(quick);
    auto refresh = result("auth::login::rate_limits::must_by_refresh", TestStatus::Failed, "too slow");
    refresh.edit_details().measured_duration = Duration{1, 500'000'000};
    r.push_back(refresh);
    auto isolated = result("auth::login::rate_limits::must_always_keep_sessions_isolated", TestStatus::Passed);
    isolated.edit_details().iterations = 128;
    r.push_back(isolated);
    r.push_back(result("auth::login::rate_limits::must_rotate_keys", TestStatus::Failed, "pending wins"));
    r.push_back(result("auth::login::rate_limits::should_not_retry_forever", TestStatus::Skipped, "later"));

    auto quote = result("escapes::s::must_quote", TestStatus::Failed);
    // Escape sequences, a control byte, a tab and a byte sequence that xml_escape replaces; the
    // terminal tests expect the escapes to be gone with colour off and kept with colour on.
    quote.edit_details().failure_message = std::string("\x1b[31mred\x1b[0m \x01 ok\ttab \xEF\xBF\xBF end");
    r.push_back(quote);

    // An id that matches no clause of specs(), so it belongs in the unmatched list.
    r.push_back(result("nowhere::must_exist", TestStatus::Failed, "matches no clause"));
    return run;
}

inline std::string read_text(const std::string& path) {
    // Binary mode keeps line ends as written; a missing file reads as an empty string, so the
    // comparison then fails instead of throwing.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Compares with tests/run/data/<name>; QUARN_UPDATE_GOLDEN=1 rewrites it.
inline void expect_golden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(QUARN_TEST_DATA_DIR) + "/" + name;
    // Any value of the variable, even an empty one, switches to rewriting, and the test then
    // passes without comparing.
    if (std::getenv("QUARN_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    EXPECT_EQ(actual, read_text(path)) << "golden file " << path;
}

}  // namespace quarn::run::fixture
