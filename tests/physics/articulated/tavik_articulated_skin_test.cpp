// Skinned articulated actors: the skinning transform set-up, creation with a skin, the skin
// following its links (closed forms and a stepped pendulum), the active-node restriction, and the
// skin's derivative by the joints against central differences.
#include "articulated_scenes.h"

#include <world/tavik_discretization_components.h>
#include <articulated/tavik_articulated_pose.h>
#include <articulated/tavik_articulated_skin.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>

#include <tavik_core/utils/quaternion_ops.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tavik {
namespace tavik_articulated_skin_test {

using articulated::compound::CArticulatedSkinningData;
using Vec3 = NdArray<float, 3>;

// A node of the skin: its rest position and two (bone, weight) pairs.
struct SkinNode {
    Vec3 x;
    // Bones are numbered in the order the links are added to the actor, so in Pendulum 0 is the
    // hard root and 1 the swinging child.
    int boneA;
    float weightA;
    // A node that follows one link still names a second bone, with weight 0, so that each node
    // fills two pairs in the skinning arrays.
    int boneB;
    float weightB;
};

// Builds a registrable shape from the nodes: their positions become the mesh and their pairs the
// skinning data. Two pairs are stored per node, which is what the default weightsPerNode of 2
// describes.
std::shared_ptr<const Shape> SkinShape(const std::vector<SkinNode>& nodes, int weightsPerNode = 2) {
    std::vector<Vec3> x;
    auto skinning = std::make_shared<SkinningData>();
    skinning->weightsPerNode = weightsPerNode;
    for (const SkinNode& n : nodes) {
        x.push_back(n.x);
        // Indices and weights grow in step, so node k's pairs sit at 2k and 2k + 1 in both arrays;
        // node 4 of the pendulum skin has entries 8 and 9.
        skinning->indices.emplace_back(n.boneA);
        skinning->weights.emplace_back(n.weightA);
        skinning->indices.emplace_back(n.boneB);
        skinning->weights.emplace_back(n.weightB);
    }
    std::vector<NdArray<int, 3>> triangles;
    // A strip over consecutive nodes: five nodes give (0,1,2), (1,2,3) and (2,3,4), fewer than
    // three give no triangle. The surface need not be closed, since these tests look at node
    // positions and their derivatives, not at contact.
    for (int i = 0; i + 2 < int(nodes.size()); ++i) triangles.push_back({i, i + 1, i + 2});
    return std::make_shared<TriangularMeshShape>(std::make_unique<TriangularMesh>(x, triangles), std::move(skinning),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Rz(θ) p
Vec3 RotateZ(float theta, const Vec3& p) {
    // Counter-clockwise seen from +z: a quarter turn takes (1, 0, 0) to (0, 1, 0), and z passes
    // through.
    const float c = std::cos(theta), s = std::sin(theta);
    return {c * p[0] - s * p[1], s * p[0] + c * p[1], p[2]};
}

// Tests take their parameters from Pendulum or Chain, create the actor, then move it either
// directly with SetJoints or by stepping the scene, and compare the skinned nodes with an
// independently computed position or derivative.
class ArticulatedSkin : public test::ArticulatedSceneFixture {
protected:
    // Hard root at the origin, revolute child about z, its link 1 m along x.
    const std::vector<SkinNode> pendulumSkin = {
        {{0.0f, 0.2f, 0.0f}, 0, 1.0f, 1, 0.0f},  {{0.5f, -0.2f, 0.0f}, 0, 0.5f, 1, 0.5f},
        {{1.0f, 0.2f, 0.1f}, 1, 1.0f, 0, 0.0f},  {{1.4f, -0.1f, -0.2f}, 1, 1.0f, 0, 0.0f},
        {{0.8f, 0.3f, -0.1f}, 0, 0.3f, 1, 0.7f},
    };

    // The skin is a parameter so that a test can pass changed weights on the same two links. The
    // shape has to be registered with the context first, because the actor's parameters hold its
    // handle.
    ArticulatedActorParams Pendulum(const std::vector<SkinNode>& skin) {
        ArticulatedActorParams params;
        params.name = "pendulum";
        // The order of the two calls fixes the bone numbers used in the skin's nodes, and the
        // second call names link 0 as its parent; swapping them would break both.
        AddLink(params, ArticulatedJointType::Hard, -1, {0, 0, 0});
        AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0});
        params.skin.emplace();
        params.skin->shape = test::Register(*static_cast<ContextImpl*>(context), SkinShape(skin));
        return params;
    }

    // Root, revolute z, revolute y, prismatic x: three DoFs, four bones.
    ArticulatedActorParams Chain() {
        ArticulatedActorParams params;
        params.name = "chain";
        AddLink(params, ArticulatedJointType::Hard, -1, {0, 0, 0});
        AddLink(params, ArticulatedJointType::Revolute, 0, {1, 0, 0}, true, {0, 0, 1});
        AddLink(params, ArticulatedJointType::Revolute, 1, {0.5f, 0, 0}, true, {0, 1, 0});
        AddLink(params, ArticulatedJointType::Prismatic, 2, {0.5f, 0, 0}, true, {1, 0, 0});
        // Each of the four bones has a nonzero weight on some node, and each node's weights sum to
        // one. Nodes 1, 2 and 4 blend two neighbouring links, so their derivatives mix the motion
        // of both.
        const std::vector<SkinNode> skin = {
            {{0.1f, 0.2f, 0.0f}, 0, 1.0f, 1, 0.0f},   {{0.9f, -0.2f, 0.1f}, 0, 0.4f, 1, 0.6f},
            {{1.3f, 0.1f, -0.2f}, 1, 0.7f, 2, 0.3f},  {{1.7f, -0.3f, 0.2f}, 2, 1.0f, 3, 0.0f},
            {{2.1f, 0.2f, 0.3f}, 2, 0.25f, 3, 0.75f}, {{2.4f, -0.1f, -0.1f}, 3, 1.0f, 1, 0.0f},
        };
        params.skin.emplace();
        params.skin->shape = test::Register(*static_cast<ContextImpl*>(context), SkinShape(skin));
        return params;
    }

    // A view into the component's own storage, three floats per node. The next resolve overwrites
    // what it shows, so a test that needs values from two poses copies them into a vector first.
    Span<const float> Displacements(entt::entity e) {
        const auto& u = Registry().get<CSkinnedDisplacement<TimeStep::Current>>(e).value;
        return {u.data(), size_t(u.Rows())};
    }
    // Skinned world position of node k: rest + displacement.
    Vec3 Skinned(entt::entity e, int k) {
        const Span<const Vec3> X = Registry().get<CSimplicialMesh>(e).mesh->GetCoordinates();
        const Span<const float> u = Displacements(e);
        // Node k owns entries 3k to 3k + 2, so node 2 reads 6, 7 and 8.
        return {X[size_t(k)][0] + u[3 * size_t(k)], X[size_t(k)][1] + u[3 * size_t(k) + 1],
                X[size_t(k)][2] + u[3 * size_t(k) + 2]};
    }

    // Joint values straight into the reduced pose (one entry per one-DoF joint), then the
    // kinematics, the skin and its derivatives as the pipelines recompute them.
    void SetJoints(entt::entity e, const std::vector<float>& q) {
        auto& pose = Registry().get<CArticulatedReducedPose<TimeStep::Current>>(e).value;
        // A failed ASSERT returns from this helper before anything is written, but the calling
        // test carries on; the list therefore needs exactly one value per DoF.
        ASSERT_EQ(pose.Rows(), isize(q));
        for (int i = 0; i < isize(q); ++i) pose(i) = q[size_t(i)];
        // The order matters: the joint values must reach the links before the skin is resolved
        // from them, and the derivatives must be taken at that same new pose. Leaving a call out
        // would pair values of one pose with those of another.
        articulated::compound::UpdateLinksFromReducedPose(Registry(), e, Registry().get<CGroupMembers>(e));
        // The true argument picks the full instance, which rewrites all nodes and not just an
        // active subset.
        articulated::compound::ResolveSkinningOf<TimeStep::Current, true>(Registry(), e);
        articulated::compound::ResolveSkinningJacobianOf(Registry(), e);
    }
};

TEST(SkinningTransform, UnusedBonesReferenceCountsAndEarlierErrors) {
    SkinningData data;
    data.weightsPerNode = 1;
    // Both nodes are bound to bone 0 while the frames below describe two bones, so bone 1 is the
    // unused one.
    data.indices = std::vector<int>{0, 0};
    data.weights = std::vector<float>{1.0f, 1.0f};
    skinning::SkinningParams params;
    // Quaternions are written x, y, z, w: a has the identity rotation, and b a unit one about z,
    // as 0.36 + 0.64 = 1. Their different translations let the pose check at the end tell the
    // bones apart.
    const TransformRT a{{0, 0, 0, 1}, {1, 2, 3}}, b{{0, 0, 0.6f, 0.8f}, {-1, 0, 0.5f}};
    params.referenceFrames.initialWorldFromBone = {a, b};
    params.referenceFrames.referenceRootFromBone = {a, b};
    struct Case {
        bool allowUnused;
        const char* earlier;
        std::string message;
        int boneCount;
    };
    // The last two rows differ just in the error set beforehand: the same input that gives two
    // bones must give an empty transform and keep the first message when an error is already
    // pending.
    const Case cases[] = {
        {false, nullptr, "Mesh skeleton has unused bones.", 0},
        {true, nullptr, "", 2},
        {true, "earlier", "earlier", 0},
    };
    for (const Case& c : cases) {
        params.allowUnusedBones = c.allowUnused;
        // Each case starts with a new Error. The message of the first case, carried over, would
        // turn the second into a repeat of the third.
        Error error;
        if (c.earlier != nullptr) error.SetFirstError(c.earlier, __FILE__, __LINE__);
        const DSkinningTransform t = skinning::CreateSkinningTransform(data, params, error);
        EXPECT_EQ(error.IsOK() ? std::string() : std::string(error.message), c.message);
        EXPECT_EQ(t.boneCount, c.boneCount) << c.message;
    }
    // one reference frame for two bones
    params.allowUnusedBones = true;
    // Two initial frames now face one reference frame. With unused bones allowed, the first case's
    // message can't stand in for the count mismatch.
    params.referenceFrames.referenceRootFromBone = {a};
    Error error;
    EXPECT_EQ(skinning::CreateSkinningTransform(data, params, error).boneCount, 0);
    EXPECT_EQ(error.message, std::string("referenceFrames bone count doesn't match skinning data bone count."));
    // The initial pose is taken from initialWorldFromBone, which still has both frames, so the
    // shortened reference list doesn't matter here and entry 1 is b.
    const std::vector<TransformRT> pose = skinning::CreateInitialSkinningPose(params);
    ASSERT_EQ(pose.size(), 2u);
    EXPECT_EQ(pose[1].translation[0], -1.0f);
    EXPECT_EQ(pose[1].rotation.z, 0.6f);
}

TEST_F(ArticulatedSkin, CreationBindsTheSkinWithZeroDisplacement) {
    Actor* actor = Create(Pendulum(pendulumSkin));
    ASSERT_NE(actor, nullptr);
    const entt::entity e = Entity(actor);
    entt::registry& reg = Registry();
    ASSERT_TRUE((reg.all_of<CArticulatedSkinningData, CSimplicialMesh, CSurfaceMesh, CShape, CTriangularMesh>(e)));
    const auto& skin = reg.get<CArticulatedSkinningData>(e).value;
    // Five nodes of three coordinates give 15 rows; the single column of dJoints below is the one
    // revolute DoF, since the hard root adds none.
    EXPECT_EQ(skin.restPositions.Rows(), 15);
    EXPECT_EQ(skin.dJoints.Rows(), 15);
    EXPECT_EQ(skin.dJoints.Cols(), 1);
    EXPECT_EQ(skin.transform.boneCount, 2);
    EXPECT_EQ(reg.get<CFinalDisplacementRef<TimeStep::Current>>(e).size, 15);
    // The same address, not just equal values: the final displacement refers to the skin's
    // storage, so a resolve shows through it without a copy.
    EXPECT_EQ(reg.get<CFinalDisplacementRef<TimeStep::Current>>(e).data, Displacements(e).data());
    for (float u : Displacements(e)) EXPECT_NEAR(u, 0.0f, 1e-6f);
}

TEST_F(ArticulatedSkin, MovedRootCarriesTheSkinAtTheBindingPose) {
    ArticulatedActorParams params = Pendulum(pendulumSkin);
    // The half angle goes into the quaternion, so this is a turn of 0.8 rad about z. Because each
    // node's weights sum to one, a rigid motion shared by both links passes through the blend
    // unchanged, and the whole skin must move with the root.
    params.worldFromRoot = {{0, 0, std::sin(0.4f), std::cos(0.4f)}, {2, -1, 0.5f}};
    Actor* actor = Create(params);
    ASSERT_NE(actor, nullptr);
    const entt::entity e = Entity(actor);
    for (int k = 0; k < isize(pendulumSkin); ++k) {
        const Vec3 expected = TransformPoint(params.worldFromRoot, pendulumSkin[size_t(k)].x);
        const Vec3 x = Skinned(e, k);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(x[a], expected[a], 1e-5f) << k;
    }
}

TEST_F(ArticulatedSkin, SkinFollowsTheRevoluteJointInClosedForm) {
    Actor* actor = Create(Pendulum(pendulumSkin));
    ASSERT_NE(actor, nullptr);
    const entt::entity e = Entity(actor);
    // The angles cover both directions of turning and one beyond a quarter turn, where the cosine
    // is negative.
    for (const float theta : {0.3f, -1.2f, 2.5f}) {
        SetJoints(e, {theta});
        for (int k = 0; k < isize(pendulumSkin); ++k) {
            const SkinNode& n = pendulumSkin[size_t(k)];
            // Bone 1 can be in either slot: node 2 lists it first with weight 1, node 4 second
            // with 0.7.
            const float w1 = n.boneA == 1 ? n.weightA : n.weightB;
            const Vec3 r = RotateZ(theta, n.x);
            const Vec3 x = Skinned(e, k);
            // The root's share stays at rest and the child's share turns about the origin. For
            // node 1 at (0.5, -0.2, 0) with w1 = 0.5 and theta = 0.3, r is about (0.537, -0.043,
            // 0), so the node lies at about (0.518, -0.122, 0).
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(x[a], (1 - w1) * n.x[a] + w1 * r[a], 2e-5f) << k << " " << theta;
            // dx/dθ = w1 ez × Rz(θ) p
            const auto& dJ = Registry().get<CArticulatedSkinningData>(e).value.dJoints;
            // The cross product of ez with r is (-r[1], r[0], 0). The node traced above has the
            // derivative (0.022, 0.268, 0).
            EXPECT_NEAR(dJ(3 * k, 0), -w1 * r[1], 2e-5f) << k;
            EXPECT_NEAR(dJ(3 * k + 1, 0), w1 * r[0], 2e-5f) << k;
            EXPECT_NEAR(dJ(3 * k + 2, 0), 0.0f, 2e-5f) << k;
        }
    }
}

TEST_F(ArticulatedSkin, DJointsMatchCentralDifferences) {
    Actor* actor = Create(Chain());
    ASSERT_NE(actor, nullptr);
    const entt::entity e = Entity(actor);
    const std::vector<float> q = {0.7f, -0.4f, 0.15f};
    SetJoints(e, q);
    // A deep copy, because each SetJoints in the loop below recomputes the component's dJoints at
    // a shifted pose, while the comparison needs the matrix at q.
    const articulated::JacobianMatrix dJoints = [&] {
        const auto& d = Registry().get<CArticulatedSkinningData>(e).value.dJoints;
        articulated::JacobianMatrix copy = articulated::CreateJacobianStorage(d.Rows(), d.Cols());
        for (int r = 0; r < d.Rows(); ++r)
            for (int c = 0; c < d.Cols(); ++c) copy(r, c) = d(r, c);
        return copy;
    }();
    ASSERT_EQ(dJoints.Cols(), 3);
    const int rows = dJoints.Rows();
    // Float rounding of displacements around a metre, divided by 2h = 0.004, costs some 1e-4 or
    // less, and the truncation error is of order h squared. Both stay below the tolerance of 2e-3;
    // a much smaller step would let the rounding grow past it.
    const float h = 2e-3f;
    float largest = 0;
    for (int j = 0; j < 3; ++j) {
        // Both start again from q, so that one joint at a time is shifted and the difference gives
        // column j alone.
        std::vector<float> plus = q, minus = q;
        plus[size_t(j)] += h;
        minus[size_t(j)] -= h;
        SetJoints(e, plus);
        // Copied out, since the call for the minus side rewrites the storage this view points
        // into.
        const std::vector<float> up(Displacements(e).begin(), Displacements(e).end());
        SetJoints(e, minus);
        const std::vector<float> down(Displacements(e).begin(), Displacements(e).end());
        for (int r = 0; r < rows; ++r) {
            const float fd = (up[size_t(r)] - down[size_t(r)]) / (2 * h);
            largest = std::max(largest, std::abs(fd));
            EXPECT_NEAR(dJoints(r, j), fd, 2e-3f) << "row " << r << " dof " << j;
        }
    }
    EXPECT_GT(largest, 0.5f);  // the skin does move with the joints
}

// Resolves the whole skin once as the reference, overwrites the results with a marker, then
// resolves again with a node list at the unchanged pose: listed nodes must return to the reference
// and the others must keep the marker.
TEST_F(ArticulatedSkin, ActiveNodesRestrictTheNotFullResolution) {
    Actor* actor = Create(Chain());
    ASSERT_NE(actor, nullptr);
    const entt::entity e = Entity(actor);
    entt::registry& reg = Registry();
    SetJoints(e, {0.5f, 0.3f, -0.2f});
    const std::vector<float> full(Displacements(e).begin(), Displacements(e).end());
    auto& skin = reg.get<CArticulatedSkinningData>(e);
    const articulated::JacobianMatrix& dJoints = skin.value.dJoints;
    // The matrix is copied as one flat run, row after row, which is why the comparison below reads
    // entry r * m + c.
    std::vector<float> fullJ(dJoints.data(), dJoints.data() + dJoints.Rows() * dJoints.Cols());

    CActiveUniqueNodes active;
    // Nodes 1 and 4 stand for rows 3 to 5 and 12 to 14 of the 18.
    active._nodes = std::vector<int32_t>{1, 4};
    auto& u = reg.get<CSkinnedDisplacement<TimeStep::Current>>(e);
    // The nodes lie within about 2.5 m of the root, so 7 can't be mistaken for a displacement of
    // this chain.
    std::fill_n(u.value.data(), u.value.Rows(), 7.0f);
    articulated::JacobianMatrix& dJ = skin.value.dJoints;
    std::fill_n(dJ.data(), dJ.Rows() * dJ.Cols(), 7.0f);
    const auto& bones = reg.get<CArticulatedLinkTransforms<TimeStep::Current>>(e);
    articulated::compound::ResolveSkinning<TimeStep::Current, false>(bones, skin, &active, u);
    articulated::compound::ResolveSkinningJacobianDJoints(bones, reg.get<CArticulatedJacobian>(e), &active, skin);
    const int m = dJ.Cols();
    for (int k = 0; k < 6; ++k) {
        const bool listed = k == 1 || k == 4;
        for (int a = 0; a < 3; ++a) {
            const int r = 3 * k + a;
            EXPECT_FLOAT_EQ(u.value(r), listed ? full[size_t(r)] : 7.0f) << k;
            for (int c = 0; c < m; ++c)
                EXPECT_NEAR(dJ(r, c), listed ? fullJ[size_t(r * m + c)] : 7.0f, 1e-6f) << k;
        }
    }
    // the full instance rewrites every node
    articulated::compound::ResolveSkinning<TimeStep::Current, true>(bones, skin, &active, u);
    // The active list was passed to the full instance as well; it must not restrict it, so no
    // marker may be left.
    for (int r = 0; r < u.value.Rows(); ++r) EXPECT_FLOAT_EQ(u.value(r), full[size_t(r)]);
}

// No derivative entries at all: the per-task node count must not come from a division by zero.
// dJoints = dBones J node by node: bit for bit the sparse product, and within rounding a double
// reference, for J of 1 to 13 columns (the node kernel's range, its full register and both sides of
// it), nodes of 0 to 3 bones (odd and even entry counts) and a node whose three rows are on
// different patterns; over every row and over a listed subset (the others keep their contents).
TEST(SkinJointsProduct, NodeRowsEqualTheSparseProduct) {
    using DBones = DSkinningTransform::DBones;
    // per node the bones of its three rows; node 4's rows differ
    const std::vector<std::vector<std::vector<int>>> nodeBones = {
        {{0}, {0}, {0}}, {{0, 2}, {0, 2}, {0, 2}}, {{}, {}, {}}, {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, {{1}, {1, 3}, {}}};
    const int bones = 4, rows = 3 * int(nodeBones.size());
    // Compressed rows: offsets starts at 0 and takes the running entry count after each row. A row
    // without bones, such as those of node 2, repeats the previous offset.
    DynamicArray<int> offsets, columns;
    offsets.emplace_back(0);
    for (const auto& node : nodeBones)
        for (const auto& row : node) {
            // A bone gives six columns, bone 3 just five. A row on bones 1, 2 and 3 so has 17
            // entries, one on 0 and 2 has 12, and one on 1 and 3 has 11.
            for (const int b : row)
                // one column of a bone left out, so that rows have odd counts too
                for (int j = 0; j < 6 - (b == 3); ++j) columns.emplace_back(6 * b + j);
            offsets.emplace_back(int(columns.size()));
        }
    DBones dBones(6 * bones, Graph<int, int, DynamicArray>(std::move(offsets), std::move(columns)));
    // Values of varying size and sign, so that a different order of summation is likely to show in
    // the last bits.
    for (int k = 0; k < dBones.NumNonZeros(); ++k) dBones._v[k] = std::sin(0.37f * float(k) + 0.1f);
    for (const int m : {1, 2, 6, 7, 8, 9, 13}) {
        articulated::JacobianMatrix J;
        J.Resize(6 * bones, m);
        for (int i = 0; i < 6 * bones; ++i)
            for (int j = 0; j < m; ++j) J(i, j) = std::cos(0.53f * float(i * m + j)) - 0.2f;
        articulated::JacobianMatrix sparse;
        sparse.Resize(rows, m);
        dBones.ApplyToRange(J, sparse, 0, rows);
        for (const bool listed : {false, true}) {
            SCOPED_TRACE(std::to_string(m) + " columns, " + (listed ? "listed nodes" : "every node"));
            // An empty list means all nodes. The other list is out of ascending order on purpose
            // of the check: rows 3 to 5 and 9 to 14 are to be written whatever the order.
            const std::vector<int> nodes = listed ? std::vector<int>{3, 1, 4} : std::vector<int>{};
            articulated::JacobianMatrix out;
            out.Resize(rows, m);
            // The product must assign and not add: anything accumulated onto this fill would be
            // off by 7. In the full pass node 2, which has no bones, must also end at zero.
            std::fill_n(out.data(), rows * m, -7.0f);
            articulated::compound::DJointsProduct(dBones, J, out, Span<const int>(nodes.data(), nodes.size()));
            for (int r = 0; r < rows; ++r) {
                const bool visited = !listed || std::find(nodes.begin(), nodes.end(), r / 3) != nodes.end();
                for (int j = 0; j < m; ++j) {
                    if (!visited) {
                        EXPECT_EQ(out(r, j), -7.0f) << "row " << r;
                        continue;
                    }
                    // Summed in double straight from the stored entries, so an error shared by
                    // both float products would still be caught.
                    double reference = 0;
                    for (int k = dBones._ptr[r]; k < dBones._ptr[r + 1]; ++k)
                        reference += double(dBones._v[k]) * double(J(dBones._idx[k], j));
                    // Exact equality ties the node kernel to the sparse product's rounding.
                    // Changing the order of the sums or the way products are rounded in one of
                    // them can fail here while the tolerance below still holds.
                    EXPECT_EQ(out(r, j), sparse(r, j)) << "row " << r << " column " << j;
                    EXPECT_NEAR(out(r, j), reference, 1e-5) << "row " << r << " column " << j;
                }
            }
        }
    }
}

TEST_F(ArticulatedSkin, UnweightedSkinHasZeroDerivativesOnItsActiveNodes) {
    std::vector<SkinNode> unweighted = pendulumSkin;
    for (SkinNode& n : unweighted) n.weightA = n.weightB = 0.0f;
    Actor* actor = Create(Pendulum(unweighted));
    ASSERT_NE(actor, nullptr);
    const entt::entity e = Entity(actor);
    entt::registry& reg = Registry();
    auto& skin = reg.get<CArticulatedSkinningData>(e);
    // Pairs of weight zero leave no entries in dBones, so the derivative product has nothing to
    // iterate over.
    EXPECT_EQ(skin.value.dBones.NumNonZeros(), 0);
    // nodes bound to no bone stay where they are, however often they are resolved
    SetJoints(e, {0.8f});
    SetJoints(e, {0.9f});
    // A bare weighted sum with zero weights would put each node at the origin, a displacement of
    // minus its rest position. The expected result is exactly zero, at the second pose too, so
    // nothing may build up between resolves.
    for (float u : Displacements(e)) EXPECT_EQ(u, 0.0f);
    articulated::JacobianMatrix& dJ = skin.value.dJoints;
    std::fill_n(dJ.data(), dJ.Rows() * dJ.Cols(), 7.0f);
    CActiveUniqueNodes active;
    active._nodes = std::vector<int32_t>{0, 2, 3};
    articulated::compound::ResolveSkinningJacobianDJoints(reg.get<CArticulatedLinkTransforms<TimeStep::Current>>(e),
                                                          reg.get<CArticulatedJacobian>(e), &active, skin);
    // Listed nodes are written with zero even though they have no entries; skipping them would
    // leave stale derivatives, here the 7. Nodes 1 and 4 aren't listed and keep it.
    for (int k = 0; k < isize(unweighted); ++k)
        for (int a = 0; a < 3; ++a) EXPECT_EQ(dJ(3 * k + a, 0), k == 1 || k == 4 ? 7.0f : 0.0f) << k;
}

TEST_F(ArticulatedSkin, SteppedPendulumSkinFollowsItsLink) {
    Actor* actor = Create(Pendulum(pendulumSkin));
    ASSERT_NE(actor, nullptr);
    const entt::entity e = Entity(actor);
    entt::registry& reg = Registry();
    const CGroupMembers& links = reg.get<CGroupMembers>(e);
    // The binding transforms have to be read before the first step, because stepping overwrites
    // the current link states.
    std::vector<TransformRT> bind;
    for (entt::entity link : links.actors) bind.push_back(reg.get<CRigidState<TimeStep::Current>>(link).value);
    // Twenty steps of 0.01 make 0.2 s of swinging.
    for (int i = 0; i < 20; ++i) scene->Step(0.01);
    const TransformRT now = reg.get<CRigidState<TimeStep::Current>>(links.actors[1]).value;
    // the link swung down under gravity
    EXPECT_LT(now.translation[1], -0.05f);
    for (int k = 0; k < isize(pendulumSkin); ++k) {
        const SkinNode& n = pendulumSkin[size_t(k)];
        Vec3 expected{0, 0, 0};
        for (const auto& [bone, w] : {std::pair{n.boneA, n.weightA}, std::pair{n.boneB, n.weightB}}) {
            const TransformRT& b = reg.get<CRigidState<TimeStep::Current>>(links.actors[size_t(bone)]).value;
            // The inverse binding transform takes the rest position into the link's own frame, and
            // the present transform brings it back to the world. This uses the links' rigid
            // states, independently of the skinning code under test.
            const Vec3 p = TransformPoint(Compose(b, Inverse(bind[size_t(bone)])), n.x);
            for (int a = 0; a < 3; ++a) expected[a] += w * p[a];
        }
        const Vec3 x = Skinned(e, k);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(x[a], expected[a], 1e-4f) << k;
    }
    // the stage-start displacements are those of the last stage's start, not zero any more
    float moved = 0;
    const auto& stage = reg.get<CSkinnedDisplacement<TimeStep::StageStart>>(e).value;
    for (int r = 0; r < stage.Rows(); ++r) moved = std::max(moved, std::abs(stage(r)));
    EXPECT_GT(moved, 0.01f);
}

TEST_F(ArticulatedSkin, SetUpFailures) {
    entt::registry& reg = Registry();
    // An entity without components, so each set-up function meets its missing prerequisite. Each
    // call gets its own Error, which keeps an earlier message from hiding a later one.
    const entt::entity loose = reg.create();
    Error error;
    articulated::compound::CreateSkinningParams(reg, loose, true, error);
    EXPECT_EQ(error.message, std::string("Not a compound actor"));

    Error noMesh;
    InitSkinnedMesh(reg, loose, loose, test::MakeSphere(), noMesh);
    EXPECT_EQ(noMesh.message, std::string("Mesh not available"));
    Error noSkinning;
    // This shape has a mesh, unlike the sphere above, so the set-up gets as far as the missing
    // skinning data.
    InitSkinnedMesh(reg, loose, loose, test::MeshShape(*test::BoxSurface({0.5f, 0.5f, 0.5f})), noSkinning);
    EXPECT_EQ(noSkinning.message, std::string("Skinning data not available"));
    EXPECT_FALSE(reg.all_of<CArticulatedSkinningData>(loose));

    // weights for more nodes than the mesh has: refused, and nothing of the actor stays
    ArticulatedActorParams params = Pendulum(pendulumSkin);
    const std::shared_ptr<const Shape> shape = static_cast<ContextImpl*>(context)->GetShapeSharedPtr(params.skin->shape);
    // The skinning data is copied because the registered shape is const. The two pairs added below
    // are one more node's worth: 12 entries at two per node describe six nodes, while the mesh has
    // five.
    auto skinning = std::make_shared<SkinningData>(*shape->GetMeshSkinning());
    skinning->indices.emplace_back(0);
    skinning->indices.emplace_back(1);
    skinning->weights.emplace_back(0.5f);
    skinning->weights.emplace_back(0.5f);
    const auto& mesh = static_cast<const TriangularMeshShape&>(*shape)._mesh;
    std::vector<Vec3> x(mesh->GetCoordinates().begin(), mesh->GetCoordinates().end());
    std::vector<NdArray<int, 3>> triangles;
    for (int t = 0; t < mesh->GetNumElements(); ++t) triangles.push_back(mesh->GetTriangle(t));
    params.skin->shape = test::Register(
        *static_cast<ContextImpl*>(context),
        std::make_shared<TriangularMeshShape>(std::make_unique<TriangularMesh>(x, triangles), std::move(skinning),
                                              nullptr, nullptr, nullptr, nullptr, nullptr));
    // Counted after the shape is registered and just before the refused creation, so an equal
    // count afterwards shows that no half-built actor stayed in the scene.
    const int actors = scene->GetNumActors();
    Error refused;
    EXPECT_EQ(scene->CreateArticulatedActor(params, refused), nullptr);
    EXPECT_EQ(refused.message, std::string("Skinning data does not match the skin mesh."));
    EXPECT_EQ(scene->GetNumActors(), actors);
}

TEST_F(ArticulatedSkin, AnEntityWithItsMeshKeepsIt) {
    Actor* actor = Create(Pendulum(pendulumSkin));
    ASSERT_NE(actor, nullptr);
    entt::registry& reg = Registry();
    const entt::entity skin = reg.create();
    const auto mesh = std::make_shared<TriangularMesh>(*test::BoxSurface({1, 1, 1}));
    // The box is set before InitSkinnedMesh runs, on an entity of its own; the actor's entity is
    // passed separately as the source of the links.
    reg.emplace<CSimplicialMesh>(skin).mesh = mesh;
    Error error;
    InitSkinnedMesh(reg, skin, Entity(actor), SkinShape(pendulumSkin), error);
    ASSERT_TRUE(error.IsOK()) << error.message;
    EXPECT_FALSE(reg.all_of<CTriangularMesh>(skin));
    EXPECT_FALSE(reg.all_of<CShape>(skin));
    EXPECT_EQ(reg.get<CSimplicialMesh>(skin).mesh, mesh);
    // The two sizes come from different meshes: displacements follow the box the entity already
    // had, while the rest positions follow the five nodes of the skin shape.
    EXPECT_EQ(reg.get<CSkinnedDisplacement<TimeStep::StageStart>>(skin).value.Rows(), 3 * mesh->GetNumNodes());
    EXPECT_EQ(reg.get<CArticulatedSkinningData>(skin).value.restPositions.Rows(), 15);
}

}  // namespace tavik_articulated_skin_test
}  // namespace tavik
