#include <step/tavik_step.h>
#include <step/tavik_step_bounds_lanes.h>

#include <contact/tavik_collider_components.h>
#include <contact/tavik_conservative_colliders.h>
#include <contact/tavik_point_cloud_contact.h>
#include <world/tavik_common_components.h>
#include <world/tavik_scene_components.h>
#include <world/tavik_simulation.h>
#include <tavik/contact_params.h>
#include <tavik_core/articulated_body/body_state.h>
#include <tavik_core/utils/debug_inl.h>
#include <tavik_core/utils/parallel_for.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavik {

namespace {


// an entity's box costs some 0.1 us and a hand-off to sleeping workers some 15 us: fewer entities
// than this stay on the calling thread
constexpr int kMinEntitiesToSpread = 256;
// above that the workers are most often awake (a scene of many bodies steps them in every loop):
// chunks of some 2 to 6 us (a scene of free bodies runs its other per-body passes in them too), a
// few a thread, so that the caller's wait for the last one stays short
constexpr int kMinEntitiesPerChunk = 16;
constexpr int kMaxEntitiesPerChunk = 32;

using Vec3 = NdArray<float, 3>;

struct MinMaxBox {
    Vec3 min{};
    Vec3 max{};
};

// An entity's world box as its bounds were last predicted: its current shape and transform then,
// and the box. The next prediction's previous box is that one when its previous shape and
// transform have the same bits (the transform is kept as the previous one at the step's start,
// and the shapes of rigid actors do not change), so it is not worked out twice.
struct KeptWorldBox {
    entt::entity entity = entt::null;
    TransformRT transform{};
    BoundingVolume shape;
    MinMaxBox box;
};

// Kept in the registry context, one entry per position of the bounds' storage.
struct CStepBoundsScratch {
    std::vector<KeptWorldBox> boxes;
};

// Field by field: padding takes no part.
bool SameBits(const TransformRT& a, const TransformRT& b) {
    return std::memcmp(&a.rotation, &b.rotation, sizeof(Quaternion)) == 0 &&
           std::memcmp(&a.translation, &b.translation, sizeof(a.translation)) == 0;
}

// The alternatives hold floats without padding.
bool SameBits(const BoundingVolume& a, const BoundingVolume& b) {
    return a.index() == b.index() && std::visit(
                                         [&b](const auto& x) {
                                             using T = std::decay_t<decltype(x)>;
                                             return std::memcmp(&x, std::get_if<T>(&b), sizeof(T)) == 0;
                                         },
                                         a);
}

// The world box of a box with centre c and half extents h under rotation columns R: c ± |R| h,
// the three columns' terms summed in column order, all axes at once.
MinMaxBox RotatedBox(const NdArray<Simd<float, 4>, 3>& columns, const Vec3& c, const Vec3& h) {
    using V = Simd<float, 4>;
    const V r = (Abs(columns[0]) * V(h[0]) + Abs(columns[1]) * V(h[1])) + Abs(columns[2]) * V(h[2]);
    const V centre = V::Set(c[0], c[1], c[2], 0.0f);
    alignas(16) float low[4], high[4];
    (centre - r).Store(low);
    (centre + r).Store(high);
    return MinMaxBox{{low[0], low[1], low[2]}, {high[0], high[1], high[2]}};
}

// The axis-aligned box of the local shape moved by `T`.
MinMaxBox WorldBox(const TransformRT& T, const BoundingVolume& localShape) {
    if (const auto* sphere = std::get_if<Sphere>(&localShape)) {
        const Vec3 c = TransformPoint(T, sphere->center);
        const float r = sphere->radius;
        return MinMaxBox{{c[0] - r, c[1] - r, c[2] - r}, {c[0] + r, c[1] + r, c[2] + r}};
    }
    if (const auto* aabb = std::get_if<Aabb>(&localShape)) {
        Vec3 c{}, h{};
        for (int i = 0; i < 3; ++i) {
            c[i] = 0.5f * (aabb->min[i] + aabb->max[i]);
            h[i] = 0.5f * (aabb->max[i] - aabb->min[i]);
        }
        return RotatedBox(RotationColumns(T.rotation), TransformPoint(T, c), h);
    }
    if (const auto* obb = std::get_if<Obb>(&localShape)) {
        // world columns: R(T) times the box's rotation (given as rows)
        const NdArray<Simd<float, 4>, 3> outer = RotationColumns(T.rotation);
        using V = Simd<float, 4>;
        const auto& rows = obb->transform.rotation;
        NdArray<V, 3> columns{};
        for (int j = 0; j < 3; ++j)
            columns[j] = (outer[0] * V(rows[0][j]) + outer[1] * V(rows[1][j])) + outer[2] * V(rows[2][j]);
        const Vec3 c = TransformPoint(T, {obb->transform.translation[0], obb->transform.translation[1],
                                          obb->transform.translation[2]});
        return RotatedBox(columns, c, {obb->halfExtents[0], obb->halfExtents[1], obb->halfExtents[2]});
    }
    // a plane bounds no box worth moving
    const Aabb aabb = GetAabb(localShape);
    return MinMaxBox{aabb.min, aabb.max};
}

// only the check asks; its expression text is what callers see
[[maybe_unused]] bool IsFinite(float x) { return std::isfinite(x); }
[[maybe_unused]] constexpr float operator""_r(unsigned long long value) { return static_cast<float>(value); }

void Grow(MinMaxBox& box, float margin) {
    for (int i = 0; i < 3; ++i) {
        box.min[i] -= margin;
        box.max[i] += margin;
    }
}

// Largest speed the rigid body gives a point of its box: |v_i| + Σ_j |M_ij| h_j per axis, with
// v = vcom + M r at the box centre and M = S + W (W r = omega × r).
float RigidBoxSpeed(const RigidBodyVel& vel, const Vec3& comPosition, const MinMaxBox& box) {
    const Simd<float, 4>& d = vel.vsym[0];
    const Simd<float, 4>& o = vel.vsym[1];
    const float wx = vel.omega[0], wy = vel.omega[1], wz = vel.omega[2];
    const float M[3][3] = {{d[0], o[0] - wz, o[1] + wy}, {o[0] + wz, d[1], o[2] - wx}, {o[1] - wy, o[2] + wx, d[2]}};
    Vec3 r{}, h{};
    for (int i = 0; i < 3; ++i) {
        r[i] = 0.5f * (box.min[i] + box.max[i]) - comPosition[i];
        h[i] = 0.5f * (box.max[i] - box.min[i]);
    }
    float speed = 0;
    for (int i = 0; i < 3; ++i) {
        float v = vel.vcom[i];
        float spread = 0;
        for (int j = 0; j < 3; ++j) {
            v += M[i][j] * r[j];
            spread += std::abs(M[i][j]) * h[j];
        }
        speed = std::max(speed, std::abs(v) + spread);
    }
    return speed;
}

// The largest absolute value among the first three of every `stride` values of a deformable
// actor's nodal velocities (a rod node's fourth value is its twist rate, not a speed).
template <int stride>
float NodalSpeed(const entt::registry& reg, entt::entity e) {
    using Velocity = CTimeSlice<float, VelocityVectorMetadata<DisplacementLayer::Default>, TimeStep::Current>;
    const auto* slice = reg.try_get<Velocity>(e);
    const bool present = slice != nullptr && slice->value.Rows() > 0;
    TAVIK_DETAIL_CHECK(present, "!velocityPerDofLocal.empty()");
    if (!present) return 0;
    const float* v = slice->value.data();
    const int n = slice->value.Rows();
    float speed = 0;
    for (int i = 0; i < n; i += stride)
        for (int c = 0; c < 3 && i + c < n; ++c) speed = std::max(speed, std::abs(v[i + c]));
    return speed;
}

// The storages the bounds read, looked up once per chunk of entities.
using BoundsPools = ecs::ConstPools<CRootTransform, CBoundingVolume<TimeStep::Previous>,
                                    CBoundingVolume<TimeStep::Current>, TagRigidActor, CRigidState<TimeStep::Current>,
                                    CRigidVel<TimeStep::Current>, TagUseGravity, ContactParams,
                                    CPointCloudColliderParams, CRequiresFarSdfEvaluation>;
// Most scenes of free bodies have no deformable actor: their tags are tested only when some do.
using DeformablePools = ecs::ConstPools<TagSoftActor, TagShellActor, TagRodActor>;

template <typename U>
using StorageOf = std::remove_pointer_t<decltype(std::declval<const entt::registry&>().storage<U>())>;

// The components at [first, first + count) of a storage as one array when they lie in one page.
template <typename S>
auto* RunOf(S& storage, size_t first, int count) {
    auto* run = &storage.element_at(first);
    return &storage.element_at(first + size_t(count) - 1) == run + (count - 1) ? run : nullptr;
}

// Of the listed storages, those that hold a whole chunk of entities at the bounds' own positions
// (the components every body of a kind gets when it is made, in the same order): one comparison
// of the chunk's entities stands in for a lookup per entity, whose component is then read at its
// position. The lookups of the other storages go through the pools, tried first at the position.
template <typename... T>
class ChunkOrder {
public:
    ChunkOrder(const entt::registry& reg, const entt::entity* entities, int first, int last)
        : _inOrder{InOrder<T>(reg, entities, first, last)...} {}

    template <typename U>
    [[gnu::always_inline]] const U* TryGet(const BoundsPools& pools, entt::entity e, size_t pos) const {
        const StorageOf<U>* storage = std::get<const StorageOf<U>*>(_inOrder);
        return storage != nullptr ? &storage->element_at(pos) : pools.TryGetAt<U>(e, pos);
    }
    template <typename U>
    [[gnu::always_inline]] bool Has(const BoundsPools& pools, entt::entity e, size_t pos) const {
        return std::get<const StorageOf<U>*>(_inOrder) != nullptr || pools.HasAt<U>(e, pos);
    }
    // Whether each of the listed storages holds the chunk at the bounds' positions.
    template <typename... U>
    bool InOrder() const {
        return ((std::get<const StorageOf<U>*>(_inOrder) != nullptr) && ...);
    }
    // The U of the positions [first, first + count) of a storage in order, when they lie in one
    // page of it; else null.
    template <typename U>
    const U* Run(size_t first, int count) const {
        const StorageOf<U>* storage = std::get<const StorageOf<U>*>(_inOrder);
        return storage != nullptr ? RunOf(*storage, first, count) : nullptr;
    }

private:
    template <typename U>
    static const StorageOf<U>* InOrder(const entt::registry& reg, const entt::entity* entities, int first, int last) {
        const StorageOf<U>* storage = reg.storage<U>();
        const bool inOrder = storage != nullptr && size_t(last) <= storage->size() &&
                             std::memcmp(entities + first, storage->data() + first,
                                         size_t(last - first) * sizeof(entt::entity)) == 0;
        return inOrder ? storage : nullptr;
    }

    std::tuple<const StorageOf<T>*...> _inOrder;
};

using BoundsOrder = ChunkOrder<CRootTransform, CBoundingVolume<TimeStep::Previous>, CBoundingVolume<TimeStep::Current>,
                               TagRigidActor, CRigidState<TimeStep::Current>, CRigidVel<TimeStep::Current>,
                               TagUseGravity, ContactParams>;

// The bounds of one entity; reads only its own components and the context. The entity must have
// the transform and both bounding volumes. `deformables` is null when no entity is a deformable actor.
void UpdateEntityStepBounds(const entt::registry& reg, const BoundsPools& pools, const BoundsOrder& order,
                            const DeformablePools* deformables, entt::entity e, size_t pos, float dt,
                            float prevTimeStep, float gravity, CConservativeStepBounds& bounds, KeptWorldBox& kept) {
    const CRootTransform& root = *order.TryGet<CRootTransform>(pools, e, pos);
    const BoundingVolume& previousShape =
        order.TryGet<CBoundingVolume<TimeStep::Previous>>(pools, e, pos)->localShape;
    const BoundingVolume& currentShape = order.TryGet<CBoundingVolume<TimeStep::Current>>(pools, e, pos)->localShape;
    const bool known =
        kept.entity == e && SameBits(kept.transform, root.worldFromLocalPrev) && SameBits(kept.shape, previousShape);
    const MinMaxBox prevBox = known ? kept.box : WorldBox(root.worldFromLocalPrev, previousShape);
    const MinMaxBox curBox = WorldBox(root.worldFromLocal, currentShape);
    kept.entity = e;
    kept.transform = root.worldFromLocal;
    kept.shape = currentShape;
    kept.box = curBox;

    float moved = 0;
    for (int i = 0; i < 3; ++i)
        moved = std::max({moved, std::abs(curBox.min[i] - prevBox.min[i]), std::abs(curBox.max[i] - prevBox.max[i])});
    float speed = moved / prevTimeStep;
    if (order.Has<TagRigidActor>(pools, e, pos)) {
        const auto* state = order.TryGet<CRigidState<TimeStep::Current>>(pools, e, pos);
        const auto* vel = order.TryGet<CRigidVel<TimeStep::Current>>(pools, e, pos);
        if (state != nullptr && vel != nullptr)
            speed = std::max(speed, RigidBoxSpeed(vel->value, state->value.translation, curBox));
    }
    // a node may outrun the box: a fast deformable must still reach what it would pass through
    if (deformables != nullptr) {
        if (deformables->Has<TagSoftActor>(e) || deformables->Has<TagShellActor>(e))
            speed = std::max(speed, NodalSpeed<1>(reg, e));
        else if (deformables->Has<TagRodActor>(e))
            speed = std::max(speed, NodalSpeed<4>(reg, e));
    }
    speed = step_bounds_lanes::kSpeedFactor * speed + step_bounds_lanes::kAccelerationAllowance * dt;
    if (order.Has<TagUseGravity>(pools, e, pos)) speed += gravity * dt;

    MinMaxBox box = curBox;
    Grow(box, speed * dt);
    Aabb padded;
    padded.min = box.min;
    padded.max = box.max;
    padded = ExpandConservativeBoundsWithContactPadding(padded, order.TryGet<ContactParams>(pools, e, pos),
                                                        pools.TryGet<CPointCloudColliderParams>(e),
                                                        pools.TryGet<CRequiresFarSdfEvaluation>(e));
    box = MinMaxBox{padded.min, padded.max};
    Grow(box, step_bounds_lanes::kFixedPadding);
    if (bounds.needsNextStepRelaxation) {
        float diagonal = 0;
        for (int i = 0; i < 3; ++i) diagonal += (curBox.max[i] - curBox.min[i]) * (curBox.max[i] - curBox.min[i]);
        Grow(box, step_bounds_lanes::kRelaxationFactor * std::sqrt(diagonal));
        bounds.needsNextStepRelaxation = false;
    }
    bounds.min = Simd<float, 4>::Set(box.min[0], box.min[1], box.min[2], 1);
    bounds.max = Simd<float, 4>::Set(box.max[0], box.max[1], box.max[2], 1);
}

using BoundsStorage = std::remove_const_t<StorageOf<CConservativeStepBounds>>;

// Whether a chunk's boxes may go through the lanes: the storages of every value they read line up
// with the bounds over the chunk, and no entity has a padding or speed the lanes leave out.
bool ChunkTakesLanes(const entt::registry& reg, const BoundsOrder& order, const DeformablePools* deformables) {
    const auto none = [](const auto* storage) { return storage == nullptr || storage->empty(); };
    return deformables == nullptr &&
           order.InOrder<CRootTransform, CBoundingVolume<TimeStep::Previous>, CBoundingVolume<TimeStep::Current>,
                         TagRigidActor, CRigidState<TimeStep::Current>, CRigidVel<TimeStep::Current>,
                         ContactParams>() &&
           none(reg.storage<CPointCloudColliderParams>()) && none(reg.storage<CRequiresFarSdfEvaluation>());
}

// Whether two volumes have the same bits, boxes compared sixteen bytes at a time.
bool SameVolumeBits(const BoundingVolume& a, const BoundingVolume& b) {
    const Obb* x = std::get_if<Obb>(&a);
    const Obb* y = std::get_if<Obb>(&b);
    if (x == nullptr || y == nullptr) return SameBits(a, b);
    static_assert(sizeof(Obb) == 80);
    const auto* p = reinterpret_cast<const __m128i*>(x);
    const auto* q = reinterpret_cast<const __m128i*>(y);
    __m128i equal = _mm_cmpeq_epi8(_mm_load_si128(p), _mm_load_si128(q));
    for (int i = 1; i < 5; ++i)
        equal = _mm_and_si128(equal, _mm_cmpeq_epi8(_mm_load_si128(p + i), _mm_load_si128(q + i)));
    return _mm_movemask_epi8(equal) == 0xffff;
}

// The components of a batch of entities of a chunk that takes the lanes, each as one array.
struct BatchRuns {
    const CRootTransform* roots;
    const CBoundingVolume<TimeStep::Previous>* previous;
    const CBoundingVolume<TimeStep::Current>* current;
    const CRigidVel<TimeStep::Current>* velocities;
    const CRigidState<TimeStep::Current>* states;
    const ContactParams* params;
    CConservativeStepBounds* bounds;

    BatchRuns(const BoundsOrder& order, BoundsStorage& storage, size_t first, int count)
        : roots(order.Run<CRootTransform>(first, count)),
          previous(order.Run<CBoundingVolume<TimeStep::Previous>>(first, count)),
          current(order.Run<CBoundingVolume<TimeStep::Current>>(first, count)),
          velocities(order.Run<CRigidVel<TimeStep::Current>>(first, count)),
          states(order.Run<CRigidState<TimeStep::Current>>(first, count)),
          params(order.Run<ContactParams>(first, count)),
          bounds(RunOf(storage, first, count)) {}

    // Whether every array was found and the current volumes are all boxes.
    bool Boxes(int count) const {
        if (roots == nullptr || previous == nullptr || current == nullptr || velocities == nullptr ||
            states == nullptr || params == nullptr || bounds == nullptr)
            return false;
        for (int i = 0; i < count; ++i)
            if (!std::holds_alternative<Obb>(current[i].localShape)) return false;
        return true;
    }
};

// Which entities of a chunk have TagUseGravity: all when the tags line up with the bounds.
struct GravityTags {
    bool all;
    const StorageOf<TagUseGravity>* storage;

    bool Has(entt::entity e) const { return all || (storage != nullptr && storage->contains(e)); }
};

// The bounds of the entities at [first, first + count), count <= kLanes, whose runs hold boxes:
// as UpdateEntityStepBounds gives them, eight at a time (lanes past the count repeat the last
// entity and are not written back).
void UpdateStepBoundsInLanes(const GravityTags& tags, const BatchRuns& runs, const entt::entity* entities,
                             size_t first, int count, float dt, float prevTimeStep, float gravity,
                             KeptWorldBox* kept) {
    step_bounds_lanes::BoxLanesInput in;
    for (int i = 0; i < count; ++i) {
        const entt::entity e = entities[first + size_t(i)];
        const CRootTransform& root = runs.roots[i];
        const BoundingVolume& previousShape = runs.previous[i].localShape;
        const Obb& obb = *std::get_if<Obb>(&runs.current[i].localShape);
        const KeptWorldBox& k = kept[i];
        const bool known =
            k.entity == e && SameBits(k.transform, root.worldFromLocalPrev) && SameVolumeBits(k.shape, previousShape);
        const MinMaxBox prevBox = known ? k.box : WorldBox(root.worldFromLocalPrev, previousShape);
        const RigidBodyVel& vel = runs.velocities[i].value;
        // a transform's translation is followed by its padding
        in.q[i] = _mm_load_ps(&root.worldFromLocal.rotation.x);
        in.t[i] = _mm_loadu_ps(root.worldFromLocal.translation.data());
        for (int r = 0; r < 3; ++r) in.rows[r][i] = obb.transform.rotation[r].v;
        in.centre[i] = obb.transform.translation.v;
        in.half[i] = obb.halfExtents.v;
        in.vcom[i] = vel.vcom.v;
        in.omega[i] = vel.omega.v;
        in.d[i] = vel.vsym[0].v;
        in.o[i] = vel.vsym[1].v;
        in.com[i] = _mm_loadu_ps(runs.states[i].value.translation.data());
        for (int c = 0; c < 3; ++c) {
            in.prevMin[c][i] = prevBox.min[c];
            in.prevMax[c][i] = prevBox.max[c];
        }
        const ContactParams& params = runs.params[i];
        in.padding[i] =
            (params.penaltyThresholdDefault + params.penaltyThresholdExtraPadding) + params.distanceErrorBound;
        const auto mask = [](bool b) { return b ? -std::numeric_limits<float>::quiet_NaN() : 0.0f; };
        in.gravity[i] = mask(tags.Has(e));
        in.relax[i] = mask(runs.bounds[i].needsNextStepRelaxation);
    }
    // the lanes past the count repeat the last entity's values
    for (int i = count; i < step_bounds_lanes::kLanes; ++i) {
        const int last = count - 1;
        in.q[i] = in.q[last];
        in.t[i] = in.t[last];
        for (int r = 0; r < 3; ++r) in.rows[r][i] = in.rows[r][last];
        in.centre[i] = in.centre[last];
        in.half[i] = in.half[last];
        in.vcom[i] = in.vcom[last];
        in.omega[i] = in.omega[last];
        in.d[i] = in.d[last];
        in.o[i] = in.o[last];
        in.com[i] = in.com[last];
        for (int c = 0; c < 3; ++c) {
            in.prevMin[c][i] = in.prevMin[c][last];
            in.prevMax[c][i] = in.prevMax[c][last];
        }
        in.padding[i] = in.padding[last];
        in.gravity[i] = in.gravity[last];
        in.relax[i] = in.relax[last];
    }
    step_bounds_lanes::BoxLanesOutput out;
    step_bounds_lanes::StepBoxLanes(in, dt, prevTimeStep, gravity, out);
    for (int i = 0; i < count; ++i) {
        KeptWorldBox& k = kept[i];
        k.entity = entities[first + size_t(i)];
        k.transform = runs.roots[i].worldFromLocal;
        const Obb& obb = *std::get_if<Obb>(&runs.current[i].localShape);
        if (Obb* keptObb = std::get_if<Obb>(&k.shape))
            *keptObb = obb;
        else
            k.shape = obb;
        k.box = MinMaxBox{{out.curMin[0][i], out.curMin[1][i], out.curMin[2][i]},
                          {out.curMax[0][i], out.curMax[1][i], out.curMax[2][i]}};
        CConservativeStepBounds& bounds = runs.bounds[i];
        bounds.needsNextStepRelaxation = false;
        bounds.min = Simd<float, 4>::Set(out.min[0][i], out.min[1][i], out.min[2][i], 1);
        bounds.max = Simd<float, 4>::Set(out.max[0][i], out.max[1][i], out.max[2][i], 1);
    }
}

}  // namespace

void UpdateConservativeStepBounds(entt::registry& reg, const StepBoundsCompanion* companion) {
    const CSceneTime& time = *reg.ctx().find<CSceneTime>();
    const auto dt = static_cast<float>(time._deltaSeconds);
    auto& storage = reg.storage<CConservativeStepBounds>();
    // without bounds to predict, the previous step's length does not matter
    if (storage.empty()) return;
    CStepBoundsUse* foundUse = reg.ctx().find<CStepBoundsUse>();
    CStepBoundsUse& use = foundUse != nullptr ? *foundUse : reg.ctx().emplace<CStepBoundsUse>();
    use.skipped = false;
    // a previous step that is not positive and finite in single precision (Step takes none, but a
    // state restored from outside bytes can hold one) tells no speed: as after an infinite step,
    // the boxes hold everything
    const auto prevTimeStep = static_cast<float>(time._deltaSecondsPrev);
    if (!std::isfinite(dt) || !(IsFinite(prevTimeStep) && prevTimeStep > 0_r)) {
        if (companion != nullptr) companion->Before(0, int(storage.size()));
        contact::UnboundStepBounds(reg);
        if (companion != nullptr) companion->After(0, int(storage.size()));
        return;
    }
    // with no contact possible, no box is read: the rigid passes beside them run alone
    use.skipped = contact::StepBoundsUnread(reg, use);
    if (use.skipped) {
        if (companion != nullptr)
            ParallelForRange("StepBoundsCompanion", 0, int(storage.size()),
                             LoopGrain{kMinEntitiesPerChunk, kMaxEntitiesPerChunk, kMinEntitiesToSpread},
                             [&](int first, int last) {
                                 companion->Before(first, last);
                                 companion->After(first, last);
                             });
        return;
    }
    const Vec3& g = reg.ctx().find<CSceneGravity>()->gravity;
    const float gravity = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);

    // each entity's box depends on that entity alone: chunks of entities run on the workers
    const std::size_t count = storage.size();
    CStepBoundsScratch* found = reg.ctx().find<CStepBoundsScratch>();
    std::vector<KeptWorldBox>& kept = (found != nullptr ? *found : reg.ctx().emplace<CStepBoundsScratch>()).boxes;
    kept.resize(count);
    const entt::registry& read = reg;
    ParallelForRange("UpdateConservativeStepBounds", 0, int(count),
                     LoopGrain{kMinEntitiesPerChunk, kMaxEntitiesPerChunk, kMinEntitiesToSpread},
                     [&](int first, int last) {
                         if (companion != nullptr) companion->Before(first, last);
                         const DeformablePools deformables(read);
                         const DeformablePools* anyDeformable = deformables.AllEmpty() ? nullptr : &deformables;
                         const BoundsOrder order(read, storage.data(), first, last);
                         // the lanes look nothing up by entity but the gravity tags out of order
                         const auto scalar = [&](int begin, int end) {
                             const BoundsPools pools(read);
                             for (int pos = end; pos-- > begin;) {
                                 const entt::entity e = storage.data()[pos];
                                 UpdateEntityStepBounds(read, pools, order, anyDeformable, e, size_t(pos), dt,
                                                        prevTimeStep, gravity, storage.element_at(size_t(pos)),
                                                        kept[size_t(pos)]);
                             }
                         };
                         if (!ChunkTakesLanes(read, order, anyDeformable)) {
                             scalar(first, last);
                         } else {
                             const GravityTags tags{order.InOrder<TagUseGravity>(), read.storage<TagUseGravity>()};
                             for (int batch = first; batch < last; batch += step_bounds_lanes::kLanes) {
                                 const int count = std::min(step_bounds_lanes::kLanes, last - batch);
                                 const BatchRuns runs(order, storage, size_t(batch), count);
                                 if (runs.Boxes(count))
                                     UpdateStepBoundsInLanes(tags, runs, storage.data(), size_t(batch), count, dt,
                                                             prevTimeStep, gravity, kept.data() + batch);
                                 else
                                     scalar(batch, batch + count);
                             }
                         }
                         if (companion != nullptr) companion->After(first, last);
                     });
}

}  // namespace tavik
