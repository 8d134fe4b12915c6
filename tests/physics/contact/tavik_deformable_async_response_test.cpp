// The per-sample one-way contact response of a deformable actor: contributions to one sample add
// up in one entry, entries and elements are listed by first contribution, and a reset clears what
// the last evaluation touched (or rebuilds the table for a new size).
#include <contact/tavik_deformable_async_response.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavik {
namespace deformable_async_response_test {

using Response = CDeformablePointAsyncCollisionsResponse;

// The nine values run row by row, scale times 1 to 9. The fourth lane is 99 whatever the scale, so
// a sum that took it in would miss the expected numbers.
NdArray<Simd<float, 4>, 3> Rows(float scale) {
    return {Simd<float, 4>::Set(scale, 2 * scale, 3 * scale, 99), Simd<float, 4>::Set(4 * scale, 5 * scale, 6 * scale, 99),
            Simd<float, 4>::Set(7 * scale, 8 * scale, 9 * scale, 99)};
}

// Copies into a std::vector so that a whole list, order and length included, compares with a
// literal in one check.
std::vector<int> Values(const DynamicArray<int>& a) { return std::vector<int>(a.begin(), a.end()); }

TEST(DeformableAsyncResponseTest, ContributionsToOneSampleAddUp) {
    Response r;
    // Four elements of three samples give the indices 0 to 11, and a sample's element is its index
    // divided by three, rounded down.
    r.Reset(4, 3);
    const double e1 = 0.5, e2 = 0.25;
    const NdArray<float, 3> f1{1, 0, 0}, f2{0, 2, 0};
    const NdArray<Simd<float, 4>, 3> d1 = Rows(1), d2 = Rows(10);
    r.AddContactSampleResponse(7, &e1, &f1, &d1);
    r.AddContactSampleResponse(7, &e2, &f2, &d2);
    EXPECT_EQ(Values(r.samples), (std::vector<int>{7}));
    ASSERT_EQ(r.energy.size(), 1u);
    // 0.5 and 0.25 add without rounding in binary, so exact equality holds.
    EXPECT_EQ(r.energy[0], 0.75);
    EXPECT_EQ(r.force[0], (NdArray<float, 3>{1, 2, 0}));
    // the fourth lanes never count
    EXPECT_EQ(r.dforce[0], (NdArray<float, 3, 3>{11, 22, 33, 44, 55, 66, 77, 88, 99}));
    EXPECT_EQ(r.sampleToResponse[7], 0);
    // Sample 7 lies in element 7 / 3 = 2, which is listed once despite the two contributions.
    EXPECT_EQ(Values(r.activeElements), (std::vector<int>{2}));
}

TEST(DeformableAsyncResponseTest, EntriesAndElementsGoByFirstContribution) {
    Response r;
    r.Reset(4, 2);
    const NdArray<float, 3> f{1, 1, 1};
    r.AddContactSampleResponse(5, nullptr, &f, nullptr);
    r.AddContactSampleResponse(3, nullptr, &f, nullptr);
    r.AddContactSampleResponse(4, nullptr, &f, nullptr);
    EXPECT_EQ(Values(r.samples), (std::vector<int>{5, 3, 4}));
    EXPECT_EQ(r.sampleToResponse[5], 0);
    EXPECT_EQ(r.sampleToResponse[3], 1);
    // With two samples per element, 5 opens element 2 and 3 opens element 1; 4 falls in element 2
    // again and adds nothing.
    EXPECT_EQ(Values(r.activeElements), (std::vector<int>{2, 1}));
    EXPECT_TRUE(r.energy.empty());
    EXPECT_TRUE(r.dforce.empty());
    EXPECT_EQ(r.force.size(), 3u);
}

// With every pointer null the sample is recorded as touched and no value array grows.
TEST(DeformableAsyncResponseTest, ATouchWithoutValuesListsTheSampleOnly) {
    Response r;
    r.Reset(2, 1);
    r.AddContactSampleResponse(1, nullptr, nullptr, nullptr);
    EXPECT_EQ(r.sampleToResponse[1], 0);
    EXPECT_EQ(Values(r.activeElements), (std::vector<int>{1}));
    EXPECT_TRUE(r.isElementActive[1]);
    EXPECT_TRUE(r.energy.empty() && r.force.empty() && r.dforce.empty());
}

TEST(DeformableAsyncResponseTest, AResetClearsWhatTheLastEvaluationTouched) {
    struct Case {
        const char* name;
        int elements, points;
    };
    // The table starts with 5 * 3 = 15 slots; the cases then ask for 15, 10 and 21.
    for (const Case& c : {Case{"same size", 5, 3}, Case{"new rule", 5, 2}, Case{"new count", 7, 3}}) {
        SCOPED_TRACE(c.name);
        Response r;
        r.Reset(5, 3);
        const double e = 1;
        // Sample 14 fills the last slot of the first table and has none among the 10 of the new
        // rule, so clearing by touched index only works while the size stays.
        for (const int s : {14, 2, 6}) r.AddContactSampleResponse(s, &e, nullptr, nullptr);
        r.Reset(c.elements, c.points);
        EXPECT_EQ(r.samplesPerElement, c.points);
        ASSERT_EQ(r.sampleToResponse.size(), size_t(c.elements * c.points));
        // -1 marks a sample without an entry; 0 is a valid entry index.
        for (const int k : r.sampleToResponse) EXPECT_EQ(k, -1);
        ASSERT_EQ(r.isElementActive.size(), size_t(c.elements));
        for (const bool active : r.isElementActive) EXPECT_FALSE(active);
        EXPECT_TRUE(r.samples.empty() && r.energy.empty() && r.activeElements.empty());
        // Room for every element lets the list grow to its longest without reallocating.
        EXPECT_GE(r.activeElements.capacity(), size_t(c.elements));
    }
}

TEST(DeformableAsyncResponseTest, ACopyIsIndependentOfItsSource) {
    Response r;
    r.Reset(3, 2);
    const double e = 2;
    const NdArray<float, 3> f{0, 0, 1};
    r.AddContactSampleResponse(3, &e, &f, nullptr);
    Response copy(r);
    // The source now holds an energy of 4, and the reset then empties it; storage shared with the
    // copy would show up as a value other than 2 or a lost entry.
    r.AddContactSampleResponse(3, &e, &f, nullptr);
    r.Reset(3, 2);
    EXPECT_EQ(copy.sampleToResponse[3], 0);
    EXPECT_EQ(copy.energy[0], 2.0);
    EXPECT_EQ(copy.force[0], f);
    EXPECT_EQ(Values(copy.activeElements), (std::vector<int>{1}));
    EXPECT_EQ(copy.samplesPerElement, 2);
}

}  // namespace deformable_async_response_test
}  // namespace tavik
