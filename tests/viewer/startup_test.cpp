/*
 * Checks that build_viewer_state serves the same document bytes and the same search index as the
 * plain one-thread builds give from the same specs and proofs. It also checks that spec errors end
 * start-up with a single error that gathers them all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.hpp"
#include "spec/graph.hpp"
#include "spec/walk.hpp"
#include "support/temp_dir.hpp"
#include "support/viewer_oracles.hpp"
#include "viewer/proofs.hpp"
#include "viewer/search.hpp"
#include "viewer/server.hpp"
#include "viewer/specs_document.hpp"
#include "viewer_fixture.hpp"

namespace quarn::viewer {
namespace {

using test_support::TempDir;

// Start-up works on each spec while the others are parsed, on every core;
// what it serves must be what the plain one-thread builds give from the
// loaded specs: the same document bytes and the same index.
TEST(BuildViewerState, SameDocumentAndIndexAsThePlainBuilds) {
    TempDir dir;
    for (int i = 0; i < 40; ++i) {
        std::string text = "# Spec " + std::to_string(i) + "\n\n## Part\n\n";
        // Specs 4, 13, 22 and 31 hold only a title. Each of the others has six MUST clauses, each
        // with an OTHERWISE child, then a Deep section with a deadline, non-ASCII text and quotes.
        if (i % 9 == 4) {
            text = "# Empty " + std::to_string(i) + "\n";
        } else {
            for (int c = 0; c < 6; ++c) {
                text += "- **MUST** answer case " + std::to_string(c) + " of word" + std::to_string((i * c) % 7) +
                        " \xC3\x84rger\n  - **OTHERWISE** fail\n";
            }
            text += "\n### Deep\n\n- **SHOULD BY 2s** settle when \"quoted\"\n";
        }
        dir.write("quarn/s" + std::to_string(i) + ".quarn.md", text);
    }
    const auto graph = spec::SpecGraph::from_roots({dir.path() / "quarn"});
    ASSERT_TRUE(graph.has_value());
    // Proofs both named by their path and found through the test layout.
    std::size_t n = 0;
    for (const spec::Spec& spec : graph->specs) {
        for (const spec::WalkEvent& e : spec::SpecWalk(spec)) {
            // Every fifth clause met in walk order, counted across all specs, gets a test file.
            if (!e.has_clause() || n++ % 5 != 0) continue;
            std::string rel;
            std::string id = e.clause->id();
            // Each :: in the id becomes a directory, so an id a::b::c is written as
            // tests/a/b/c_test.rs, with the last part naming the file.
            for (std::size_t at; (at = id.find("::")) != std::string::npos;) {
                rel += id.substr(0, at) + "/";
                id.erase(0, at + 2);
            }
            dir.write("tests/" + rel + id + "_test.rs", "/// Checks it.\n#[test]\nfn checks() {\n}\n");
        }
    }
    config::RunnerMap runners;
    // Only a rust runner is configured, and its test directory is the one the .rs files were
    // written under.
    runners["rust"].test_dir = "tests";
    const auto state = build_viewer_state({dir.path() / "quarn"}, dir.path(), runners);

    const ProofIndex proofs = collect_proofs(runners, dir.path());
    // More than ten entries shows that the written files were picked up.
    ASSERT_GT(proofs.size(), 10u);
    LayoutProofs layout(runners, dir.path());
    const std::string document =
        specs_document_json(graph->specs, {proofs, [&layout](const spec::Clause&, const std::string& id) {
                                               return layout.find(id);
                                           }});
    EXPECT_EQ(state->specs_json, document);
    EXPECT_NE(document.find("fn checks()"), std::string::npos);

    const SearchIndex plain = search_index_build(graph->specs);
    const SearchIndex& built = *state->search;
    EXPECT_EQ(built.tokens, plain.tokens);
    // The fixture helpers turn postings and entries into plain vectors and texts, so differences
    // show in failure output.
    EXPECT_EQ(testing::all_postings(built), testing::all_postings(plain));
    EXPECT_EQ(built.occurrences, plain.occurrences);
    EXPECT_EQ(built.keywords, plain.keywords);
    EXPECT_EQ(built.id_bytes, plain.id_bytes);
    ASSERT_EQ(built.entries.size(), plain.entries.size());
    for (std::size_t k = 0; k < plain.entries.size(); ++k) {
        EXPECT_EQ(testing::entry_bytes(built.entries[k]), testing::entry_bytes(plain.entries[k])) << k;
    }
    // A query checks that the two indexes answer alike, not only that they store alike.
    EXPECT_EQ(search_query_text(built, "word3 answer", 100), search_query_text(plain, "word3 answer", 100));
}

// Spec errors end start-up with all of them, whatever the workers had done.
TEST(BuildViewerState, SpecErrorsAreReportedTogether) {
    TempDir dir;
    for (int i = 0; i < 12; ++i) {
        dir.write("quarn/s" + std::to_string(i) + ".quarn.md",
                  "# Spec " + std::to_string(i) + "\n\n## Part\n\n- **MUST** hold\n");
    }
    // This spec requires a file that no spec provides.
    dir.write("quarn/t.quarn.md", "# T\nrequires: gone.quarn.md\n\n## Part\n\n- **MUST** hold\n");
    try {
        (void)build_viewer_state({dir.path() / "quarn"}, dir.path(), {});
        FAIL() << "no error";
    } catch (const Error& e) {
        // The heading followed by an indented line shows that the errors are gathered into one
        // message.
        EXPECT_NE(std::string(e.what()).find("spec parse errors:\n  "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("unresolved cross-reference"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace quarn::viewer
