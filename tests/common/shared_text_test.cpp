#include "common/shared_text.hpp"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quarn::common {
namespace {

TEST(SharedText, PoolTextsReadBackAndOutliveThePoolAndEachOther) {
    std::vector<SharedText> texts;
    std::vector<std::string> expected;
    {
        // A small block, so the texts spread over several shared buffers and
        // some are too large to share one.
        SharedTextPool pool(64);
        for (int i = 0; i < 200; ++i) {
            std::string text = "name_" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 23), 'x');
            if (i % 10 == 0) text.clear();
            texts.push_back(pool.add(text));
            expected.push_back(text);
        }
    }
    // Dropping every other text frees nothing the rest still read.
    std::vector<SharedText> kept;
    std::vector<std::string> kept_expected;
    for (std::size_t i = 0; i < texts.size(); i += 2) {
        kept.push_back(texts[i]);
        kept_expected.push_back(expected[i]);
    }
    texts.clear();
    ASSERT_EQ(kept.size(), kept_expected.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i], kept_expected[i]) << i;
        EXPECT_EQ(kept[i].size(), kept_expected[i].size());
        EXPECT_EQ(kept[i].empty(), kept_expected[i].empty());
    }
}

// A text added again right after itself shares its bytes; any other text,
// an earlier one or one that only starts alike, gets its own. Each reads
// back as given, across block ends and after the pool is gone.
TEST(SharedText, ATextRepeatedSharesTheBytesOfTheOneBefore) {
    const std::vector<std::string> added = {"a::b", "a::b", "a::b", "a::bc", "a::b", "a::b", "x",
                                            "x",    "",     "",     "x",     "a::b", "y",    "y"};
    std::vector<SharedText> texts;
    {
        SharedTextPool pool(24);
        for (const std::string& text : added) texts.push_back(pool.add(text));
    }
    for (std::size_t i = 0; i < added.size(); ++i) EXPECT_EQ(texts[i], added[i]) << i;
    for (std::size_t i = 1; i < added.size(); ++i) {
        if (added[i].empty()) continue;
        const bool shared = texts[i].view().data() == texts[i - 1].view().data();
        const bool previous_equal = added[i] == added[i - 1];
        EXPECT_EQ(shared, previous_equal) << i;
    }
}

// Texts shared from a builder read its bytes, not copies of them, and keep
// reading back as written after the builder grew past its room, was copied,
// or is gone; a view from anywhere else is not shared, even one of equal text.
TEST(SharedTextBuilder, SharesViewsOfItsTextAcrossGrowthCopiesAndItsEnd) {
    std::vector<SharedText> texts;
    std::vector<std::string> expected;
    std::string elsewhere = "id_3";
    {
        SharedTextBuilder builder;
        builder.reserve(8);  // outgrown many times below
        SharedTextBuilder copy;
        for (int i = 0; i < 100; ++i) {
            const std::string id = "id_" + std::to_string(i);
            const std::size_t at = builder.size();
            builder.append(id);
            const std::string_view written = builder.view().substr(at, id.size());
            std::optional<SharedText> shared = builder.share(written);
            ASSERT_TRUE(shared.has_value()) << i;
            EXPECT_EQ(shared->view().data(), written.data()) << i;
            texts.push_back(std::move(*shared));
            expected.push_back(id);
            if (i == 50) copy = builder;
        }
        EXPECT_FALSE(builder.share(elsewhere).has_value());
        EXPECT_FALSE(builder.share(copy.view().substr(0, 4)).has_value());
        EXPECT_EQ(copy.view(), builder.view().substr(0, copy.size()));
        // A view running past the end of what was written is not one of it.
        const std::string_view whole = builder.view();
        EXPECT_FALSE(builder.share(std::string_view(whole.data() + whole.size() - 2, 4)).has_value());
        EXPECT_EQ(builder.share(whole).value(), whole);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], expected[i]) << i;
}

TEST(SharedText, CopiesMovesAndAssignmentsKeepTheirText) {
    SharedTextPool pool;
    SharedText a = pool.add("alpha");
    SharedText b = pool.add("beta");
    SharedText own(std::string("own buffer"));

    SharedText copy = a;
    SharedText moved = std::move(b);
    EXPECT_EQ(copy, "alpha");
    EXPECT_EQ(moved, "beta");
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty

    copy = own;
    EXPECT_EQ(copy, "own buffer");
    own = moved;
    EXPECT_EQ(own, "beta");
    const SharedText& itself = copy;
    copy = itself;
    EXPECT_EQ(copy, "own buffer");
    moved = std::move(a);
    EXPECT_EQ(moved, "alpha");
    EXPECT_EQ(own, "beta");
}

TEST(SharedText, ComparesAsText) {
    SharedTextPool pool;
    const SharedText a = pool.add("a::b");
    const SharedText same(std::string_view("a::b"));
    EXPECT_EQ(a, same);
    EXPECT_EQ(a, std::string("a::b"));
    EXPECT_EQ(std::string_view("a::b"), a);
    EXPECT_NE(a, "a::c");
    EXPECT_LT(a, SharedText("a::c"));
    EXPECT_GT(a, "a::a");
    EXPECT_EQ(SharedText(), "");
    SharedText assigned;
    assigned = std::string("x::y");
    EXPECT_EQ(assigned, "x::y");

    std::ostringstream out;
    out << a;
    EXPECT_EQ(out.str(), "a::b");
}

}  // namespace
}  // namespace quarn::common
