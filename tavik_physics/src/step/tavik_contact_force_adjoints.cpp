/*
 * Carries the adjoints stored per contact sample back to gradients on rigid bodies, once for
 * target 0 at the current positions and once for target 1 at the reference positions. For each
 * record, PointAdjoints applies the transposed force derivative, Sums reduces the points to a
 * force and a moment in the collider's frame, and the pass rotates both to world axes and adds
 * them to the body's gradient. Asynchronous contacts credit the colliding actor alone, synchronous
 * ones both bodies with opposite signs. All passes add up, so the gradients are cleared once at
 * the start.
 */
#include <step/tavik_contact_force_adjoints.h>

#include <contact/tavik_active_collisions.h>
#include <contact/tavik_contact_pair_params.h>
#include <contact/tavik_contact_pair_response.h>
#include <rigid/tavik_rigid_components.h>
#include <world/tavik_common_components.h>
#include <world/tavik_differentiable_components.h>
#include <world/tavik_island.h>
#include <world/tavik_query_components.h>

#include <tavik_core/contact/contact_response.h>
#include <tavik_core/integration/integration_utils.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>

namespace tavik {

namespace contact_force_adjoints {

using Vec3 = NdArray<float, 3>;

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
void AddTo(Vec3& a, const Vec3& b) {
    for (size_t i = 0; i < 3; ++i) a[i] += b[i];
}

// Per contact, v_i = D_i^T a_i: the adjoint of the force carried to the contact point's position
// (in the collider's frame), D_i the force derivative of target T.
template <int T>
void PointAdjoints(const entt::registry& reg, entt::entity a, entt::entity collider, const ContactDetectionResult& r,
                   float h, FiloAllocator& scratch, DynamicArray<Vec3>& v) {
    // The caller must have made sure that there is one force adjoint per sample, since the loop
    // below indexes both arrays by the same count.
    const int n = isize(r.sampleIndices);
    const ContactResponseRead read(reg);
    const ContactParams pair = GetContactPairParams(read, a, collider);
    const ContactEvalConfig config = MakeContactEvalConfig(reg, a, true);
    CollisionResponseResult response{DynamicArray<double>(&scratch), DynamicArray<NdArray<float, 3>>(&scratch),
                                     DynamicArray<NdArray<Simd<float, 4>, 3>>(&scratch)};
    // Only the force derivative is read afterwards, so that is the one output requested.
    response.ResizeNoInit(n, false, false, true);
    ComputeCollisionResponseRange<T>({0, n}, r, pair, config, h, false, false, true, response);
    v.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        const Vec3& adj = r.forceAdjoints[size_t(i)];
        const auto& D = response.dforce[size_t(i)];
        // The first index of D is the force component and the second the position component, so
        // this multiplies by the transpose. An adjoint of (1, 0, 0) picks out the first row of D.
        for (size_t j = 0; j < 3; ++j) v[size_t(i)][j] = (adj[0] * D[0][j] + adj[1] * D[1][j]) + adj[2] * D[2][j];
    }
}

template <int T>
const DynamicArray<Vec3>& PointsOf(const ContactDetectionResult& r) {
    // The positions must belong to the same target as the derivative, or the lever arms in Sums
    // would not match the forces.
    return T == 0 ? r.positions : r.referencePositions;
}

// force and moment about `center` (both in the collider's frame) of the point adjoints
void Sums(const DynamicArray<Vec3>& points, const DynamicArray<Vec3>& v, const Vec3& center, Vec3& L, Vec3& K) {
    // Adds to L and K, which the caller therefore starts at zero. A point at (0, 1, 0) from the
    // center with v = (1, 0, 0) contributes the moment (0, 0, -1).
    for (size_t i = 0; i < v.size() && i < points.size(); ++i) {
        AddTo(L, v[i]);
        AddTo(K, Cross(Sub(points[i], center), v[i]));
    }
}

void AddGradient(GradientVector& g, const Vec3& F, const Vec3& M, float sign) {
    // The layout is the force in entries 0 to 2 and the moment in 3 to 5; a gradient too short for
    // it receives nothing.
    if (g.Rows() < 6) return;
    for (int i = 0; i < 3; ++i) {
        g(i) += sign * F[size_t(i)];
        g(3 + i) += sign * M[size_t(i)];
    }
}

bool HasAdjoints(const ContactDetectionResult& r) {
    // Rejects records without samples and those whose adjoints were not sized for their present
    // samples.
    return !r.sampleIndices.empty() && r.forceAdjoints.size() == r.sampleIndices.size();
}

template <int T>
void AsyncPass(entt::registry& reg, entt::entity a) {
    // Static actors and those lacking any needed component contribute nothing. The collider's
    // gradient is not touched in this pass.
    if (!reg.all_of<TagRigidActor, CTimeIntegratorState, CRigidState<TimeStep::Current>, CQueryActorContactForces,
                    CActiveCollisions<ContactType::Async, TimeStep::Current>, CDiffContactGrad<T>>(a) ||
        reg.all_of<TagStaticActor>(a))
        return;
    const float h = reg.get<CTimeIntegratorState>(a).stageStepSize;
    const Vec3& x = reg.get<CRigidState<TimeStep::Current>>(a).value.translation;
    Vec3 F{}, M{};
    // One stack block serves all records in turn: each iteration builds its allocator afresh at
    // the start of the block, and v, declared after it, is released first.
    alignas(16) std::byte block[32768];
    for (const ActiveCollision& record : reg.get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(a)) {
        const ContactDetectionResult& r = record.result;
        const auto* root = reg.try_get<CRootTransform>(record.colliderEntity);
        if (!HasAdjoints(r) || root == nullptr) continue;
        FiloAllocator scratch(block, sizeof(block));
        DynamicArray<Vec3> v(&scratch);
        PointAdjoints<T>(reg, a, record.colliderEntity, r, h, scratch, v);
        const TransformRT& frame = root->worldFromLocalPrev;
        // Takes the actor's centre of mass into the collider's frame, where the contact points
        // lie. With an unrotated collider at (1, 0, 0) and x = (1, 2, 0), c is (0, 2, 0).
        const Vec3 c = Rotate(Conjugate(frame.rotation), Sub(x, frame.translation));
        Vec3 L{}, K{};
        Sums(PointsOf<T>(r), v, c, L, K);
        // Each record has its own collider frame, so force and moment must be in world axes before
        // they can be summed over records.
        AddTo(F, Rotate(frame.rotation, L));
        AddTo(M, Rotate(frame.rotation, K));
    }
    AddGradient(reg.get<CDiffContactGrad<T>>(a), F, M, 1.0f);
}

// a body's centre-of-mass pose at the target's time
template <int T>
const TransformRT& ComPose(const entt::registry& reg, entt::entity e) {
    // Target 0 differentiates by the current pose and target 1 by the pose at the start of the
    // stage.
    if constexpr (T == 0) return reg.get<CRigidState<TimeStep::Current>>(e).value;
    else return reg.get<CRigidState<TimeStep::StageStart>>(e).value;
}

template <int T>
void SyncPass(entt::registry& reg, entt::entity a) {
    if (!reg.all_of<TagRigidActor, CTimeIntegratorState, CActiveCollisions<ContactType::Sync, TimeStep::Current>,
                    CDiffContactGrad<T>>(a))
        return;
    const float h = reg.get<CTimeIntegratorState>(a).stageStepSize;
    alignas(16) std::byte block[32768];
    for (const ActiveCollision& record : reg.get<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(a)) {
        const ContactDetectionResult& r = record.result;
        const entt::entity b = record.colliderEntity;
        // a pair whose other side is not rigid is not summed here
        if (!HasAdjoints(r) || !reg.all_of<TagRigidActor, CRigidBodyInertia, CDiffContactGrad<T>>(b)) continue;
        FiloAllocator scratch(block, sizeof(block));
        DynamicArray<Vec3> v(&scratch);
        PointAdjoints<T>(reg, a, b, r, h, scratch, v);
        // the points lie in b's own frame, whose origin is b's centre of mass less its offset
        const TransformRT& poseB = ComPose<T>(reg, b);
        const Simd<float, 4>& com = reg.get<CRigidBodyInertia>(b).centerOfMass;
        const Vec3 comB{com[0], com[1], com[2]};
        // For an unrotated b with its centre of mass at (0, 0, 1) and an offset of (0, 0, 0.25),
        // the origin is (0, 0, 0.75).
        const Vec3 originB = Sub(poseB.translation, Rotate(poseB.rotation, comB));
        const Vec3 cA = Rotate(Conjugate(poseB.rotation), Sub(ComPose<T>(reg, a).translation, originB));
        Vec3 L{}, KA{}, LB{}, KB{};
        Sums(PointsOf<T>(r), v, cA, L, KA);
        // The same point adjoints are summed again about b's own centre of mass. Only the moment
        // differs, so LB equals L and is not used further.
        Sums(PointsOf<T>(r), v, comB, LB, KB);
        const Vec3 F = Rotate(poseB.rotation, L);
        AddGradient(reg.get<CDiffContactGrad<T>>(a), F, Rotate(poseB.rotation, KA), 1.0f);
        // The contact pushes b with the opposite of the force on a, hence the negative sign; the
        // two force parts cancel over the pair.
        AddGradient(reg.get<CDiffContactGrad<T>>(b), F, Rotate(poseB.rotation, KB), -1.0f);
    }
}

template <typename G>
void Zero(entt::registry& reg) {
    // Sizes are kept and only the values cleared, so a gradient that has no rows stays that way.
    for (entt::entity e : reg.view<G>()) {
        GradientVector& g = reg.get<G>(e);
        std::fill_n(g.data(), g.Rows(), 0.0f);
    }
}

}  // namespace contact_force_adjoints

using namespace contact_force_adjoints;

// Runs entirely on the calling thread. A synchronous pair writes to the gradients of two actors,
// so treating actors in parallel would need protection for those sums.
void AccumulateContactForceAdjoints(entt::registry& reg) {
    Zero<CDiffContactGrad<0>>(reg);
    Zero<CDiffContactGrad<1>>(reg);
    auto& islands = reg.storage<CIslandDescendants>();
    for (size_t k = islands.size(); k-- > 0;) {
        const CIslandDescendants& d = islands.get(islands.data()[k]);
        for (entt::entity e : d.actors) AsyncPass<0>(reg, e);
        for (entt::entity e : d.actors) SyncPass<0>(reg, e);
        for (entt::entity e : d.actors) AsyncPass<1>(reg, e);
        for (entt::entity e : d.actors) SyncPass<1>(reg, e);
    }
}

}  // namespace tavik
