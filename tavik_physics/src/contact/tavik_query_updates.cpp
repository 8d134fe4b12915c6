/*
 * Turns a step's contact detection results into query components on one entity: sample positions,
 * closest signed distances, points on a grid SDF's surface, contact points, node forces and force
 * totals per other actor. ScheduleQueryUpdates hands the five update functions to the ECS, and
 * each rebuilds its own output from simulation state. The force and contact point queries view a
 * pair through CollidingSide, which fixes the samples, frame and capped weights of the colliding
 * actor, so their numbers agree with each other. A pair is reached from the entity's own async and
 * sync records, or from collider-role Jacobian entries when the entity is the collider. When the
 * step diverged, the distance, contact and force queries come out empty yet are still marked
 * valid.
 */
#include <contact/tavik_query_updates.h>
#include <contact/tavik_sample_weights.h>

#include <ecs/tavik_ecs_schedule.h>
#include <world/tavik_entity_handles.h>

#include <tavik_core/contact/dmap/dmap_quad.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <variant>

namespace tavik::contact {

namespace {

using Vec3 = NdArray<float, 3>;
using Rotation = NdArray<Simd<float, 4>, 3>;

// the smallest normal float: keeps a zero normal finite
constexpr float kTinyLength = 1.1754944e-38f;

// The rotation is held as three columns, so the product is a sum of columns scaled by v's
// components. With columns (0,1,0), (-1,0,0) and (0,0,1), the vector (1,0,0) becomes (0,1,0). The
// fourth lane is dropped.
Vec3 Rotate(const Rotation& r, const Vec3& v) {
    const Simd<float, 4> out = r[0] * Simd<float, 4>(v[0]) + r[1] * Simd<float, 4>(v[1]) + r[2] * Simd<float, 4>(v[2]);
    return {out[0], out[1], out[2]};
}

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

Vec3 Scale(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }

Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The fourth lane is zero, so summed forces and torques carry nothing in it.
Simd<float, 4> Lanes(const Vec3& v) { return Simd<float, 4>::Set(v[0], v[1], v[2], 0.0f); }

// An entity without a status component counts as converged.
bool Diverged(const CConvergenceStatus* status) {
    return status != nullptr && status->stepStatus == ConvergenceStatus::Diverged;
}

// Contact j's rotation from the collider's frame to the world: one for the pair or one per contact.
const Rotation& RotationOf(const ContactDetectionResult& r, size_t j) {
    TAVIK_ASSERT(r.colliderRotations.size() == 1 || r.colliderRotations.size() == r.positions.size(),
                 "Expected one collider rotation per pair or per contact");
    // The size must be tested here: with one shared rotation, any j above 0 would read past the
    // end.
    return r.colliderRotations.size() == 1 ? r.colliderRotations[0] : r.colliderRotations[j];
}

// The SDF gradient need not have unit length, so it is normalized after rotation. A gradient of
// (0,0,2) under the identity gives (0,0,1), and a zero gradient gives a zero normal instead of
// NaN.
Vec3 WorldNormal(const ContactDetectionResult& r, size_t j) {
    const Vec3 n = Rotate(RotationOf(r, j), r.sdfInfo.gradients[j]);
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    return Scale(n, 1.0f / (length + kTinyLength));
}

// The colliding actor's side of one pair with collider b: its samples, the weights the pair
// assembles them with (a Sync pair's capped), its frame and how forces reach the world.
struct CollidingSide {
    // Borrowed from the component on a, so this object must not outlive that component or any
    // change that moves it.
    const ContactSamples* samples = nullptr;
    float cap = 0;
    TransformRT transform;
    bool deformable = false;

    CollidingSide(const ContactQueryRead& read, entt::entity a, entt::entity b, ContactType type) {
        samples = &read.Get<CContactSamples<TimeStep::Current>>(a).samples;
        const auto* other = read.TryGet<CContactSamples<TimeStep::Current>>(b);
        // The rigid flag is true only for a Sync pair of two rigid actors. The collider's samples
        // are optional, and null is passed when b has none.
        cap = SampleWeightCap(type == ContactType::Sync && read.AllOf<TagRigidActor>(a) && read.AllOf<TagRigidActor>(b),
                              other != nullptr ? &other->samples : nullptr, *samples);
        // Must be set before the transform is chosen below; Force() also relies on it.
        deformable = read.AllOf<TagDeformableActor>(a);
        const CRootTransform& root = read.Get<CRootTransform>(a);
        // deformable contact data were computed before this step's recentering
        transform = deformable ? root.worldFromLocalPrev : root.worldFromLocal;
    }

    // The smaller of the sample's own weight and the pair's cap: a weight of 0.02 under a cap of
    // 0.015 counts as 0.015.
    float Weight(int sample) const { return std::min(samples->weights[size_t(sample)], cap); }

    // w x forcePerUnitArea of contact j in the world
    Vec3 Force(const ContactDetectionResult& r, size_t j, ContactType type) const {
        const Vec3 local = Scale(r.forcePerUnitArea[j], Weight(r.sampleIndices[j]));
        // For async contacts of a deformable actor the force is stored in that actor's own frame,
        // so its root rotation applies. In the other cases it is stored in the collider's frame
        // and takes the contact's collider rotation.
        if (type == ContactType::Async && deformable) return tavik::Rotate(transform.rotation, local);
        return Rotate(RotationOf(r, j), local);
    }
};

// The face a contact sample lies on (sample s is point s mod k of face s / k under a k-point rule),
// its three nodes and their basis weights at the sample. Actors without faces (rigid primitives,
// rods) give face 0 and no nodes.
struct SampleFace {
    int32_t element = 0;
    NdArray<int32_t, 3> nodes{};
    NdArray<float, 3> weights{};
    // Tells whether nodes and weights were filled. The element number cannot tell this, since 0 is
    // also the first face.
    bool hasNodes = false;
};

// A rigid face's corner, inner and cover samples (listed after every triangle's rule points) lie on the
// face: the force of one goes to the nodes of the triangle it lies in, by its barycentric weights, as
// a rule point's does (a corner sample's goes nearly all to that corner's node).
void FaceSampleNodes(const ContactQueryRead& read, entt::entity a, int s, const CFemSurfaceDiscretizationLite& surface,
                     SampleFace& out) {
    const auto* samples = read.TryGet<CContactSamples<TimeStep::Current>>(a);
    // Returning here leaves hasNodes false, so AddNodeForces skips the contact.
    if (samples == nullptr || size_t(s) >= samples->samples.positions.size() || surface.triangles.empty()) return;
    const Vec3& x = samples->samples.positions[size_t(s)];
    const auto dot = [](const Vec3& u, const Vec3& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    float best = std::numeric_limits<float>::infinity();
    // Every triangle is tried for each such sample, so the cost grows with samples times
    // triangles.
    for (size_t t = 0; t < surface.triangles.size(); ++t) {
        const NdArray<int, 3>& v = surface.triangles[t];
        const Vec3& p0 = surface.coordinates[size_t(v[0])];
        const Vec3 e1 = Sub(surface.coordinates[size_t(v[1])], p0), e2 = Sub(surface.coordinates[size_t(v[2])], p0);
        const Vec3 n = Cross(e1, e2), d = Sub(x, p0);
        const float twiceArea2 = dot(n, n), twiceArea = std::sqrt(twiceArea2);
        // Skips triangles without area, which would divide by zero below; written as a negation so
        // that a NaN area is skipped too.
        if (!(twiceArea2 > 0)) continue;
        // barycentric weights of x's projection on the triangle's plane
        const float b1 = dot(Cross(d, e2), n) / twiceArea2, b2 = dot(Cross(e1, d), n) / twiceArea2;
        // For the triangle (0,0,0), (1,0,0), (0,1,0) and x = (0.25, 0.5, 0), b1 is 0.25, b2 is 0.5
        // and the first weight is 0.25. A negative weight means that the projection falls outside
        // the triangle.
        const float b[3] = {1 - b1 - b2, b1, b2};
        // off the plane by a share of the triangle's size, or outside it by a share of its weights
        const float outside = std::max(0.0f, -std::min({b[0], b[1], b[2]}));
        // Both terms are free of units, so large and small triangles compare fairly. In the unit
        // right triangle, a point 0.1 above the inside scores 0.1, and an in-plane point with
        // weights (0.7, -0.2, 0.5) scores 0.2.
        const float score = std::abs(dot(d, n)) / (twiceArea * std::sqrt(twiceArea)) + outside;
        // Ties keep the earlier triangle, and a NaN score is never taken.
        if (!(score < best)) continue;
        best = score;
        // Negative weights are cut to zero and the rest rescaled to add up to one, so the whole
        // force is still shared out. Weights (0.7, -0.2, 0.5) have a clamped sum of 1.2 and become
        // about (0.583, 0, 0.417). The unclamped weights add up to one, so the clamped sum cannot
        // be near zero.
        float sum = 0;
        for (int j = 0; j < 3; ++j) sum += std::max(0.0f, b[j]);
        for (int j = 0; j < 3; ++j) {
            out.nodes[size_t(j)] = int32_t(v[j]);
            out.weights[size_t(j)] = std::max(0.0f, b[j]) / sum;
        }
        out.hasNodes = true;
    }
}

// Looks for a boundary discretization first and uses the lighter surface only when there is none.
// An actor with neither gets the default SampleFace.
SampleFace FaceOf(const ContactQueryRead& read, entt::entity a, int s) {
    SampleFace out;
    if (const auto* boundary = read.TryGet<CFemBoundaryDiscretization>(a)) {
        std::visit(
            [&](const auto& d) {
                using E = typename std::remove_cvref_t<decltype(d)>::Element;
                using Family = dmap::QuadFamily<E>;
                // With a three-point rule, sample 7 is point 1 of face 2.
                const int face = s / E::kNumQuadPoints, q = s % E::kNumQuadPoints;
                // This leaves only the lambda: FaceOf still returns, with face 0 and no nodes.
                if (face < 0 || size_t(face) >= d.femElements.size()) return;
                out.element = face;
                for (int j = 0; j < 3; ++j) {
                    out.nodes[size_t(j)] = Family::Node(d.femElements[size_t(face)], j);
                    out.weights[size_t(j)] = Family::Basis(d.femElements[size_t(face)], q, j);
                }
                out.hasNodes = true;
            },
            boundary->variant);
    } else if (const auto* surface = read.TryGet<CFemSurfaceDiscretizationLite>(a)) {
        std::visit(
            [&](const auto& kind) {
                using E = typename std::remove_cvref_t<decltype(kind)>::Element;
                // the triangle rule's basis values do not depend on the element
                static const E kAnyTriangle{};
                const int face = s / E::kNumQuadPoints, q = s % E::kNumQuadPoints;
                if (face < 0) return;
                // Samples numbered past the triangles' rule points are face samples: with 10
                // triangles and 3 points each, sample 30 gives face 10 and goes to the geometric
                // search.
                if (size_t(face) >= surface->triangles.size()) {
                    FaceSampleNodes(read, a, s, *surface, out);
                    return;
                }
                out.element = face;
                for (int j = 0; j < 3; ++j) {
                    out.nodes[size_t(j)] = surface->triangles[size_t(face)][size_t(j)];
                    out.weights[size_t(j)] = dmap::QuadFamily<E>::Basis(kAnyTriangle, q, j);
                }
                out.hasNodes = true;
            },
            surface->kind);
    }
    return out;
}

// Callers return on an empty pair first, then call this before they index forcePerUnitArea by
// contact.
void ExpectForces(const ContactDetectionResult& r) {
    TAVIK_ASSERT(r.positions.size() == r.forcePerUnitArea.size(),
                 "Expected a force vector for every contact between this pair of entities");
}

// The pair record of a collider-role Jacobian entry, when claimed by the step's last detection.
const ContactDetectionResult* ClaimedResult(const JacData& jac) {
    // Entries of another contact type yield null, so on the collider's side only sync contacts are
    // counted. The result itself may also be null, which is why callers test the pointer.
    return jac.contactType == static_cast<int32_t>(ContactType::Sync) ? jac.result : nullptr;
}

// Appends the contact points of one pair (A colliding, B collider).
void AppendContactPoints(const ContactQueryRead& read, uint64_t scene, float dt, entt::entity a, entt::entity b,
                         const ContactDetectionResult& r, ContactType type, DynamicArray<QueryContactPoint>& out) {
    const size_t n = r.positions.size();
    // Leaves before CollidingSide is built, so an empty pair reads no components of a.
    if (n == 0) return;
    ExpectForces(r);
    const CollidingSide side(read, a, b, type);
    const CRootTransform& root = read.Get<CRootTransform>(a);
    // The pose that point velocity is measured from. For a deformable actor it is the same pose as
    // side.transform, so only the movement of its samples counts. An actor that is neither rigid
    // nor deformable uses its current pose, so its root adds no velocity.
    const TransformRT& start = read.AllOf<TagRigidActor>(a)       ? root.worldFromLocalStageStart
                               : read.AllOf<TagDeformableActor>(a) ? root.worldFromLocalPrev
                                                                   : root.worldFromLocal;
    const auto* startSamples = read.TryGet<CContactSamples<TimeStep::StageStart>>(a);
    // A zero time step gives zero velocities instead of a division by zero.
    const float invDt = dt > 0 ? 1.0f / dt : 0.0f;
    const SceneHandle handle{scene};
    const uint64_t actorA = MakeHandle<ActorHandle>(handle, a).value;
    const uint64_t actorB = MakeHandle<ActorHandle>(handle, b).value;
    for (size_t j = 0; j < n; ++j) {
        const int s = r.sampleIndices[j];
        const Vec3& p = side.samples->positions[size_t(s)];
        // A sample with no counterpart at stage start is taken as unmoved in the local frame,
        // which leaves only the motion of the pose.
        const Vec3& p0 = startSamples != nullptr && size_t(s) < startSamples->samples.positions.size()
                             ? startSamples->samples.positions[size_t(s)]
                             : p;
        out.emplace_back();
        QueryContactPoint& point = out.back();
        point.actorA = actorA;
        point.actorB = actorB;
        point.distance = r.sdfInfo.distances[j];
        point.posA = TransformPoint(side.transform, p);
        point.normal = WorldNormal(r, j);
        // Steps back along the normal by the signed distance to reach the collider's surface. With
        // posA at z = 0.98, normal (0,0,1) and distance -0.02, posB lies at z = 1.0.
        point.posB = Sub(point.posA, Scale(point.normal, point.distance));
        point.force = side.Force(r, j, type);
        point.pointVelocityA = Scale(Sub(point.posA, TransformPoint(start, p0)), invDt);
        // The contact's movement relative to the collider, in the collider's frame and then turned
        // to the world. Taking it from A's velocity leaves the collider's own: with A at 2 along
        // x, a slip of 0.004 and dt of 0.005, B moves at 2 - 0.8 = 1.2.
        const Vec3 slip = Rotate(RotationOf(r, j), Sub(r.positions[j], r.referencePositions[j]));
        point.pointVelocityB = Sub(point.pointVelocityA, Scale(slip, invDt));
        point.sampleIndex = s;
        // The capped weight, the same one that point.force was scaled by.
        point.intWeight = side.Weight(s);
        const SampleFace face = FaceOf(read, a, s);
        point.elementIndex = face.element;
        point.parametricCoords = face.weights;
    }
}

// The world contact force of each of the pair's contacts, shared out over its face's nodes.
void AddNodeForces(const ContactQueryRead& read, entt::entity a, entt::entity b, const ContactDetectionResult& r,
                   ContactType type, CQueryNodeContactForces& out) {
    const size_t n = r.positions.size();
    if (n == 0) return;
    ExpectForces(r);
    const CollidingSide side(read, a, b, type);
    for (size_t j = 0; j < n; ++j) {
        const SampleFace face = FaceOf(read, a, r.sampleIndices[j]);
        // Contacts on actors without faces have no nodes to receive the force and are left out.
        if (face.hasNodes) out.AddContactForce(side.Force(r, j, type), face.nodes, face.weights);
    }
}

// Adds (force, torque) from `other` to the entry of that actor, subtracted when reversed.
void AddActorForce(DynamicArray<CQueryActorContactForces::ForceAndTorque>& forces, entt::entity other,
                   Simd<float, 4> force, Simd<float, 4> torque, bool reversed) {
    // The force was computed as acting on the colliding actor; the collider feels the opposite.
    if (reversed) {
        force = -force;
        torque = -torque;
    }
    // Keeps one entry per other actor, however many records name it. If one record gives (0,0,5)
    // and a reversed one holds (0,0,-2), the entry ends at (0,0,7). The search is linear in the
    // number of touching actors.
    for (auto& entry : forces)
        if (entry.other == other) {
            entry.force = entry.force + force;
            entry.torque = entry.torque + torque;
            return;
        }
    forces.emplace_back(CQueryActorContactForces::ForceAndTorque{other, force, torque});
}

}  // namespace

// Writes three floats per sample in the actor's local frame. For a soft actor with recentering on,
// the samples still refer to the previous root frame and are carried into the current one.
void UpdateQueryContactSamples(const CContactSamples<TimeStep::Current>& samples, const CRootTransform& root,
                               const RecenteringParams* recentering, ecs::OptionalTag<TagSoftActor> soft,
                               CQueryContactSamples& query) {
    const auto& positions = samples.samples.positions;
    query.positions.resize(3 * positions.size());
    for (size_t i = 0; i < positions.size(); ++i)
        for (size_t k = 0; k < 3; ++k) query.positions[3 * i + k] = positions[i][k];
    if (!soft || recentering == nullptr || !recentering->useRecentering) return;
    const TransformRT& now = root.worldFromLocal;
    const TransformRT& before = root.worldFromLocalPrev;
    // Compared byte by byte: identical frames need no mapping. A difference that is only in
    // representation, such as -0 against 0, merely costs the mapping.
    if (std::memcmp(&now.rotation, &before.rotation, sizeof(now.rotation)) == 0 &&
        std::memcmp(&now.translation, &before.translation, sizeof(now.translation)) == 0)
        return;
    // Previous local to world, then world to current local. With no rotation, a root moved from x
    // = 1 to x = 3 takes local x = 5 to world 6 and back to local 3.
    const TransformRT map = Compose(Inverse(now), before);
    float* data = query.positions.data();
    // Each index touches only its own three floats, so ranges can run side by side.
    ParallelForRange("TransformPoints", 0, static_cast<int>(positions.size()), 8192, detail::kNoMaxChunk,
                     [data, &map](int first, int last) {
                         for (int i = first; i < last; ++i) {
                             float* p = data + 3 * size_t(i);
                             const Vec3 q = TransformPoint(map, {p[0], p[1], p[2]});
                             p[0] = q[0];
                             p[1] = q[1];
                             p[2] = q[2];
                         }
                     });
}

void UpdateQuerySdfDistances(const CContactSamples<TimeStep::Current>& samples, const CRootTransform& root,
                             const CActiveCollisions<ContactType::Async, TimeStep::Current>* async,
                             const CActiveCollisions<ContactType::Sync, TimeStep::Current>* sync,
                             const CRequiresFarSdfEvaluation* far, const CConvergenceStatus* status,
                             CQuerySdfDistances& query) {
    struct Closest {
        float distance;
        Vec3 position;
        Vec3 normal;
    };
    // One entry per sample, shared by async and sync records, so a sample near several colliders
    // reports only the nearest.
    std::unordered_map<int32_t, Closest> closest;
    const auto collect = [&](const std::vector<ActiveCollision>* records) {
        if (records == nullptr) return;
        for (const ActiveCollision& record : *records) {
            const ContactDetectionResult& r = record.result;
            for (size_t j = 0; j < r.positions.size(); ++j) {
                const int32_t s = r.sampleIndices[j];
                const float d = r.sdfInfo.distances[j];
                const auto found = closest.find(s);
                // Strictly smaller signed distance wins, so the deepest penetration is kept: after
                // 0.01, a value of -0.002 replaces it. Equal distances keep the first one found,
                // with async records visited before sync.
                if (found != closest.end() && !(d < found->second.distance)) continue;
                const Closest candidate{d, TransformPoint(root.worldFromLocal, samples.samples.positions[size_t(s)]),
                                        WorldNormal(r, j)};
                if (found == closest.end())
                    closest.emplace(s, candidate);
                else
                    found->second = candidate;
            }
        }
    };
    if (!Diverged(status)) {
        collect(async);
        collect(sync);
    }
    query.sampleIndices.clear();
    query.distances.clear();
    query.worldPositions.clear();
    query.gradients.clear();
    query.Reserve(static_cast<int64_t>(closest.size()));
    // The four arrays run in parallel. The map has no defined order, so readers must go through
    // sampleIndices and not assume sorted samples.
    for (const auto& [s, c] : closest) {
        query.sampleIndices.emplace_back(s);
        query.distances.emplace_back(c.distance);
        query.worldPositions.emplace_back(c.position);
        query.gradients.emplace_back(c.normal);
    }
    query.valid = true;
    // Zero stands for no far evaluation on this entity.
    query.farEvaluationDistance = far != nullptr ? far->distance : 0.0f;
}

// Seeds a regular grid of points over the collider's local bounds and moves them onto the zero
// level of the SDF in a few passes. Points and normals stay in the collider's local frame.
void UpdateQuerySdfSurface(const CSdfCollider& collider, const CBoundingVolume<TimeStep::Current>& bounds,
                           CQuerySdfSurface& query) {
    constexpr float kSpacing = 0.005f;
    constexpr float kMaxPoints = 32;
    constexpr int kPasses = 5;
    constexpr float kOnSurface = 0.001f;
    query.points.clear();
    query.normals.clear();
    const auto* grid = dynamic_cast<const GridSdf*>(collider.sdf.get());
    // A missing SDF or one of another kind leaves both outputs empty.
    if (grid == nullptr) return;
    const Aabb box = GetAabb(bounds.localShape);
    int n[3];
    float step[3];
    for (int a = 0; a < 3; ++a) {
        const float extent = box.max[a] - box.min[a];
        // an unbounded volume gives no grid of points
        if (!std::isfinite(extent)) return;
        // The lower limit of 2 keeps n - 1 from being zero below, and the upper one bounds the
        // grid at 32 x 32 x 32 points. An extent of 0.052 gives 10 points spaced about 0.0058
        // apart; an extent of 1 is held to 32 points, about 0.032 apart.
        n[a] = int(std::clamp(std::trunc(extent / kSpacing), 2.0f, kMaxPoints));
        step[a] = extent / float(n[a] - 1);
    }
    DynamicArray<NdArray<float, 3>> points;
    points.reserve(size_t(n[0] * n[1] * n[2]));
    for (int i = 0; i < n[0]; ++i)
        for (int j = 0; j < n[1]; ++j)
            for (int k = 0; k < n[2]; ++k)
                points.emplace_back(NdArray<float, 3>{box.min[0] + float(i) * step[0], box.min[1] + float(j) * step[1],
                                                      box.min[2] + float(k) * step[2]});
    ContactDetectionParams params;
    params.contactDistance = 0.01f;
    DynamicArray<int> indices;
    DynamicArray<NdArray<float, 3>> positions;
    SdfInfo sdf;
    bool unitGradients = false;
    // Each pass evaluates the points still off the surface and moves them closer. Points still
    // farther than kOnSurface at the last pass are discarded.
    for (int pass = 0; pass < kPasses && !points.empty(); ++pass) {
        indices.clear();
        positions.clear();
        sdf.distances.clear();
        sdf.gradients.clear();
        FindPointContactsT(Span<const NdArray<float, 3>>(points.data(), points.size()), grid, params, TransformRT{},
                           indices, positions, sdf, unitGradients);
        // Cleared only after the call, which reads these points through a span. Points that the
        // call did not report drop out here, as only reported contacts are put back.
        points.clear();
        for (size_t c = 0; c < indices.size(); ++c) {
            const NdArray<float, 3>& g = sdf.gradients[c];
            const float length = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]) + 1.1754944e-38f;
            const NdArray<float, 3> normal{g[0] / length, g[1] / length, g[2] / length};
            const float d = sdf.distances[c];
            // One step along the normal by the signed distance, so points inside move outward. A
            // point within 0.001 is stored after this last step without being evaluated again.
            const NdArray<float, 3> q{positions[c][0] - normal[0] * d, positions[c][1] - normal[1] * d,
                                      positions[c][2] - normal[2] * d};
            if (std::fabs(d) <= kOnSurface) {
                query.points.emplace_back(q);
                query.normals.emplace_back(normal);
            } else {
                points.emplace_back(q);
            }
        }
    }
}

// Fills contact points, node forces or both, depending on which components the entity has. Contact
// points cover the entity in both roles; node forces come only from its own records, where the
// faces that take the force are its own.
void UpdateQueryActiveContactsWorldSpace(ContactQueryRead read, ecs::CtxGlobal<const CSceneHandle> scene,
                                         ecs::CtxGlobal<const CSceneTime> time,
                                         entt::entity entity, entt::get_t<TagQueryActiveContacts>,
                                         entt::exclude_t<CRequiresFarSdfEvaluation>,
                                         const CActiveCollisions<ContactType::Async, TimeStep::Current>& async,
                                         const CActiveCollisions<ContactType::Sync, TimeStep::Current>& sync,
                                         const CCollJacs<CollRole::Collider>* colliderJacs,
                                         const CConvergenceStatus* status, CQueryContactPoints* points,
                                         CQueryNodeContactForces* nodeForces) {
    if (points == nullptr && nodeForces == nullptr) return;
    // Cleared before the divergence test, so a diverged step leaves no contacts from an earlier
    // one.
    if (points != nullptr) points->points.clear();
    if (nodeForces != nullptr) nodeForces->accumulator.clear();
    if (!Diverged(status) && points != nullptr) {
        const uint64_t sceneId = scene->handle.value;
        const auto dt = static_cast<float>(time->_deltaSeconds);
        for (const ActiveCollision& record : async)
            AppendContactPoints(read, sceneId, dt, entity, record.colliderEntity, record.result, ContactType::Async,
                                points->points);
        for (const ActiveCollision& record : sync)
            AppendContactPoints(read, sceneId, dt, entity, record.colliderEntity, record.result, ContactType::Sync,
                                points->points);
        // Here the other entity is the colliding one, so it becomes actor A and this entity actor
        // B.
        if (colliderJacs != nullptr)
            for (const JacData& jac : *colliderJacs)
                if (const ContactDetectionResult* r = ClaimedResult(jac))
                    AppendContactPoints(read, sceneId, dt, jac.otherEntity, entity, *r, ContactType::Sync,
                                        points->points);
    }
    if (points != nullptr) points->valid = true;
    if (nodeForces == nullptr) return;
    if (!Diverged(status)) {
        for (const ActiveCollision& record : async)
            AddNodeForces(read, entity, record.colliderEntity, record.result, ContactType::Async, *nodeForces);
        for (const ActiveCollision& record : sync)
            AddNodeForces(read, entity, record.colliderEntity, record.result, ContactType::Sync, *nodeForces);
    }
    // Copies the accumulated node forces into a flat list, so this must follow both loops above.
    nodeForces->forces.clear();
    nodeForces->forces.reserve(nodeForces->accumulator.size());
    for (const auto& [node, force] : nodeForces->accumulator) nodeForces->forces.emplace_back(NodeContactForce{node, force});
    nodeForces->valid = true;
}

void UpdateQueryActorContactForces(ContactQueryRead read, entt::entity entity,
                                   entt::exclude_t<CRequiresFarSdfEvaluation>,
                                   const CContactSamples<TimeStep::Current>&,
                                   const CActiveCollisions<ContactType::Async, TimeStep::Current>& async,
                                   const CActiveCollisions<ContactType::Sync, TimeStep::Current>& sync,
                                   const CCollJacs<CollRole::Collider>* colliderJacs,
                                   const CRigidState<TimeStep::Current>* rigidState, const CConvergenceStatus* status,
                                   ecs::OptionalTag<TagRigidActor> rigid, CQueryActorContactForces& query) {
    TAVIK_ASSERT(!rigid || rigidState != nullptr, "Rigid actors must have a rigid state");
    query.forces.clear();
    if (Diverged(status)) {
        query.valid = true;
        return;
    }
    // Actors that are not rigid get a zero torque in each entry.
    const bool withTorque = rigid && rigidState != nullptr;
    const Vec3 centre = withTorque ? rigidState->value.translation : Vec3{0, 0, 0};
    // one pair seen with `a` colliding; the torque is about this actor's centre of mass
    const auto visit = [&](entt::entity a, entt::entity b, entt::entity other, const ContactDetectionResult& r,
                           ContactType type, bool reversed) {
        Vec3 force{0, 0, 0}, torque{0, 0, 0};
        const size_t n = r.positions.size();
        if (n > 0) {
            ExpectForces(r);
            const CollidingSide side(read, a, b, type);
            for (size_t j = 0; j < n; ++j) {
                const Vec3 f = side.Force(r, j, type);
                for (size_t i = 0; i < 3; ++i) force[i] += f[i];
                if (!withTorque) continue;
                const Vec3 x = TransformPoint(side.transform, side.samples->positions[size_t(r.sampleIndices[j])]);
                // Lever arm from the centre of mass times force: an arm of (1,0,0) and a force of
                // (0,0,10) add (0,-10,0).
                const Vec3 tau = Cross(Sub(x, centre), f);
                for (size_t i = 0; i < 3; ++i) torque[i] += tau[i];
            }
        }
        // Reached for a pair without contacts too, so such a pair still gets an entry, with zero
        // force.
        AddActorForce(query.forces, other, Lanes(force), Lanes(torque), reversed);
    };
    for (const ActiveCollision& record : async)
        visit(entity, record.colliderEntity, record.colliderEntity, record.result, ContactType::Async, false);
    for (const ActiveCollision& record : sync)
        visit(entity, record.colliderEntity, record.colliderEntity, record.result, ContactType::Sync, false);
    // The pair's force acts on the other entity, so it is reversed to give the force on this one.
    // The torque already uses this actor's centre, so flipping its sign is enough.
    if (colliderJacs != nullptr)
        for (const JacData& jac : *colliderJacs)
            if (const ContactDetectionResult* r = ClaimedResult(jac))
                visit(jac.otherEntity, entity, jac.otherEntity, *r, ContactType::Sync, true);
    query.valid = true;
}

// Each function writes its own query component and reads none of the others', so they need no
// order among themselves.
void ScheduleQueryUpdates(TaskSemaphore semaphore, entt::registry& registry, entt::entity entity) {
    ecs::TryScheduleInvokeOnEntity(semaphore, "UpdateQueryContactSamples", &UpdateQueryContactSamples, registry,
                                   entity);
    ecs::TryScheduleInvokeOnEntity(semaphore, "UpdateQuerySdfDistances", &UpdateQuerySdfDistances, registry, entity);
    ecs::TryScheduleInvokeOnEntity(semaphore, "UpdateQuerySdfSurface", &UpdateQuerySdfSurface, registry, entity);
    ecs::TryScheduleInvokeOnEntity(semaphore, "UpdateQueryActiveContactsWorldSpace",
                                   &UpdateQueryActiveContactsWorldSpace, registry, entity);
    ecs::TryScheduleInvokeOnEntity(semaphore, "UpdateQueryActorContactForces", &UpdateQueryActorContactForces,
                                   registry, entity);
}

}  // namespace tavik::contact
