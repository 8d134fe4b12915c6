// A large skin on worker threads: its active nodes' derivative by the joints, split over tasks,
// equals the whole product, and a stepped chain's skin equals the serial resolution.
#include "support/closed_meshes.h"
#include "support/context_fixtures.h"

#include <world/tavik_discretization_components.h>
#include <articulated/tavik_articulated_pose.h>
#include <articulated/tavik_articulated_skin.h>
#include <contact/tavik_active_collisions.h>
#include <world/tavik_entity_handles.h>

#include <tavik/actor.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik/articulated_actor_params.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace tavik {
namespace tavik_articulated_skin_threads_test {

using articulated::compound::CArticulatedSkinningData;

// 3000 nodes along the chain, each blended between the two links nearest to it.
std::shared_ptr<const Shape> LongSkin(int numNodes) {
    std::vector<NdArray<float, 3>> x;
    auto skinning = std::make_shared<SkinningData>();
    skinning->weightsPerNode = 2;
    for (int i = 0; i < numNodes; ++i) {
        // s runs from 0 up to just below 2, the length of four links 0.5 apart. Node 1500 of 3000
        // has s = 1, so it takes bones 2 and 3, with 1500 % 7 = 2 giving weights 0.417 and 0.583.
        const float s = 2.0f * float(i) / float(numNodes);
        x.push_back({s, 0.2f * std::sin(float(i)), 0.2f * std::cos(float(i))});
        const int bone = std::min(int(s / 0.5f), 3);
        const float w = 0.25f + 0.5f * float(i % 7) / 6.0f;
        skinning->indices.emplace_back(bone);
        skinning->weights.emplace_back(w);
        // Past s = 1.5 the clamp names bone 3 twice. The weights still sum to one, so those nodes
        // follow the last link rigidly.
        skinning->indices.emplace_back(std::min(bone + 1, 3));
        skinning->weights.emplace_back(1.0f - w);
    }
    std::vector<NdArray<int, 3>> triangles;
    // A strip over consecutive nodes: the bound keeps i + 2 in range and leaves fewer than three
    // nodes without triangles.
    for (int i = 0; i + 2 < numNodes; ++i) triangles.push_back({i, i + 1, i + 2});
    return std::make_shared<TriangularMeshShape>(std::make_unique<TriangularMesh>(x, triangles), std::move(skinning),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

class ArticulatedSkinThreads : public test::SceneFixture {
protected:
    ArticulatedSkinThreads() : test::SceneFixture(3) {}

    // Builds the four-link chain with its skin and returns its entity, or entt::null when creation
    // fails. EXPECT is used because a gtest ASSERT cannot leave a function that returns a value,
    // so callers check the entity themselves.
    entt::entity CreateChain(int numNodes, float firstJointVelocity = 2.0f) {
        ArticulatedActorParams params;
        params.name = "chain";
        const ArticulatedJointType types[] = {ArticulatedJointType::Hard, ArticulatedJointType::Revolute,
                                              ArticulatedJointType::Revolute, ArticulatedJointType::Prismatic};
        const NdArray<float, 3> axes[] = {{0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
        const ShapeHandle cube = test::Register(*static_cast<ContextImpl*>(context),
                                                test::MeshShape(*test::BoxSurface({0.2f, 0.2f, 0.2f})));
        for (int i = 0; i < 4; ++i) {
            ArticulatedLinkParams link;
            link.shape = cube;
            link.parentLink = i - 1;
            // Links rest at x = 0, 0.5, 1 and 1.5, the same spacing by which LongSkin picks its
            // bones; change both together.
            link.parentJointFromLink.translation = {i == 0 ? 0.0f : 0.5f, 0, 0};
            ArticulatedJointParams joint;
            joint.type = types[i];
            joint.axis = axes[i];
            params.links.emplace_back(link);
            params.joints.emplace_back(joint);
        }
        params.jointVelocities.emplace();
        // One rate for each of the three moving joints; the hard root has no entry.
        for (float v : {firstJointVelocity, -1.0f, 0.5f}) params.jointVelocities->emplace_back(v);
        params.skin.emplace();
        params.skin->shape = test::Register(*static_cast<ContextImpl*>(context), LongSkin(numNodes));
        Error error;
        Actor* actor = scene->CreateArticulatedActor(params, error);
        EXPECT_TRUE(error.IsOK()) << error.message;
        ErrorAssert lookup;
        return actor == nullptr ? entt::null : GetEntity(scene->GetRegistry(), actor->GetHandle(), lookup);
    }
};

TEST_F(ArticulatedSkinThreads, ActiveNodeRowsEqualTheWholeProduct) {
    const entt::entity e = CreateChain(3000);
    ASSERT_NE(e, entt::null);
    entt::registry& reg = scene->GetRegistry();
    auto& pose = reg.get<CArticulatedReducedPose<TimeStep::Current>>(e).value;
    pose(0) = 0.6f;
    pose(1) = -0.3f;
    pose(2) = 0.1f;
    // Writing the pose alone leaves the link transforms as they were. They have to be refreshed
    // before the skinning Jacobian is resolved from them.
    articulated::compound::UpdateLinksFromReducedPose(reg, e, reg.get<CGroupMembers>(e));
    articulated::compound::ResolveSkinningJacobianOf(reg, e);
    auto& skin = reg.get<CArticulatedSkinningData>(e);
    articulated::JacobianMatrix& dJ = skin.value.dJoints;
    // The second resolution writes into the same storage, so the whole product is copied out
    // first.
    const std::vector<float> whole(dJ.data(), dJ.data() + dJ.Rows() * dJ.Cols());
    // Zeroed so that a row the restricted resolution skips, or wrongly writes, shows up below.
    std::fill_n(dJ.data(), dJ.Rows() * dJ.Cols(), 0.0f);
    CActiveUniqueNodes active;
    std::vector<int32_t> nodes;
    for (int k = 0; k < 3000; k += 2) nodes.push_back(k);
    active._nodes = nodes;
    articulated::compound::ResolveSkinningJacobianDJoints(reg.get<CArticulatedLinkTransforms<TimeStep::Current>>(e),
                                                          reg.get<CArticulatedJacobian>(e), &active, skin);
    const int m = dJ.Cols();
    // Node k owns rows 3k to 3k + 2. Rows 6 to 8 of active node 2 must match the whole product
    // exactly, while rows 9 to 11 of inactive node 3 must still be zero.
    for (int k = 0; k < 3000; ++k)
        for (int r = 3 * k; r < 3 * k + 3; ++r)
            for (int c = 0; c < m; ++c)
                ASSERT_EQ(dJ(r, c), k % 2 == 0 ? whole[size_t(r * m + c)] : 0.0f) << k;
}

TEST_F(ArticulatedSkinThreads, SteppedSkinEqualsItsSerialResolution) {
    const entt::entity e = CreateChain(3000);
    ASSERT_NE(e, entt::null);
    for (int i = 0; i < 5; ++i) scene->Step(0.01);
    entt::registry& reg = scene->GetRegistry();
    const auto& u = reg.get<CSkinnedDisplacement<TimeStep::Current>>(e).value;
    const std::vector<float> stepped(u.data(), u.data() + u.Rows());
    const auto& skin = reg.get<CArticulatedSkinningData>(e);
    const auto& bones = reg.get<CArticulatedLinkTransforms<TimeStep::Current>>(e).value;
    std::vector<float> expected(stepped.size(), 0.0f);
    float moved = 0;
    for (int k = 0; k < 3000; ++k) {
        const auto& pairs = skin.value.transform.perVertexBones[size_t(k)];
        const auto& frames = skin.value.transform.boneParameterizations;
        NdArray<float, 3> x{skin.value.restPositions(3 * k), skin.value.restPositions(3 * k + 1),
                            skin.value.restPositions(3 * k + 2)};
        // The skin stores displacements, so the sum starts at minus the rest position and the
        // weighted bone positions are added to it.
        for (int a = 0; a < 3; ++a) expected[size_t(3 * k + a)] = -x[a];
        for (const auto& [bone, w] : pairs) {
            // bone ∘ inverse(reference root-from-bone), written out without the transform's code
            const TransformSRT& pre = frames[size_t(bone)].preTransform;
            // Rotation first, then translation: the rest point is brought into the bone's frame
            // before the link's current transform carries it to its new place.
            const NdArray<float, 3> local = Rotate(pre.rotation, x);
            const NdArray<float, 3> inBone{local[0] + pre.translation[0], local[1] + pre.translation[1],
                                           local[2] + pre.translation[2]};
            const NdArray<float, 3> p = TransformPoint(bones[size_t(bone)], inBone);
            for (int a = 0; a < 3; ++a) expected[size_t(3 * k + a)] += w * p[a];
        }
        for (int a = 0; a < 3; ++a) moved = std::max(moved, std::abs(stepped[size_t(3 * k + a)]));
    }
    // A tolerance rather than equality, since this loop rounds in a different order from the code
    // under test.
    for (size_t r = 0; r < stepped.size(); ++r) ASSERT_NEAR(stepped[r], expected[r], 1e-4f) << r;
    // Guards against a skin that never moved, for which the comparison could pass with zeros on
    // both sides.
    EXPECT_GT(moved, 1e-3f);
}

// The chain swings down, its skin onto a plane: the skin's contact Jacobians of its many partitions are
// set up as tasks, and a second run from the same start repeats the first bit for bit.
TEST_F(ArticulatedSkinThreads, SkinContactOnWorkersRepeatsBitForBit) {
    Error error;
    RigidActorParams ground;
    ground.isStatic = true;
    // At rest the skin stays within 0.2 of the x axis, clear of the plane, so contacts have to
    // come from the motion.
    ground.shape = context->CreatePlaneShape({0, 1, 0}, -0.35f, error);
    scene->CreateRigidActor(ground, error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    // Each run creates its own chain and destroys it at the end, while the ground stays. The
    // result is the final pose followed by the contact count.
    const auto run = [&] {
        // A negative rate about +z turns the chain, which lies along +x, towards -y and the plane.
        const entt::entity e = CreateChain(3000, -4.0f);
        EXPECT_NE(e, entt::null);
        entt::registry& reg = scene->GetRegistry();
        size_t contacts = 0;
        for (int i = 0; i < 20; ++i) {
            scene->Step(0.01);
            for (const ActiveCollision& r : reg.get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e))
                contacts += r.result.sampleIndices.size();
        }
        const auto& pose = reg.get<CArticulatedReducedPose<TimeStep::Current>>(e).value;
        std::vector<float> out(pose.data(), pose.data() + pose.Rows());
        // Appending the count puts the contacts under the same comparison as the pose; a float
        // holds it exactly up to 2^24.
        out.push_back(float(contacts));
        // A chain left in the scene could collide with the next one, and the second run would not
        // start alike.
        scene->DestroyActor(MakeHandle<ActorHandle>(GetSceneHandle(reg), e));
        return out;
    };
    const std::vector<float> first = run();
    // Without a contact, equal runs would say nothing about the contact Jacobians.
    EXPECT_GT(first.back(), 0.0f);
    // Vector equality has no tolerance, and a NaN in the pose fails it even if both runs produce
    // one.
    EXPECT_EQ(run(), first);
}

}  // namespace tavik_articulated_skin_threads_test
}  // namespace tavik
