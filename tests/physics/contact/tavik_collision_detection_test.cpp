// Splitting one collider's detection result over the colliding entity's contact partitions.
#include <contact/tavik_collision_detection.h>

#include <gtest/gtest.h>

#include <vector>

namespace tavik {
namespace tavik_collision_detection_test {

using Rotation = NdArray<Simd<float, 4>, 3>;

// Only element [0][0] carries the mark; value initialization leaves the rest zero.
Rotation Marked(float s) {
    Rotation r{};
    r[0][0] = s;
    return r;
}

// Six samples in three partitions; R0 holds five contacts with every per-contact array filled,
// each entry marked with its sample.
struct SplitCase {
    // The partitions come from a static function, so they can be built in the initializer list
    // before the other members exist.
    SplitCase(bool perContactRotations) : partitions(Partitions()) {
        // The order is deliberately not ascending, and sample 2 has no contact. By their ids the
        // contacts belong to partitions 0, 1, 2, 0, 1 in turn, so R0 must give up entries from
        // between those it keeps.
        for (const int s : {5, 1, 3, 0, 4}) {
            // Sign, scale, offset or component sets most arrays' marks apart. Sample 4 gets
            // distance -4, reference distance -8, weight 2, dof 104 and point index 14. For sample
            // 0 the float marks are all zero, and only the offsets 100 and 10 still identify it.
            const float f = float(s);
            ContactDetectionResult& r = results[0];
            r.sampleIndices.emplace_back(s);
            r.positions.emplace_back(NdArray<float, 3>{f, 0, 0});
            r.referencePositions.emplace_back(NdArray<float, 3>{0, f, 0});
            r.sdfInfo.distances.emplace_back(-f);
            r.sdfInfo.gradients.emplace_back(NdArray<float, 3>{0, 0, f});
            r.referenceSdfInfo.distances.emplace_back(-2 * f);
            r.referenceSdfInfo.gradients.emplace_back(NdArray<float, 3>{f, f, 0});
            r.collidingNormals.emplace_back(NdArray<float, 3>{0, -f, 0});
            ColliderJacDofs jac{};
            jac.dofs[0] = 100 + s;
            r.colliderJacDofs.emplace_back(jac);
            r.weights.emplace_back(0.5f * f);
            r.colliderPointIndices.emplace_back(10 + s);
            if (perContactRotations) {
                r.colliderRotations.emplace_back(Marked(f));
                r.referenceColliderRotations.emplace_back(Marked(-f));
            }
        }
        // A single entry stands for all contacts here. Its mark 7 lies outside the sample range 0
        // to 5, so it cannot pass for a per-contact mark.
        if (!perContactRotations) {
            results[0].colliderRotations.emplace_back(Marked(7));
            results[0].referenceColliderRotations.emplace_back(Marked(-7));
        }
        // Set on R0 alone, so finding them in the other two results shows that the split carries
        // them over.
        results[0].ndofs = 3;
        results[0].unitGradients = false;
        // The pointers aim at this object's own array, so a SplitCase has to be used where it was
        // built; a copy would still point into the source.
        for (ContactDetectionResult& r : results) pointers.push_back(&r);
    }
    static CContactPartitions Partitions() {
        // The position in the array is the sample and the value its partition id: samples 0, 2 and
        // 5 share id 0, samples 1 and 4 id 1, and sample 3 has id 2.
        const int32_t ids[] = {0, 1, 0, 2, 1, 0};
        return CContactPartitions(CreateContactPartitions<IdDescriptor>(Span<const int32_t>(ids)));
    }
    void Split() {
        // The pointer at place k receives partition k. R0 is both the input and the output for
        // partition 0, so the split works in place.
        SplitResultIntoPartitions(Span<ContactDetectionResult* const>(pointers.data(), pointers.size()), partitions);
    }

    CContactPartitions partitions;
    ContactDetectionResult results[3];
    std::vector<ContactDetectionResult*> pointers;
};

// Every array of a contact lands beside its sample index, R0 keeping its own contacts in order.
void ExpectEntriesFollowTheirSamples(const ContactDetectionResult& r, bool perContactRotations) {
    const size_t n = r.sampleIndices.size();
    for (const size_t size : {r.positions.size(), r.referencePositions.size(), r.sdfInfo.distances.size(),
                              r.sdfInfo.gradients.size(), r.referenceSdfInfo.distances.size(),
                              r.referenceSdfInfo.gradients.size(), r.collidingNormals.size(), r.colliderJacDofs.size(),
                              r.weights.size(), r.colliderPointIndices.size()})
        EXPECT_EQ(size, n);
    // Expected values are recomputed from the sample index found at j, so the same check serves
    // whichever partition the result belongs to.
    for (size_t j = 0; j < n; ++j) {
        const float f = float(r.sampleIndices[j]);
        EXPECT_EQ(r.positions[j][0], f);
        EXPECT_EQ(r.referencePositions[j][1], f);
        EXPECT_EQ(r.sdfInfo.distances[j], -f);
        EXPECT_EQ(r.sdfInfo.gradients[j][2], f);
        EXPECT_EQ(r.referenceSdfInfo.distances[j], -2 * f);
        EXPECT_EQ(r.referenceSdfInfo.gradients[j][0], f);
        EXPECT_EQ(r.collidingNormals[j][1], -f);
        EXPECT_EQ(r.colliderJacDofs[j].dofs[0], 100 + r.sampleIndices[j]);
        EXPECT_EQ(r.weights[j], 0.5f * f);
        EXPECT_EQ(r.colliderPointIndices[j], 10 + r.sampleIndices[j]);
        if (perContactRotations) {
            EXPECT_EQ(r.colliderRotations[j][0][0], f);
            EXPECT_EQ(r.referenceColliderRotations[j][0][0], -f);
        }
    }
    if (perContactRotations) {
        EXPECT_EQ(r.colliderRotations.size(), n);
        EXPECT_EQ(r.referenceColliderRotations.size(), n);
    } else {
        // A shared rotation is repeated in each result rather than divided among them. A failed
        // assertion leaves only this helper, and the caller goes on to its next checks.
        ASSERT_EQ(r.colliderRotations.size(), 1u);
        EXPECT_EQ(r.colliderRotations[0][0][0], 7);
        ASSERT_EQ(r.referenceColliderRotations.size(), 1u);
        EXPECT_EQ(r.referenceColliderRotations[0][0][0], -7);
    }
}

TEST(SplitResultIntoPartitions, EveryPerContactArrayMovesWithItsContact) {
    for (const bool perContact : {false, true}) {
        SCOPED_TRACE(perContact ? "a rotation per contact" : "one shared rotation");
        // Built anew for each rotation mode, because Split rewrites the results it is given.
        SplitCase c(perContact);
        c.Split();
        // Collected over all three results, to be counted against the five contacts put in.
        std::vector<int> seen;
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            const ContactDetectionResult& r = c.results[k];
            ExpectEntriesFollowTheirSamples(r, perContact);
            EXPECT_FALSE(r.unitGradients);
            EXPECT_EQ(r.ndofs, 3);
            for (const int s : r.sampleIndices) {
                EXPECT_EQ(c.partitions.sampleToPartition[size_t(s)], k) << s;
                seen.push_back(s);
            }
        }
        // R0 keeps its own contacts in their order; none is lost or doubled
        EXPECT_EQ(seen.size(), 5u);
        std::vector<int> kept;
        // Filtering the input order by partition 0 gives {5, 0}: samples 1, 3 and 4 leave, and the
        // two that stay close up without changing places.
        for (const int s : {5, 1, 3, 0, 4})
            if (c.partitions.sampleToPartition[size_t(s)] == 0) kept.push_back(s);
        EXPECT_EQ(std::vector<int>(c.results[0].sampleIndices.begin(), c.results[0].sampleIndices.end()), kept);
    }
}

}  // namespace tavik_collision_detection_test
}  // namespace tavik
