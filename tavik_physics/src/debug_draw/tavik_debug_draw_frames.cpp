// Draw callbacks of frames, inertia, bounds, potential colliders and rigid velocity.
#include <debug_draw/tavik_debug_draw_callbacks.h>

#include <actor/tavik_actor_spatial.h>
#include <contact/tavik_contact_components.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_discretization_components.h>
#include <world/tavik_entity_handles.h>
#include <world/tavik_island.h>

#include <tavik_core/contact/prev_rigid_velocity.h>
#include <tavik_core/elements/rigid_transform_eval.h>
#include <tavik_core/geometry/simplicial_mesh.h>
#include <tavik_core/materials/batched_eigendecomp_sym3x3.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <variant>

namespace tavik::debug_draw_callbacks {

namespace {

// Each bounds callback below uses a colour of its own, so local, world, conservative, compound and
// island boxes can be told apart when drawn together.
constexpr DebugDrawColor kLightGreen{128, 255, 128, 255};
constexpr DebugDrawColor kConservativeOrange{255, 153, 51, 255};
constexpr DebugDrawColor kLightRed{255, 128, 128, 255};
constexpr DebugDrawColor kLightBlue{128, 128, 255, 255};
constexpr DebugDrawColor kIslandMagenta{255, 51, 255, 255};

// The members' conservative step bounds, as AccumulateMemberBounds walks them.
void AccumulateMemberConservativeAabb(const Registry& registry, Span<const Entity> members, actor::MemberBounds& acc) {
    // Merges into `acc` without resetting it, so the caller passes a fresh accumulator. A member's
    // own bounds and those of its group both count, and a member without bounds still has its
    // group walked. The recursion ends only if groups never contain themselves, directly or
    // through others.
    for (const Entity m : members) {
        if (const auto* bounds = registry.try_get<CConservativeStepBounds>(m)) {
            Aabb b;
            b.min = Xyz(bounds->min);
            b.max = Xyz(bounds->max);
            acc.Merge(b);
        }
        if (const auto* group = registry.try_get<CGroupMembers>(m))
            AccumulateMemberConservativeAabb(registry, Span<const Entity>(group->actors), acc);
    }
}

// The centre of the bounding sphere of a volume.
NdArray<float, 3> BoundingSphereCenter(const BoundingVolume& volume) {
    // std::visit needs an overload that accepts each alternative of the volume, so adding a shape
    // type means adding its centre here.
    struct Center {
        NdArray<float, 3> operator()(const Sphere& s) const { return s.center; }
        NdArray<float, 3> operator()(const Aabb& b) const {
            // The midpoint of the corners: min (0, 0, 0) and max (2, 4, 6) give (1, 2, 3).
            return {0.5f * (b.min[0] + b.max[0]), 0.5f * (b.min[1] + b.max[1]), 0.5f * (b.min[2] + b.max[2])};
        }
        NdArray<float, 3> operator()(const Obb& b) const { return Xyz(b.transform.translation); }
        // A plane has no centre, so the point at `distance` along the normal stands in for it:
        // normal (0, 0, 1) with distance 2 gives (0, 0, 2).
        NdArray<float, 3> operator()(const Plane& p) const {
            return {p.distance * p.normal[0], p.distance * p.normal[1], p.distance * p.normal[2]};
        }
    };
    return std::visit(Center{}, volume);
}

// The world centre of an actor's bounds; false when it has no root transform or bounds.
bool WorldBoundsCenter(const Registry& registry, Entity e, NdArray<float, 3>& center) {
    const auto* root = registry.try_get<CRootTransform>(e);
    const auto* volume = registry.try_get<CBoundingVolume<TimeStep::Current>>(e);
    // `center` is left untouched on this path, so callers must not read it after false.
    if (root == nullptr || volume == nullptr) return false;
    center = TransformPoint(root->worldFromLocal, BoundingSphereCenter(volume->localShape));
    return true;
}

template <ContactType C>
void DrawLinesToColliders(const Registry& registry, Entity e, const NdArray<float, 3>& p, Collector& out) {
    // The contact type selects which component is read; an entity may have one list, both or
    // neither.
    const auto* colliders = registry.try_get<CPotentialColliders<C>>(e);
    if (colliders == nullptr) return;
    for (const Entity k : colliders->colliders) {
        NdArray<float, 3> q;
        // every collider the detection finds has both; anything else is skipped
        if (WorldBoundsCenter(registry, k, q)) AddSegment(out, p, q, kPurple);
    }
}

}  // namespace

// The frame is the identity, so the triad lands on the actor's root only while the collector
// carries the root transform. Without it the axes would appear at the world origin.
void DrawRootTransform(Registry&, Entity, Collector& out) { out.AddTriAxis(TransformRT{}, 0.05f); }

void DrawRigidPivotEvalPoint(Registry& registry, Entity e, Collector& out) {
    const auto& mesh = registry.get<CSimplicialMesh>(e).mesh;
    if (mesh == nullptr) return;
    const Aabb& bounds = mesh->GetAabb();
    // The axes are as long as the largest side of the mesh's box, so they scale with the actor:
    // sides of 0.2, 0.5 and 0.1 give 0.5.
    const float length = std::max({bounds.max[0] - bounds.min[0], bounds.max[1] - bounds.min[1],
                                   bounds.max[2] - bounds.min[2]});
    out.AddTriAxis(registry.get<CRigidTransformEval>(e).value, length);
}

// Draws the principal axes of inertia from the centre of mass, by eigendecomposition of the
// inertia matrix. Directions are found in the local frame and rotated to world.
void DrawRigidBodyInertia(Registry& registry, Entity e, Collector& out) {
    const CRigidBodyInertia& inertia = registry.get<CRigidBodyInertia>(e);
    const TransformRT& worldFromLocal = registry.get<CRootTransform>(e).worldFromLocal;
    const auto& I = inertia.inertia;
    // The order is xx, yy, zz, xy, xz, yz. The matrix is taken as symmetric, so the entries below
    // the diagonal are not read.
    const float entries[6] = {I[0][0], I[1][1], I[2][2], I[0][1], I[0][2], I[1][2]};
    // An all-zero inertia has no principal axes to show, so nothing is drawn, not even the centre
    // of mass.
    if (std::all_of(std::begin(entries), std::end(entries), [](float v) { return v == 0.0f; })) return;
    BatchTypes<1>::Real6 A;
    for (int k = 0; k < 6; ++k) A[k] = BatchTypes<1>::Real(entries[k]);
    BatchTypes<1>::Real3 lambdaLanes;
    BatchTypes<1>::Real3x3 vectorLanes;
    // The solver works on batches; a width of one puts this matrix in lane 0, which is the lane
    // read back below.
    BatchedAnalyticalEigendecompSym3x3<1>(A, lambdaLanes, &vectorLanes);
    float lambda[3];
    NdArray<float, 3> u[3];
    for (int i = 0; i < 3; ++i) {
        lambda[i] = lambdaLanes[i][0];
        for (int k = 0; k < 3; ++k) u[i][k] = vectorLanes[i][k][0];
        // The loop finishes before anything is drawn, so one non-finite moment or axis suppresses
        // the whole drawing instead of leaving part of it.
        if (!std::isfinite(lambda[i]) || !std::isfinite(u[i][0]) || !std::isfinite(u[i][1]) || !std::isfinite(u[i][2]))
            return;
    }
    const NdArray<float, 3> C = TransformPoint(worldFromLocal, Xyz(inertia.centerOfMass));
    // The tiny term keeps the division below defined when the largest moment is 0. Moments of 4, 2
    // and 1 give lengths of 0.1, 0.05 and 0.025.
    const float E = std::max({lambda[0], lambda[1], lambda[2]}) + kSmallestNormal;
    for (int i = 0; i < 3; ++i) {
        // the axis length grows with its moment, the largest drawn 0.1 long
        const float L = (lambda[i] / E) * 0.1f;
        // Written as a negation so that NaN is skipped together with zero and negative lengths.
        if (!(L > 0)) continue;
        // An axis is a direction, so it takes the rotation without the translation.
        NdArray<float, 3> d = Rotate(worldFromLocal.rotation, u[i]);
        const float norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + kSmallestNormal;
        for (float& c : d) c /= norm;
        AddSegment(out, C, {C[0] + L * d[0], C[1] + L * d[1], C[2] + L * d[2]}, kOrange);
    }
    out.AddSphere({C, 0.006f, kOrange});
}

void DrawAabbLocal(Registry& registry, Entity e, Collector& out) {
    const BoundingVolume& shape = registry.get<CBoundingVolume<TimeStep::Current>>(e).localShape;
    // A plane is unbounded and has no finite box to draw.
    if (std::holds_alternative<Plane>(shape)) return;
    out.AddBox(GetAabb(shape), kGrey);
}

void DrawAabbWorld(Registry& registry, Entity e, Collector& out) {
    const BoundingVolume& shape = registry.get<CBoundingVolume<TimeStep::Current>>(e).localShape;
    if (std::holds_alternative<Plane>(shape)) return;
    // The shape is transformed first and boxed afterwards. Boxing first and then rotating would
    // give a looser result: the box around a sphere, turned by 45 degrees, needs a box √2 times as
    // wide.
    out.AddBox(GetAabb(TransformShape(registry.get<CRootTransform>(e).worldFromLocal, shape)), kLightGreen);
}

// The stored bounds are drawn as they are, with no root transform, unlike in DrawAabbWorld.
void DrawAabbWorldConservative(Registry& registry, Entity e, Collector& out) {
    const CConservativeStepBounds& bounds = registry.get<CConservativeStepBounds>(e);
    Aabb box;
    box.min = Xyz(bounds.min);
    box.max = Xyz(bounds.max);
    out.AddBox(box, kConservativeOrange);
}

void DrawCompoundAabbWorld(Registry& registry, Entity e, Collector& out) {
    actor::MemberBounds acc;
    actor::AccumulateMemberBounds(registry, Span<const Entity>(registry.get<CGroupMembers>(e).actors), nullptr, acc);
    // `valid` stays false when no member contributed bounds, and the box would then hold nothing
    // meaningful.
    if (acc.valid) out.AddBox(acc.box, kLightRed);
}

void DrawIslandAabbWorld(Registry& registry, Entity e, Collector& out) {
    actor::MemberBounds acc;
    actor::AccumulateMemberBounds(registry, Span<const Entity>(registry.get<CIslandMembers>(e).actors), nullptr, acc);
    if (acc.valid) out.AddBox(acc.box, kLightBlue);
}

void DrawIslandAabbWorldConservative(Registry& registry, Entity e, Collector& out) {
    actor::MemberBounds acc;
    // Same drawing as DrawIslandAabbWorld, but the box joins the members' conservative step
    // bounds, so it needs the local walker above.
    AccumulateMemberConservativeAabb(registry, Span<const Entity>(registry.get<CIslandMembers>(e).actors), acc);
    if (acc.valid) out.AddBox(acc.box, kIslandMagenta);
}

void DrawPotentialColliders(Registry& registry, Entity e, Collector& out) {
    NdArray<float, 3> p;
    // The lines all start at this entity's own centre, so without one there is nothing to draw.
    if (!WorldBoundsCenter(registry, e, p)) return;
    DrawLinesToColliders<ContactType::Async>(registry, e, p, out);
    DrawLinesToColliders<ContactType::Sync>(registry, e, p, out);
}

void DrawRigidVelocity(Registry& registry, Entity e, Collector& out) {
    const CPrevRigidVelocity& velocity = registry.get<CPrevRigidVelocity>(e);
    // The reference point is stored in the local frame and is moved to world, while the two
    // velocities are used as stored.
    const NdArray<float, 3> o = TransformPoint(registry.get<CRootTransform>(e).worldFromLocal, Xyz(velocity.point));
    const NdArray<float, 3> v = Xyz(velocity.linearVelocity);
    const NdArray<float, 3> w = Xyz(velocity.angularVelocity);
    AddSegment(out, o, {o[0] + 0.05f * v[0], o[1] + 0.05f * v[1], o[2] + 0.05f * v[2]}, kCyan);
    // The angular velocity is drawn along its rotation axis, its length growing with the speed: 2
    // gives a segment 0.1 long, as for the linear velocity.
    AddSegment(out, o, {o[0] + 0.05f * w[0], o[1] + 0.05f * w[1], o[2] + 0.05f * w[2]}, kMagenta);
}

}  // namespace tavik::debug_draw_callbacks
