#include <gtest/gtest.h>
#include <tavik_core/contact/contact_correspondence.h>

#include <limits>
#include <utility>
#include <vector>

#include "support/assert_capture.h"

namespace tavik {
namespace contact_correspondence_test {

using Pairs = std::vector<std::pair<int, int>>;
using List = std::vector<int>;

Pairs AsPairs(Span<const std::pair<int, int>> missing) { return Pairs(missing.begin(), missing.end()); }

TEST(ContactCorrespondenceTest, TheFirstQuerySizesTheStampsAndReservesTheResult) {
    ContactCorrespondence c(12);
    EXPECT_EQ(c._numSamples, 12);
    EXPECT_TRUE(c._sampleStamps.empty() && c._missingSamples.capacity() == 0);
    EXPECT_TRUE(c._firstEntry.empty() && c._entryCount.empty());
    EXPECT_EQ(c._currentStamp, 0);
    c.Clear();
    EXPECT_EQ(std::vector<int>(c._sampleStamps.begin(), c._sampleStamps.end()), std::vector<int>(12, 0));
    EXPECT_TRUE(c._missingSamples.empty());
    EXPECT_EQ(c._missingSamples.capacity(), 12u);
    EXPECT_TRUE(c._firstEntry.empty() && c._entryCount.empty());
    EXPECT_EQ(c._currentStamp, 1);
    // later queries keep the arrays, and a stamp of an earlier query never counts as seen
    const int* stamps = c._sampleStamps.data();
    EXPECT_EQ(AsPairs(c.GetMissingSamplesImpl(List{11, 0}, List{11})), (Pairs{{0, 1}}));
    EXPECT_EQ(AsPairs(c.GetMissingSamplesImpl(List{11, 0}, List{0})), (Pairs{{11, 0}}));
    EXPECT_EQ(c._sampleStamps.data(), stamps);
    EXPECT_EQ(c._sampleStamps.size(), 12u);
    // an actor without samples has nothing to size
    ContactCorrespondence none(0);
    EXPECT_TRUE(none.GetMissingSamplesImpl(List{}, List{}).empty());
    EXPECT_TRUE(none._sampleStamps.empty());
}

TEST(ContactCorrespondenceTest, TwoListsReportTheEntriesWhoseSampleIsGone) {
    struct Case {
        List samples, otherSamples;
        Pairs missing;
    };
    const Case cases[] = {
        // a repeated sample is reported once per position
        {{3, 5, 3}, {5}, {{3, 0}, {3, 2}}},
        {{0, 1, 2}, {}, {{0, 0}, {1, 1}, {2, 2}}},
        {{}, {4, 1}, {}},
        {{7, 1, 4}, {4, 9, 7, 1}, {}},
        {{9, 0, 8}, {8, 8}, {{9, 0}, {0, 1}}},
    };
    ContactCorrespondence c(10);
    for (const Case& k : cases) EXPECT_EQ(AsPairs(c.GetMissingSamplesImpl(k.samples, k.otherSamples)), k.missing);
}

TEST(ContactCorrespondenceTest, FourListsCompareTheIdsToo) {
    struct Case {
        List samples, ids, otherSamples, otherIds;
        Pairs missing;
    };
    const Case cases[] = {
        // sample 4 seen with another collider point
        {{4}, {1}, {4}, {2}, {{4, 0}}},
        {{4}, {1}, {4}, {1}, {}},
        // the entries of one sample lie side by side in the other lists
        {{4, 2, 4, 6}, {1, 8, 3, 0}, {2, 4, 4, 4}, {8, 5, 3, 1}, {{6, 3}}},
        {{4, 4}, {7, 7}, {}, {}, {{4, 0}, {4, 1}}},
        {{2}, {0}, {1, 2}, {0, 1}, {{2, 0}}},
    };
    ContactCorrespondence c(8);
    for (const Case& k : cases)
        EXPECT_EQ(AsPairs(c.GetMissingSamplesImpl(k.samples, k.ids, k.otherSamples, k.otherIds)), k.missing);
    EXPECT_EQ(c._firstEntry.size(), 8u);
    EXPECT_EQ(c._entryCount.size(), 8u);
}

TEST(ContactCorrespondenceTest, EachQueryTakesANewStampAndKeepsTheResultCapacity) {
    ContactCorrespondence c(6);
    EXPECT_EQ(AsPairs(c.GetMissingSamplesImpl(List{0, 1, 2, 3, 4, 5}, List{})).size(), 6u);
    EXPECT_EQ(c._currentStamp, 1);
    const auto* storage = c._missingSamples.data();
    // a stamp of the last query does not count as seen in the next
    EXPECT_EQ(AsPairs(c.GetMissingSamplesImpl(List{2}, List{})), (Pairs{{2, 0}}));
    EXPECT_EQ(c._currentStamp, 2);
    c.Clear();
    EXPECT_EQ(c._currentStamp, 3);
    EXPECT_TRUE(c._missingSamples.empty());
    EXPECT_EQ(c._missingSamples.data(), storage);
}

TEST(ContactCorrespondenceTest, TheLargestStampResetsAllStampsAndStartsAgainAtOne) {
    ContactCorrespondence c(4);
    c._currentStamp = std::numeric_limits<int32_t>::max() - 1;
    c.GetMissingSamplesImpl(List{}, List{1, 3});
    ASSERT_EQ(c._currentStamp, 2147483647);
    EXPECT_EQ(c._sampleStamps[1], 2147483647);
    // sample 2 carries stamp 1, which the next query would take
    c._sampleStamps[2] = 1;
    // sample 1 was stamped just before the reset and must not count as present
    EXPECT_EQ(AsPairs(c.GetMissingSamplesImpl(List{1, 2}, List{0})), (Pairs{{1, 0}, {2, 1}}));
    EXPECT_EQ(c._currentStamp, 1);
    EXPECT_EQ(std::vector<int>(c._sampleStamps.begin(), c._sampleStamps.end()), (std::vector<int>{1, 0, 0, 0}));
}

TEST(ContactCorrespondenceTest, SamplesOutsideTheActorAreReportedAndSkipped) {
    test::AssertCapture capture;
    ContactCorrespondence c(4);
    EXPECT_EQ(AsPairs(c.GetMissingSamplesImpl(List{1, 4, 2, -1}, List{2, 7, 1000000})), (Pairs{{1, 0}}));
    EXPECT_EQ(capture.Reports().size(), 4u);
    EXPECT_EQ(AsPairs(c.GetMissingSamplesImpl(List{4, 3}, List{0, 0}, List{4, 3}, List{0, 1})), (Pairs{{3, 1}}));
    EXPECT_EQ(capture.Reports().size(), 6u);
    EXPECT_EQ(capture.Messages().back(), "Contact sample 4 outside the 4 samples of the actor");
    EXPECT_EQ(capture.Reports().back().expression, "valid");
}

TEST(ContactCorrespondenceTest, IdListsOfAnotherLengthAreReportedAndCut) {
    test::AssertCapture capture;
    ContactCorrespondence c(4);
    // the second entry of `samples` has no id, the second of the other lists none either
    EXPECT_EQ(AsPairs(c.GetMissingSamplesImpl(List{0, 1}, List{5}, List{0, 1}, List{6})), (Pairs{{0, 0}}));
    ASSERT_EQ(capture.Messages().size(), 1u);
    EXPECT_EQ(capture.Messages()[0], "Contact samples and their ids differ in length");
}

}  // namespace contact_correspondence_test
}  // namespace tavik
