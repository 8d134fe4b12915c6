// Culling a rigid actor's contact samples by their sphere tree before a detection search: the
// culled search finds exactly the contacts of the unculled one, lists fewer candidates when the
// collider reaches only part of the actor, and a tree over another number of samples is reported
// and culls nothing.
#include "physics/contact/sample_culling_fixtures.h"

#include <support/assert_capture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavik {
namespace sample_culling_test {

using V3 = NdArray<float, 3>;
using test::ActorEntity;
using test::ExpectSameContacts;

class SampleCullingTest : public test::SampleCullingFixture {
protected:
    Actor* Cube(V3 at) {
        return Create(test::MeshShape(*test::FineBoxSurface({0.5f, 0.5f, 0.5f}, 6)), at, ColliderType::Mesh, false);
    }
    ContactSamples& Samples(const Actor* a) { return SampleCullingFixture::Samples(ActorEntity(a)); }
    template <TimeStep TS = TimeStep::Current>
    ContactDetectionResult Detect(const Actor* colliding, const Actor* collider) {
        return SampleCullingFixture::Detect<TS>(ActorEntity(colliding), collider);
    }
    template <TimeStep TS = TimeStep::Current>
    ContactDetectionResult DetectUnculled(const Actor* colliding, const Actor* collider) {
        return SampleCullingFixture::DetectUnculled<TS>(ActorEntity(colliding), collider);
    }
};

TEST_F(SampleCullingTest, ARigidActorsSamplesCarryATreeOverAllOfThem) {
    // a tetrahedron of 0.1 m (four faces of one triangle each, so no corner samples, too small for
    // a cover) has too few samples for a tree to pay
    const std::vector<V3> x{{0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}};
    const std::vector<NdArray<int, 3>> faces{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    const ContactSamples& few =
        Samples(Create(test::MeshShape(TriangularMesh(x, faces)), {0, 4, 0}, ColliderType::Mesh, false));
    EXPECT_FALSE(few.bsh.has_value()) << few.GetNumSamples();
    EXPECT_GT(few.GetNumSamples(), 0);
    const Actor* cube = Cube({0, 2, 0});
    const ContactSamples& samples = Samples(cube);
    ASSERT_TRUE(samples.bsh.has_value());
    EXPECT_EQ(samples.bsh->NumSamplePoints(), samples.GetNumSamples());
    EXPECT_GT(samples.GetNumSamples(), 0);
    // a copy shares the tree as built (the samples of a rigid body never move in its frame)
    const ContactSamples copy = samples;
    ASSERT_TRUE(copy.bsh.has_value());
    EXPECT_EQ(&copy.bsh->GetTree(), &samples.bsh->GetTree());
    EXPECT_EQ(copy.bsh->GetTree().GetNodeCount(), samples.bsh->GetTree().GetNodeCount());
}

// A unit cube sunk 0.05 into a plane, a box slab, a grid SDF slab and a mesh slab (the mesh is
// searched unculled), and one touching a small box at one corner.
TEST_F(SampleCullingTest, CulledAndUnculledDetectionFindTheSameContacts) {
    struct Case {
        const char* name;
        std::shared_ptr<const Shape> shape;
        V3 at;
        ColliderType type;
    };
    const std::vector<Case> cases{
        {"plane", std::make_shared<ImplicitRigidShape>(Plane{{0, 1, 0}, 0}), {0, 0, 0}, ColliderType::Plane},
        {"box", test::MeshShape(*test::BoxSurface({2, 0.25f, 2})), {0, -0.25f, 0}, ColliderType::Box},
        {"grid sdf", test::MeshShape(*test::BoxSurface({1, 0.25f, 1})), {0, -0.25f, 0}, ColliderType::Sdf},
        {"mesh", test::MeshShape(*test::BoxSurface({2, 0.25f, 2})), {0, -0.25f, 0}, ColliderType::Mesh},
        {"corner", test::MeshShape(*test::BoxSurface({0.1f, 0.1f, 0.1f})), {0.55f, 0.0f, 0.55f}, ColliderType::Box},
    };
    for (const Case& c : cases) {
        const Actor* collider = Create(c.shape, c.at, c.type, true);
        const Actor* cube = Cube({0, 0.45f, 0});
        WaitForPendingSdfColliders(R());
        const ContactDetectionResult culled = Detect(cube, collider);
        const ContactDetectionResult all = DetectUnculled(cube, collider);
        EXPECT_GT(all.sampleIndices.size(), 0u) << c.name;
        ExpectSameContacts(culled, all, c.name);
    }
}

// The stage-start search keeps its query list: against a small box at one corner it holds fewer
// samples than the actor has, every contact among them; against a mesh it holds none (all
// samples searched, nothing to map).
TEST_F(SampleCullingTest, AColliderAtOneCornerIsSearchedWithFewerSamples) {
    const Actor* corner = Box({0.1f, 0.1f, 0.1f}, {0.55f, 0.0f, 0.55f}, ColliderType::Box, true);
    const Actor* slab = Box({2, 0.25f, 2}, {0, -0.25f, 0}, ColliderType::Mesh, true);
    const Actor* cube = Cube({0, 0.45f, 0});
    StageStartAtCurrent();
    const int numSamples = Samples(cube).GetNumSamples();
    const ContactDetectionResult culled = Detect<TimeStep::StageStart>(cube, corner);
    const ContactDetectionResult all = DetectUnculled<TimeStep::StageStart>(cube, corner);
    ASSERT_GT(all.sampleIndices.size(), 0u);
    EXPECT_EQ(std::vector<int>(culled.sampleIndices.begin(), culled.sampleIndices.end()),
              std::vector<int>(all.sampleIndices.begin(), all.sampleIndices.end()));
    ASSERT_GT(culled.queryIndices.size(), 0u);
    EXPECT_LT(int(culled.queryIndices.size()), numSamples / 2);
    EXPECT_TRUE(all.queryIndices.empty());
    for (const int s : culled.sampleIndices)
        EXPECT_TRUE(std::find(culled.queryIndices.begin(), culled.queryIndices.end(), s) != culled.queryIndices.end()) << s;
    // each listed position is its sample's
    ASSERT_EQ(culled.queryPositions.size(), culled.queryIndices.size());
    for (size_t j = 0; j < culled.queryIndices.size(); ++j)
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(culled.queryPositions[j][i], Samples(cube).positions[size_t(culled.queryIndices[j])][i]);
    const ContactDetectionResult mesh = Detect<TimeStep::StageStart>(cube, slab);
    EXPECT_GT(mesh.sampleIndices.size(), 0u);
    EXPECT_TRUE(mesh.queryIndices.empty());
}

// A tree over one sample fewer than the positions is reported and the search goes on unculled;
// colliders of no kind are reported by the selection before the search.
TEST_F(SampleCullingTest, AStaleTreeAndAColliderOfNoKindAreReported) {
    const Actor* ground = Create(std::make_shared<ImplicitRigidShape>(Plane{{0, 1, 0}, 0}), {0, 0, 0},
                                 ColliderType::Plane, true);
    const Actor* cube = Cube({0, 0.45f, 0});
    const ContactDetectionResult all = DetectUnculled(cube, ground);
    ContactSamples& samples = Samples(cube);
    samples.bsh.emplace(Span<const V3>(samples.positions.data(), samples.positions.size() - 1));
    {
        test::AssertCapture capture;
        const ContactDetectionResult stale = Detect(cube, ground);
        const std::vector<test::AssertReport> reports = capture.Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].expression, "outPositionsToQuery.size() == contactSamples.bsh->NumSamplePoints()");
        EXPECT_EQ(reports[0].message,
                  "Inconsistent number of sample points. Is the BVH tree up-to-date with the number of active sample "
                  "points?");
        ExpectSameContacts(stale, all, "stale");
    }
    samples.bsh.emplace(Span<const V3>(samples.positions.data(), samples.positions.size()));
    for (const auto& [type, message] :
         {std::pair{ColliderType::None, "Expected a collider."},
          std::pair{ColliderType::Auto, "ColliderType::Auto should have been resolved before reaching here."}}) {
        R().get<CColliderInfo>(ActorEntity(ground)).type = type;
        test::AssertCapture capture;
        const ContactDetectionResult r = Detect(cube, ground);
        const std::vector<test::AssertReport> reports = capture.Reports();
        ASSERT_GE(reports.size(), 1u) << message;
        EXPECT_EQ(reports[0].expression, "false");
        EXPECT_EQ(reports[0].message, message);
        EXPECT_TRUE(r.sampleIndices.empty());
    }
}

}  // namespace sample_culling_test
}  // namespace tavik
