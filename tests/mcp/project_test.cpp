// The tools and resources over a small project on disk.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/json.hpp"
#include "config/manifest.hpp"
#include "mcp/resources.hpp"
#include "mcp/tools.hpp"
#include "support/temp_dir.hpp"

namespace quarn::mcp {
namespace {

using ::testing::HasSubstr;

constexpr const char* kBilling = "# Payments\n\ncontext: money in and out\nsource: src/pay.py\n\n## Refunds\n\n"
                                 "- **MUST** refund the whole amount\n  - **OTHERWISE** log the failure\n"
                                 "- **MUST NOT** charge twice\n";
// A second file whose title, billing, equals the first file's name, so the tests can check how a
// spec is chosen.
constexpr const char* kZeta = "# billing\n\n## Limits\n\n- **SHOULD** cap refunds\n";

class ProjectTest : public ::testing::Test {
protected:
    ProjectTest() {
        dir_.write("quarn/billing.quarn.md", kBilling);
        dir_.write("quarn/zeta.quarn.md", kZeta);
        tools_ = ToolContext{dir_.path(), {dir_.path() / "quarn"}, {}};
        resources_ = ResourceContext{dir_.path(), {dir_.path() / "quarn"}};
    }

    // Records a generated test for `id` with `hash` in the manifest.
    void record(const std::string& id, const std::string& hash) const {
        // Loads the current manifest and saves it with one entry set, so repeated calls add up.
        // The callback passed to save does nothing.
        config::Manifest m = config::Manifest::load(manifest_path(dir_.path()));
        m.entries[id] = config::ManifestEntry{hash, "", common::Timestamp{1'700'000'000, 0, 0}, "agent"};
        m.save(manifest_path(dir_.path()), [](const std::string&) {});
    }

    [[nodiscard]] std::string hash_of(const std::string& id) const {
        // Takes the hash from the spec detail, so a recorded entry can match the clause exactly.
        const Json clauses = read_spec_detail_resource(resources_, "Payments")["clauses"];
        for (const Json& c : clauses) {
            if (c["id"] == id) return c["content_hash"];
        }
        throw std::runtime_error("no clause " + id);
    }

    test_support::TempDir dir_;
    ToolContext tools_;
    ResourceContext resources_;
};

// Ids join the lowercased spec title, the section, and the keyword with the clause text in snake
// case, separated by "::".
constexpr const char* kRefund = "payments::refunds::must_refund_the_whole_amount";
constexpr const char* kFallback = "payments::refunds::otherwise_log_the_failure";
constexpr const char* kTwice = "payments::refunds::must_not_charge_twice";

TEST_F(ProjectTest, SpecDetailChoosesByNameOrPathInLoadOrder) {
    // zeta is titled billing, but billing.quarn.md comes first and its path matches.
    EXPECT_EQ(read_spec_detail_resource(resources_, "billing")["name"], "Payments");
    // An empty name picks the first spec in load order.
    EXPECT_EQ(read_spec_detail_resource(resources_, "")["name"], "Payments");
    EXPECT_EQ(read_spec_detail_resource(resources_, "zeta")["name"], "billing");
    // The template's literal placeholder names no spec and is an error.
    EXPECT_THROW((void)read_spec_detail_resource(resources_, "{name}"), Error);

    const Json detail = read_spec_detail_resource(resources_, "Payments");
    EXPECT_EQ(detail["context"], "money in and out");
    EXPECT_EQ(detail["sources"].dump(), R"(["src/pay.py"])");
    std::vector<std::string> ids;
    for (const Json& c : detail["clauses"]) ids.push_back(c["id"]);
    // Top-level clauses come first in file order, then the nested fallback.
    EXPECT_EQ(ids, (std::vector<std::string>{kRefund, kTwice, kFallback}));
    const Json& first = detail["clauses"][0];
    EXPECT_EQ(first["keyword"], "Must");
    EXPECT_EQ(first["severity"], "Required");
    // Lines are counted from 1: the MUST item is the eighth line of kBilling.
    EXPECT_EQ(first["source_location"]["line"], 8);
    EXPECT_EQ(detail["clauses"][1]["keyword"], "MustNot");

    const Json list = read_specs_resource(resources_);
    EXPECT_EQ(list["total"], 2);
    // The fallback counts among the spec's three clauses.
    EXPECT_EQ(list["specs"][0]["clauses"], 3);
}

TEST_F(ProjectTest, CoverageStatusAndGenerateAgreeOnTheManifest) {
    // Nothing generated yet.
    EXPECT_EQ(read_manifest_resource(resources_).dump(), R"({"entries":[],"total":0})");
    Json status = tool_status(tools_, Json::object());
    // Three clauses from Payments and one from zeta, none of them with a test yet.
    EXPECT_EQ(status["missing"], 4);
    EXPECT_EQ(status["by_keyword"].dump(), R"({"Must":1,"MustNot":1,"Otherwise":1,"Should":1})");
    EXPECT_EQ(tool_generate(tools_, Json::object())["stale_clauses"], 4);

    record(kRefund, hash_of(kRefund));
    // A hash that does not match the clause's, so the test recorded for it is stale.
    record(kTwice, "0000000000000000");
    const Json coverage = read_coverage_resource(resources_);
    EXPECT_EQ(coverage["covered"], 1);
    EXPECT_EQ(coverage["total_clauses"], 4);
    // 1 of 4 covered is 25 percent; the stale test does not count as covered.
    EXPECT_EQ(coverage["coverage_percent"].dump(), "25.0");
    EXPECT_EQ(coverage["clauses"][1].dump(),
              std::string(R"({"clause_id":")") + kTwice +
                  R"(","has_test":true,"is_stale":true,"keyword":"MustNot","spec":"Payments"})");
    // The fallback has no test and is not marked stale.
    EXPECT_EQ(coverage["clauses"][2]["has_test"], false);
    EXPECT_EQ(coverage["clauses"][2]["is_stale"], false);

    // An array of arguments is accepted where no argument is needed.
    status = tool_status(tools_, Json::array());
    EXPECT_EQ(status["generated"], 1);
    EXPECT_EQ(status["stale"], 1);
    // 1 current, 1 stale and 2 missing account for all four clauses.
    EXPECT_EQ(status["missing"], 2);
    // Stale plus missing gives 1 + 2 = 3 clauses to generate.
    EXPECT_EQ(tool_generate(tools_, Json::object())["stale_clauses"], 3);
    // Only a JSON boolean forces.
    EXPECT_EQ(tool_generate(tools_, Json{{"force", "true"}})["force"], false);
    // Forcing counts every clause, the current one included.
    EXPECT_EQ(tool_generate(tools_, Json{{"force", true}})["stale_clauses"], 4);
    // Generating added no manifest entries; only the two recorded ones are there.
    EXPECT_EQ(read_manifest_resource(resources_)["total"], 2);
}

TEST(Coverage, OneOfThreeIsThePlainQuotient) {
    test_support::TempDir dir;
    dir.write("quarn/a.quarn.md", "# A\n\n## S\n\n- **MUST** one\n- **MUST** two\n- **MUST** three\n");
    const ResourceContext context{dir.path(), {dir.path() / "quarn"}};
    const Json detail = read_spec_detail_resource(context, "A");
    config::Manifest m;
    m.entries[detail["clauses"][0]["id"]] =
        config::ManifestEntry{detail["clauses"][0]["content_hash"], "", common::Timestamp{}, "agent"};
    m.save(manifest_path(dir.path()), [](const std::string&) {});
    // The expected digits are those of (1.0 / 3) * 100, one third scaled afterwards; 100.0 / 3
    // would print as 33.333333333333336.
    EXPECT_EQ(read_coverage_resource(context)["coverage_percent"].dump(), "33.33333333333333");

    const ResourceContext empty{dir.path(), {}};
    // With no spec directories there are no clauses, and the percent is 0.0 rather than the result
    // of dividing by zero.
    EXPECT_EQ(read_coverage_resource(empty).dump(),
              R"({"clauses":[],"coverage_percent":0.0,"covered":0,"total_clauses":0})");
}

TEST_F(ProjectTest, CheckParsesEachFileAloneAndFilters) {
    // A reference to a file that does not exist, which only matters when the specs are resolved
    // together.
    dir_.write("quarn/needs.quarn.md", "# Needs\n\nrequires: [Gone](gone.quarn.md)\n\n## S\n\n- **MUST** x\n");
    // A keyword form the parser rejects, which gives this file the error status.
    dir_.write("quarn/broken.quarn.md", "# Broken\n\n## S\n\n- **MUST BY soon** x\n");
    Json check = tool_check(tools_, Json::object());
    EXPECT_EQ(check["valid"], false);
    EXPECT_GE(check["total_errors"], 1);
    std::map<std::string, std::string> status_of;
    for (const Json& f : check["files"]) status_of[f["file"]] = f["status"];
    // Each file is parsed alone here, so the unresolved reference does not fail needs.quarn.md.
    EXPECT_EQ(status_of[(dir_.path() / "quarn/needs.quarn.md").string()], "ok");
    EXPECT_EQ(status_of[(dir_.path() / "quarn/broken.quarn.md").string()], "error");

    check = tool_check(tools_, Json{{"spec", "zeta"}});
    ASSERT_EQ(check["files"].size(), 1u);
    // Filtered alone, zeta shows its one clause and no errors.
    EXPECT_EQ(check["files"][0]["clauses"], 1);
    EXPECT_EQ(check["valid"], true);
    // The stem keeps ".quarn": "quarn" matches every file.
    EXPECT_EQ(tool_check(tools_, Json{{"spec", "quarn"}})["files"].size(), 4u);
    // ".md" is outside every stem, so no file matches.
    EXPECT_EQ(tool_check(tools_, Json{{"spec", ".md"}})["files"].size(), 0u);
    const ToolContext missing_root{dir_.path(), {dir_.path() / "nowhere"}, {}};
    // A spec directory that does not exist yields no files and counts as valid.
    EXPECT_EQ(tool_check(missing_root, Json{})["valid"], true);

    // Every other tool refuses the unresolved reference with all errors.
    try {
        (void)tool_status(tools_, Json::object());
        FAIL() << "no error";
    } catch (const Error& e) {
        // The message starts with a fixed heading and lists every failing file, not only the
        // first.
        EXPECT_THAT(std::string(e.what()), testing::StartsWith("spec parse errors:\n"));
        EXPECT_THAT(std::string(e.what()), HasSubstr("broken.quarn.md:"));
        EXPECT_THAT(std::string(e.what()), HasSubstr("needs.quarn.md:"));
    }
    // The manifest and the results file do not need the specs.
    EXPECT_NO_THROW((void)read_manifest_resource(resources_));
    EXPECT_NO_THROW((void)read_latest_results_resource(resources_));
}

TEST_F(ProjectTest, InspectReachesDirectFallbacksAndArgumentsOfTheWrongTypeAreAbsent) {
    EXPECT_EQ(tool_inspect(tools_, Json{{"clause_id", kFallback}})["keyword"], "Otherwise");
    for (const Json& arguments : {Json::array({kRefund}), Json{{"clause_id", 1}}, Json(nullptr)}) {
        // Input of the wrong type counts as absent. An array instead of an object, a number for
        // clause_id, and null each give the same missing-argument error in all three tools.
        for (auto* tool : {tool_inspect, tool_blame, tool_bisect}) {
            try {
                (void)tool(tools_, arguments);
                ADD_FAILURE() << arguments.dump();
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "missing required argument: clause_id");
            }
        }
    }
    try {
        (void)tool_bisect(tools_, Json{{"clause_id", kRefund}, {"range", "HEAD~1..HEAD"}});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "no runner configured");
    }
}

TEST_F(ProjectTest, RunWithoutRunnersAndTheResultsFile) {
    const Json run = tool_run(tools_, Json::object());
    // With no runners, the run still reports the spec and clause totals.
    EXPECT_EQ(run["runners"].dump(), "[]");
    EXPECT_EQ(run["total_clauses"], 4);
    EXPECT_EQ(run["total_specs"], 2);

    EXPECT_EQ(read_latest_results_resource(resources_).dump(),
              R"({"message":"No results found. Run `quarn run` first.","results":[]})");
    dir_.write("quarn/results/latest.json", R"({"results":[1],"message":"m"})");
    EXPECT_EQ(read_latest_results_resource(resources_).dump(), R"({"message":"m","results":[1]})");
    dir_.write("quarn/results/latest.json", "[]");
    // The file's content is returned as parsed, even when it is not an object.
    EXPECT_EQ(read_latest_results_resource(resources_).dump(), "[]");
    dir_.write("quarn/results/latest.json", "{oops");
    EXPECT_THROW((void)read_latest_results_resource(resources_), Error);
    dir_.write("quarn/results/latest.json", std::string(100'000, '['));
    // 100000 nested brackets are refused rather than parsed.
    EXPECT_THROW((void)read_latest_results_resource(resources_), Error);
}

TEST_F(ProjectTest, AResultsFileOrManifestThatIsNotRegularFailsAtOnce) {
    // A FIFO would wait for a writer and a link to a device would never end:
    // either would stall the server for good.
    std::filesystem::create_directories(dir_.path() / "quarn/results");
    const std::filesystem::path results = dir_.path() / "quarn/results/latest.json";
    ASSERT_EQ(::mkfifo(results.c_str(), 0600), 0);
    EXPECT_THROW((void)read_latest_results_resource(resources_), Error);
    std::filesystem::remove(results);
    std::filesystem::create_symlink("/dev/zero", results);
    EXPECT_THROW((void)read_latest_results_resource(resources_), Error);

    const std::filesystem::path manifest = manifest_path(dir_.path());
    std::filesystem::create_directories(manifest.parent_path());
    ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0);
    EXPECT_THROW((void)read_manifest_resource(resources_), Error);
    // status reads the manifest as well, so it fails the same way.
    EXPECT_THROW((void)tool_status(tools_, Json::object()), Error);
}

TEST_F(ProjectTest, RunHandsEachRunnerTheCollectedTests) {
    // A runner whose command fails when it is handed no test file.
    dir_.write("runner.sh",
               "set -e\nls tests/*.py >/dev/null\n"
               "printf '{\"results\": [{\"clause_id\": \"payments::refunds::must_refund_the_whole_amount\", "
               "\"status\": \"Failed\", \"duration\": {\"secs\": 0, \"nanos\": 5000000}, \"details\": {}}], "
               "\"total_duration\": {\"secs\": 1, \"nanos\": 0}}'\n");
    config::RunnerConfig runner;
    // Under set -e the script's ls fails when tests holds no .py file, so starting the runner
    // without a test would show up as an error.
    runner.command = "sh " + (dir_.path() / "runner.sh").string();
    runner.test_dir = "tests";
    runner.format = config::OutputFormat::QuarnJson;
    runner.file_extensions = std::vector<std::string>{"py"};
    runner.working_dir = dir_.path().string();
    runner.available_check = "sh";
    tools_.runners = {{"probe", runner}};

    // No test files: the runner is not started.
    Json run = tool_run(tools_, Json::object());
    // All zeros and no results show the runner was skipped, not started and failed.
    EXPECT_EQ(run["runners"][0].dump(),
              R"({"duration_ms":0,"errored":0,"failed":0,"passed":0,"results":[],"runner":"probe","total":0})");

    // The test file is named after the clause id, with "::" turned into "__" and a _test suffix.
    dir_.write("tests/payments__refunds__must_refund_the_whole_amount_test.py", "def test(): pass\n");
    run = tool_run(tools_, Json::object());
    EXPECT_EQ(run["runners"][0]["failed"], 1);
    EXPECT_EQ(run["runners"][0]["total"], 1);
    EXPECT_EQ(run["runners"][0]["results"][0].dump(),
              std::string(R"({"clause_id":")") + kRefund + R"(","duration_ms":5,"message":null,"status":"Failed"})");
}

}  // namespace
}  // namespace quarn::mcp
