// The node kinds on hand-built deformable actors (a tag, a mesh, a root frame and displacements):
// what their initializers accept and store.
#include <constraint/tavik_constraint.h>
#include <constraint/tavik_constraint_data.h>
#include <constraint/tavik_constraint_init.h>
#include <constraint/tavik_constraint_target.h>

#include <world/tavik_discretization_components.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>

#include <tavik/constraint.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/utils/quaternion_ops.h>
#include <tavik_core/utils/vector_component.h>

#include <support/constraint_scenes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace tavik::tavik_constraint_init_nodes_test {

using V3 = NdArray<float, 3>;
using Displacements = DisplacementVectorMetadata<DisplacementLayer::Default>;

// The unit tetrahedron's four nodes and its one element.
const std::vector<V3> kNodes{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Builds soft or shell actors by hand, straight in the registry, so that the displaced position of
// a node is known exactly. The tests turn such an entity into a handle, pass it to the scene's
// create calls, and then go back from the returned constraint to its entity to read the stored
// components. DoFs are numbered per actor: node n owns 3n, 3n + 1 and 3n + 2, which is what the
// actorDofs checks rely on.
class NodeConstraintInit : public test::ConstraintScene {
protected:
    // A soft (tetrahedral) or shell (triangle) actor at `root`, node n displaced by (n, 0, 0) / 10.
    entt::entity Deformable(bool soft, const TransformRT& root) {
        const entt::entity e = Registry().create();
        // The tag and the mesh component have to agree on the kind of actor. The shell's two
        // triangles share the edge from node 0 to node 2, so both kinds use the same four nodes
        // and the same DoF numbers.
        if (soft) {
            Registry().emplace<TagSoftActor>(e);
            const std::vector<NdArray<int, 4>> tets{{0, 1, 2, 3}};
            Registry().emplace<CTetrahedralMesh>(e).mesh = std::make_shared<TetrahedralMesh>(
                Span<const V3>(kNodes.data(), kNodes.size()), Span<const NdArray<int, 4>>(tets.data(), 1), nullptr,
                nullptr);
        } else {
            Registry().emplace<TagShellActor>(e);
            const std::vector<NdArray<int, 3>> triangles{{0, 1, 2}, {0, 2, 3}};
            Registry().emplace<CSurfaceMesh>(e).mesh = std::make_shared<TriangularMesh>(
                Span<const V3>(kNodes.data(), kNodes.size()), Span<const NdArray<int, 3>>(triangles.data(), 2));
        }
        // The root stays apart from the displacements: a node's world position is root applied to
        // rest position plus displacement.
        Registry().emplace<CRootTransform>(e).worldFromLocal = root;
        // Both time slices get the same values, so the nodes start without motion over the step.
        // The two slices are different component types held in separate storages, so the second
        // emplace does not disturb the pointer taken from the first.
        for (auto* u : {&Registry().emplace<CTimeSlice<float, Displacements, TimeStep::Current>>(e).value,
                        &Registry().emplace<CTimeSlice<float, Displacements, TimeStep::StageStart>>(e).value}) {
            // Four nodes times three axes.
            u->Resize(12);
            // Entry i is axis i % 3 of node i / 3. For i = 6 that is the x axis of node 2, so it
            // gets 0.2; entries 7 and 8 stay 0.
            for (int i = 0; i < 12; ++i) (*u)(i, 0) = i % 3 == 0 ? float(i / 3) / 10 : 0.0f;
        }
        return e;
    }
    ActorHandle HandleOf(entt::entity e) { return MakeHandle<ActorHandle>(scene->GetHandle(), e); }
    // The low 32 bits of the handle's value are the entity. This overload would hide the base
    // class's EntityOf for actors, hence the using declaration after it.
    entt::entity EntityOf(const Constraint* c) { return entt::entity(uint32_t(c->GetHandle().value)); }
    using ConstraintScene::EntityOf;
};

TEST_F(NodeConstraintInit, NodePositionChecksItsNodeAndStoresTheRestPosition) {
    const TransformRT root{Normalize({0, 0, 1, 1}), {1, 2, 3}};  // a quarter turn about z
    const entt::entity soft = Deformable(true, root);
    struct Case {
        int node;
        const char* message;
    };
    // Valid indices run from 0 to 3, so −1 and 4 are the nearest values outside. A null message
    // marks the case that must be accepted.
    for (const Case& c : std::vector<Case>{{-1, "Node index out-of-bounds"}, {4, "Node index out-of-bounds"},
                                           {2, nullptr}}) {
        DeformableNodePositionConstraintParams p;
        p.actor = HandleOf(soft);
        p.nodeIndex = c.node;
        p.position = {1, 2, 3};
        Error error;
        Constraint* constraint = scene->CreateDeformableNodePositionConstraint(p, error);
        if (c.message) {
            EXPECT_EQ(constraint, nullptr) << c.node;
            EXPECT_STREQ(error.message, c.message) << c.node;
            continue;
        }
        ASSERT_NE(constraint, nullptr) << error.message;
        const entt::entity e = EntityOf(constraint);
        // Node 2 owns DoFs 3 · 2 = 6 to 8.
        EXPECT_EQ(Registry().get<CConstraintInfo>(e).actorDofs[0], (std::vector<int>{6, 7, 8}));
        // The stored position is the undisplaced one in the mesh's own frame, (0, 1, 0), with
        // neither the 0.2 displacement nor the root applied. It is a plain copy, so exact equality
        // holds.
        EXPECT_EQ(Registry().get<CConstraintData<ConstraintType::DeformableNodePosition>>(e).nodeRestPos, kNodes[2]);
        // node 2 at (0.2, 1, 0) turned onto (−1, 0.2, 0), then moved by (1, 2, 3), less the target
        const DynamicArray<float> value = constraint->Evaluate();
        EXPECT_NEAR(value[0], -1.0f, 1e-6f);
        EXPECT_NEAR(value[1], 0.2f, 1e-6f);
        EXPECT_NEAR(value[2], 0.0f, 1e-6f);
    }
    struct Refusal {
        DeformableNodePositionConstraintParams params;
        const char* message;
    };
    // Two values are bad here, the position and the damping of −1. The expected message names the
    // position, which pins the order of the checks.
    DeformableNodePositionConstraintParams nan;
    nan.actor = HandleOf(soft);
    nan.nodeIndex = 0;
    nan.position = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
    nan.damping = -1;
    DeformableNodePositionConstraintParams rigid;
    rigid.actor = Cube({0, 0, 0})->GetHandle();
    rigid.nodeIndex = 0;
    for (const Refusal& r : std::vector<Refusal>{{nan, "Deformable node position must be finite."},
                                                 {rigid, "Invalid actor type. Expected a soft, shell, or rod actor."},
                                                 {{}, "Invalid ActorHandle."}}) {
        Error error;
        EXPECT_EQ(scene->CreateDeformableNodePositionConstraint(r.params, error), nullptr);
        EXPECT_STREQ(error.message, r.message);
    }
}

TEST_F(NodeConstraintInit, NodeToRigidAnchorsAtTheNodeOrAtTheGivenPoint) {
    const entt::entity shell = Deformable(false, {{}, {0, 0, 5}});
    // The body sits one unit below the shell's root and is turned a quarter about x, so an anchor
    // stored without undoing the rotation would miss the node in z.
    const entt::entity body = EntityOf(Cube({0, 0, 4}, false, 0.05f, Normalize({1, 0, 0, 1})));
    // The mass centre is moved before the constraint is created, because the pivot is computed
    // from it at creation.
    Registry().get<CRigidBodyInertia>(body).centerOfMass = Simd<float, 4>::Set(0.01f, 0, 0, 0);
    DeformableNodeToRigidConstraintParams p;
    p.rigidActor = HandleOf(body);
    p.deformableActor = HandleOf(shell);
    p.deformableNodeIndex = 1;
    // This point is ignored by the first creation, which anchors at the node, and is used once
    // fixToDeformablePos is switched off below.
    p.rigidLocalPos = {0.2f, 0, 0};
    Error error;
    Constraint* fixed = scene->CreateDeformableNodeToRigidConstraint(p, error);
    ASSERT_NE(fixed, nullptr) << error.message;
    const entt::entity e = EntityOf(fixed);
    // Index 1 is the deformable side, index 0 the rigid body. Node 1 owns DoFs 3 to 5.
    EXPECT_EQ(Registry().get<CConstraintInfo>(e).actorDofs[1], (std::vector<int>{3, 4, 5}));
    const auto& data = Registry().get<CConstraintData<ConstraintType::DeformableNodeToRigid>>(e);
    // the node now at (1.1, 0, 5): seen from the body's centre-of-mass frame
    const TransformRT& frame = Registry().get<CRigidState<TimeStep::Current>>(body).value;
    // Going back from the stored pivot to the world must land on the node: x is 1 + 0.1, z is 0 +
    // 5 from the shell's root.
    const V3 world = Rotate(frame.rotation, data.rigidPivot);
    EXPECT_NEAR(world[0] + frame.translation[0], 1.1f, 1e-6f);
    EXPECT_NEAR(world[2] + frame.translation[2], 5.0f, 1e-6f);
    // Since the anchor was taken from the node's current place, the constraint starts satisfied.
    for (float v : fixed->Evaluate()) EXPECT_NEAR(v, 0.0f, 1e-6f);

    p.fixToDeformablePos = false;
    const entt::entity given = EntityOf(scene->CreateDeformableNodeToRigidConstraint(p, error));
    ASSERT_TRUE(error.IsOK()) << error.message;
    const V3 pivot = Registry().get<CConstraintData<ConstraintType::DeformableNodeToRigid>>(given).rigidPivot;
    // The given point is stored relative to the mass centre: 0.2 − 0.01 = 0.19.
    EXPECT_NEAR(pivot[0], 0.19f, 1e-6f);

    p.findClosest = true;
    Error closest;
    EXPECT_EQ(scene->CreateDeformableNodeToRigidConstraint(p, closest), nullptr);
    EXPECT_STREQ(closest.message, "Find closest only supported for soft actors.");
    // the deformable side first, then the rigid one
    DeformableNodeToRigidConstraintParams swapped = p;
    // The copy still has findClosest set, yet the expected message is about the rigid actor's type
    // and not about the search.
    std::swap(swapped.rigidActor, swapped.deformableActor);
    Error type;
    EXPECT_EQ(scene->CreateDeformableNodeToRigidConstraint(swapped, type), nullptr);
    EXPECT_STREQ(type.message, "Invalid rigid actor type");
}

TEST_F(NodeConstraintInit, NodeToNodeTakesTwoNodesOfOneOrTwoActors) {
    const entt::entity a = Deformable(true, {{}, {0, 0, 0}});
    const entt::entity b = Deformable(true, {{}, {3, 0, 0}});
    DeformableNodeToDeformableNodeConstraintParams p;
    p.actorA = HandleOf(a);
    // Unlike the rigid joints, which refuse A = B, this kind may tie two nodes of a single actor
    // together.
    p.actorB = HandleOf(a);
    p.nodeIndexA = 0;
    p.nodeIndexB = 3;
    Error error;
    Constraint* same = scene->CreateDeformableNodeToDeformableNodeConstraint(p, error);
    ASSERT_NE(same, nullptr) << error.message;
    // Nodes 0 and 3 give DoFs 0 to 2 and 9 to 11. The actor keeps one DoF list per side even
    // though both sides name it.
    EXPECT_EQ(Registry().get<CConstraintInfo>(EntityOf(same)).actorDofs,
              (std::vector<std::vector<int>>{{0, 1, 2}, {9, 10, 11}}));
    // with findClosest each node is the first node of the actor's boundary face nearest the
    // midpoint of the two roots, (1.5, 0, 0): in a's frame nearest to its node 1, in b's (at
    // (−1.5, 0, 0)) to its node 0; which face wins a tie is the mesh's numbering
    p.actorB = HandleOf(b);
    // The node indices 0 and 3 from the first creation are still set, but the search now chooses
    // the nodes.
    p.findClosest = true;
    Constraint* nearest = scene->CreateDeformableNodeToDeformableNodeConstraint(p, error);
    ASSERT_NE(nearest, nullptr) << error.message;
    const CConstraintInfo& info = Registry().get<CConstraintInfo>(EntityOf(nearest));
    const auto& faces = Registry().get<CTetrahedralMesh>(a).mesh->GetBoundaryFacesConnectivity();
    bool aFace = false, bFace = false;
    // The test does not fix which face wins. It accepts the first node of any boundary face
    // touching the expected nearest node, so it holds for whatever numbering the mesh gives its
    // faces.
    for (const NdArray<int, 3>& f : faces) {
        const bool hasOne = f[0] == 1 || f[1] == 1 || f[2] == 1;
        const bool hasZero = f[0] == 0 || f[1] == 0 || f[2] == 0;
        // 3 * f[0] is the first DoF of the face's first node. A face (2, 1, 3), for example,
        // touches node 1 and would allow a chosen DoF of 6.
        aFace = aFace || (hasOne && info.actorDofs[0][0] == 3 * f[0]);
        bFace = bFace || (hasZero && info.actorDofs[1][0] == 3 * f[0]);
    }
    EXPECT_TRUE(aFace);
    EXPECT_TRUE(bFace);

    // Side A is still the soft actor, so one shell among the two is enough for the search to be
    // refused.
    const entt::entity shell = Deformable(false, {});
    p.actorB = HandleOf(shell);
    Error shellError;
    EXPECT_EQ(scene->CreateDeformableNodeToDeformableNodeConstraint(p, shellError), nullptr);
    EXPECT_STREQ(shellError.message, "Find closest only supported for soft actors.");
}

}  // namespace tavik::tavik_constraint_init_nodes_test
