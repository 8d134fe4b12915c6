// The initializers of the kinds on nodes of soft, shell and rod actors, and the node helpers
// they share.
#include <constraint/tavik_constraint_init.h>

#include <world/tavik_discretization_components.h>
#include <world/tavik_rod_components.h>
#include <constraint/tavik_constraint_evaluation.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_entity_handles.h>

#include <tavik_core/geometry/geometry_utils.h>
#include <tavik_core/geometry/tetrahedral_mesh.h>
#include <tavik_core/geometry/triangular_mesh.h>
#include <tavik_core/linear_algebra/matrix_operations.h>
#include <tavik_core/utils/rotation_vector.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/quaternion_ops.h>

namespace tavik {

// Ties nodes of soft, shell and rod actors to a world point, a rigid body or each other, and a rod
// element's orientation to a rigid body. Each initializer checks plain numbers first, then
// handles, actor kinds and the node or element index, and adds components only after the last
// check. A node index, given or searched for, passes through GetDeformableNodeRestPosition before
// NodeDofs turns it into DoF indices, so that call is also the bound check. Positions and rod
// frames are computed in the actor's local frame and brought to world space by its root transform.
int GetNodeDofStride(const entt::registry& registry, entt::entity actor) {
    if (registry.any_of<TagSoftActor, TagShellActor>(actor)) return 3;
    if (registry.all_of<TagRodActor>(actor)) return 4;
    TAVIK_CHECK(false, "Expected a soft, shell, or rod actor");
    return 3;
}

// Picks the first mesh source the actor has: tetrahedra, then a surface, then a polyline. A mesh
// component that holds no mesh counts as absent and the next source is tried.
NdArray<float, 3> GetDeformableNodeRestPosition(const entt::registry& registry, entt::entity actor, int node,
                                                Error& error) {
    Span<const NdArray<float, 3>> nodes;
    if (const auto* tets = registry.try_get<CTetrahedralMesh>(actor); tets && tets->mesh)
        nodes = tets->mesh->GetCoordinates();
    else if (const auto* surface = registry.try_get<CSurfaceMesh>(actor); surface && surface->mesh)
        nodes = surface->mesh->GetCoordinates();
    else if (const auto* polyline = registry.try_get<CPolylineMesh>(actor))
        nodes = polyline->nodes;
    else
        error.SetFirstError("Expected a soft, shell, or rod actor", __FILE__, __LINE__);
    // With no mesh the span is empty and this test fails too, but the actor message was set first
    // and stays. It also refuses the -1 of a search that found no face.
    if (node < 0 || node >= isize(nodes)) error.SetFirstError("Node index out-of-bounds", __FILE__, __LINE__);
    if (!error.IsOK()) return {};
    return nodes[size_t(node)];
}

// Moves the world point into the actor's frame and searches the mesh's own coordinates there, so
// the actor's current deformation plays no part in the choice.
int FindClosestBoundaryNode(const entt::registry& registry, entt::entity actor, const NdArray<float, 3>& world,
                            Error& error) {
    const CTetrahedralMesh* tets = registry.try_get<CTetrahedralMesh>(actor);
    if (!registry.all_of<TagSoftActor>(actor) || tets == nullptr || !tets->mesh) {
        error.SetFirstError("Find closest only supported for soft actors.", __FILE__, __LINE__);
        return 0;
    }
    // The inverse of the root transform: subtract the translation, then rotate by the conjugate.
    // With an unrotated root at (1, 0, 0), world (3, 0, 0) becomes local (2, 0, 0).
    const TransformRT& root = registry.get<CRootTransform>(actor).worldFromLocal;
    const NdArray<float, 3> local =
        Rotate(Conjugate(root.rotation), {world[0] - root.translation[0], world[1] - root.translation[1],
                                          world[2] - root.translation[2]});
    const Span<const NdArray<int, 3>> faces = tets->mesh->GetBoundaryFacesConnectivity();
    // The nearest face is sought, not the nearest node. The result is that face's first corner, so
    // another corner may lie closer to the point.
    const int face = ClosestFacePointTriangularMesh(local, tets->mesh->GetCoordinates(), faces);
    // no face: -1, which the bound check refuses
    return face < 0 ? -1 : faces[size_t(face)][0];
}

namespace constraint_init_nodes {

using Vec3 = NdArray<float, 3>;

// The tag test behind CheckDeformable; the three tags are the ones GetNodeDofStride knows, so an
// actor that passes has a stride.
bool IsDeformable(const entt::registry& registry, entt::entity e) {
    return registry.any_of<TagSoftActor, TagShellActor, TagRodActor>(e);
}

// Sets the error without returning a result, so callers can check two actors in a row and test the
// error once.
void CheckDeformable(const entt::registry& registry, entt::entity e, Error& error) {
    if (!IsDeformable(registry, e))
        error.SetFirstError("Invalid actor type. Expected a soft, shell, or rod actor.", __FILE__, __LINE__);
}

// The node's three displacement DoFs. Node 5 gives 15, 16, 17 on a soft actor and 20, 21, 22 on a
// rod, whose fourth DoF, 23, is left out. The node index must have been checked before.
std::vector<int> NodeDofs(const entt::registry& registry, entt::entity actor, int node) {
    const int s = GetNodeDofStride(registry, actor);
    return {s * node, s * node + 1, s * node + 2};
}

Vec3 Add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// v / (|v| + 2^-126): a zero vector stays zero
Vec3 Unit(const Vec3& v) {
    // The added term is the smallest normal float: it keeps 0 / 0 from producing NaN and is lost
    // in rounding for ordinary lengths.
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + 1.1754944e-38f;
    return {v[0] / length, v[1] / length, v[2] / length};
}

// the centre-of-mass frame's rotation; a static body's is its root frame's
const Quaternion& RigidRotation(const entt::registry& registry, entt::entity body) {
    // Returned by reference into the registry's storage; the caller here copies it before it adds
    // any component.
    if (const auto* state = registry.try_get<CRigidState<TimeStep::Current>>(body)) return state->value.rotation;
    return registry.get<CRootTransform>(body).worldFromLocal.rotation;
}

// The world rotation of element e's current material frame [t | d | t x d] of the rod.
Quaternion RodElementFrame(const entt::registry& registry, entt::entity rod, int e) {
    const CPolylineMesh& polyline = registry.get<CPolylineMesh>(rod);
    const RodPose& pose = registry.get<CRodPose<TimeStep::Current>>(rod).value;
    const int n = isize(polyline.nodes);
    // On a closed rod the last element ends at node 0: with 5 nodes, element 4 joins nodes 4 and
    // 0. On an open rod a checked element never wraps.
    const int f = (e + 1) % n;
    // Current node position in the rod's local frame: the reference node plus its displacement.
    // Rod DoFs come in fours, so node e starts at 4 * e.
    const Vec3 x0 = Add(polyline.nodes[size_t(e)], {pose.displacements(4 * e), pose.displacements(4 * e + 1),
                                                    pose.displacements(4 * e + 2)});
    const Vec3 x1 = Add(polyline.nodes[size_t(f)], {pose.displacements(4 * f), pose.displacements(4 * f + 1),
                                                    pose.displacements(4 * f + 2)});
    const Vec3 t = Unit(Sub(x1, x0));
    const Vec3 d = Unit(pose.frameAxes[size_t(e)]);
    // The cross product t x d in this order makes the frame right-handed, which a matrix must be
    // to convert to a rotation quaternion.
    const Vec3 b{t[1] * d[2] - t[2] * d[1], t[2] * d[0] - t[0] * d[2], t[0] * d[1] - t[1] * d[0]};
    NdArray<float, 3, 3> M;
    // The axes become the columns of M, so M maps the frame's own x, y and z onto t, d and t x d.
    for (size_t i = 0; i < 3; ++i) {
        M[i][0] = t[i];
        M[i][1] = d[i];
        M[i][2] = b[i];
    }
    const Quaternion local = Normalize(details::RotationMatrixToQuaternion(M));
    // The root rotation stands on the left because it applies last, after the local frame.
    return Multiply(registry.get<CRootTransform>(rod).worldFromLocal.rotation, local);
}

}  // namespace constraint_init_nodes

// Holds one node at a world position. The reference position is fetched before Emplace, since it
// can still fail on the node index and nothing may have been added by then.
void InitConstraint_DeformableNodePosition(entt::registry& registry, entt::entity e,
                                           const DeformableNodePositionConstraintParams& params, Error& error) {
    namespace detail = constraint_init_nodes;
    namespace init = constraint_init;
    init::CheckFinite(params.position, "Deformable node position must be finite.", error);
    init::CheckGains(params, error);
    if (!error.IsOK()) return;
    const entt::entity actor = GetEntity(registry, params.actor, error);
    if (!error.IsOK()) return;
    detail::CheckDeformable(registry, actor, error);
    if (!error.IsOK()) return;
    const NdArray<float, 3> rest = GetDeformableNodeRestPosition(registry, actor, params.nodeIndex, error);
    if (!error.IsOK()) return;
    auto& data = init::Emplace<ConstraintType::DeformableNodePosition>(
        registry, e, "DeformableNodePosition", {actor}, {detail::NodeDofs(registry, actor, params.nodeIndex)}, {{}},
        params);
    // Kept because the DoFs hold only displacements; the node's local position is this plus them.
    data.nodeRestPos = rest;
    init::EmplaceTargets(registry, e, params.position);
}

// Ties a node to a point on a rigid body. The node is either given or searched for near that
// point, and the stored point is either the caller's or the place where the node is now.
void InitConstraint_DeformableNodeToRigid(entt::registry& registry, entt::entity e,
                                          const DeformableNodeToRigidConstraintParams& params, Error& error) {
    namespace detail = constraint_init_nodes;
    namespace init = constraint_init;
    init::CheckFinite(params.rigidLocalPos, "Rigid local position must be finite.", error);
    init::CheckGains(params, error);
    if (!error.IsOK()) return;
    // Both handles are resolved before the error is tested; the first that fails supplies the
    // message.
    const entt::entity rigid = GetEntity(registry, params.rigidActor, error);
    const entt::entity deformable = GetEntity(registry, params.deformableActor, error);
    if (!error.IsOK()) return;
    // a body with a centre-of-mass frame: no static one
    if (!registry.all_of<TagRigidActor, CRigidState<TimeStep::Current>>(rigid))
        error.SetFirstError("Invalid rigid actor type", __FILE__, __LINE__);
    detail::CheckDeformable(registry, deformable, error);
    if (!error.IsOK()) return;
    const TransformRT& frame = registry.get<CRigidState<TimeStep::Current>>(rigid).value;
    // Stays at the origin when the body has no mass properties.
    NdArray<float, 3> com{};
    if (const auto* inertia = registry.try_get<CRigidBodyInertia>(rigid))
        com = {inertia->centerOfMass[0], inertia->centerOfMass[1], inertia->centerOfMass[2]};
    // The rigid state is a centre-of-mass frame, so the caller's point must be measured from
    // there: (0.5, 0, 0) with the centre at (0.1, 0, 0) gives (0.4, 0, 0).
    const NdArray<float, 3> fromCom = detail::Sub(params.rigidLocalPos, com);
    int node = params.deformableNodeIndex;
    // The search replaces the caller's node index and starts from the pivot's world position, so
    // `rigidLocalPos` counts here even when the stored pivot is later taken from the node.
    if (params.findClosest)
        node = FindClosestBoundaryNode(registry, deformable,
                                       detail::Add(frame.translation, Rotate(frame.rotation, fromCom)), error);
    if (!error.IsOK()) return;
    const NdArray<float, 3> rest = GetDeformableNodeRestPosition(registry, deformable, node, error);
    if (!error.IsOK()) return;
    // Comes after the rest position, whose bound check makes the index fit to multiply.
    std::vector<int> nodeDofs = detail::NodeDofs(registry, deformable, node);
    // the node's current world position, read before the record takes the list over
    const NdArray<float, 3> u = GetNodeDisplacement<TimeStep::Current>(registry, deformable, nodeDofs.data());
    const TransformRT& root = registry.get<CRootTransform>(deformable).worldFromLocal;
    // Displacement is added to the reference position first, in the local frame, and the sum is
    // then rotated and translated into world space.
    const NdArray<float, 3> x = detail::Add(root.translation, Rotate(root.rotation, detail::Add(rest, u)));
    auto& data = init::Emplace<ConstraintType::DeformableNodeToRigid>(
        registry, e, "DeformableNodeToRigid", {rigid, deformable}, {{0, 1, 2, 3, 4, 5}, std::move(nodeDofs)},
        {{}, {}}, params);
    data.nodeRestPos = rest;
    // With `fixToDeformablePos` the pivot is the node's place seen from the body, so the two
    // points coincide at creation: an unrotated body centred at (0, 0, 1) and a node at (0, 0, 3)
    // give (0, 0, 2). Otherwise the caller's point stands, and any gap to the node remains.
    data.rigidPivot =
        params.fixToDeformablePos ? Rotate(Conjugate(frame.rotation), detail::Sub(x, frame.translation)) : fromCom;
}

// Ties two nodes together. It stores just their reference positions and has no target.
void InitConstraint_DeformableNodeToDeformableNode(entt::registry& registry, entt::entity e,
                                                   const DeformableNodeToDeformableNodeConstraintParams& params,
                                                   Error& error) {
    namespace detail = constraint_init_nodes;
    namespace init = constraint_init;
    init::CheckGains(params, error);
    if (!error.IsOK()) return;
    const entt::entity A = GetEntity(registry, params.actorA, error);
    const entt::entity B = GetEntity(registry, params.actorB, error);
    if (!error.IsOK()) return;
    detail::CheckDeformable(registry, A, error);
    detail::CheckDeformable(registry, B, error);
    if (!error.IsOK()) return;
    int nodeA = params.nodeIndexA, nodeB = params.nodeIndexB;
    // Both searches aim at the midpoint of the two root translations, here called `mid`: roots at
    // (0, 0, 0) and (2, 0, 0) give (1, 0, 0). The caller's node indices are ignored, and both
    // actors must be soft.
    if (params.findClosest) {
        const NdArray<float, 3>& tA = registry.get<CRootTransform>(A).worldFromLocal.translation;
        const NdArray<float, 3>& tB = registry.get<CRootTransform>(B).worldFromLocal.translation;
        const NdArray<float, 3> mid{(tA[0] + tB[0]) / 2, (tA[1] + tB[1]) / 2, (tA[2] + tB[2]) / 2};
        nodeA = FindClosestBoundaryNode(registry, A, mid, error);
        nodeB = FindClosestBoundaryNode(registry, B, mid, error);
        if (!error.IsOK()) return;
    }
    // Also refuses a -1 from the search. If A's node fails, the second call returns the origin,
    // which is never used because of the test that follows.
    const NdArray<float, 3> restA = GetDeformableNodeRestPosition(registry, A, nodeA, error);
    const NdArray<float, 3> restB = GetDeformableNodeRestPosition(registry, B, nodeB, error);
    if (!error.IsOK()) return;
    auto& data = init::Emplace<ConstraintType::DeformableNodeToDeformableNode>(
        registry, e, "DeformableNodeToDeformableNode", {A, B},
        {detail::NodeDofs(registry, A, nodeA), detail::NodeDofs(registry, B, nodeB)}, {{}, {}}, params);
    data.restPosA = restA;
    data.restPosB = restB;
}

// Ties the orientation of one rod element to a rigid body, keeping as target the relative rotation
// they have at creation.
void InitConstraint_RodElementRotationToRigid(entt::registry& registry, entt::entity e,
                                             const RodElementRotationToRigidConstraintParams& params, Error& error) {
    namespace detail = constraint_init_nodes;
    namespace init = constraint_init;
    init::CheckFinite(params.refFrameRotVec, "Reference frame rotation vector must be finite.", error);
    init::CheckGains(params, error);
    if (!error.IsOK()) return;
    const entt::entity rigid = GetEntity(registry, params.rigidActor, error);
    const entt::entity rod = GetEntity(registry, params.rodActor, error);
    if (!error.IsOK()) return;
    if (!registry.all_of<TagRigidActor>(rigid)) error.SetFirstError("Invalid rigid actor type", __FILE__, __LINE__);
    // The mesh and the current pose are required along with the tag, because RodElementFrame
    // fetches both without testing for them.
    if (!registry.all_of<TagRodActor, CPolylineMesh, CRodPose<TimeStep::Current>>(rod))
        error.SetFirstError("Invalid rod actor type", __FILE__, __LINE__);
    if (!error.IsOK()) return;
    const CPolylineMesh& polyline = registry.get<CPolylineMesh>(rod);
    const int n = isize(polyline.nodes);
    const int element = params.elementIndex;
    // An open rod of 5 nodes has elements 0 to 3, a closed one 0 to 4. A rod without nodes fails
    // for every index, so the modulo below never divides by zero.
    if (element < 0 || element >= (polyline.closed ? n : n - 1)) {
        error.SetFirstError("Element index out of bounds", __FILE__, __LINE__);
        return;
    }
    const int next = (element + 1) % n;
    const Quaternion qR = detail::RigidRotation(registry, rigid);
    const Quaternion frame = detail::RodElementFrame(registry, rod, element);
    // The body takes part with its rotation DoFs only. The rod gives all four DoFs of both end
    // nodes, as the element's direction depends on the two positions: element 4 of a closed 5-node
    // rod lists 16 to 19, then 0 to 3.
    auto& data = init::Emplace<ConstraintType::RodElementRotationToRigid>(
        registry, e, "RodElementRotationToRigid", {rigid, rod},
        {{3, 4, 5}, {4 * element, 4 * element + 1, 4 * element + 2, 4 * element + 3, 4 * next, 4 * next + 1,
                     4 * next + 2, 4 * next + 3}},
        {{}, {}}, params);
    data.elementIndex = element;
    // The caller's rotation vector is in world axes; the conjugate of the body's rotation turns it
    // into a frame fixed to the body.
    data.refFrame = Normalize(Multiply(Conjugate(qR), RotationVectorToQuaternion(params.refFrameRotVec)));
    // the element's frame relative to the body at creation
    init::EmplaceTargets(registry, e, Normalize(Multiply(Conjugate(qR), frame)));
}

}  // namespace tavik
