#include <contact/tavik_collision_detection.h>

#include <deformable/tavik_deformable_normals.h>
#include <world/tavik_discretization_components.h>
#include <contact/tavik_coll_jacs.h>
#include <contact/tavik_collider_components.h>
#include <contact/tavik_conservative_colliders.h>
#include <contact/tavik_contact_filter.h>
#include <contact/tavik_point_cloud_contact.h>
#include <contact/tavik_point_cloud_fields.h>
#include <contact/tavik_point_cloud_search.h>
#include <contact/tavik_rolling_reference.h>
#include <contact/tavik_rom_rigid_frame.h>
#include <contact/tavik_stage_start_collisions.h>
#include <contact/tavik_contact_components.h>
#include <ecs/tavik_ecs_invoker.h>
#include <ecs/tavik_ecs_only_empty.h>
#include <ecs/tavik_ecs_pools.h>
#include <rigid/tavik_rigid_contact.h>
#include <rigid/tavik_rigid_corner_contacts.h>
#include <world/tavik_common_components.h>
#include <world/tavik_scene_components.h>
#include <tavik/contact_params.h>
#include <tavik_core/contact/contact_partition.h>
#include <tavik_core/contact/contact_utils.h>
#include <tavik_core/contact/mapped_sdf_contacts.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/filo_allocator.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace tavik {

namespace collision_detection {
namespace {

using Points = Span<const NdArray<float, 3>>;
constexpr int kMinPointsPerChunk = 5000;
constexpr int kMinTransformChunk = 8192;

float ColliderPadding(const entt::registry& reg, entt::entity collider) {
    const auto* p = reg.try_get<ContactParams>(collider);
    return p == nullptr ? 0.0f : p->penaltyThresholdDefault + p->penaltyThresholdExtraPadding + p->distanceErrorBound;
}

template <TimeStep TS>
const BoundingVolume& ColliderBounds(const entt::registry& reg, entt::entity c) {
    // at the stage start colliders are bounded by their previous-step volume
    if constexpr (TS == TimeStep::StageStart)
        return reg.get<CBoundingVolume<TimeStep::Previous>>(c).localShape;
    else
        return reg.get<CBoundingVolume<TimeStep::Current>>(c).localShape;
}

template <TimeStep TS>
bool HasColliderBounds(const entt::registry& reg, entt::entity c) {
    if constexpr (TS == TimeStep::StageStart)
        return reg.all_of<CBoundingVolume<TimeStep::Previous>>(c);
    else
        return reg.all_of<CBoundingVolume<TimeStep::Current>>(c);
}

// the world boxes of two bounding shapes; planes off the axes bound nothing
bool BoundsOverlap(const BoundingVolume& a, const BoundingVolume& b) { return AabbsOverlap(GetAabb(a), GetAabb(b)); }

// the contact distance: the collider's threshold, with its extra padding for a colliding entity
// that is no collider itself (or a point cloud)
float ContactDistance(const entt::registry& reg, entt::entity entity, entt::entity collider) {
    const auto* p = reg.try_get<ContactParams>(collider);
    if (p == nullptr) return 0;
    const auto* info = reg.try_get<CColliderInfo>(entity);
    const ColliderType type = info != nullptr ? info->type : ColliderType::None;
    const bool extra = type == ColliderType::None || type == ColliderType::PointCloud;
    return p->penaltyThresholdDefault + (extra ? p->penaltyThresholdExtraPadding : 0.0f);
}

// the reach of the entity's far signed-distance evaluation, 0 without one
float FarDistance(const entt::registry& reg, entt::entity entity) {
    const auto* far = reg.try_get<CRequiresFarSdfEvaluation>(entity);
    return far != nullptr ? far->distance : 0.0f;
}

NdArray<Simd<float, 4>, 3> RotationOf(const TransformRT& pose) { return RotationColumns(pose.rotation); }

// The samples' normals, empty where they have none.
Span<const NdArray<float, 3>> NormalsOf(const ContactSamples& samples) {
    if (!samples.normals) return {};
    return {samples.normals->data(), samples.normals->size()};
}

// The search of `points` against the collider of `c` placed by `localFromCollider`, into the
// result's contacts; point i is sample `samples[i]` of the colliding entity (sample i when empty),
// whose samples from `firstCorner` on are a rigid body's corner samples, each read against the
// planes facing its face's normal in `sampleNormals` (by sample; empty: none). Point-cloud
// colliders have their own search, below.
void SearchCollider(const entt::registry& reg, entt::entity c, Points points, Span<const int> samples, int firstCorner,
                    Span<const NdArray<float, 3>> sampleNormals, const ContactDetectionParams& params,
                    const TransformRT& localFromCollider, DynamicArray<int>& indices,
                    DynamicArray<NdArray<float, 3>>& positions, SdfInfo& sdf, bool& unitGradients) {
    const ColliderType type = reg.get<CColliderInfo>(c).type;
    switch (type) {
        case ColliderType::Sphere:
            FindPointContactsParallel(points, &reg.get<CSphereCollider>(c).sphere, params, localFromCollider, indices,
                                      positions, sdf, unitGradients, kMinPointsPerChunk);
            return;
        case ColliderType::Box:
            rigid::FindBoxContactsWithCorners(reg.get<CBoxCollider>(c).box, points, samples, firstCorner, sampleNormals,
                                              params, localFromCollider, indices, positions, sdf, unitGradients,
                                              kMinPointsPerChunk);
            return;
        case ColliderType::Plane:
            FindPointContactsParallel(points, &reg.get<CPlaneCollider>(c).plane, params, localFromCollider, indices,
                                      positions, sdf, unitGradients, kMinPointsPerChunk);
            return;
        case ColliderType::Mesh:
            FindPointContactsParallel(points, reg.get<CMeshCollider>(c).collider.get(), params, localFromCollider,
                                      indices, positions, sdf, unitGradients, kMinPointsPerChunk);
            return;
        case ColliderType::Sdf: {
            // a grid whose build failed detects nothing; a grid query is cheap per point, so it
            // runs on the calling thread
            const auto& collider = reg.get<CSdfCollider>(c);
            if (collider.sdf == nullptr) return;
            const auto* grid = dynamic_cast<const GridSdf*>(collider.sdf.get());
            TAVIK_ASSERT(grid, "Only grid SDF is supported.");
            if (grid == nullptr) return;
            if (firstCorner < std::numeric_limits<int>::max())
                rigid::FindGridContactsWithCorners(*grid, points, samples, firstCorner, sampleNormals, params,
                                                   localFromCollider, indices, positions, sdf, unitGradients);
            else
                FindPointContactsT(points, grid, params, localFromCollider, indices, positions, sdf, unitGradients);
            return;
        }
        case ColliderType::None: TAVIK_ASSERT(false, "Expected a collider."); return;
        case ColliderType::Auto:
            TAVIK_ASSERT(false, "ColliderType::Auto should have been resolved before reaching here.");
            return;
        case ColliderType::PointCloud: TAVIK_ASSERT(false, "Point clouds have their own search."); return;
    }
}

// The colliding entity's own discretization, which a self-contact search reads.
CollidingPointCloudDiscretization CollidingDiscretizationOf(const entt::registry& reg, entt::entity e) {
    if (const auto* surface = reg.try_get<CFemSurfaceDiscretization>(e)) return surface;
    if (const auto* segments = reg.try_get<CFemSegmentDiscretization>(e)) return segments;
    return static_cast<const CFemSurfaceDiscretization*>(nullptr);
}

// A point-cloud collider at `TS`: its points, parameters, hash table and displacement.
template <TimeStep TS>
struct PointCloudOf {
    PointCloudOf(const entt::registry& reg, entt::entity c)
        : discretization(reg.try_get<CColliderPointCloudDiscretization>(c)),
          params(reg.try_get<CPointCloudColliderParams>(c)),
          table(reg.try_get<SpatialHashTable>(c)),
          displacement(reg.try_get<CFinalDisplacementRef<TS>>(c)) {}
    bool Complete() const { return discretization && params && table && displacement; }

    const CColliderPointCloudDiscretization* discretization;
    const CPointCloudColliderParams* params;
    const SpatialHashTable* table;
    const CFinalDisplacementRef<TS>* displacement;
};

// The search of `points` (the entity's samples `sampleIndices`, or all of them in order when
// empty) against a point-cloud collider through its hash table at `TS`: one contact per (query
// point, collider point) within reach, with the fields of every collider kind plus the collider
// point, its weight and the collider's Jacobian columns. The rotation is written by the fields, so
// none is appended before.
template <TimeStep TS>
void SearchPointCloud(const entt::registry& reg, entt::entity entity, entt::entity c, Points points,
                      Span<const int> sampleIndices, const ContactDetectionParams& params, const TransformRT& entityPose,
                      const TransformRT& colliderPose, ContactDetectionResult& r) {
    const PointCloudOf<TS> cloud(reg, c);
    if (!cloud.Complete()) return;
    r.unitGradients = true;
    const Span<const float> u = cloud.displacement->View();
    const DynamicArray<DynamicArray<int>> lists = ComputePointsToColliderPoints(
        *cloud.params, *cloud.discretization, u, colliderPose, CollidingDiscretizationOf(reg, entity), c == entity,
        points, sampleIndices, entityPose, *cloud.table, params.contactDistance);
    ComputePointCloudContactIndices(lists, r.sampleIndices, r.colliderPointIndices);
    ComputePointCloudContactDetectionFields(
        *cloud.discretization, u, colliderPose, points, entityPose,
        Span<const int>(r.sampleIndices.data(), r.sampleIndices.size()),
        Span<const int>(r.colliderPointIndices.data(), r.colliderPointIndices.size()), cloud.params->radius,
        r.positions, &r.sdfInfo, &r.ndofs, &r.weights, &r.colliderRotations, &r.colliderJacDofs);
}

// The deformed-to-rest map of a deforming SDF collider at `TS`, null for any other collider.
template <TimeStep TS>
const std::shared_ptr<BaseMap>* MapOf(const entt::registry& reg, entt::entity c) {
    const auto* mapping = reg.try_get<CSdfMapping<TS>>(c);
    return mapping != nullptr && mapping->map != nullptr ? &mapping->map : nullptr;
}

// The search of `points` against a deforming SDF collider through `map`, the points inside
// `region` (collider frame) only. The map's matrices carry collider-frame offsets to rest space;
// each contact's rotation becomes world to rest (map · Rᵀ, R the collider's rotation), and its
// collider Jacobian columns are turned into the world, so both sides see one frame. Without `sdf`
// only the rest positions of the mapped points are reported (distance unlimited).
void SearchMappedCollider(const entt::registry& reg, entt::entity c, const std::shared_ptr<BaseMap>& map, Points points,
                          const ContactDetectionParams& params, const TransformRT& localFromCollider,
                          const BoundingVolume& region, const Quaternion& colliderRotation, DynamicArray<int>& indices,
                          DynamicArray<NdArray<float, 3>>& positions, SdfInfo* sdf, bool& unitGradients, int32_t* ndofs,
                          DynamicArray<NdArray<Simd<float, 4>, 3>>* rotations, DynamicArray<ColliderJacDofs>* jacobians) {
    const auto& collider = reg.get<CSdfCollider>(c);
    // a grid whose build failed detects nothing
    if (sdf != nullptr && collider.sdf == nullptr) return;
    const MappedSdfCollider mapped{collider.sdf, map};
    int mappedDofs = 0;
    FindPointContactsMapped(points, &mapped, params, localFromCollider, region, indices, positions, sdf, unitGradients,
                            &mappedDofs, rotations, jacobians);
    if (ndofs != nullptr) *ndofs = mappedDofs;
    const NdArray<Simd<float, 4>, 3> columns = RotationColumns(colliderRotation);
    if (rotations != nullptr)
        for (NdArray<Simd<float, 4>, 3>& m : *rotations) {
            const NdArray<Simd<float, 4>, 3> rows = m;
            for (size_t r = 0; r < 3; ++r)
                m[r] = Fma(Simd<float, 4>(rows[r][0]), columns[0],
                           Fma(Simd<float, 4>(rows[r][1]), columns[1], Simd<float, 4>(rows[r][2]) * columns[2]));
        }
    if (jacobians != nullptr)
        for (ColliderJacDofs& entry : *jacobians)
            for (int j = 0; j < mappedDofs; ++j) {
                const Simd<float, 4> w = entry.jacobian[size_t(j)];
                entry.jacobian[size_t(j)] =
                    Fma(Simd<float, 4>(w[0]), columns[0], Fma(Simd<float, 4>(w[1]), columns[1], Simd<float, 4>(w[2]) * columns[2]));
            }
}

// The columns of the grid-from-entity map: the grid's own map after colliderFromLocal.
NdArray<Simd<float, 4>, 4> GridFromLocal(const GridSdf& grid, const TransformRT& colliderFromLocal) {
    const NdArray<Simd<float, 4>, 4>& m = grid.gridFromActor;
    const auto apply = [&m](const NdArray<float, 3>& p) {
        return Fma(m[0], Simd<float, 4>(p[0]), Fma(m[1], Simd<float, 4>(p[1]), Fma(m[2], Simd<float, 4>(p[2]), m[3])));
    };
    NdArray<Simd<float, 4>, 4> out{};
    out[3] = apply(colliderFromLocal.translation);
    for (size_t j = 0; j < 3; ++j) {
        NdArray<float, 3> axis{0, 0, 0};
        axis[j] = 1;
        out[j] = apply(TransformPoint(colliderFromLocal, axis)) - out[3];
    }
    return out;
}

// The positions a search is given and the sample index of each; empty indices when the positions
// are all samples in sample order.
struct QuerySelection {
    Points positions;
    Span<const int> indices;
};

// The candidates' tree culled by `query` into r.queryIndices (ascending in the candidate list, so
// a culled search lists its contacts in the order of an unculled one; then turned into sample
// indices through `candidateIndices` when the candidates are not all samples) and r.queryPositions.
template <typename Query>
void CullSamples(const ContactSamples& contactSamples, Points candidates, Span<const int> candidateIndices,
                 const Query& query, ContactDetectionResult& r) {
    contactSamples.bsh->GetTree().FindIntersectingElements<true>(query, r.queryIndices);
    std::sort(r.queryIndices.begin(), r.queryIndices.end());
    r.queryPositions.reserve(r.queryIndices.size());
    for (int& s : r.queryIndices) {
        r.queryPositions.emplace_back(candidates[size_t(s)]);
        if (!candidateIndices.empty()) s = candidateIndices[size_t(s)];
    }
}

// The samples detection may search: with active boundary faces the active ones (their sample
// indices beside), else all of them. Active lists of another length than the active faces hold
// are reported, and then every sample is searched rather than a stale subset.
QuerySelection CandidateSamples(const entt::registry& reg, entt::entity entity, const ContactSamples& contactSamples) {
    const QuerySelection all{Points(contactSamples.positions.data(), contactSamples.positions.size()), {}};
    const auto* activeFaces = reg.try_get<CActiveBoundaryFaces>(entity);
    if (activeFaces == nullptr) return all;
    const size_t numActiveSamples = activeFaces->_activeFaces.size() * size_t(activeFaces->_numQuadPerFace);
    const bool computed = (contactSamples.activePositions.size() == numActiveSamples) &&
                          (contactSamples.activeIndices.size() == numActiveSamples);
    TAVIK_DETAIL_CHECK(computed,
                       "(contactSamples.activePositions.size() == numActiveSamples) && "
                       "(contactSamples.activeIndices.size() == numActiveSamples)",
                       "Active sample points must have been computed before performing collision detection.");
    if (!computed) return all;
    return {Points(contactSamples.activePositions.data(), contactSamples.activePositions.size()),
            Span<const int>(contactSamples.activeIndices.data(), contactSamples.activeIndices.size())};
}

// Puts the candidates of samples `first` to `end` (candidates ascend) back into a culled selection,
// in place of those of them the cull kept; the cull's choice of the samples from `end` on stays.
void KeepSamplesFrom(const QuerySelection& candidates, int first, int end, ContactDetectionResult& r) {
    const auto sampleOf = [&](size_t i) { return candidates.indices.empty() ? int(i) : candidates.indices[i]; };
    size_t from = candidates.positions.size();
    while (from > 0 && sampleOf(from - 1) >= first) --from;
    size_t to = from;
    while (to < candidates.positions.size() && sampleOf(to) < end) ++to;
    if (from == to) return;
    size_t kept = 0;
    while (kept < r.queryIndices.size() && r.queryIndices[kept] < first) ++kept;
    size_t later = kept;
    while (later < r.queryIndices.size() && r.queryIndices[later] < end) ++later;
    // the culled samples from `end` on, in a list of the thread's that a warm search reuses
    thread_local std::vector<std::pair<int, NdArray<float, 3>>> tail;
    tail.clear();
    for (size_t i = later; i < r.queryIndices.size(); ++i) tail.emplace_back(r.queryIndices[i], r.queryPositions[i]);
    r.queryIndices.resize(kept);
    r.queryPositions.resize(kept);
    for (size_t i = from; i < to; ++i) {
        r.queryIndices.emplace_back(sampleOf(i));
        r.queryPositions.emplace_back(candidates.positions[i]);
    }
    for (const auto& [index, position] : tail) {
        r.queryIndices.emplace_back(index);
        r.queryPositions.emplace_back(position);
    }
}

// The sample positions to search against collider c: the candidates of CandidateSamples, or, when
// the samples carry their tree and `useTree`, those of them whose spheres meet the collider.
// `reach` is the collider's padded bounds grown by the far reach, in the entity's frame, and
// `margin` that padding; a rigid body's corner and inner samples (from `firstCorner` to its cover
// samples) escape a grid's cull. A culled selection is left in r.queryPositions and r.queryIndices
// (sample indices); an unculled one leaves both empty.
template <TimeStep TS>
QuerySelection SelectPositionsToQuery(const entt::registry& reg, entt::entity c, const ContactSamples& contactSamples,
                                      const QuerySelection& candidates, const BoundingVolume& reach, float margin,
                                      const TransformRT& localFromCollider, bool useTree, int firstCorner,
                                      ContactDetectionResult& r) {
    r.queryPositions.clear();
    r.queryIndices.clear();
    const Points outPositionsToQuery = candidates.positions;
    // no active sample: nothing to search, whatever the tree is over
    if (outPositionsToQuery.empty() || !useTree || !contactSamples.bsh.has_value()) return candidates;
    // a stale tree would cull by other samples' spheres: search them all instead
    const bool consistent = outPositionsToQuery.size() == size_t(contactSamples.bsh->NumSamplePoints());
    TAVIK_DETAIL_CHECK(consistent, "outPositionsToQuery.size() == contactSamples.bsh->NumSamplePoints()",
                       "Inconsistent number of sample points. Is the BVH tree up-to-date with the number of active "
                       "sample points?");
    if (!consistent) return candidates;
    const auto cull = [&](const auto& query) {
        CullSamples(contactSamples, outPositionsToQuery, candidates.indices, query, r);
    };
    switch (reg.get<CColliderInfo>(c).type) {
        case ColliderType::None: TAVIK_CHECK(false, "Expected a collider."); return candidates;
        case ColliderType::Auto:
            TAVIK_CHECK(false, "ColliderType::Auto should have been resolved before reaching here.");
            return candidates;
        // the mesh search walks its own tree; a point cloud (possibly the entity itself) is
        // searched through its hash table
        case ColliderType::Mesh:
        case ColliderType::PointCloud: return candidates;
        case ColliderType::Sdf: {
            // a deforming field, or one a reduced-order frame moves, has no fixed grid to cull by
            if (MapOf<TS>(reg, c) != nullptr || rom::GetRigidTransform<TS>(reg, c).has_value()) return candidates;
            const auto& collider = reg.get<CSdfCollider>(c);
            if (collider.sdf == nullptr) return candidates;
            const GridSdf* grid = CheckedCast<const GridSdf*>(collider.sdf.get());
            if (grid == nullptr) return candidates;
            SdfBv query;
            query.sdf = grid;
            query.margin = margin;
            query.gridFromWorld = GridFromLocal(*grid, Inverse(localFromCollider));
            cull(query);
            // the cull reads the grid's rounding of the collider's edges, under which the corner
            // samples' sharp-edge reading finds contact
            if (firstCorner < std::numeric_limits<int>::max())
                KeepSamplesFrom(candidates, firstCorner, contactSamples.firstCoverSample, r);
            break;
        }
        case ColliderType::Sphere:
        case ColliderType::Box:
        case ColliderType::Plane: std::visit(cull, reach); break;
    }
    return {Points(r.queryPositions.data(), r.queryPositions.size()),
            Span<const int>(r.queryIndices.data(), r.queryIndices.size())};
}

// The stage-start counterpart of every contact of `r` (entity's with c), in the collider's stage-start
// frame.
void ComputeReferenceContacts(const entt::registry& reg, bool explicitNormals, const ContactSamples& stageSamples,
                              int firstCorner, entt::entity entity, const TransformRT& entityPose,
                              const TransformRT& entityStage, entt::entity c, ContactDetectionResult& r) {
    const int n = isize(r.sampleIndices);
    const TransformRT& colliderStage = GetRootTransform<TimeStep::StageStart>(reg, c);
    r.queryPositions.clear();
    r.queryIndices.clear();
    const TransformRT colliderFromLocal = Compose(Inverse(colliderStage), entityStage);
    const std::shared_ptr<BaseMap>* map = MapOf<TimeStep::StageStart>(reg, c);
    const ColliderType type = reg.get<CColliderInfo>(c).type;
    if (type != ColliderType::PointCloud && map == nullptr && !explicitNormals) {
        // a fixed collider frame: each contact's stage-start sample carried into it, none missed;
        // every entry is written below
        r.referencePositions.resize_noinit(size_t(n));
        const NdArray<float, 3>* src = stageSamples.positions.data();
        const int* samples = r.sampleIndices.data();
        NdArray<float, 3>* dst = r.referencePositions.data();
        ParallelForRange("TransformPoints", 0, n, kMinTransformChunk, detail::kNoMaxChunk, [&](int first, int last) {
            for (int i = first; i < last; ++i) dst[i] = TransformPoint(colliderFromLocal, src[samples[i]]);
        });
        const TransformRT colliderFromBody = Compose(Inverse(GetRootTransform<TimeStep::Current>(reg, c)), entityPose);
        BlendRollingReferences(reg, entity, c, colliderFromBody, colliderFromLocal, stageSamples, r);
        KeepFaceSpinOutOfLag(reg, entity, c, colliderFromBody, colliderFromLocal, stageSamples, r);
        return;
    }
    for (const int s : r.sampleIndices) r.queryPositions.emplace_back(stageSamples.positions[size_t(s)]);
    const Points queried(r.queryPositions.data(), r.queryPositions.size());
    if (type == ColliderType::PointCloud) {
        // every contact keeps its collider point, placed by the stage-start displacement
        const PointCloudOf<TimeStep::StageStart> cloud(reg, c);
        for (int i = 0; i < n; ++i) r.queryIndices.emplace_back(i);
        if (cloud.Complete())
            ComputePointCloudContactDetectionFields(
                *cloud.discretization, cloud.displacement->View(), colliderStage, queried, entityStage,
                Span<const int>(r.queryIndices.data(), r.queryIndices.size()),
                Span<const int>(r.colliderPointIndices.data(), r.colliderPointIndices.size()), cloud.params->radius,
                r.referencePositions, explicitNormals ? &r.referenceSdfInfo : nullptr, nullptr, nullptr,
                explicitNormals ? &r.referenceColliderRotations : nullptr, nullptr);
        // without the collider's data the contacts keep their current values
        if (r.referencePositions.size() != size_t(n)) {
            r.referencePositions = r.positions;
            if (explicitNormals) {
                r.referenceSdfInfo = r.sdfInfo;
                r.referenceColliderRotations = r.colliderRotations;
            }
        }
    } else if (map != nullptr) {
        // a deforming collider maps the stage-start points through its stage-start map, each
        // contact with its own rotation
        ContactDetectionParams params;
        params.contactDistance = std::numeric_limits<float>::infinity();
        bool unit = false;
        r.referencePositions.clear();
        r.referenceSdfInfo.resize(0);
        const BoundingVolume region = PadShape(ColliderBounds<TimeStep::Current>(reg, c), ColliderPadding(reg, c));
        SearchMappedCollider(reg, c, *map, queried, params, Inverse(colliderFromLocal), region, colliderStage.rotation,
                             r.queryIndices, r.referencePositions, explicitNormals ? &r.referenceSdfInfo : nullptr, unit,
                             nullptr, explicitNormals ? &r.referenceColliderRotations : nullptr, nullptr);
    } else {
        r.referenceColliderRotations.emplace_back(RotationOf(colliderStage));
        ContactDetectionParams params;
        params.contactDistance = std::numeric_limits<float>::infinity();
        bool unit = true;
        r.referencePositions.clear();
        r.referenceSdfInfo.distances.clear();
        r.referenceSdfInfo.gradients.clear();
        SearchCollider(reg, c, queried, Span<const int>(r.sampleIndices.data(), r.sampleIndices.size()), firstCorner,
                       NormalsOf(stageSamples), params, Inverse(colliderFromLocal), r.queryIndices,
                       r.referencePositions, r.referenceSdfInfo, unit);
    }
    // contacts the stage start misses keep their current data
    if (isize(r.queryIndices) < n) {
        DynamicArray<NdArray<float, 3>> positions;
        SdfInfo sdf;
        DynamicArray<NdArray<Simd<float, 4>, 3>> rotations;
        size_t j = 0;
        for (int i = 0; i < n; ++i) {
            const bool found = j < r.queryIndices.size() && r.queryIndices[j] == i;
            if (found) {
                positions.emplace_back(r.referencePositions[j]);
                if (explicitNormals) {
                    sdf.distances.emplace_back(r.referenceSdfInfo.distances[j]);
                    sdf.gradients.emplace_back(r.referenceSdfInfo.gradients[j]);
                }
                ++j;
            } else {
                positions.emplace_back(r.positions[size_t(i)]);
                if (explicitNormals) {
                    sdf.distances.emplace_back(std::numeric_limits<float>::infinity());
                    sdf.gradients.emplace_back(r.sdfInfo.gradients[size_t(i)]);
                }
            }
            if (explicitNormals)
                rotations.emplace_back(r.colliderRotations[r.colliderRotations.size() == 1 ? 0 : size_t(i)]);
        }
        r.referencePositions = std::move(positions);
        if (explicitNormals) {
            r.referenceSdfInfo = std::move(sdf);
            r.referenceColliderRotations = std::move(rotations);
        }
    }
    r.queryIndices.clear();
    r.queryPositions.clear();
}

// Entry j of R0's per-contact array `get(r)` to the result of contact j's partition, R0's kept
// entries moved down in order; the partitions are read from R0's sample indices, so those go last.
template <typename Get>
void SplitArray(Span<ContactDetectionResult* const> results, const CContactPartitions& partitions, Get get) {
    ContactDetectionResult& r0 = *results[0];
    auto& source = get(r0);
    if (source.size() != r0.sampleIndices.size()) return;
    size_t kept = 0;
    for (size_t j = 0; j < r0.sampleIndices.size(); ++j) {
        const int k = partitions.sampleToPartition[size_t(r0.sampleIndices[j])];
        if (k == 0)
            source[kept++] = source[j];
        else
            get(*results[size_t(k)]).emplace_back(source[j]);
    }
    source.resize(kept);
}

}  // namespace
}  // namespace collision_detection

void SplitResultIntoPartitions(Span<ContactDetectionResult* const> results, const CContactPartitions& partitions) {
    using collision_detection::SplitArray;
    TAVIK_ASSERT(results.size() == partitions.partitions.size(), "Inconsistent sizes.");
    if (results.size() <= 1 || results.size() != partitions.partitions.size()) return;
    ContactDetectionResult& r0 = *results[0];
    const size_t n = r0.sampleIndices.size();
    // one rotation serves every contact of a rigid collider; a mapped collider's are per contact
    // and move with their contacts, without a leading shared entry
    const bool sharedRotation = n > 1 && r0.colliderRotations.size() == 1;
    const bool sharedReferenceRotation = n > 1 && r0.referenceColliderRotations.size() == 1;
    for (size_t k = 1; k < results.size(); ++k) {
        results[k]->unitGradients = r0.unitGradients;
        results[k]->ndofs = r0.ndofs;
        if (sharedRotation || (n <= 1 && !r0.colliderRotations.empty()))
            results[k]->colliderRotations.emplace_back(r0.colliderRotations[0]);
        if (sharedReferenceRotation || (n <= 1 && !r0.referenceColliderRotations.empty()))
            results[k]->referenceColliderRotations.emplace_back(r0.referenceColliderRotations[0]);
    }
    // every per-contact array by the same map (an array not filled by this detection is empty)
    SplitArray(results, partitions, [](ContactDetectionResult& r) -> auto& { return r.positions; });
    SplitArray(results, partitions, [](ContactDetectionResult& r) -> auto& { return r.referencePositions; });
    SplitArray(results, partitions, [](ContactDetectionResult& r) -> auto& { return r.sdfInfo.distances; });
    SplitArray(results, partitions, [](ContactDetectionResult& r) -> auto& { return r.sdfInfo.gradients; });
    SplitArray(results, partitions, [](ContactDetectionResult& r) -> auto& { return r.referenceSdfInfo.distances; });
    SplitArray(results, partitions, [](ContactDetectionResult& r) -> auto& { return r.referenceSdfInfo.gradients; });
    SplitArray(results, partitions, [](ContactDetectionResult& r) -> auto& { return r.collidingNormals; });
    if (n > 1) {
        SplitArray(results, partitions, [](ContactDetectionResult& r) -> auto& { return r.colliderRotations; });
        SplitArray(results, partitions, [](ContactDetectionResult& r) -> auto& { return r.referenceColliderRotations; });
    }
    SplitArray(results, partitions, [](ContactDetectionResult& r) -> auto& { return r.colliderJacDofs; });
    SplitArray(results, partitions, [](ContactDetectionResult& r) -> auto& { return r.weights; });
    SplitArray(results, partitions, [](ContactDetectionResult& r) -> auto& { return r.colliderPointIndices; });
    SplitArray(results, partitions, [](ContactDetectionResult& r) -> auto& { return r.sampleIndices; });
}

namespace collision_detection {
namespace {

bool ExplicitNormals(const entt::registry& reg) {
    const CSimulationParams* params = reg.ctx().find<CSimulationParams>();
    return params != nullptr && params->experimentalEval.explicitNormals;
}

}  // namespace
}  // namespace collision_detection

template <TimeStep TS>
const TransformRT& GetRootTransform(const entt::registry& reg, entt::entity e) {
    const CRootTransform& root = reg.get<CRootTransform>(e);
    if constexpr (TS == TimeStep::StageStart) {
        if (reg.all_of<TagStaticActor>(e)) return root.worldFromLocalPrev;
        if (reg.all_of<TagRigidActor>(e)) return root.worldFromLocalStageStart;
    }
    return root.worldFromLocal;
}

template const TransformRT& GetRootTransform<TimeStep::Current>(const entt::registry&, entt::entity);
template const TransformRT& GetRootTransform<TimeStep::StageStart>(const entt::registry&, entt::entity);

BoundingVolume PadShape(const BoundingVolume& shape, float p) {
    BoundingVolume padded = shape;
    std::visit(
        [p](auto& s) {
            using S = std::remove_cvref_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Sphere>) {
                s.radius += p;
            } else if constexpr (std::is_same_v<S, Plane>) {
                s.distance += p;
            } else if constexpr (std::is_same_v<S, Aabb>) {
                for (int i = 0; i < 3; ++i) {
                    s.min[i] -= p;
                    s.max[i] += p;
                }
            } else {
                s.halfExtents = s.halfExtents + Simd<float, 4>::Set(p, p, p, 0);
            }
        },
        padded);
    return padded;
}

template <ContactType CT, TimeStep TS>
void UpdatePotentialColliders(const entt::registry& reg, entt::entity entity, CPotentialColliders<CT>& out) {
    using namespace collision_detection;
    out.colliders.clear();
    const auto* conservative = reg.try_get<CConservativePotentialColliders<CT>>(entity);
    if (conservative == nullptr) return;
    const BoundingVolume world = TransformShape(GetRootTransform<TS>(reg, entity),
                                                reg.get<CBoundingVolume<TimeStep::Current>>(entity).localShape);
    for (const entt::entity c : conservative->colliders) {
        if (!HasColliderBounds<TS>(reg, c) || !reg.all_of<CRootTransform>(c)) continue;
        const BoundingVolume bounds = TransformShape(GetRootTransform<TS>(reg, c),
                                                     PadShape(ColliderBounds<TS>(reg, c), ColliderPadding(reg, c)));
        if (BoundsOverlap(world, bounds)) out.colliders.emplace_back(c);
    }
}

template <ContactType CT>
void UpdateFarPotentialColliders(const entt::registry& reg, entt::entity entity, CPotentialColliders<CT>& out) {
    using namespace collision_detection;
    out.colliders.clear();
    const BoundingVolume world = TransformShape(
        reg.get<CRootTransform>(entity).worldFromLocal,
        PadShape(reg.get<CBoundingVolume<TimeStep::Current>>(entity).localShape, FarDistance(reg, entity)));
    const CContactFilterTable* table = reg.ctx().find<CContactFilterTable>();
    const auto* layer = reg.try_get<CContactLayer>(entity);
    const ContactLayerId entityLayer = layer != nullptr ? layer->id : ContactLayerId::None;
    const auto* member = reg.try_get<CIslandMemberInfo>(entity);
    const entt::entity island = member != nullptr ? member->island : entt::null;
    for (const entt::entity c :
         reg.view<CColliderInfo, CContactLayer, CBoundingVolume<TimeStep::Current>, ContactParams, CRootTransform>()) {
        if (c == entity || reg.get<CColliderInfo>(c).type == ColliderType::None) continue;
        if (table != nullptr && !table->IsContactEnabled(entity, c, entityLayer, reg.get<CContactLayer>(c).id))
            continue;
        const auto* colliderMember = reg.try_get<CIslandMemberInfo>(c);
        const bool sameIsland = colliderMember != nullptr && colliderMember->island == island;
        if ((CT == ContactType::Sync) != sameIsland) continue;
        const BoundingVolume bounds =
            TransformShape(reg.get<CRootTransform>(c).worldFromLocal,
                           PadShape(reg.get<CBoundingVolume<TimeStep::Current>>(c).localShape, ColliderPadding(reg, c)));
        if (BoundsOverlap(world, bounds)) out.colliders.emplace_back(c);
    }
}

template <ContactType CT, TimeStep TS, bool kFarSdf>
void DetectCollisionsWithPotentialColliders(const entt::registry& reg, entt::entity entity,
                                            const CPotentialColliders<CT>& potential, CActiveCollisions<CT, TS>& active) {
    static_assert(!kFarSdf || TS == TimeStep::Current, "The far variant runs on the current state.");
    using namespace collision_detection;
    const auto* partitions = reg.try_get<CContactPartitions>(entity);
    const int numPartitions = partitions != nullptr ? isize(partitions->partitions) : 1;
    active.SetUp(potential, numPartitions);
    const int numColliders = isize(potential.colliders);
    if (numColliders == 0) return;

    const ContactSamples& current = reg.get<CContactSamples<TimeStep::Current>>(entity).samples;
    const auto* stageComponent = reg.try_get<CContactSamples<TimeStep::StageStart>>(entity);
    const ContactSamples& stage = stageComponent != nullptr ? stageComponent->samples : current;
    const ContactSamples& searched = TS == TimeStep::StageStart ? stage : current;
    const BoundingVolume& entityBounds = reg.get<CBoundingVolume<TimeStep::Current>>(entity).localShape;
    const TransformRT& entityPose = GetRootTransform<TS>(reg, entity);
    const TransformRT& entityStage = GetRootTransform<TimeStep::StageStart>(reg, entity);
    const bool explicitNormals = ExplicitNormals(reg);
    const float far = kFarSdf ? FarDistance(reg, entity) : 0.0f;
    // the samples every collider may be searched with, found once
    const QuerySelection found = CandidateSamples(reg, entity, searched);
    const Points candidatePositions = found.positions;
    const Span<const int> candidateIndices = found.indices;
    // only a grid or box search reads the rigid corner samples
    const bool readsCorners = std::any_of(potential.colliders.begin(), potential.colliders.end(), [&reg](entt::entity c) {
        const auto* info = reg.try_get<CColliderInfo>(c);
        return info != nullptr && (info->type == ColliderType::Sdf || info->type == ColliderType::Box);
    });
    const int firstCorner = readsCorners ? rigid::FirstCornerSample(reg, entity) : std::numeric_limits<int>::max();
    const int firstCover = searched.firstCoverSample;

    // each collider's block of numPartitions records, found once; in a stack block for a few
    alignas(16) std::byte inlineBlock[512];
    FiloAllocator scratch(inlineBlock, sizeof(inlineBlock));
    DynamicArray<ContactDetectionResult*> results(&scratch);
    results.resize(size_t(numColliders * numPartitions), nullptr);
    for (int k = 0; k < numColliders; ++k)
        for (size_t at = 0; at < active.size(); at += size_t(numPartitions))
            if (active[at].colliderEntity == potential.colliders[size_t(k)]) {
                for (int p = 0; p < numPartitions && at + size_t(p) < active.size(); ++p)
                    results[size_t(k * numPartitions + p)] = &active[at + size_t(p)].result;
                break;
            }

    ParallelForRange("DetectCollisions", 0, numColliders, 1, detail::kNoMaxChunk, [&](int first, int last) {
        for (int k = first; k < last; ++k) {
            const entt::entity c = potential.colliders[size_t(k)];
            ContactDetectionResult* r0 = results[size_t(k * numPartitions)];
            if (r0 == nullptr || !reg.all_of<CColliderInfo, CRootTransform>(c) || !HasColliderBounds<TS>(reg, c))
                continue;
            const float padding = ColliderPadding(reg, c);
            const BoundingVolume padded = PadShape(ColliderBounds<TS>(reg, c), padding);
            const TransformRT& colliderPose = GetRootTransform<TS>(reg, c);
            const TransformRT localFromCollider = Compose(Inverse(entityPose), colliderPose);
            // the collider's padded bounds, grown by the far reach, against the entity's, in the
            // entity's frame
            const BoundingVolume reach = PadShape(TransformShape(localFromCollider, padded), far);
            if (!BoundsOverlap(reach, entityBounds)) continue;
            // an unlimited far reach culls nothing
            const bool useTree = !kFarSdf || std::isfinite(far);
            const QuerySelection candidates{candidatePositions, candidateIndices};
            const QuerySelection query = SelectPositionsToQuery<TS>(reg, c, searched, candidates, reach, padding + far,
                                                                    localFromCollider, useTree, firstCorner, *r0);
            if (query.positions.empty()) continue;
            // a rigid body's cover samples (the query's last: it ascends) search a static collider
            // alone, and only where its other samples find nothing: another body samples it back,
            // a large face resting on the ground rests on its corners, and a plane is no narrow
            // support
            const size_t cover =
                query.indices.empty()
                    ? std::min(query.positions.size(), size_t(std::max(firstCover, 0)))
                    : size_t(std::lower_bound(query.indices.begin(), query.indices.end(), firstCover) -
                             query.indices.begin());
            const Points points = query.positions.subspan(0, cover);
            const Span<const int> indices = query.indices.empty() ? query.indices : query.indices.subspan(0, cover);
            const ColliderType type = reg.get<CColliderInfo>(c).type;
            const bool pointCloud = type == ColliderType::PointCloud;
            const std::shared_ptr<BaseMap>* map = MapOf<TS>(reg, c);
            const bool coverSearched =
                !pointCloud && map == nullptr && type != ColliderType::Plane && reg.all_of<TagStaticActor>(c);
            if (points.empty() && !coverSearched) continue;
            ContactDetectionParams params;
            params.contactDistance = ContactDistance(reg, entity, c) + far;
            if (pointCloud) {
                SearchPointCloud<TS>(reg, entity, c, points, indices, params, entityPose, colliderPose, *r0);
            } else if (map != nullptr) {
                // per-contact rotations only, no shared leading entry
                SearchMappedCollider(reg, c, *map, points, params, localFromCollider, padded, colliderPose.rotation,
                                     r0->sampleIndices, r0->positions, &r0->sdfInfo, r0->unitGradients, &r0->ndofs,
                                     &r0->colliderRotations, &r0->colliderJacDofs);
                // a reduced-order collider's frame moves its points too
                if (!r0->sampleIndices.empty() && r0->ndofs > 0 && reg.all_of<TagRomActor>(c))
                    rom::AddRigidContactJacobians(reg, c, *r0);
            } else {
                r0->colliderRotations.emplace_back(RotationOf(colliderPose));
                SearchCollider(reg, c, points, indices, firstCorner, NormalsOf(searched), params, localFromCollider,
                               r0->sampleIndices, r0->positions, r0->sdfInfo, r0->unitGradients);
                if (r0->sampleIndices.empty() && cover < query.positions.size() && coverSearched) {
                    // searched as corner samples are; without a query list, counted from `cover`
                    const bool listed = !query.indices.empty();
                    const Span<const NdArray<float, 3>> normals = NormalsOf(searched);
                    SearchCollider(reg, c, query.positions.subspan(cover),
                                   listed ? query.indices.subspan(cover) : Span<const int>(),
                                   listed || firstCorner == std::numeric_limits<int>::max() ? firstCorner : 0,
                                   listed || normals.empty() ? normals : normals.subspan(cover), params,
                                   localFromCollider, r0->sampleIndices, r0->positions, r0->sdfInfo,
                                   r0->unitGradients);
                    for (int& sample : r0->sampleIndices) sample += int(cover);
                }
            }
            if (r0->sampleIndices.empty()) continue;
            // the search counts in the query list; the result keeps sample indices
            if (!query.indices.empty())
                for (int& s : r0->sampleIndices) s = query.indices[size_t(s)];
            constexpr bool withReference = TS == TimeStep::Current && !kFarSdf;
            if constexpr (withReference)
                ComputeReferenceContacts(reg, explicitNormals, stage, firstCorner, entity, entityPose, entityStage, c,
                                         *r0);
            if (partitions != nullptr)
                SplitResultIntoPartitions(Span<ContactDetectionResult* const>(&results[size_t(k * numPartitions)],
                                                                              size_t(numPartitions)),
                                          *partitions);
        }
    });
}

namespace collision_detection {
namespace {

// Nothing listed and nothing carried over: the chain would leave every record as it is, so an
// actor far from everything skips the bounds, set-up and normals work.
template <ContactType CT, TimeStep TS>
bool NothingToDetect(const CPotentialColliders<CT>* potential, const CActiveCollisions<CT, TS>* active,
                     const CConservativePotentialColliders<CT>* conservative) {
    if (potential != nullptr && !potential->colliders.empty()) return false;
    if (active != nullptr && !active->empty()) return false;
    return conservative == nullptr || conservative->colliders.empty();
}

void ReleaseAsyncContact(const CActorAsyncContactSemaphore* pending) {
    if (pending != nullptr && !pending->asyncContactUpToDate.IsDone()) pending->asyncContactUpToDate.Done(1);
}

void ReleaseAsyncContact(const entt::registry& reg, entt::entity e) {
    ReleaseAsyncContact(reg.try_get<CActorAsyncContactSemaphore>(e));
}

// one contact type's chain of one entity
template <ContactType CT, TimeStep TS>
void DetectionChain(entt::registry& reg, entt::entity e) {
    auto* potential = reg.try_get<CPotentialColliders<CT>>(e);
    auto* active = reg.try_get<CActiveCollisions<CT, TS>>(e);
    if (NothingToDetect<CT, TS>(potential, active, reg.try_get<CConservativePotentialColliders<CT>>(e))) {
        if constexpr (CT == ContactType::Async) ReleaseAsyncContact(reg, e);
        return;
    }
    if (potential != nullptr && reg.all_of<CBoundingVolume<TimeStep::Current>, CConservativePotentialColliders<CT>>(e))
        UpdatePotentialColliders<CT, TS>(reg, e, *potential);
    if (potential != nullptr && active != nullptr &&
        reg.all_of<CBoundingVolume<TimeStep::Current>, CContactSamples<TimeStep::Current>>(e))
        DetectCollisionsWithPotentialColliders<CT, TS>(reg, e, *potential, *active);
    if constexpr (TS == TimeStep::Current) {
        // explicit normals keep the stage-start contacts the current detection lost
        auto* correspondence = reg.try_get<CContactCorrespondence<CT>>(e);
        const auto* stageStart = reg.try_get<CActiveCollisions<CT, TimeStep::StageStart>>(e);
        const auto* info = reg.try_get<CColliderInfo>(e);
        if (active != nullptr && correspondence != nullptr && stageStart != nullptr && info != nullptr &&
            ExplicitNormals(reg) && reg.all_of<CContactSamples<TimeStep::Current>, CRootTransform>(e))
            AddStageStartCollisionDetection<CT>(reg, e, *info, reg.get<CContactSamples<TimeStep::Current>>(e),
                                                *stageStart, *active, *correspondence);
        // a rigid actor has no deformable discretization to take normals from
        const bool rigid = reg.all_of<TagRigidActor>(e);
        if (active != nullptr && !rigid) deformable::SetupDeformableCollisionNormals<CT>(reg, e);
        if (active != nullptr && rigid && reg.all_of<CContactSamples<TimeStep::Current>, CRootTransform>(e))
            rigid::SetupActiveCollisionNormals<CT>(*reg.ctx().find<CSimulationParams>(),
                                                   reg.get<CContactSamples<TimeStep::Current>>(e),
                                                   reg.get<CRootTransform>(e), *active);
    }
    if constexpr (CT == ContactType::Async) ReleaseAsyncContact(reg, e);
}

// The idle test of the pass, over storages looked up once for it rather than per entity and
// component: NothingToDetect of both chains, and the release of the contact data.
template <TimeStep TS>
class IdleTest {
    template <ContactType CT>
    bool Busy(entt::entity e, std::size_t pos) const {
        return !NothingToDetect<CT, TS>(_pools.template TryGetAt<CPotentialColliders<CT>>(e, pos),
                                        _pools.template TryGetAt<CActiveCollisions<CT, TS>>(e, pos),
                                        _pools.template TryGetAt<CConservativePotentialColliders<CT>>(e, pos));
    }

public:
    explicit IdleTest(const entt::registry& reg) : _pools(reg) {}

    bool UsesContact(entt::entity e) const { return _pools.template Has<TagUseContact>(e); }
    // Whether either chain of `e` has work beyond releasing its contact data.
    bool HasSomethingToDetect(entt::entity e) const {
        // the contact lists are made together with the entity, so they mostly share its packed position
        const std::size_t pos = _pools.template IndexOf<CPotentialColliders<ContactType::Async>>(e);
        return Busy<ContactType::Async>(e, pos) || Busy<ContactType::Sync>(e, pos);
    }
    void ReleaseAsyncContact(entt::entity e) const {
        collision_detection::ReleaseAsyncContact(_pools.template TryGet<CActorAsyncContactSemaphore>(e));
    }

private:
    ecs::ConstPools<TagUseContact, CActorAsyncContactSemaphore, CPotentialColliders<ContactType::Async>,
                    CActiveCollisions<ContactType::Async, TS>, CConservativePotentialColliders<ContactType::Async>,
                    CPotentialColliders<ContactType::Sync>, CActiveCollisions<ContactType::Sync, TS>,
                    CConservativePotentialColliders<ContactType::Sync>>
        _pools;
};

}  // namespace
}  // namespace collision_detection

template <TimeStep TS>
void CollisionDetectionPipeline(entt::registry& reg, const CIslandDescendants& descendants) {
    using namespace collision_detection;
    // The deformable kinds' samples, maps and bounds are brought to this slice by the stage
    // pipeline before the call. Every contact-using entity runs both detection chains; entities go
    // in chunks of a parallel loop rather than a task each, which would allocate.
    const std::vector<entt::entity>& actors = descendants.actors;
    // every point cloud's table from this pass's displacement, before any entity searches it
    const ecs::InvokerImpl<entt::type_list<>> invoker;
    for (const std::vector<entt::entity>* list : {&descendants.shellActors, &descendants.rodActors})
        for (const entt::entity e : *list)
            if (reg.all_of<TagUsePointCloudContact>(e))
                invoker.InvokeOnEntityWithComponents(&UpdateSpatialHashTable<TS>, reg, e);
    const auto detectRange = [&reg, &actors](int first, int last) {
        for (int i = first; i < last; ++i) {
            const entt::entity e = actors[size_t(i)];
            if (!reg.all_of<TagUseContact>(e)) continue;
            DetectionChain<ContactType::Async, TS>(reg, e);
            DetectionChain<ContactType::Sync, TS>(reg, e);
        }
    };
    // entities run here up to the second one near anything: an idle pass is a few lookups per
    // entity, and waking the workers for it costs more than it saves and, on busy cores, delays
    // the step
    const int n = isize(actors);
    int next = 0;
    for (int busy = 0; next < n; ++next) {
        // looked up anew after a detection, which may add storages
        const IdleTest<TS> idle(reg);
        for (; next < n; ++next) {
            const entt::entity e = actors[size_t(next)];
            if (!idle.UsesContact(e)) continue;
            if (idle.HasSomethingToDetect(e)) break;
            idle.ReleaseAsyncContact(e);
        }
        if (next == n || ++busy == 2) break;
        detectRange(next, next + 1);
    }
    if (next < n) ParallelForRange("CollisionDetection", next, n, 1, detail::kNoMaxChunk, detectRange);
}

bool DetectionIsIdle(const entt::registry& reg, const CIslandDescendants& descendants) {
    using namespace collision_detection;
    for (const std::vector<entt::entity>* list : {&descendants.shellActors, &descendants.rodActors})
        for (const entt::entity e : *list)
            if (reg.all_of<TagUsePointCloudContact>(e)) return false;
    // with every list of the scene empty (nothing near any actor), no actor has work; read whole
    // only where no other island's step may be writing them
    const std::size_t most = ecs::ScanLimit(descendants.actors.size());
    const auto noColliders = [](const auto& lists) { return lists.colliders.empty(); };
    const auto noRecords = [](const auto& records) { return records.empty(); };
    if (HoldsOneIsland(reg) &&
        ecs::HoldsOnlyEmpty<CConservativePotentialColliders<ContactType::Sync>>(reg, most, noColliders) &&
        ecs::HoldsOnlyEmpty<CConservativePotentialColliders<ContactType::Async>>(reg, most, noColliders) &&
        ecs::HoldsOnlyEmpty<CPotentialColliders<ContactType::Sync>>(reg, most, noColliders) &&
        ecs::HoldsOnlyEmpty<CPotentialColliders<ContactType::Async>>(reg, most, noColliders) &&
        ecs::HoldsOnlyEmpty<CActiveCollisions<ContactType::Sync, TimeStep::Current>>(reg, most, noRecords) &&
        ecs::HoldsOnlyEmpty<CActiveCollisions<ContactType::Async, TimeStep::Current>>(reg, most, noRecords))
        return true;
    const IdleTest<TimeStep::Current> idle(reg);
    for (const entt::entity e : descendants.actors)
        if (idle.UsesContact(e) && idle.HasSomethingToDetect(e)) return false;
    return true;
}

namespace collision_detection {
namespace {

// The Jacobian entries bound to the records of `e` that the far pass is about to rebuild: its own
// colliding entries and, for two-way records, its colliders' entries that point back at it. Left
// claimed, they would point into rebuilt (or freed) records until the next pass claims again.
template <ContactType CT>
void UnbindJacobianEntries(entt::registry& reg, entt::entity e, const CActiveCollisions<CT, TimeStep::Current>& active) {
    const auto unbind = [](JacData& entry) {
        entry.contactType = 0;
        entry.result = nullptr;
    };
    if (auto* colliding = reg.try_get<CCollJacs<CollRole::Colliding>>(e))
        for (JacData& entry : *colliding)
            if (entry.contactType == int32_t(CT)) unbind(entry);
    if constexpr (CT == ContactType::Sync)
        for (const ActiveCollision& record : active)
            if (auto* collider = reg.try_get<CCollJacs<CollRole::Collider>>(record.colliderEntity))
                for (JacData& entry : *collider)
                    if (entry.otherEntity == e) unbind(entry);
}

template <ContactType CT>
void FarDetection(entt::registry& reg, entt::entity e) {
    auto* potential = reg.try_get<CPotentialColliders<CT>>(e);
    auto* active = reg.try_get<CActiveCollisions<CT, TimeStep::Current>>(e);
    if (potential == nullptr || !reg.all_of<CBoundingVolume<TimeStep::Current>, CRootTransform>(e)) return;
    if (active != nullptr) UnbindJacobianEntries<CT>(reg, e, *active);
    UpdateFarPotentialColliders<CT>(reg, e, *potential);
    if (active == nullptr || !reg.all_of<CContactSamples<TimeStep::Current>>(e)) return;
    DetectCollisionsWithPotentialColliders<CT, TimeStep::Current, true>(reg, e, *potential, *active);
    // far records are evaluated, not assembled: no Jacobian entry is theirs until the next pass
    for (ActiveCollision& record : *active) {
        record.collidingJacIndex = -1;
        record.colliderJacIndex = -1;
    }
}

}  // namespace
}  // namespace collision_detection

void DetectAsyncCollisions(entt::registry& reg, entt::entity entity) {
    collision_detection::DetectionChain<ContactType::Async, TimeStep::Current>(reg, entity);
}

void FarSdfCollisionDetection(entt::registry& reg, entt::entity entity) {
    using namespace collision_detection;
    if (!reg.all_of<TagUseContact, CRequiresFarSdfEvaluation>(entity)) return;
    FarDetection<ContactType::Async>(reg, entity);
    FarDetection<ContactType::Sync>(reg, entity);
}

template void UpdateFarPotentialColliders<ContactType::Async>(const entt::registry&, entt::entity,
                                                              CPotentialColliders<ContactType::Async>&);
template void UpdateFarPotentialColliders<ContactType::Sync>(const entt::registry&, entt::entity,
                                                             CPotentialColliders<ContactType::Sync>&);
template void DetectCollisionsWithPotentialColliders<ContactType::Async, TimeStep::Current, true>(
    const entt::registry&, entt::entity, const CPotentialColliders<ContactType::Async>&,
    CActiveCollisions<ContactType::Async, TimeStep::Current>&);
template void DetectCollisionsWithPotentialColliders<ContactType::Sync, TimeStep::Current, true>(
    const entt::registry&, entt::entity, const CPotentialColliders<ContactType::Sync>&,
    CActiveCollisions<ContactType::Sync, TimeStep::Current>&);
template void UpdatePotentialColliders<ContactType::Async, TimeStep::Current>(const entt::registry&, entt::entity,
                                                                              CPotentialColliders<ContactType::Async>&);
template void UpdatePotentialColliders<ContactType::Sync, TimeStep::Current>(const entt::registry&, entt::entity,
                                                                             CPotentialColliders<ContactType::Sync>&);
template void UpdatePotentialColliders<ContactType::Async, TimeStep::StageStart>(
    const entt::registry&, entt::entity, CPotentialColliders<ContactType::Async>&);
template void UpdatePotentialColliders<ContactType::Sync, TimeStep::StageStart>(const entt::registry&, entt::entity,
                                                                                CPotentialColliders<ContactType::Sync>&);
template void DetectCollisionsWithPotentialColliders<ContactType::Async, TimeStep::Current>(
    const entt::registry&, entt::entity, const CPotentialColliders<ContactType::Async>&,
    CActiveCollisions<ContactType::Async, TimeStep::Current>&);
template void DetectCollisionsWithPotentialColliders<ContactType::Sync, TimeStep::Current>(
    const entt::registry&, entt::entity, const CPotentialColliders<ContactType::Sync>&,
    CActiveCollisions<ContactType::Sync, TimeStep::Current>&);
template void DetectCollisionsWithPotentialColliders<ContactType::Async, TimeStep::StageStart>(
    const entt::registry&, entt::entity, const CPotentialColliders<ContactType::Async>&,
    CActiveCollisions<ContactType::Async, TimeStep::StageStart>&);
template void DetectCollisionsWithPotentialColliders<ContactType::Sync, TimeStep::StageStart>(
    const entt::registry&, entt::entity, const CPotentialColliders<ContactType::Sync>&,
    CActiveCollisions<ContactType::Sync, TimeStep::StageStart>&);
template void CollisionDetectionPipeline<TimeStep::Current>(entt::registry&, const CIslandDescendants&);
template void CollisionDetectionPipeline<TimeStep::StageStart>(entt::registry&, const CIslandDescendants&);

}  // namespace tavik
