#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "run/formats/junit_xml.hpp"

namespace quarn::run {
namespace {

std::vector<TestResult> parse(const std::string& xml, const ExpectedNameMap& map = {}) {
    return parse_junit_xml(xml, map);
}

TEST(ParseJunitXml, SelfClosingTestcase) {
    const auto results =
        parse("<?xml version=\"1.0\"?><testsuite><testcase name=\"test_a__b\" time=\"0.25\" classname=\"x\"/>"
              "</testsuite>",
              {{"test_a__b", "a::b"}});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].clause_id, "a::b");
    EXPECT_EQ(results[0].status, TestStatus::Passed);
    EXPECT_EQ(results[0].duration, (Duration{0, 250'000'000}));
    EXPECT_FALSE(results[0].message());
    EXPECT_EQ(results[0].details(), TestDetails{});
}

TEST(ParseJunitXml, ChildrenGiveStatusMessageAndBody) {
    struct Case {
        const char* inner;
        TestStatus status;
        std::optional<std::string> message;
        std::optional<std::string> failure_message;
        std::optional<std::string> stack_trace;
    };
    const Case cases[] = {
        {"<failure message=\"boom\">trace text</failure>", TestStatus::Failed, "boom", "boom", "trace text"},
        {"<failure>\n\n  trace text\n\n</failure>", TestStatus::Failed, "trace text", "trace text", "trace text"},
        {"<error/>", TestStatus::Errored, "test errored", std::nullopt, std::nullopt},
        {"<failure />", TestStatus::Failed, "test failed", std::nullopt, std::nullopt},
        {"<skipped/>", TestStatus::Skipped, std::nullopt, std::nullopt, std::nullopt},
        {"<skipped message=\"slow\"/>", TestStatus::Skipped, "slow", "slow", std::nullopt},
        {"<failure message=\"a &amp; b\">x &lt; y<![CDATA[ <raw> ]]>z</failure>", TestStatus::Failed, "a & b", "a & b",
         "x < y <raw> z"},
        // The strictest child decides the status (error, failure, skipped) and
        // gives the message; a body only fills an absent message.
        {"<failure>first</failure><error message=\"second\">body two</error>", TestStatus::Errored, "second", "second",
         "body two"},
        {"<failure message=\"boom\">trace</failure><skipped type=\"pytest.skip\" message=\"teardown\">t</skipped>",
         TestStatus::Failed, "boom", "boom", "trace"},
        {"<failure message=\"boom\">trace</failure><skipped type=\"pytest.xfail\" message=\"teardown\" />",
         TestStatus::Failed, "boom", "boom", "trace"},
        {"<error message=\"setup\">broke</error><skipped message=\"teardown\"/>", TestStatus::Errored, "setup", "setup",
         "broke"},
        {"<skipped message=\"first\"/><failure message=\"then\"/>", TestStatus::Failed, "then", "then", std::nullopt},
        {"<error message=\"e\"/><failure message=\"f\">ft</failure>", TestStatus::Errored, "e", "e", std::nullopt},
        {"<failure message=\"one\"/><failure>two</failure>", TestStatus::Failed, "one", "one", "two"},
        {"<system-out>ignored</system-out><properties><property name=\"a\" value=\"b\"/></properties>",
         TestStatus::Passed, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto results =
            parse(std::string("<testsuite><testcase name=\"t\">") + c.inner + "</testcase></testsuite>");
        ASSERT_EQ(results.size(), 1u) << c.inner;
        EXPECT_EQ(results[0].status, c.status) << c.inner;
        EXPECT_EQ(results[0].message(), c.message) << c.inner;
        EXPECT_EQ(results[0].details().failure_message, c.failure_message) << c.inner;
        EXPECT_EQ(results[0].details().stack_trace, c.stack_trace) << c.inner;
    }
}

TEST(ParseJunitXml, TimeAttribute) {
    struct Case {
        const char* text;
        Duration expected;
    };
    const Case cases[] = {
        {"1.5", {1, 500'000'000}}, {"abc", {}}, {"1.5 ", {}}, {" 1.5", {}}, {"+2", {2, 0}},
        {"1e-3", {0, 1'000'000}},  {"-1", {}},  {"inf", {}},  {"NaN", {}},  {"", {}},
        {"0.1", {0, 100'000'000}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_junit_time(c.text), c.expected) << c.text;
}

TEST(ParseJunitXml, NamesAndOutsideChildren) {
    const auto results = parse("<testsuites><failure message=\"stray\"/>"
                               "<testcase time=\"1\"></testcase>"
                               "<testcase/>"
                               "<testcase name=\"\"/>"
                               "</testsuites>");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].clause_id, "");
    EXPECT_EQ(results[0].status, TestStatus::Passed);
    EXPECT_EQ(results[0].duration, (Duration{1, 0}));
}

// jest-junit names a test outside any describe() " TITLE" by default: the
// blank is no part of the name, in a test case with children or without.
TEST(ParseJunitXml, BlanksAroundANameAreNoPartOfIt) {
    const ExpectedNameMap map{{"test_a__b", "a::b"}, {"test_a__c", "a::c"}};
    const auto results = parse("<testsuites><testsuite name=\"undefined\">"
                               "<testcase classname=\" test_a__b\" name=\" test_a__b\" time=\"0\">\n</testcase>"
                               "<testcase name=\"\ttest_a__c \"><failure>Expected: 2</failure></testcase>"
                               "<testcase name=\" test_a__b\"/>"
                               "</testsuite></testsuites>",
                               map);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].clause_id, "a::b");
    EXPECT_EQ(results[0].status, TestStatus::Passed);
    EXPECT_EQ(results[1].clause_id, "a::c");
    EXPECT_EQ(results[1].status, TestStatus::Failed);
    EXPECT_EQ(results[2].clause_id, "a::b");
}

TEST(ParseJunitXml, TruncatedBetweenTagsKeepsCompleteCases) {
    const auto results = parse("<testsuite><testcase name=\"test_one\"></testcase>\n"
                               "<testcase name=\"test_two\"><failure message=\"x\">partial");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].clause_id, "one");
}

// Cut before its first test case completed, a document has lost what that
// case said, maybe a failure: it fails to parse instead of reading as a run
// of no tests. Cut anywhere, it never gives an empty list.
TEST(ParseJunitXml, CutBeforeTheFirstCompleteCaseFails) {
    const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                            "<testsuites>\n"
                            "<testsuite name=\"pytest\" failures=\"1\">\n"
                            "<testcase name=\"test_a__b\" time=\"0.1\">\n"
                            "<failure message=\"boom\">trace</failure>\n"
                            "</testcase>\n"
                            "<testcase name=\"test_c__d\"/>\n"
                            "</testsuite>\n"
                            "</testsuites>\n";
    struct Case {
        std::string_view cut_after;
        std::string reason;
    };
    const Case cases[] = {
        {"?>\n", "no element found at line 2 column 1"},
        {"<testsuites>\n", "document ends before </testsuites> at line 3 column 1"},
        {"failures=\"1\">\n", "document ends before </testsuites> at line 4 column 1"},
        {"time=\"0.1\">\n", "document ends before </testsuites> at line 5 column 1"},
        {"<failure message=\"boom\">", "document ends before </testsuites> at line 5 column 25"},
        {"tra", "document ends before </testsuites> at line 5 column 28"},
        {"</failure>\n", "document ends before </testsuites> at line 6 column 1"},
        {"<testcase name=\"test_a", "unclosed token"},
    };
    for (const Case& c : cases) {
        const std::size_t at = xml.find(c.cut_after);
        ASSERT_NE(at, std::string::npos) << c.cut_after;
        const std::string cut = xml.substr(0, at + c.cut_after.size());
        try {
            const auto results = parse(cut);
            ADD_FAILURE() << "parsed with " << results.size() << " results: " << cut;
        } catch (const Error& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.reason)) << cut;
        }
    }
    for (std::size_t size = 1; size <= xml.size(); ++size) {
        const std::string cut = xml.substr(0, size);
        try {
            const auto results = parse(cut);
            ASSERT_FALSE(results.empty()) << cut;
            EXPECT_EQ(results[0].status, TestStatus::Failed) << cut;
            EXPECT_EQ(results[0].message(), "boom") << cut;
        } catch (const Error&) {
            // unreadable: the run reports it
        }
    }
}

TEST(ParseJunitXml, MalformedDocumentsFail) {
    for (const char* xml : {
             "<testsuite><testcase name=\"a\"></testcase><testcase name=\"b",  // inside a tag
             "<testsuite><testcase name=\"a\"></testsuite>",                   // mismatched
             "<a></b>",
         }) {
        EXPECT_THROW((void)parse(xml), Error) << xml;
    }
}

TEST(ParseJunitXml, NoNamespaceProcessingAndNoExternalEntities) {
    const auto results = parse("<?xml version=\"1.0\"?>\n"
                               "<!DOCTYPE testsuite SYSTEM \"http://127.0.0.1:1/never.dtd\">\n"
                               "<j:testsuite xmlns:j=\"urn:x\"><j:testcase name=\"prefixed\"/>"
                               "<testcase name=\"plain\"/></j:testsuite>");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].clause_id, "plain");
}

TEST(ParseJunitXml, PytestStyleDocument) {
    const std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<testsuites><testsuite name="pytest" errors="1" failures="1" skipped="1" tests="4" time="0.05">
<testcase classname="test_spec" name="test_s__sec__must_pass" time="0.001" />
<testcase classname="test_spec" name="test_s__sec__must_fail" time="0.002"><failure message="assert 1 == 2">def test():
&gt;       assert 1 == 2
E       assert 1 == 2</failure></testcase>
<testcase classname="test_spec" name="test_s__sec__should_skip" time="0.000"><skipped type="pytest.skip" message="later">/tmp/x.py:9: later</skipped></testcase>
<testcase classname="test_spec" name="test_s__sec__may_error" time="0.003"><error message="failed on setup with &quot;RuntimeError: no db&quot;">fixture trace</error></testcase>
</testsuite></testsuites>
)";
    const auto results = parse(xml, {{"test_s__sec__must_pass", "s::sec::must_pass"}});
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].clause_id, "s::sec::must_pass");
    EXPECT_EQ(results[1].status, TestStatus::Failed);
    EXPECT_EQ(results[1].details().stack_trace, "def test():\n>       assert 1 == 2\nE       assert 1 == 2");
    EXPECT_EQ(results[2].status, TestStatus::Skipped);
    EXPECT_EQ(results[2].message(), "later");
    EXPECT_EQ(results[3].status, TestStatus::Errored);
    EXPECT_EQ(results[3].message(), "failed on setup with \"RuntimeError: no db\"");
}

// pytest's banner for a session that pytest.exit() ended, and look-alikes that are not it.
TEST(FindPytestExit, ReadsOnlyPytestsOwnBanner) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"..\n!!!!!!!!! _pytest.outcomes.Exit: done !!!!!!!!!\n", "pytest.exit() ended the session: done"},
        {"!!!! _pytest.outcomes.Exit: a b !!!!\r\n", "pytest.exit() ended the session: a b"},
        {"!!!! _pytest.outcomes.Exit:  !!!!", "pytest.exit() ended the session"},
        {"E   _pytest.outcomes.Exit: at import\n", std::nullopt},
        {"x!!! _pytest.outcomes.Exit: no\n! _pytest.outcomes.Exit: no\n", std::nullopt},
        {"1 passed in 0.2s\n", std::nullopt},
    };
    for (const auto& [text, reason] : cases) EXPECT_EQ(find_pytest_exit(text), reason) << text;
}

// Several documents one after the other (reports of several runs
// concatenated): each root element is read; what follows the last one is
// either white space, comments and declarations, or a reading error that
// keeps the results read so far.
TEST(ReadJunitXml, EveryRootElementAndWhatFollows) {
    const std::string pass = "<testsuites><testsuite><testcase name=\"test_a\"/></testsuite></testsuites>\n";
    const std::string fail =
        "<testsuite><testcase name=\"test_a\"><failure message=\"later\"/></testcase></testsuite>\n";
    struct Case {
        std::string text;
        std::vector<TestStatus> statuses;
        std::optional<std::string> cut_short;
        std::optional<std::string> unreadable;
    };
    const Case cases[] = {
        {pass, {TestStatus::Passed}, std::nullopt, std::nullopt},
        {pass + "  \n<!-- done -->\n", {TestStatus::Passed}, std::nullopt, std::nullopt},
        {pass + fail, {TestStatus::Passed, TestStatus::Failed}, std::nullopt, std::nullopt},
        {pass + "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + fail,
         {TestStatus::Passed, TestStatus::Failed},
         std::nullopt,
         std::nullopt},
        {pass + pass + fail, {TestStatus::Passed, TestStatus::Passed, TestStatus::Failed}, std::nullopt, std::nullopt},
        {pass + "Traceback (most recent call last):\n  boom\n",
         {TestStatus::Passed},
         std::nullopt,
         "text after the last XML element at line 2 column 1"},
        {pass + fail + "  trailing",
         {TestStatus::Passed, TestStatus::Failed},
         std::nullopt,
         "text after the last XML element at line 3 column 3"},
        {pass + "<a></b>", {TestStatus::Passed}, std::nullopt, "mismatched tag at line 2 column 6"},
        {pass + "<testsuite><testcase name=\"test_b\"/>",
         {TestStatus::Passed, TestStatus::Passed},
         "its report ends before </testsuite>",
         std::nullopt},
        {"<testsuites><testsuite><testcase name=\"test_a\"/>",
         {TestStatus::Passed},
         "its report ends before </testsuites>",
         std::nullopt},
        // pytest's mark of a test inside which pytest.exit() ended the run; a case with only one of the two
        // names is a test case like any other.
        {"<testsuites><testsuite><testcase name=\"test_a\"/><testcase time=\"0.000\" /></testsuite></testsuites>",
         {TestStatus::Passed},
         "a test case without a name: the run ended inside a test",
         std::nullopt},
        {"<testsuite><testcase classname=\"m\" time=\"0\"/><testcase name=\"\"/></testsuite>",
         {},
         std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        const JunitReading reading = read_junit_xml(c.text, {});
        std::vector<TestStatus> statuses;
        for (const TestResult& r : reading.results) statuses.push_back(r.status);
        EXPECT_EQ(statuses, c.statuses) << c.text;
        EXPECT_EQ(reading.cut_short, c.cut_short) << c.text;
        EXPECT_EQ(reading.unreadable, c.unreadable) << c.text;
        // The strict reader refuses what it cannot read past.
        if (c.unreadable) {
            EXPECT_THROW((void)parse(c.text), Error) << c.text;
        }
    }
}

TEST(ReadJunitXml, SuitesWithoutTestCasesAreNamed) {
    struct Case {
        std::string text;
        std::vector<std::string> empty_suites;
    };
    const Case cases[] = {
        // gotestsum: a package whose test binary ran none of its tests.
        {"<testsuites><testsuite tests=\"1\" name=\"ex.com/p/a\"><testcase name=\"TestA\"/></testsuite>"
         "<testsuite tests=\"0\" name=\"ex.com/p/b\"><properties><property name=\"go.version\" value=\"1\"/>"
         "</properties></testsuite></testsuites>",
         {"ex.com/p/b"}},
        {"<testsuites><testsuite name=\"empty\"/><testsuite/></testsuites>", {"empty"}},
        // A suite whose only cases lie in a nested suite is not empty.
        {"<testsuites><testsuite name=\"outer\"><testsuite name=\"inner\"><testcase name=\"t\"/></testsuite>"
         "<testsuite name=\"none\"></testsuite></testsuite></testsuites>",
         {"none"}},
        // Left open by a cut: not known to be empty.
        {"<testsuites><testsuite name=\"a\"><testcase name=\"t\"/></testsuite><testsuite name=\"cut\">", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_junit_xml(c.text, {}).empty_suites, c.empty_suites) << c.text;
    }
}

// node's reporter writes a test() with subtests, and a describe(), as a
// suite of the cases inside it. One named after a clause is that clause's
// test: the failures of the cases inside it named after no clause, however
// deep, are its. Their passes and skips are not (the reporter drops a
// failure of the test's own body), a case named after another clause keeps
// its own, and so do the cases of a suite named after no clause, and of a
// suite whose cases are named by their paths through it (jest-junit's
// suite of a file).
TEST(ReadJunitXml, CasesInsideASuiteNamedAfterAClauseAreItsParts) {
    const ExpectedNameMap map{{"test_shop__cart__should_remember", "shop::cart::should_remember"},
                              {"test_shop__cart__must_add", "shop::cart::must_add"}};
    const std::string text = "<testsuites>"
                             "<testsuite name=\"test_shop__cart__should_remember\" tests=\"4\" failures=\"2\">"
                             "<testcase name=\"after a reload\"><failure message=\"forgotten\"/></testcase>"
                             "<testsuite name=\"across tabs\">"
                             "<testcase name=\"in a private window\"><failure message=\"lost\"/></testcase>"
                             "<testcase name=\"test_shop__cart__must_add\"/>"
                             "</testsuite>"
                             "<testcase name=\"on a phone\"><skipped message=\"no phone\"/></testcase>"
                             "</testsuite>"
                             "<testsuite name=\"Checkout\"><testcase name=\"pays\"><failure/></testcase></testsuite>"
                             "<testsuite name=\" test_shop__cart__must_add in bulk\"><testcase name=\"adds\"/>"
                             "<testcase name=\"drops\"><error/></testcase></testsuite>"
                             // jest-junit: a whole file's suite, named after its first describe(),
                             // its cases by their paths; one outside that describe() is no part of it.
                             "<testsuite name=\"test_shop__cart__should_remember\">"
                             "<testcase name=\"test_shop__cart__should_remember after a reload\"/>"
                             "<testcase name=\" helper check\"><failure/></testcase>"
                             "</testsuite>"
                             "</testsuites>";
    std::vector<std::pair<std::string, TestStatus>> got;
    for (const TestResult& r : read_junit_xml(text, map).results) got.emplace_back(r.clause_id.str(), r.status);
    const std::string should = "shop::cart::should_remember";
    using enum TestStatus;
    EXPECT_EQ(got, (std::vector<std::pair<std::string, TestStatus>>{{should, Failed},
                                                                    {should, Failed},
                                                                    {"shop::cart::must_add", Passed},
                                                                    {"on a phone", Skipped},
                                                                    {"pays", Failed},
                                                                    {"adds", Passed},
                                                                    {"shop::cart::must_add", Errored},
                                                                    {should, Passed},
                                                                    {"helper check", Failed}}));
}

// pytest names a test case by its function and its classes in classname: a
// test named after no clause in a class named after one (pytest collects
// only classes named Test...) is part of that clause's test, the innermost
// such class's. A test named after a clause keeps its own.
TEST(ReadJunitXml, PytestCasesInAClassNamedAfterAClauseAreItsParts) {
    const ExpectedNameMap map{{"test_shop__cart__should_remember", "shop::cart::should_remember"},
                              {"test_shop__cart__must_add", "shop::cart::must_add"}};
    const auto result = [](const std::string& classname, const std::string& name, bool failed) {
        return "<testcase classname=\"" + classname + "\" name=\"" + name + "\"" +
               (failed ? "><failure message=\"x\"/></testcase>" : "/>");
    };
    const std::string module = "quarn-gen.shop.cart_test.";
    const std::string text =
        "<testsuites><testsuite name=\"pytest\">" +
        result(module + "Test_shop__cart__should_remember", "test_after_reload", true) +
        result(module + "Test_shop__cart__should_remember", "test_across_tabs", false) +
        result(module + "Test_shop__cart__should_remember.TestInPrivate", "test_window", true) +
        result(module + "Test_shop__cart__must_add.Test_shop__cart__should_remember", "test_inner", true) +
        result(module + "Test_shop__cart__should_remember", "test_shop__cart__must_add", false) +
        result(module + "TestCart", "test_helper", true) + result("", "test_alone", true) + "</testsuite></testsuites>";
    std::vector<std::pair<std::string, TestStatus>> got;
    for (const TestResult& r : read_junit_xml(text, map).results) got.emplace_back(r.clause_id.str(), r.status);
    const std::string should = "shop::cart::should_remember";
    using enum TestStatus;
    EXPECT_EQ(got, (std::vector<std::pair<std::string, TestStatus>>{{should, Failed},
                                                                    {should, Passed},
                                                                    {should, Failed},
                                                                    {should, Failed},
                                                                    {"shop::cart::must_add", Passed},
                                                                    {"helper", Failed},
                                                                    {"alone", Failed}}));
}

// gotestsum reports a go test that failed only because a subtest did as a
// failure of its own, with nothing in it but go's lines about the test. A
// parent of no clause drops out then; one with output of its own, one named
// after a clause and one above no failure stay.
TEST(ReadJunitXml, GoParentsFailedOnlyByASubtestDropOut) {
    const ExpectedNameMap map{{"test_shop__cart__should_remember", "shop::cart::should_remember"},
                              {"test_shop__cart__must_add", "shop::cart::must_add"}};
    const auto failed = [](const std::string& name, const std::string& body) {
        return "<testcase classname=\"ex.com/shop\" name=\"" + name + "\"><failure message=\"Failed\" type=\"\">" +
               body + "</failure></testcase>";
    };
    const auto ran = [](const std::string& name) {
        return "=== RUN   " + name + "&#xA;--- FAIL: " + name + " (0.00s)&#xA;";
    };
    const std::string text =
        "<testsuites><testsuite name=\"ex.com/shop\">" +
        failed("TestCart/test_shop__cart__should_remember", "=== RUN   x&#xA;    cart_test.go:7: forgot&#xA;") +
        failed("TestCart", ran("TestCart")) + failed("TestCart/group", ran("TestCart/group")) +
        failed("TestCart/group/case_1", "    cart_test.go:9: wrong&#xA;") +
        failed("TestLogs", ran("TestLogs") + "    logs_test.go:3: own words&#xA;") +
        failed("TestLogs/test_shop__cart__must_add", ran("TestLogs/test_shop__cart__must_add")) +
        failed("Test_shop__cart__must_add", ran("Test_shop__cart__must_add")) +
        failed("Test_shop__cart__must_add/case", "    boom&#xA;") + failed("TestAlone", ran("TestAlone")) +
        "<testcase name=\"TestAlone/fine\"/></testsuite></testsuites>";
    std::vector<std::string> ids;
    for (const TestResult& r : read_junit_xml(text, map).results) ids.push_back(r.clause_id.str());
    // Go's "Test" is no part of a name; a subtest of a clause's test is that
    // clause's.
    EXPECT_EQ(ids, (std::vector<std::string>{"shop::cart::should_remember", "Cart/group/case_1", "Logs",
                                             "shop::cart::must_add", "shop::cart::must_add", "shop::cart::must_add",
                                             "Alone", "Alone/fine"}));
}

}  // namespace
}  // namespace quarn::run
