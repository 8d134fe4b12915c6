// Detection of an actor whose contact is restricted to active boundary faces: only the samples of
// those faces are searched, the results name samples (not places in the active list), in the
// active list's order, culled by a tree over the active samples or not; a stale active list is
// reported and every sample searched; no active face searches nothing.
#include "physics/contact/sample_culling_fixtures.h"

#include <world/tavik_discretization_components.h>

#include <support/assert_capture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tavik {
namespace active_face_detection_test {

using V3 = NdArray<float, 3>;
using test::ExpectSameContacts;

constexpr float kSunk = 0.05f;

class ActiveFaceDetectionTest : public test::SampleCullingFixture {
protected:
    // a unit cube of 6 x 6 squares a face sunk kSunk into the slabs under y = 0, a quarter of its
    // faces active
    entt::entity SubsampledCube() {
        const Actor* cube = Create(test::MeshShape(*test::FineBoxSurface({0.5f, 0.5f, 0.5f}, 6)), {0, 0.5f - kSunk, 0},
                                   ColliderType::Mesh, false, BoundarySubsamplingParams{0.25f});
        return test::ActorEntity(cube);
    }
    CActiveBoundaryFaces& Faces(entt::entity e) { return R().get<CActiveBoundaryFaces>(e); }
    // The active lists rebuilt for the faces `ids`, in their order, and the tree over them.
    void SetActiveFaces(entt::entity e, const std::vector<int>& ids) {
        CActiveBoundaryFaces& faces = Faces(e);
        ContactSamples& samples = Samples(e);
        const int k = faces._numQuadPerFace;
        faces._activeFaces.clear();
        std::fill(faces._isActive.begin(), faces._isActive.end(), false);
        samples.activePositions.clear();
        samples.activeIndices.clear();
        for (const int f : ids) {
            faces._activeFaces.emplace_back(f);
            faces._isActive[size_t(f)] = true;
            for (int q = 0; q < k; ++q) {
                samples.activeIndices.emplace_back(f * k + q);
                samples.activePositions.emplace_back(samples.positions[size_t(f * k + q)]);
            }
        }
        samples.BuildTree(true);
    }
    // Brute force: the samples of `faceOrder` (face by face, point by point) whose world height,
    // the distance to a slab top at y = 0, is under the contact distance. None may lie within
    // 1e-4 of it, so the float search must agree exactly.
    std::vector<int> ExpectedContacts(entt::entity e, const std::vector<int>& faceOrder) {
        const int k = Faces(e)._numQuadPerFace;
        const float reach = ContactParams{}.penaltyThresholdDefault;
        const float y0 = R().get<CRootTransform>(e).worldFromLocal.translation[1];
        std::vector<int> expected;
        for (const int f : faceOrder)
            for (int q = 0; q < k; ++q) {
                const int s = f * k + q;
                const double height = double(Samples(e).positions[size_t(s)][1]) + double(y0);
                EXPECT_GT(std::abs(height - double(reach)), 1e-4) << s;
                if (height < double(reach)) expected.push_back(s);
            }
        return expected;
    }
    std::vector<int> ActiveFacesAscending(entt::entity e) {
        std::vector<int> ids;
        const CActiveBoundaryFaces& faces = Faces(e);
        for (size_t f = 0; f < faces._isActive.size(); ++f)
            if (faces._isActive[f]) ids.push_back(int(f));
        return ids;
    }
};

std::vector<int> IndicesOf(const ContactDetectionResult& r) { return {r.sampleIndices.begin(), r.sampleIndices.end()}; }

// Against each slab the contacts are the brute-force ones among the active samples, with and
// without the tree; at the stage start too. The tree is over the active samples.
TEST_F(ActiveFaceDetectionTest, OnlyActiveSamplesAreSearched) {
    const std::vector<Slab> slabs = Slabs();
    const entt::entity cube = SubsampledCube();
    StageStartAtCurrent();
    const ContactSamples& samples = Samples(cube);
    ASSERT_TRUE(samples.bsh.has_value());
    EXPECT_EQ(size_t(samples.bsh->NumSamplePoints()), samples.activePositions.size());
    EXPECT_LT(samples.activePositions.size(), samples.positions.size());
    const std::vector<int> expected = ExpectedContacts(cube, ActiveFacesAscending(cube));
    ASSERT_GT(expected.size(), 0u);
    // some sample of an inactive face touches too, so searching all would differ
    std::vector<int> everyFace(samples.positions.size() / size_t(Faces(cube)._numQuadPerFace));
    for (size_t f = 0; f < everyFace.size(); ++f) everyFace[f] = int(f);
    EXPECT_GT(ExpectedContacts(cube, everyFace).size(), expected.size());
    for (const Slab& slab : slabs) {
        const ContactDetectionResult culled = Detect(cube, slab.actor);
        const ContactDetectionResult all = DetectUnculled(cube, slab.actor);
        ExpectSameContacts(culled, all, slab.name);
        // a grid's distances are interpolated: only the exact kinds are held to the brute force
        if (std::string(slab.name) != "grid sdf") {
            EXPECT_EQ(IndicesOf(culled), expected) << slab.name;
        }
        const ContactDetectionResult stage = Detect<TimeStep::StageStart>(cube, slab.actor);
        EXPECT_EQ(IndicesOf(stage), IndicesOf(culled)) << slab.name;
    }
}

// With the active faces listed in reverse, contacts come in that order, culled or not; with every
// face active, as without active faces at all.
TEST_F(ActiveFaceDetectionTest, ResultsNameSamplesInTheActiveOrder) {
    const std::vector<Slab> slabs = Slabs();
    const entt::entity cube = SubsampledCube();
    std::vector<int> reversed = ActiveFacesAscending(cube);
    std::reverse(reversed.begin(), reversed.end());
    SetActiveFaces(cube, reversed);
    const std::vector<int> expected = ExpectedContacts(cube, reversed);
    ASSERT_GT(expected.size(), 0u);
    for (const Slab& slab : slabs) {
        const ContactDetectionResult culled = Detect(cube, slab.actor);
        ExpectSameContacts(culled, DetectUnculled(cube, slab.actor), slab.name);
        if (std::string(slab.name) != "grid sdf") {
            EXPECT_EQ(IndicesOf(culled), expected) << slab.name;
        }
    }
    std::vector<int> every(Faces(cube)._isActive.size());
    for (size_t f = 0; f < every.size(); ++f) every[f] = int(f);
    SetActiveFaces(cube, every);
    std::vector<ContactDetectionResult> withFaces;
    for (const Slab& slab : slabs) withFaces.push_back(Detect(cube, slab.actor));
    R().remove<CActiveBoundaryFaces>(cube);
    ContactSamples& samples = Samples(cube);
    samples.activePositions.clear();
    samples.activeIndices.clear();
    samples.BuildTree(false);
    for (size_t i = 0; i < slabs.size(); ++i)
        ExpectSameContacts(withFaces[i], Detect(cube, slabs[i].actor), slabs[i].name);
}

// Active lists that do not hold the active faces' samples are reported, and every sample is
// searched; with no active face nothing is searched, nothing reported and no rotation kept.
TEST_F(ActiveFaceDetectionTest, StaleOrEmptyActiveListsAreHandled) {
    const std::vector<Slab> slabs = Slabs();
    const entt::entity cube = SubsampledCube();
    std::vector<int> everyFace(Faces(cube)._isActive.size());
    for (size_t f = 0; f < everyFace.size(); ++f) everyFace[f] = int(f);
    const std::vector<int> all = ExpectedContacts(cube, everyFace);
    ContactSamples& samples = Samples(cube);
    samples.activePositions.resize(samples.activePositions.size() - 1);
    {
        test::AssertCapture capture;
        const ContactDetectionResult r = Detect(cube, slabs[0].actor);
        const std::vector<test::AssertReport> reports = capture.Reports();
        ASSERT_GE(reports.size(), 1u);
        EXPECT_EQ(reports[0].expression,
                  "(contactSamples.activePositions.size() == numActiveSamples) && "
                  "(contactSamples.activeIndices.size() == numActiveSamples)");
        EXPECT_EQ(reports[0].message, "Active sample points must have been computed before performing collision detection.");
        EXPECT_EQ(IndicesOf(r), all);
    }
    SetActiveFaces(cube, {});
    EXPECT_FALSE(samples.bsh.has_value());
    for (const Slab& slab : slabs) {
        test::AssertCapture capture;
        const ContactDetectionResult r = Detect(cube, slab.actor);
        EXPECT_TRUE(capture.Reports().empty()) << slab.name;
        EXPECT_TRUE(r.sampleIndices.empty()) << slab.name;
        EXPECT_TRUE(r.colliderRotations.empty()) << slab.name;
    }
}

}  // namespace active_face_detection_test
}  // namespace tavik
