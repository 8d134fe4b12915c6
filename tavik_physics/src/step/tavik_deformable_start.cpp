#include <step/tavik_deformable_start.h>

#include <contact/tavik_active_collisions.h>
#include <contact/tavik_collision_detection.h>
#include <contact/tavik_contact_components.h>
#include <rod/tavik_rod_hooks.h>
#include <soft/tavik_soft_contact.h>
#include <soft/tavik_soft_hooks.h>
#include <world/tavik_common_components.h>
#include <tavik_core/utils/quaternion_ops.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tavik::solver {

namespace {

// Normal components summed in units of 2^-24: an integer sum, the same in any order, as the
// detection's records may hold a body's contacts in another order for another worker count.
constexpr double kNormalUnits = 16777216.0;

// The unit mean of the world normals (out of the collider) of the contacts in e's one-way
// detection records, and whether it has any; zero where they cancel (a body pressed between two).
bool MeanContactNormal(const entt::registry& reg, entt::entity e, NdArray<float, 3>& mean) {
    const auto* active = reg.try_get<CActiveCollisions<ContactType::Async, TimeStep::Current>>(e);
    if (active == nullptr) return false;
    int64_t sum[3] = {0, 0, 0};
    bool any = false;
    for (const ActiveCollision& record : *active) {
        const ContactDetectionResult& r = record.result;
        const size_t m = r.sdfInfo.gradients.size();
        if (r.colliderRotations.size() != 1 && r.colliderRotations.size() != m) continue;
        for (size_t j = 0; j < m; ++j) {
            const auto& R = r.colliderRotations[r.colliderRotations.size() == 1 ? 0 : j];
            const NdArray<float, 3>& g = r.sdfInfo.gradients[j];
            const Simd<float, 4> w = R[0] * Simd<float, 4>(g[0]) + R[1] * Simd<float, 4>(g[1]) + R[2] * Simd<float, 4>(g[2]);
            const double length = std::sqrt(double(w[0]) * w[0] + double(w[1]) * w[1] + double(w[2]) * w[2]);
            if (!(length > 0) || !std::isfinite(length)) continue;
            for (int c = 0; c < 3; ++c) sum[c] += std::llround(w[c] / length * kNormalUnits);
            any = true;
        }
    }
    const double x = double(sum[0]), y = double(sum[1]), z = double(sum[2]);
    const double length = std::sqrt(x * x + y * y + z * z);
    mean = length > kNormalUnits * 1e-6 ? NdArray<float, 3>{float(x / length), float(y / length), float(z / length)}
                                         : NdArray<float, 3>{0, 0, 0};
    return any;
}

// Whether e takes part in contact and the broad phase lists a collider it may touch.
bool MayTouch(const entt::registry& reg, entt::entity e) {
    const auto* colliders = reg.try_get<CConservativePotentialColliders<ContactType::Async>>(e);
    return reg.all_of<TagUseContact>(e) && colliders != nullptr && !colliders->colliders.empty();
}

// Gravity on e in its own frame (zero where it takes none).
NdArray<float, 3> GravityInFrame(const entt::registry& reg, entt::entity e) {
    const auto* scene = reg.ctx().find<CSceneGravity>();
    const auto* root = reg.try_get<CRootTransform>(e);
    if (scene == nullptr || root == nullptr || !reg.all_of<TagUseGravity>(e)) return {0, 0, 0};
    return Rotate(Conjugate(root->worldFromLocal.rotation), scene->gravity);
}

// Whether e holds some DoF (a Dirichlet condition).
bool Holds(const entt::registry& reg, entt::entity e) {
    const auto* dirichlet = reg.try_get<CDirichletBC<float>>(e);
    return dirichlet != nullptr && !dirichlet->dofIndices.empty();
}

// Whether a held body starts its stage turned about its hold: it touched nothing at the last
// detection. One the broad phase only finds near something turns too: left unturned, a steel plate
// hinged 0.1 m above the ground swung 28% slow with its steps Converged, its turn under its solve's
// elastic rounding.
bool TurnsAboutHold(const entt::registry& reg, entt::entity e) {
    NdArray<float, 3> normal;
    return !MayTouch(reg, e) || !MeanContactNormal(reg, e, normal);
}

// What the turn predictions read and write of a body of three DoFs a node over its rest mesh (a
// soft body or a shell); empty where something is missing.
struct ThreeDofBody {
    const CTimeIntegratorState* state = nullptr;
    const CDirichletBC<float>* dirichlet = nullptr;
    const CSimplicialMesh* mesh = nullptr;
    const CLumpedMassMatrix* lumped = nullptr;
    const soft::DisplacementSlice<TimeStep::StageStart>* xs = nullptr;
    const soft::VelocitySlice<TimeStep::StageStart>* vs = nullptr;
    soft::DisplacementSlice<TimeStep::Current>* x = nullptr;

    ThreeDofBody(entt::registry& reg, entt::entity e)
        : state(reg.try_get<CTimeIntegratorState>(e)),
          dirichlet(reg.try_get<CDirichletBC<float>>(e)),
          mesh(reg.try_get<CSimplicialMesh>(e)),
          lumped(reg.try_get<CLumpedMassMatrix>(e)),
          xs(reg.try_get<soft::DisplacementSlice<TimeStep::StageStart>>(e)),
          vs(reg.try_get<soft::VelocitySlice<TimeStep::StageStart>>(e)),
          x(reg.try_get<soft::DisplacementSlice<TimeStep::Current>>(e)) {}
    bool Complete() const { return state && dirichlet && mesh && mesh->mesh != nullptr && lumped && xs && vs && x; }
};

// soft::PredictTurnAboutHold on a held body of three DoFs a node.
void TurnAboutHoldOn(entt::registry& reg, entt::entity e) {
    const ThreeDofBody b(reg, e);
    if (!b.Complete()) return;
    // the consistent mass in the pattern of the last assembled Hessian, where they match
    soft::ConsistentMass consistent;
    const auto* snle = reg.try_get<CActorSnle>(e);
    const auto* mass = reg.try_get<CMassMatrix>(e);
    const auto* hessian = snle != nullptr ? std::get_if<BlockSparseMatrix<float, 3>>(&snle->fullDResidual) : nullptr;
    if (hessian != nullptr && mass != nullptr && mass->values.size() == hessian->_v.size() &&
        3 * (isize(hessian->_ptr) - 1) == b.xs->value.Rows())
        consistent = {hessian, mass->values.data()};
    soft::PredictTurnAboutHold(*b.state, *b.dirichlet, b.mesh->mesh->GetCoordinates(), *b.lumped, consistent,
                               GravityInFrame(reg, e), *b.xs, *b.vs, *b.x);
}

// soft::PredictTurn on a body of three DoFs a node.
void TurnOn(entt::registry& reg, entt::entity e) {
    const ThreeDofBody b(reg, e);
    if (!b.Complete()) return;
    soft::PredictTurn(*b.state, *b.dirichlet, b.mesh->mesh->GetCoordinates(), *b.lumped, *b.xs, *b.vs, *b.x);
}

}  // namespace

void PredictSoftDisplacements(entt::registry& reg, const CIslandDescendants& descendants) {
    thread_local std::vector<entt::entity> moving, free;
    moving.clear();
    free.clear();
    for (entt::entity e : descendants.softActors) {
        if (reg.any_of<TagRomActor, TagSoftSkinnedActor>(e)) continue;
        const auto* vs = reg.try_get<soft::VelocitySlice<TimeStep::StageStart>>(e);
        if (vs == nullptr) continue;
        // held and touching nothing: turned about its hold, at rest too (gravity starts it)
        if (Holds(reg, e) && TurnsAboutHold(reg, e)) {
            if (reg.all_of<TagUseInertia>(e)) TurnAboutHoldOn(reg, e);
            continue;
        }
        if (!soft::CarriesMotion(*vs)) continue;
        if (MayTouch(reg, e))
            moving.push_back(e);
        else
            free.push_back(e);
    }
    if (!moving.empty()) soft::UpdateSoftContactGeometry<TimeStep::Current>(reg, moving);
    for (entt::entity e : moving) {
        DetectAsyncCollisions(reg, e);
        NdArray<float, 3> world;
        if (!MeanContactNormal(reg, e, world)) {
            free.push_back(e);
            continue;
        }
        const auto* state = reg.try_get<CTimeIntegratorState>(e);
        const auto* dirichlet = reg.try_get<CDirichletBC<float>>(e);
        const auto* xs = reg.try_get<soft::DisplacementSlice<TimeStep::StageStart>>(e);
        const auto* vs = reg.try_get<soft::VelocitySlice<TimeStep::StageStart>>(e);
        auto* x = reg.try_get<soft::DisplacementSlice<TimeStep::Current>>(e);
        const auto* root = reg.try_get<CRootTransform>(e);
        if (!state || !dirichlet || !xs || !vs || !x || !root) continue;
        soft::PredictDisplacement(*state, *dirichlet, *xs, *vs, Rotate(Conjugate(root->worldFromLocal.rotation), world),
                                  *x);
    }
    // what touches nothing turns on, if it turns at all (a body without inertia has no momentum)
    for (entt::entity e : free)
        if (reg.all_of<TagUseInertia>(e)) TurnOn(reg, e);
}

void PredictShellTurns(entt::registry& reg, const CIslandDescendants& descendants) {
    for (entt::entity e : descendants.shellActors) {
        const auto* vs = reg.try_get<soft::VelocitySlice<TimeStep::StageStart>>(e);
        if (vs == nullptr) continue;
        if (Holds(reg, e)) {
            if (TurnsAboutHold(reg, e)) TurnAboutHoldOn(reg, e);
        } else if (soft::CarriesMotion(*vs) && !MayTouch(reg, e)) {
            TurnOn(reg, e);
        }
    }
}

void PredictRodTurns(entt::registry& reg, const CIslandDescendants& descendants) {
    for (const entt::entity e : descendants.rodActors) {
        const auto* state = reg.try_get<CTimeIntegratorState>(e);
        const auto* polyline = reg.try_get<CPolylineMesh>(e);
        const auto* masses = reg.try_get<CNodalMasses>(e);
        const auto* vs = reg.try_get<rod::VelocitySlice<TimeStep::StageStart>>(e);
        auto* pose = reg.try_get<CRodPose<TimeStep::Current>>(e);
        if (!state || !polyline || !masses || !vs || !pose) continue;
        const auto* held = reg.try_get<CDirichletBC<float>>(e);
        if (rod::LeavesFree(held, polyline)) {
            if (!MayTouch(reg, e)) rod::PredictTurn(*state, *polyline, *masses, *vs, *pose);
        } else if (TurnsAboutHold(reg, e)) {
            rod::PredictTurnAboutHold(*state, *polyline, *masses, *held, GravityInFrame(reg, e), *vs, *pose);
        }
    }
}

}  // namespace tavik::solver
